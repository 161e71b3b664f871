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
#include <optional>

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

// The primary header at block 1 of a system area (the image's first
// areaBytes) and its entry array inside that area, both whole by their
// checksums.
struct PrimaryGpt {
    uint32_t HeaderSize = 0;
    uint64_t ArrayBlock = 0;
    uint32_t Count = 0;
    uint32_t EntrySize = 0;
};

inline std::optional<PrimaryGpt> ReadPrimaryGpt(const uint8_t* area, size_t areaBytes)
{
    constexpr uint32_t kMostEntries = 1024;
    constexpr uint32_t kMostEntrySize = 1024;
    if (areaBytes < 2 * kBlock)
        return std::nullopt;
    const uint8_t* header = area + kBlock;
    PrimaryGpt gpt;
    gpt.HeaderSize = orvel::iso9660::Le32(header + kHeaderSize);
    if (std::memcmp(header, "EFI PART", 8) != 0 || gpt.HeaderSize < kMinHeaderSize || gpt.HeaderSize > kBlock ||
        HeaderCrc(header, gpt.HeaderSize) != orvel::iso9660::Le32(header + kHeaderCrc) ||
        Le64(header + kCurrentLba) != 1)
        return std::nullopt;
    gpt.ArrayBlock = Le64(header + kEntriesLba);
    gpt.Count = orvel::iso9660::Le32(header + kEntryCount);
    gpt.EntrySize = orvel::iso9660::Le32(header + kEntrySize);
    if (gpt.EntrySize < kMinEntrySize || gpt.EntrySize > kMostEntrySize || gpt.Count == 0 || gpt.Count > kMostEntries ||
        gpt.ArrayBlock < 2 || gpt.ArrayBlock >= areaBytes / kBlock ||
        gpt.ArrayBlock * kBlock + uint64_t{gpt.Count} * gpt.EntrySize > areaBytes ||
        Crc32(area + gpt.ArrayBlock * kBlock, size_t{gpt.Count} * gpt.EntrySize) !=
            orvel::iso9660::Le32(header + kEntriesCrc))
        return std::nullopt;
    return gpt;
}

}  // namespace orvel::gpt
