// The entries of an image's partition tables that cover its volume as a
// whole, and where they end once a save has moved the volume's end.  An
// isohybrid's MBR entry 1, a protective entry, GPT partition 1 of xorriso's
// layouts: each starts in the system area (or at the volume's first
// descriptor, as GPT partition 1 beside a partition appended as GPT does)
// and ends at a landmark of the file (its end, the backup GPT's table, the
// block behind the GPT's last usable one, the appended partitions, the
// volume's end) or a few blocks before one: xorriso's APM layout ends GPT
// partition 1 three blocks before its last usable block.  A save that
// moves the landmark ends the entry as far before the new one.  A save to
// a new file (system_area_carry.cpp) and a save in place (the backup GPT
// moved with the volume, or an MBR alone) both follow this one rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "generation/gpt_layout.h"

namespace orvel::covering {

// A landmark's block (512 bytes, exclusive end) in the source and in the
// saved file.
struct Landmark {
    uint64_t Old = 0;
    uint64_t New = 0;
};

// Whether an entry of the MBR or GPT that starts at block start covers the
// volume as a whole.
bool CoversVolume(uint64_t start);

// Where an entry that covers the volume and ended at block end (exclusive)
// now ends: as far before the nearest landmark at or behind end as it was
// before.  marks in the order a tie is settled by.  Nothing when no
// landmark lies close enough behind end to tell.
std::optional<uint64_t> CoveringEnd(uint64_t end, const std::vector<Landmark>& marks);

// The MBR's entries that cover the volume (mbr: its first 512 bytes) end
// anew, their last CHS address in the geometry their old one was given in.
// A count past 32 bits becomes the largest one.  Whether one changed.
bool FollowMbrEntries(uint8_t* mbr, const std::vector<Landmark>& marks);

// The same for the used entries of a GPT's entry array (header as its
// bounded reader took it).  Whether one changed.
bool FollowGptEntries(uint8_t* array, const orvel::gpt::GptHeader& header, const std::vector<Landmark>& marks);

}  // namespace orvel::covering
