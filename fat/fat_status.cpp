#include "fat/fat_status.h"

#include <iterator>

namespace {

// Index = code - kFirstDiskImageCode.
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
static_assert(std::size(kTexts) == kLastDiskImageCode - kFirstDiskImageCode + 1,
              "every disk-image code has its text");

}  // namespace

const char* DiskImageErrorText(int code)
{
    if (code < kFirstDiskImageCode || code > kLastDiskImageCode)
        return nullptr;
    return kTexts[code - kFirstDiskImageCode];
}

std::string DiskImageStatusText(int code)
{
    if (code == 0)
        return "Success";
    if (const char* text = DiskImageErrorText(code))
        return text;
    return code == 1 ? "Not done" : "Unknown Error";
}
