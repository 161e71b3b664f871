// OrvelUIFIO: the decoded stream of an OrvelUIFFile seen as a plain
// OrvelRAWFile, the kind of data file the raw multi-track reader reads from.
// The multi-track UIF image hands one over in its descriptor.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "imagefiles/raw_file.h"
#include "imagefiles/uif_file.h"

class OrvelUIFIO : public OrvelRAWFile {
public:
    OrvelUIFIO() = default;
    ~OrvelUIFIO() override;

    // Opens path as a UIF file without a callback, so an encrypted image
    // does not open here.
    bool Open(const char* path, const char* mode) override;
    // Deletes the attached file.
    void Close() override;
    // The attached file's operations; 0 (Tell: 0, Seek: 1) with none.
    int Seek(int64_t offset, int whence) override;
    size_t Read(void* buffer, size_t elementSize, size_t count) override;
    size_t Write(const void* buffer, size_t elementSize, size_t count) override;
    int64_t Tell() override;
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override;

    // Takes an open file over (closing what was attached); false for none.
    bool Attach(OrvelUIFFile* file);

private:
    OrvelUIFFile* file_ = nullptr;
};
