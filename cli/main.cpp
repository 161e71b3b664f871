// vrel: the console program.  Its first argument names an image file, the
// rest are commands applied to it in order.
#include <cstdio>

#include "cli/console.h"
#include "imagefiles/raw_file.h"

int main(int argc, char** argv)
{
    (void)argv;
    InitSerialNumberOptions(&SerialNumberOptions);
    if (argc < 2) {
        PrintUsage();
        WaitForKey();
        return 0;
    }
    PrintBanner();
    // Opening and editing images arrive with the image document; until then
    // the commands cannot run, and saying so beats pretending they did.
    SetConsoleColour(kColourBrightRed);
    std::printf("Error: image commands are not available yet in this build\n");
    SetConsoleColour(kColourNormal);
    return 0;
}
