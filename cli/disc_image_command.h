// -i: copies the last data session of the disc in a drive into the image
// file named by vrel's first argument, as 2048-byte sectors.
#pragma once

#include <string>

enum class DiscImageOutcome {
    Done,     // the messages say how it went; ErrorFlag is 1 on a failure
    Aborted,  // the user aborted the drive choice: the program ends at once
};

DiscImageOutcome MakeImageFromDisc(const std::string& imagePath, long driveNumber);
