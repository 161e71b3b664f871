// OrvelRAWView: the base of the OrvelRAWFile stand-ins that serve bytes of
// something other than a file of their own (a drive's raw sectors, the
// tracks of a loaded image).  A view is never opened by path - it is
// attached or loaded - takes no writes and no text, and seeks only inside
// its size.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "imagefiles/raw_file.h"

class OrvelRAWView : public OrvelRAWFile {
public:
    // Always false.
    bool Open(const char* path, const char* mode) override;
    // whence 1 from the position, 2 from the size, anything else from 0; the
    // target is clamped to 0 .. size.  Always 0.
    int Seek(int64_t offset, int whence) override;
    // Always 0.
    size_t Write(const void* buffer, size_t elementSize, size_t count) override;
    int64_t Tell() override;
    // Always 0.
    int VPrintf(const char* format, va_list args) override;

    uint64_t Size() const { return size_; }

protected:
    uint64_t size_ = 0;  // position_ is the base's: the offset in the view
};
