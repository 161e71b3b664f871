// The state the console program's commands share for one run: whether any
// failure happened, and the standing answer of the overwrite query.
#pragma once

#include <cstdint>

// Non-zero once anything failed: 1, or the status code of the failing add or
// extraction.  Only whether it is zero matters; it decides the exit code.
extern int32_t ErrorFlag;
// While QueryAll is 1 the overwrite query of -a is not shown and QueryAnswer
// decides (1 replaces the existing item, 0 keeps it).
extern uint8_t QueryAll;
extern uint8_t QueryAnswer;

// Back to the state of a fresh run (the tests run the commands many times in
// one process).
void ResetConsoleState();
