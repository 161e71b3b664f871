// Volumes whose structures lie far apart (an anchor at sector 256, a header
// at sector 32) are fuzzed through sparse images: an input is a list of
// records of a 32-bit little-endian sector number and that sector's 2048
// bytes; every other sector is zero and the image ends after the highest
// sector named.  Sector numbers wrap at a bound so that no input makes a
// large file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input_file.h"

// Writes the image of the input into the process's input file and returns
// its path.
inline const char* WriteSparseFuzzImage(const uint8_t* data, size_t size, uint32_t maxSectors)
{
    constexpr size_t kSector = 2048;
    const char* path = WriteFuzzInput(nullptr, 0);
    const int fd = open(path, O_WRONLY | O_TRUNC);
    if (fd < 0)
        std::abort();
    uint32_t sectors = 0;
    for (size_t at = 0; at + 4 + kSector <= size; at += 4 + kSector) {
        const uint32_t sector = (data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24) %
                                maxSectors;
        if (pwrite(fd, data + at + 4, kSector, static_cast<off_t>(sector) * kSector) != static_cast<ssize_t>(kSector))
            std::abort();
        sectors = std::max(sectors, sector + 1);
    }
    if (ftruncate(fd, static_cast<off_t>(sectors) * kSector) != 0)
        std::abort();
    close(fd);
    return path;
}
