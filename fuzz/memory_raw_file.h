// An OrvelRAWFile over bytes in memory, so the fuzz targets feed a reader
// its data file without touching the disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/raw_file.h"

class MemoryRawFile : public OrvelRAWFile {
public:
    explicit MemoryRawFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool Open(const char*, const char*) override { return false; }
    void Close() override {}
    bool IsOpen() override { return true; }
    int Seek(int64_t offset, int whence) override
    {
        int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(at_) : whence == 2 ? int64_t(bytes_.size()) : -1;
        if (base < 0 || __builtin_add_overflow(base, offset, &base) || base < 0)
            return 1;
        at_ = uint64_t(base);
        return 0;
    }
    size_t Read(void* buffer, size_t elementSize, size_t count) override
    {
        size_t want;
        if (__builtin_mul_overflow(elementSize, count, &want) || at_ >= bytes_.size())
            return 0;
        const size_t got = std::min<uint64_t>(want, bytes_.size() - at_);
        // A zero-length read may come with a null buffer; memcpy must not see it.
        if (got == 0)
            return 0;
        std::memcpy(buffer, bytes_.data() + at_, got);
        at_ += got;
        return got;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    int64_t Tell() override { return int64_t(at_); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t at_ = 0;
};
