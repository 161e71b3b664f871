#include "generation/covering_entries.h"

#include <algorithm>

#include "generation/gpt_layout.h"

using namespace orvel::gpt;

namespace orvel::covering {

namespace {

// The system area's blocks: 16 sectors of 2048 bytes.
constexpr uint64_t kAreaBlocks = 16 * 4;
// An entry ends at a landmark or this many blocks before one; anything else
// cannot be told where to end anew.
constexpr uint64_t kEndSlack = 64;

// An MBR entry's end as cylinder, head and sector in the geometry its old
// end was given in, so that readers that take the geometry from the table
// find the same one; past what the fields hold, their largest values.
void PutEndChs(uint8_t* entry, uint64_t oldLast, uint64_t newLast)
{
    const uint32_t c = uint32_t{entry[6] & 0xC0u} << 2 | entry[7], h = entry[5], s = entry[6] & 0x3Fu;
    for (const uint32_t heads : {64u, 255u, 16u, 32u, 128u, 240u}) {
        for (const uint32_t sectors : {32u, 63u}) {
            if (s == 0 || h >= heads || s > sectors || (uint64_t{c} * heads + h) * sectors + s - 1 != oldLast)
                continue;
            const uint64_t cylinder = newLast / (heads * sectors);
            if (cylinder > 1023) {
                entry[5] = 0xFE;
                entry[6] = 0xFF;
                entry[7] = 0xFF;
                return;
            }
            entry[5] = static_cast<uint8_t>(newLast / sectors % heads);
            entry[6] = static_cast<uint8_t>((newLast % sectors + 1) | (cylinder >> 2 & 0xC0));
            entry[7] = static_cast<uint8_t>(cylinder);
            return;
        }
    }
}

}  // namespace

bool CoversVolume(uint64_t start) { return start <= kAreaBlocks; }

std::optional<uint64_t> CoveringEnd(uint64_t end, const std::vector<Landmark>& marks)
{
    if (end <= kAreaBlocks)
        return end;
    // A protective entry of the largest size stands for "to the disk's end"
    // whatever the disk's size.
    if (end == uint64_t{UINT32_MAX} + 1)
        return end;
    const Landmark* best = nullptr;
    for (const Landmark& mark : marks)
        if (mark.Old >= end && (!best || mark.Old < best->Old))
            best = &mark;
    if (!best || best->Old - end > kEndSlack || best->New < best->Old - end)
        return std::nullopt;
    return best->New - (best->Old - end);
}

bool FollowMbrEntries(uint8_t* mbr, const std::vector<Landmark>& marks)
{
    if (!HasMbrSignature(mbr))
        return false;
    bool changed = false;
    for (const MbrEntry& read : MbrEntriesOf(mbr)) {
        uint8_t* entry = &mbr[read.Offset];
        const uint64_t start = read.First, blocks = read.Count;
        if (blocks == 0 || !CoversVolume(start))
            continue;
        const std::optional<uint64_t> end = CoveringEnd(start + blocks, marks);
        if (!end || *end <= start || *end == start + blocks)
            continue;
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(*end - start, UINT32_MAX));
        iso9660::PutLe32(entry + kMbrEntryCount, count);
        PutEndChs(entry, start + blocks - 1, start + uint64_t{count} - 1);
        changed = true;
    }
    return changed;
}

bool FollowGptEntries(uint8_t* array, const GptHeader& header, const std::vector<Landmark>& marks)
{
    bool changed = false;
    for (const GptEntry& entry : UsedGptEntries(array, header)) {
        if (entry.Last < entry.First || entry.Last == UINT64_MAX || !CoversVolume(entry.First))
            continue;
        const std::optional<uint64_t> end = CoveringEnd(entry.Last + 1, marks);
        if (!end || *end <= entry.First || *end == entry.Last + 1)
            continue;
        PutLe64(array + entry.Offset + kEntryLast, *end - 1);
        changed = true;
    }
    return changed;
}

}  // namespace orvel::covering
