// Status codes of the disk-image engine.
//
// The engine reports 0 for success, 1 for "not done" and these codes for its
// own failures.  Their texts are fixed English, never translated; the core
// holds them so the engine and the windows show the same words.
#pragma once

#include <string>

#include "core/disk_image_error_text.h"

constexpr int DI_ERR_OPEN_FAILED = 0x40002;     // the image cannot be opened for reading and writing
constexpr int DI_ERR_NOT_FAT = 0x40003;         // not a FAT12/FAT16 volume we can use
constexpr int DI_ERR_BAD_FOLDER = 0x40004;      // a folder loaded from an entry that is no folder
constexpr int DI_ERR_CLUSTER_RANGE = 0x40005;   // a cluster number or chain that cannot be trusted
constexpr int DI_ERR_CLUSTER_FREE = 0x40006;    // kept for its text; nothing raises it
constexpr int DI_ERR_CLUSTER_END = 0x40007;     // a chain ends before its data does
constexpr int DI_ERR_BAD_DIR_ENTRY = 0x40008;   // a folder's entries cannot be read
constexpr int DI_ERR_NO_SPACE = 0x40009;        // no clusters or directory slots left
constexpr int DI_ERR_ADD_FAILED = 0x4000A;      // no directory slots for a new child
constexpr int DI_ERR_FILE_TOO_LARGE = 0x4000B;  // a local file of 4 GiB or more
constexpr int DI_ERR_FILE_NOT_FOUND = 0x4000C;  // a local file or folder is not there

static_assert(DI_ERR_OPEN_FAILED == kDiskImageErrorFirst && DI_ERR_FILE_NOT_FOUND == kDiskImageErrorLast,
              "the engine's codes are the range whose texts the core holds");

// The text to show for any result of the engine: the engine's own texts
// (DiskImageErrorText, shared with the windows' message function), and
// "Unknown Error" for a code the engine does not raise.
std::string DiskImageStatusText(int code);
