// Texts of the disk-image engine's status codes 0x40002 to 0x4000C.
//
// They are fixed English in every language (no language text carries them),
// and both the disk-image engine and the windows' message function show them.
#pragma once

#include "core/status_codes.h"

constexpr ImageError kDiskImageErrorFirst = 0x40002;
constexpr ImageError kDiskImageErrorLast = 0x4000C;

// The text of a disk-image code, or null for any other code.
const char* DiskImageErrorText(ImageError code);
