// Builds UDIF disk images (".dmg") for the tests: the chunks of a volume in
// the data fork, the block table both in a classic resource fork and in the
// XML property list that other tools read, and the "koly" trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvel::test {

struct DmgChunk {
    uint32_t type = 1;
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    // Stored bytes; when absent they are made from the volume for the type
    // (nothing for zero kinds, the sectors for raw and unknown kinds, zlib
    // data for zlib chunks).
    std::optional<std::vector<uint8_t>> data;
};

struct DmgLayout {
    std::vector<DmgChunk> chunks;
    bool resourceFork = true;  // the block table in a classic resource fork
    bool xml = true;           // ... and in the XML property list
};

// Cuts the volume (a whole number of 512-byte sectors) into chunks of
// sectorsPerChunk sectors; kind(index, allZero) gives each chunk's type.
DmgLayout PlanDmgChunks(const std::vector<uint8_t>& volume, uint64_t sectorsPerChunk,
                        const std::function<uint32_t(size_t index, bool allZero)>& kind);

std::vector<uint8_t> BuildDmg(const std::vector<uint8_t>& volume, const DmgLayout& layout);

// The same, streamed to put: a volume of sectors sectors whose chunks' stored
// bytes come from stored(chunk index) (every chunk of the layout must be
// covered, zero kinds with an empty result).  For images too large to hold.
void StreamDmg(uint64_t sectors, const DmgLayout& layout, const std::function<std::vector<uint8_t>(size_t)>& stored,
               const std::function<void(const uint8_t*, size_t)>& put);

// zlib data of the bytes, as a zlib chunk stores them.
std::vector<uint8_t> DeflateChunk(const uint8_t* data, size_t size);

}  // namespace orvel::test
