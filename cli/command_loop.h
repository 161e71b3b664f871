// vrel's run: start-up, opening or creating the image named by the first
// argument, the commands in the order given, and saving when anything
// changed.
#pragma once

// The process exit code: 1 when the run ended normally with no error,
// otherwise 0 (the program's long-standing convention, which scripts rely
// on).
int RunVrel(int argc, char** argv);
