// vrel's erasing and burning after the image has been saved: the disc wait,
// the erase, the burn dispatch by medium and the writers per medium, all
// printing plain console text and reporting failures through ErrorFlag.
#pragma once

#include <cstdint>
#include <string>

#include "cli/drive_choice.h"
#include "drive_commands/cdc_request.h"

// Waits for a rewritable disc and blanks it; false when the drive refused.
bool EraseDisc(_CDC_HANDLE1* drive);

// Checks that the disc is blank (erasing a rewritable one first when asked),
// then writes the image with the writer for the medium.  True when written.
bool BurnImage(_CDC_HANDLE1* drive, const std::string& imagePath, uint32_t maxTransfer, bool eraseFirst);
