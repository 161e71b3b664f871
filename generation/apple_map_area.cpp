/*
 * Finds the map in two steps: the descriptor's block size locates map block 1, and the first entry
 * there gives the count that bounds the walk over the rest. Each entry found keeps a pointer into
 * the caller's area, through which its type is compared later, so that buffer must outlive the
 * map.
 */
#include "generation/apple_map_area.h"

#include <cstring>
#include <utility>

#include "imagefiles/apple_partition_layout.h"

namespace orvel::apple_map {

using apple_layout::LoadBE16;
using apple_layout::LoadBE32;

AreaMapState ReadAreaMap(const uint8_t* area, size_t bytes, AreaMap& map)
{
    if (bytes < apple_layout::kBlockBytes || LoadBE16(area) != apple_layout::kSignatureER)
        return AreaMapState::Absent;
    const uint32_t blockBytes = LoadBE16(area + apple_layout::kDDRBlockSize);
    if (blockBytes != 512 && blockBytes != 2048)
        return AreaMapState::Absent;
    if (bytes < size_t{blockBytes} + apple_layout::kBlockBytes ||
        LoadBE16(area + blockBytes) != apple_layout::kSignaturePM)
        return AreaMapState::Absent;
    // The count is the first entry's; every entry, the map's own included,
    // must lie whole in the area.
    const uint32_t count = LoadBE32(area + blockBytes + apple_layout::kPMEntryCount);
    // With 2048-byte blocks in a 32768-byte area, a count of 15 passes (16 * 2048 = 32768) and 16
    // is Broken. The 64-bit product keeps a huge count from wrapping below the limit.
    if (count == 0 || (uint64_t{count} + 1) * blockBytes > bytes)
        return AreaMapState::Broken;
    AreaMap read;
    read.BlockBytes = blockBytes;
    for (uint32_t i = 1; i <= count; ++i) {
        const size_t at = size_t{i} * blockBytes;
        const uint8_t* entry = area + at;
        if (LoadBE16(entry) != apple_layout::kSignaturePM)
            return AreaMapState::Broken;
        read.Entries.push_back({at, LoadBE32(entry + apple_layout::kPMStartBlock),
                                LoadBE32(entry + apple_layout::kPMBlockCount), entry});
    }
    map = std::move(read);
    return AreaMapState::Sound;
}

bool HasAreaMapType(const AreaMapEntry& entry, const char* type)
{
    // The extra zero byte ends a type that fills its whole field.
    char own[apple_layout::kPMTypeBytes + 1] = {};
    std::memcpy(own, entry.Bytes + apple_layout::kPMType, apple_layout::kPMTypeBytes);
    return std::strcmp(own, type) == 0;
}

}  // namespace orvel::apple_map
