// vrel's run: start-up, opening or creating the image named by the first
// argument, the commands in the order given, and saving when anything
// changed.
#pragma once

// The process exit code: 1 when the run ended normally with no error,
// otherwise 0 (the program's long-standing convention, which scripts rely
// on).  processEndsAfter: the caller ends the process as soon as this
// returns (the program's main), so the opened tree need not be freed record
// by record.
int RunVrel(int argc, char** argv, bool processEndsAfter = false);
