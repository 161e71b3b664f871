// On-disk layout of the MBR partition table and the GPT in an image's
// system area, as the saves that carry or move them need it.  Both count
// 512-byte blocks whatever the image's sector size; everything is
// little-endian.  The primary GPT header lies at block 1, its entry array
// where the header says; the backup header at the disk's last block with
// its own copy of the array before it.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "imagetree/iso9660_layout.h"

namespace orvel::gpt {

constexpr size_t kBlock = 512;

// The MBR: boot code, the isohybrid boot code's 64-bit block at byte 432,
// four 16-byte entries from byte 446, the signature 55 AA at byte 510.
constexpr size_t kHybridBootBlock = 432;
constexpr size_t kMbrBootCodeEnd = 440;
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kMbrEntryType = 4, kMbrEntryFirst = 8, kMbrEntryCount = 12;

// Header fields.
constexpr size_t kHeaderSize = 12, kHeaderCrc = 16, kCurrentLba = 24, kBackupLba = 32, kFirstUsable = 40,
                 kLastUsable = 48, kEntriesLba = 72, kEntryCount = 80, kEntrySize = 84, kEntriesCrc = 88;
constexpr uint32_t kMinHeaderSize = 92;
// Entry fields: type GUID, partition GUID, first and last block (inclusive).
constexpr size_t kEntryType = 0, kEntryFirst = 32, kEntryLast = 40;
constexpr uint32_t kMinEntrySize = 128;

// Type GUIDs as they lie on disk.
constexpr uint8_t kEfiSystemPartition[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                             0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr uint8_t kAppleHfs[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};

inline uint64_t Le64(const uint8_t* p)
{
    return uint64_t{orvel::iso9660::Le32(p)} | uint64_t{orvel::iso9660::Le32(p + 4)} << 32;
}

inline void PutLe64(uint8_t* p, uint64_t v)
{
    orvel::iso9660::PutLe32(p, static_cast<uint32_t>(v));
    orvel::iso9660::PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t Crc32(const uint8_t* data, size_t length)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

// The header's checksum over its own size, with the checksum field zero.
inline uint32_t HeaderCrc(const uint8_t* header, uint32_t size)
{
    std::array<uint8_t, kBlock> copy{};
    std::memcpy(copy.data(), header, size < kBlock ? size : kBlock);
    orvel::iso9660::PutLe32(copy.data() + kHeaderCrc, 0);
    return Crc32(copy.data(), size < kBlock ? size : kBlock);
}

// An entry whose type GUID is zero is unused.
inline bool EntryUsed(const uint8_t* entry)
{
    for (size_t i = 0; i < 16; ++i)
        if (entry[kEntryType + i] != 0)
            return true;
    return false;
}

// The 512-byte blocks of the system area (sectors 0-15) that the primary
// header and its entry array must lie in.
constexpr uint64_t kSystemAreaBlocks = 16 * orvel::iso9660::kSectorSize / kBlock;
// Every table seen holds 128 entries of 128 bytes; a header that asks for
// more than this is not read on, and neither is an entry larger than 1 KiB.
constexpr uint32_t kMostEntrySize = 1024;
constexpr uint64_t kMostArrayBytes = 1u << 20;
// A block number past this would not fit a byte offset: no image is that
// large, and every sum of blocks below stays far from wrapping.
constexpr uint64_t kMostBlock = uint64_t{1} << 52;

// A GPT header as the readers below took it: every field bounded, the
// entry array where the header says and whole by its checksum.  They are
// the only place a header's fields are read.
struct GptHeader {
    uint32_t HeaderSize = 0;
    uint64_t CurrentLba = 0;
    uint64_t BackupLba = 0;
    uint64_t FirstUsable = 0;
    uint64_t LastUsable = 0;
    uint64_t ArrayBlock = 0;
    uint32_t Count = 0;
    uint32_t EntrySize = 0;
    uint32_t ArrayCrc = 0;
    uint64_t ArrayBytes() const { return uint64_t{Count} * EntrySize; }
    uint64_t ArrayBlocks() const { return (ArrayBytes() + kBlock - 1) / kBlock; }
};

// One entry of the MBR's four, empty or not, as it lies in the first
// block: its place there, its type, its first block and its count.
struct MbrEntry {
    size_t Offset = 0;
    uint8_t Type = 0;
    uint32_t First = 0;
    uint32_t Count = 0;
};

// Whether the disk's first block ends in the MBR's signature (55 AA).
bool HasMbrSignature(const uint8_t* block);

// The four entries of the MBR in the disk's first block (kBlock bytes),
// whatever its signature says: callers that need one ask for it.
std::array<MbrEntry, 4> MbrEntriesOf(const uint8_t* block);

// Whether a block starts with a GPT header's signature, sound or not: a
// table is there that a save must reckon with.
bool HasGptSignature(const uint8_t* block);

// Both readers take a header only with its signature, its size in [92,
// kBlock], its checksum, its own place as its current block, and an entry
// array of 1 or more entries, each a multiple of 128 bytes up to
// kMostEntrySize, of at most kMostArrayBytes in all, that does not hold the
// header; no block it names lies past kMostBlock.

// The primary header at block 1 of a system area (the image's first
// areaBytes) with its entry array inside that area, behind the header,
// whole by its checksum.
std::optional<GptHeader> ReadPrimaryGpt(const uint8_t* area, size_t areaBytes);

// Reads length bytes at offset of the image; false when it cannot.
using GptByteReader = std::function<bool(uint64_t offset, uint8_t* out, size_t length)>;

// The backup header at block lba (as a primary header names it) of an
// image of streamBytes bytes: past the system area and inside the image,
// its entry array too, that array whole by its checksum.  array, when
// given, takes the array's bytes.
std::optional<GptHeader> ReadBackupGpt(uint64_t lba, uint64_t streamBytes, const GptByteReader& read,
                                       std::vector<uint8_t>* array = nullptr);

// Whether backup, read where primary names it, lies as xorriso and the
// partitioning tools lay it out: its entry array, as long as the
// primary's, just before it and behind the system area.  Only such a
// backup is ever moved by a save.
bool BackupBesidePrimary(const GptHeader& primary, const GptHeader& backup);

// What a header that fails the reader's checks still says, its fields
// read as they lie: where it puts its backup and its entry array, and how
// many blocks that array takes by its counts (0 past kMostArrayBytes).
// Nothing is ever read through it; it only keeps a damaged copy of the
// tables from being written over.
struct GptHeaderAsItLies {
    uint64_t BackupLba = 0;
    uint64_t ArrayBlock = 0;
    uint64_t ArrayBlocks = 0;
};
GptHeaderAsItLies ReadGptHeaderAsItLies(const uint8_t* block);

// One used entry of an array (its type GUID not zero): its offset in the
// array and the blocks it covers, first and last inclusive.
struct GptEntry {
    size_t Offset = 0;
    const uint8_t* Type = nullptr;
    uint64_t First = 0;
    uint64_t Last = 0;
};

// The used entries of the array of header at array (header.ArrayBytes()
// bytes, as the readers above checked them).
std::vector<GptEntry> UsedGptEntries(const uint8_t* array, const GptHeader& header);

}  // namespace orvel::gpt
