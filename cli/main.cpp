// vrel: the console program.  Its first argument names an image file, the
// rest are commands applied to it in order.
#include "cli/command_loop.h"
#include "platform/huge_pages.h"

int main(int argc, char** argv)
{
    // Opening a large image fills tens of megabytes of heap with small
    // records; see platform/huge_pages.h.
    orvel::platform::GrowHeapInHugeSteps(size_t{64} << 20, true);
    return RunVrel(argc, argv, true);
}
