// OrvelISOFile: a plain ISO image of 2048-byte sectors.  It also reads files
// whose volume descriptors do not begin at byte 32768 - images with another
// program's header in front, or images saved without their 32 KiB system
// area - by finding the first volume descriptor and shifting every access so
// that the stream still shows it at byte 32768 (sector 16).  The writers
// create new ISO files through it.
#pragma once

#include <cstdint>

#include "imagefiles/orvel_file.h"

class OrvelISOFile : public OrvelFile {
public:
    // The system area in front of the first volume descriptor: 16 sectors.
    static constexpr uint64_t kSystemAreaBytes = 32768;
    // Open looks for the first descriptor in windows of 2048 bytes that
    // overlap by 6, so each further window reads 2042 new bytes, and stops
    // after the window that brings the bytes read to 1 MiB or more: the
    // scan covers 2048 + 513 x 2042 bytes, a little past 1 MiB, so a
    // descriptor that starts exactly at 1 MiB is still found.
    static constexpr uint64_t kScanWindowBytes = 2048;
    static constexpr uint64_t kScanWindowOverlap = 6;
    static constexpr uint64_t kScanStopAfter = 1024 * 1024;
    static constexpr uint64_t kScanLimit =
        kScanWindowBytes + (kScanStopAfter - kScanWindowBytes + (kScanWindowBytes - kScanWindowOverlap) - 1) /
                               (kScanWindowBytes - kScanWindowOverlap) * (kScanWindowBytes - kScanWindowOverlap);
    static_assert(kScanLimit == 1049594);

    OrvelISOFile() = default;

    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool Create(const char* path) override;
    // A shifted file drops what is written to the system area.
    bool KeepsSystemArea() const override { return !IsShifted(); }

    bool IsShifted() const { return HeaderOffset != static_cast<int64_t>(kSystemAreaBytes); }

    // File offset at which stream byte 32768 (the first volume descriptor)
    // lies; 32768 for a file that needs no shifting.
    int64_t HeaderOffset = 0;
    uint32_t SectorSize = 2048;
    // Stream position, kept here while the file is shifted.
    uint64_t Position = 0;

private:
    // Moves the file to where the stream position lies (its start while the
    // position is inside the missing system area).
    int PlaceRawFile();
    uint64_t FileSize();
};
