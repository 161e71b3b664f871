/*
 * Holds the commands' shared flags, all zero at program start.
 */
#include "cli/console_state.h"

int32_t ErrorFlag = 0;
uint8_t QueryAll = 0;
uint8_t QueryAnswer = 0;

void ResetConsoleState()
{
    ErrorFlag = 0;
    QueryAll = 0;
    QueryAnswer = 0;
}
