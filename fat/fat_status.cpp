/*
 * Turns an engine result code into the words shown for it.
 */
#include "fat/fat_status.h"

std::string DiskImageStatusText(int code)
{
    if (code == 0)
        return "Success";
    if (const char* text = DiskImageErrorText(code))
        return text;
    return code == 1 ? "Not done" : "Unknown Error";
}
