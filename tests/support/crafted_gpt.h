// GPTs written into an image by hand, sound or crafted to break readers,
// each crafted header with a checksum that holds: a checksum says nothing
// of the numbers it covers.  The sound one is laid out as a partitioning
// tool lays it out for a disk of the image's size (protective MBR, header
// at block 1, 128 entries of 128 bytes from block 2, the backup array and
// header in the last 33 blocks), and sgdisk -v finds no problem in it.
// Written with zlib's checksum alone, never with the program's own GPT code.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvel::test {

// The sound GPT over image (a whole number of 512-byte blocks, its first
// 64 blocks free for it, its last 33 too): one entry, from block 64 to the
// last usable block.
void PutSoundGpt(std::vector<uint8_t>& image);

// One way to craft the GPT that PutSoundGpt wrote, and what a bounded
// reader makes of it: whether the primary header and its entries are
// taken, and whether the backup is, read where the primary's field names
// it.
struct CraftedGpt {
    const char* name;
    std::function<void(std::vector<uint8_t>& image)> craft;
    bool primarySound;
    bool backupSound;
    // sgdisk reads the whole array a header asks for: 4 GiB of entries
    // take it minutes, so it judges the other cases only.
    bool sgdiskReads = true;
};

inline void PrintTo(const CraftedGpt& crafted, std::ostream* out) { *out << crafted.name; }

// Every crafted case, the sound GPT first.
std::vector<CraftedGpt> CraftedGptCases();

// The backup header's block as the primary header's field names it.
uint64_t GptBackupField(const std::vector<uint8_t>& image);

}  // namespace orvel::test
