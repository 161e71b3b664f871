// vrel: the console program.  Its first argument names an image file, the
// rest are commands applied to it in order.
#include "cli/command_loop.h"

int main(int argc, char** argv)
{
    return RunVrel(argc, argv);
}
