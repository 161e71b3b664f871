// Console output of vrel: colours, the title banner, the usage text, the key
// wait and the progress callback of the save operations.
#pragma once

#include <cstdint>

// Character attributes of the console, as the messages name them.
enum ConsoleColour : int {
    kColourGreen = 2,        // the title banner
    kColourNormal = 7,       // normal text; every coloured passage ends with it
    kColourBrightBlue = 9,   // what the disc wait detects
    kColourBrightGreen = 10, // the overwrite query
    kColourBrightRed = 12,   // errors, recordable drives, usage examples
    kColourYellow = 14,      // the usage headings
};

// Sets the colour of the text that follows.  Colours are ANSI sequences and
// only go out when standard output is a terminal; in a file or a pipe the
// text stays plain.  Earlier text is flushed first so each passage shows in
// its own colour.
void SetConsoleColour(int colour);

void PrintBanner();
// The banner, then the usage text with the command table and the examples.
void PrintUsage();

// Waits for one key from the terminal and echoes it.  Without a terminal on
// standard input (scripts, CI) it returns at once; it also returns at end of
// input.
void WaitForKey();

// Progress callback of the save operations: event 1 (value1 sectors done of
// value2) replaces the last four characters with the percentage; other events
// are ignored.  Always 0, which also leaves file placement to the writer.
int ConsoleProgress(void* context, uintptr_t userValue, int event, uint64_t value1, uint64_t value2);
