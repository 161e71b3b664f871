// Console output of vrel: colours, the title banner, the usage text, the key
// wait and the progress callback of the save operations.
#pragma once

#include <cstdint>

class OrvelOuputControl;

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

// Reads one key of a query and echoes it.  From a terminal it takes a single
// key without waiting for Enter.  From a pipe or a file it takes the next
// character that is not a line end, so answers can be scripted one per line.
// At end of input (or when input cannot be read) it returns atEndOfInput, the
// answer that ends the query safely: a query must never spin on a closed
// input.
int ReadOneKey(int atEndOfInput);

// Progress callback of the save operations (the writers' callback type):
// event 1 (value1 sectors done of value2) replaces the last four characters
// with the percentage; other events are ignored.  Always 0, which also leaves
// file placement to the writer.
int ConsoleProgress(OrvelOuputControl* output, void* user, int event, uint64_t value1, uint64_t value2);
