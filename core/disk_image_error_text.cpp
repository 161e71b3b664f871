/*
 * Turns a disk-image code into its fixed text by using the code's distance from the first code as
 * an array index. 0x40005, for example, lands on index 3, the first "clust number" text.
 */
#include "core/disk_image_error_text.h"

namespace {

// Indexed by code - 0x40002.  Spelling and repeats are the texts users know.
constexpr const char* kTexts[] = {
    "Failed to open disk image file!",
    "Invalid the disk image file(At present,OrvelISO only supports disk image with FAT12/FAT16 format)!",
    "Found the invalid folder in disk image file.",
    "Found an invalid clust number.",
    "Found an invalid clust number.",
    "Found an invalid clust number.",
    "Found the invalid folder in disk image file.",
    "No enough space to add files and folders.",
    "Failed to add files or folders into the specified folders.",
    "The files you added is too large.",
    "Can't found the specified file.",
};
// Adding or removing a text without moving the last code stops the build; the present range asks
// for 11.
static_assert(sizeof kTexts / sizeof kTexts[0] == kDiskImageErrorLast - kDiskImageErrorFirst + 1,
              "every disk-image code has its text");

}  // namespace

const char* DiskImageErrorText(ImageError code)
{
    if (code < kDiskImageErrorFirst || code > kDiskImageErrorLast)
        return nullptr;
    return kTexts[code - kDiskImageErrorFirst];
}
