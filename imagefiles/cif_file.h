// OrvelCIFFile: the generic reader for images of any other layout (".cif",
// unknown extensions, and the second attempt at an image that did not open
// otherwise).  It finds the first two volume descriptors in the first 4 MiB
// of the file and takes their distance as the sector stride, so plain ISO,
// raw Mode 1/Mode 2 and Mode 2 images without sync and header all read as
// the stream of 2048-byte user-data sectors.
#pragma once

#include <cstdint>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/strided_stream.h"

class OrvelCIFFile : public OrvelFile {
public:
    static constexpr uint64_t kScanLimit = 4 * 1024 * 1024;
    // A stride below one user-data sector would make sectors overlap; above
    // a raw sector there is no CD layout.
    static constexpr uint32_t kMinStride = 2048;
    static constexpr uint32_t kMaxStride = 2352;
    // User sector 16 of an image laid out as plain 2048-byte sectors.
    static constexpr uint64_t kSystemAreaBytes = 32768;

    OrvelCIFFile() = default;

    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool KeepsSystemArea() const override { return false; }

    // File offset of the first volume descriptor (user sector 16).
    uint64_t DataStart = 0;
    uint32_t UserDataSize = 2048;
    uint32_t Stride = 2048;
    uint64_t Position = 0;
    uint8_t Written = 0;

    // The raw sector mode (1, or 2 for Mode 2 Form 1) in which sectors
    // written through this object are completed as they are written, as a
    // BIN's are; 0 when written sectors need nothing more (2048-byte
    // sectors) or this layout cannot be completed (the image is then not
    // saved in place).
    int CompletionMode() const { return completeMode_; }

private:
    // Decides, after the layout is known, whether the image can take
    // sectors back in place and how written sectors are finished.
    void ChooseWriteForm(const char* path);
    // Takes the place of user sector 16 and the stride; false (and closed)
    // when the file cannot be rewound.
    bool TakeLayout(uint64_t dataStart, uint32_t stride);
    StridedLayout Layout() const;
    uint64_t FileSize();

    int completeMode_ = 0;
    std::vector<uint8_t> batch_;
};
