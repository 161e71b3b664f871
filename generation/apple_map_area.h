// The Apple partition map in an image's system area, read once and
// bounded, for every save that carries, reworks or covers it: a driver
// descriptor record ("ER") at byte 0 naming map blocks of 512 or 2048
// bytes, and one "PM" entry at the start of each map block from block 1 on,
// as many as the first entry counts.  The volume search at open walks maps
// anywhere in a file and has its own reader (imagefiles/apple_partition.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel::apple_map {

struct AreaMapEntry {
    size_t Offset = 0;  // of the entry, in the area
    uint32_t Start = 0;  // in map blocks
    uint32_t Blocks = 0;
    const uint8_t* Bytes = nullptr;  // the entry's 512 bytes, in the area
};

struct AreaMap {
    uint32_t BlockBytes = 0;  // 512 or 2048
    std::vector<AreaMapEntry> Entries;  // map blocks 1 to the count
};

enum class AreaMapState {
    Absent,  // no record naming 512 or 2048 bytes, or no entry at map block 1
    Broken,  // a count that passes the area, or an entry without "PM"
    Sound,
};

// area: the system area's bytes (bytes of them).  The map is filled only
// when it is sound.
AreaMapState ReadAreaMap(const uint8_t* area, size_t bytes, AreaMap& map);

// The entry's type, up to its first zero.
bool HasAreaMapType(const AreaMapEntry& entry, const char* type);

}  // namespace orvel::apple_map
