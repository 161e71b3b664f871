/*
 * Handles the terminal side of a run: coloured text, the banner, the usage screen and a running
 * percentage go to standard output, and single keys come from standard input. Output passes
 * through stdio while keys are taken with read straight from the descriptor, so both key waits
 * flush stdout first to make a prompt visible before the program blocks. At a terminal they also
 * leave line mode for one key and then put the saved settings back. The one state kept between
 * calls is the percentage last shown, held per thread.
 */
#include "cli/console.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>

void SetConsoleColour(int colour)
{
    // Runs before the terminal check, so a colour change also pushes out pending text when output
    // goes to a file or pipe.
    std::fflush(stdout);
    // Escape sequences are kept out of files and pipes, where they would show up as stray bytes.
    if (!isatty(STDOUT_FILENO))
        return;
    const char* sequence;
    switch (colour) {
    case kColourGreen: sequence = "\033[0;32m"; break;
    case kColourBrightBlue: sequence = "\033[1;34m"; break;
    case kColourBrightGreen: sequence = "\033[1;32m"; break;
    case kColourBrightRed: sequence = "\033[1;31m"; break;
    case kColourYellow: sequence = "\033[1;33m"; break;
    // kColourNormal has no case of its own and lands here with every unlisted value; the sequence
    // resets all attributes, boldness included.
    default: sequence = "\033[0m"; break;
    }
    std::fputs(sequence, stdout);
    std::fflush(stdout);
}

void PrintBanner()
{
    SetConsoleColour(kColourGreen);
    std::printf("                         OrvelISO Console v2.9.83         \n");
    std::printf("           CD/DVD image editor for the command line \n");
    std::printf("\n");
    SetConsoleColour(kColourNormal);
    std::printf("\n");
}

// The command table as the usage text shows it, one entry per command.
static const char* const kCommandLines[] = {
    "  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n",
    "  -a  file/folder    Add files/folders into ImageFile\n",
    "  -x  dir [wildcard] Extracting files and folders with subfolder from\n                     ImageFile to directory\n",
    "  -c  foldername     create new folder\n",
    "  -d  wildcard       Delete the files/folders\n",
    "  -l  VolumeLabel    Set volume label into image file\n",
    "  -aj                Create Joliet Volume\n",
    "  -rj                Remove Joliet Volume\n",
    "  -au                Create UDF Volume\n",
    "  -au+               Create UDF Volume only\n",
    "  -ru                Remove UDF Volume\n",
    "  -ar                Create Rock Ridge Volume\n",
    "  -rr                Remove Rock Ridge Volume\n",
    "  -ah                Create Apple HFS\n",
    "  -rh                Remove Apple HFS\n",
    "  -ah+               Create Apple HFS+\n",
    "  -rh+               Remove Apple HFS+\n",
    "  -ab BootFile       Make bootable iso file\n",
    "  -rb                Remove bootable information from ISO file\n",
    "  -l1                -l1 = ISO Level 1(DOS: Max. of 11 = 8+3 chars)\n",
    "  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n",
    "  -l3                -l3 = ISO 9660:1999 v2 (Max. of 207)\n",
    "  -k1                Convert all letters in FileName to uppercase\n",
    "  -k2                Keep the original FileName\n",
    "  -k3                Convert all letters in FileName to lowercase\n",
    "  -cd                List all of the present CD/DVD driver\n",
    "  -py                Yes for all queries.\n",
    "  -pn                No for all queries.\n",
    "  -b  [CDID]         Burn CD/DVD by the specified CD/DVD-R/RW driver\n",
    "  -e  [CDID]         Erase CD-RW/DVD-RW\n",
    "  -be [CDID]         If necessary, Erase CD-RW/DVD-RW before burning\n",
    "  -i  [CDID]         Make ISO image from CD/DVD-ROM\n",
    "  -h+ wildcard       Hide files and folders\n",
    "  -h- wildcard       Unhide files and folders\n",
};
// Neighbouring string literals join silently, so a lost comma in the table would still compile but
// merge two commands into one entry and give 33. The command loop looks names up in its own
// kCommands, so a new command needs a line in both tables and a higher count here.
static_assert(sizeof kCommandLines / sizeof kCommandLines[0] == 34, "the usage text lists 34 commands");

// Both strings carry their own line ends, because PrintUsage writes them unchanged with fputs and
// adds just the blank line between examples.
struct UsageExample {
    const char* commandLine;
    const char* explanation;
};

static const UsageExample kExamples[] = {
    {"  vrel tools.iso -c tools -c \"back up\\orveliso\" -l \"TOOLS CD\"\n",
     "  1. Create tools folder in root directory\n"
     "  2. Create orveliso folder in \"back up\" folder\n"
     "  3. Set volume label to \"TOOLS CD\".\n"
     "  4. If tools.iso is not exist, then create tools.iso.\n"},
    {"  vrel tools.iso -f tools -a *.exe -a \"c:\\compiler tools\" \n",
     "  1. Add *.exe files into \\tools\n"
     "  2. Add \"c:\\compiler tools\" directory into \\tools\n"},
    {"  vrel tools.iso -f tools -x c:\\tools *.exe \n",
     "  1. Extracting \\tools\\*.exe (with subfolder) to c:\\tools\n"},
    {"  vrel tools.iso -d *.exe\n", "  1. Delete *.exe \n"},
    {"  vrel tools.iso -f \"back up\\orveliso\" -d *.exe\n", "  1. Delete \"\\back up\\orveliso\\*.exe\" \n"},
    {"  vrel tools.iso -d *\n", "  1. Empty tools.iso\n"},
    {"  vrel.exe tools.iso -cd\n",
     "  1. List all of the present CD/DVD driver\n"
     "     Please notes: vrel.exe ignores the \"tools.iso\" parameters.\n"},
    {"  vrel.exe tools.iso -e 2\n", "  1. Erase CD-RW/DVD-RW disc in the second DVD writer on the system.\n"},
    {"  vrel.exe tools.iso -b 2 -c tools -c \"back up\\orveliso\" -l \"TOOLS CD\"\n",
     "  1. If tools.iso doesn't exist, then create tools.iso.\n"
     "  2. Create \"tools\" folder into root directory of iso image file.\n"
     "  3. if \"back up\" folder doesn't exist, then create \"back up\" folder \n"
     "     into root directory of iso image file first. After that, vrel creates \n"
     "     \"orveliso\" folder into \"back up\" folder.\n"
     "  4. Set volume label of iso image file to \"TOOLS CD\".\n"
     "  5. Save tools.iso\n"
     "  6. Burn tools.iso onto CD or DVD by the second DVD writer on the system.\n"},
    {"  vrel tools.iso -be 2 -f tools -a *.exe -a \"c:\\compiler tools\"\n",
     "  1. If tools.iso doesn't exist, then create tools.iso.\n"
     "  2. Set \"\\tools\" folder to the current working folder.\n"
     "  3. Add \"*.exe\" files into \"\\tools\" folder \n"
     "  4. Add \"c:\\compile tools\" folder into \"\\tools\" folder.\n"
     "  5. Save tools.iso\n"
     "  6. Check disc in the second DVD writer on the system, if it is not blank,\n"
     "     vrel.exe will force to erase.\n"
     "  7. Burn tools.iso onto CD or DVD by the second DVD writer on the system.\n"},
    {"  vrel tools.iso -i 1 -a *.dat\n",
     "  1. Make ISO image(tools.iso) from the first CD/DVD-ROM.\n"
     "  2. Add *.dat into tools.iso.\n"
     "  3. Save tools.iso\n"},
    {"  vrel tools.iso -f tools -h+ *.sys\n", "  1. Hide *.sys in \\tools folder\n"},
};
static_assert(sizeof kExamples / sizeof kExamples[0] == 12, "the usage text shows 12 examples");

// Prints the banner itself, which is why RunVrel calls this before its own PrintBanner and
// returns: calling both would show the banner twice.
void PrintUsage()
{
    PrintBanner();
    std::printf("Usage: vrel Imagefile [commands]\n");
    std::printf("\n");
    SetConsoleColour(kColourYellow);
    std::printf("Commands:\n");
    SetConsoleColour(kColourNormal);
    for (const char* line : kCommandLines)
        std::fputs(line, stdout);
    std::printf("\n");
    SetConsoleColour(kColourYellow);
    std::printf("Examples:\n");
    SetConsoleColour(kColourNormal);
    for (const UsageExample& example : kExamples) {
        SetConsoleColour(kColourBrightRed);
        std::fputs(example.commandLine, stdout);
        SetConsoleColour(kColourNormal);
        std::fputs(example.explanation, stdout);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void WaitForKey()
{
    std::fflush(stdout);
    // With input from a pipe or file there is nobody to press a key, so the usage run ends without
    // waiting.
    if (!isatty(STDIN_FILENO))
        return;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    termios raw = saved;
    // Without ICANON, read returns at the first key instead of waiting for Enter.
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_lflag |= ECHO;
    // VMIN 1 with VTIME 0 makes read block until one byte is there, with no time limit.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key;
    ssize_t got = read(STDIN_FILENO, &key, 1);
    (void)got;  // a key, end of input or an error: all end the wait
    // Terminal settings outlive the process, so without this the shell would inherit the changed
    // mode.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

namespace {

// One byte of standard input; false at end of input or on an error.
bool ReadInputByte(char& byte)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return true;
        // A signal handled during the wait makes read fail with EINTR; that is not the end of
        // input, so the read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool ReadTerminalKey(char& key)
{
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return ReadInputByte(key);
    termios raw = saved;
    // Echo goes off here, unlike in WaitForKey, because ReadOneKey prints the key itself and it
    // would otherwise appear twice. With ICANON off, Ctrl-D arrives as the plain byte 4 instead of
    // ending the input, hence the test at the return.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    bool got = ReadInputByte(key);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Ctrl-D at the terminal is its end of input.
    return got && key != 4;
}

}  // namespace

// Returns the key as 0 to 255, or atEndOfInput when input ends or fails; a negative atEndOfInput
// therefore cannot be mistaken for a key.
int ReadOneKey(int atEndOfInput)
{
    std::fflush(stdout);
    char key = 0;
    bool got;
    if (isatty(STDIN_FILENO)) {
        got = ReadTerminalKey(key);
    } else {
        // Piped answers usually stand one to a line, so line ends are skipped: for "y\nn\n" the
        // first call returns 'y' and the second 'n'. At a terminal Enter is not skipped and counts
        // as a key.
        do
            got = ReadInputByte(key);
        while (got && (key == '\n' || key == '\r'));
    }
    if (!got)
        return atEndOfInput;
    // Where char is signed, byte 0xE9 would reach isprint as -23, which is outside its domain; the
    // cast makes it 233.
    if (std::isprint(static_cast<unsigned char>(key)))
        std::putchar(key);
    std::fflush(stdout);
    return static_cast<unsigned char>(key);
}

// Expects the caller to have just printed a four-character figure such as "  0%", as
// SaveIfModified does, since each update backs over exactly four characters.
int ConsoleProgress(OrvelOuputControl* /*output*/, void* /*user*/, int event, uint64_t value1, uint64_t value2)
{
    // The percentage is worked out in 64 bits: a 32-bit product would wrap for
    // images above about 42 million sectors.  A total of 0 shows nothing.
    // Writers report far more often than the figure changes (and go on
    // reporting the total while they finish), so only a new figure is shown:
    // a log of the run holds each one once.  A run starts again at 0.
    thread_local unsigned shown = UINT_MAX;
    if (event == 1 && value2 != 0) {
        // The division rounds down, so 100 appears only once value1 reaches value2: 999 of 1000
        // gives 99.
        const unsigned percent = static_cast<unsigned>(value1 * 100 / value2);
        // A value1 of 0 is printed even if 0 was the last figure, so a new run shows its start;
        // after that, 1 of 1000 is also 0 and is dropped.
        if (percent == shown && value1 != 0)
            return 0;
        shown = percent;
        // Three digits padded with blanks plus the percent sign keep the width at four: 21 of 50
        // prints " 42%".
        std::printf("\b\b\b\b%3u%%", percent);
        std::fflush(stdout);
    }
    return 0;
}
