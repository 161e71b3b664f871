// Reading a side file whole.  Cue sheets, control files and descriptor files
// are small; one larger than its reader's bound is no such file, and is never
// read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"

// Reads the file at path into out (a std::string or a byte vector).
// kImageNotFound when it does not open, kImageInvalidDiskFormat when it holds
// more than limit bytes, kImageReadFailed on a short read.
template <typename Bytes>
ImageError ReadSmallFile(const char* path, uint64_t limit, Bytes& out)
{
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path, "rb"));
    if (!file)
        return kImageNotFound;
    const uint64_t size = RawFileSize(file.get());
    if (size > limit)
        return kImageInvalidDiskFormat;
    out.resize(static_cast<size_t>(size));
    if (file->Read(out.data(), 1, out.size()) != out.size())
        return kImageReadFailed;
    return kImageOk;
}
