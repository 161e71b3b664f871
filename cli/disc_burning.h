// vrel's erasing and burning after the image has been saved: the disc wait,
// the erase, the burn dispatch by medium and the writers per medium, all
// printing plain console text and reporting failures through ErrorFlag.
#pragma once

#include <cstdint>
#include <string>

#include "drives/cdc_request.h"

// Media codes of the disc wait.
enum ConsoleMedia : int {
    kMediaNone = 0,
    kMediaCdR = 1,
    kMediaCdRw = 2,
    kMediaDvdMinusR = 17,
    kMediaDvdMinusRw = 19,
    kMediaDvdPlusRw = 26,
    kMediaDvdPlusR = 27,
};

// The media code of a disc from its erasable bit and current profile.
int ClassifyMedia(bool erasable, uint16_t profile);

// The drive for -b, -be and -e: number 1 to the drive count picks it
// directly; any other number asks.  Null when there is no drive, or when the
// user aborted (*aborted set: the program then ends with exit code 0).
_CDC_HANDLE1* ChooseBurnDrive(long number, uint32_t* maxTransfer, bool* aborted);

// Polls until a suitable disc is in the drive; the media code of what it
// found.  Rewritable-only waits pass over write-once discs.
int WaitForBurnDisc(_CDC_HANDLE1* drive, bool rewritableOnly);

// Waits for a rewritable disc and blanks it; false when the drive refused.
bool EraseDisc(_CDC_HANDLE1* drive);

// Checks that the disc is blank (erasing a rewritable one first when asked),
// then writes the image with the writer for the medium.  True when written.
bool BurnImage(_CDC_HANDLE1* drive, const std::string& imagePath, uint32_t maxTransfer, bool eraseFirst);
