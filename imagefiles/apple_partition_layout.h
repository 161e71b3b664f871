// On-disk layout of the Apple partition maps and of the HFS/HFS+ volume
// signature, as far as the volume search needs them.  Everything is
// big-endian; the search counts in 512-byte blocks, a map in the blocks its
// driver descriptor record names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace apple_layout {

constexpr uint64_t kBlockBytes = 512;
// The volume's signature word begins two blocks after the volume's start.
constexpr uint64_t kVolumeSignatureOffset = 1024;

constexpr uint16_t kSignatureHFS = 0x4244;      // "BD", master directory block
constexpr uint16_t kSignatureHFSPlus = 0x482B;  // "H+", volume header
constexpr uint16_t kSignatureHFSX = 0x4858;     // "HX", case-sensitive HFS+

// Driver descriptor record at the disk's first block: the size of the
// blocks that the partition map counts in.  Without the record, or with a
// size of 0, blocks are 512 bytes; CD hybrids often use 2048.
constexpr uint16_t kSignatureER = 0x4552;  // "ER"
constexpr size_t kDDRBlockSize = 2;        // 16 bits
// Block sizes a map may count in: powers of two from 512 up.
constexpr uint32_t kMaxMapBlockBytes = 32768;

// New-format map: one 512-byte entry at the start of each map block, from
// the block after the disk's start.
constexpr uint16_t kSignaturePM = 0x504D;  // "PM"
constexpr size_t kPMEntryCount = 4;        // 32 bits, read from the first entry
constexpr size_t kPMStartBlock = 8;        // 32 bits
constexpr size_t kPMBlockCount = 12;       // 32 bits
constexpr size_t kPMType = 48;             // zero-padded text of 32 bytes
constexpr size_t kPMTypeBytes = 32;
constexpr char kHFSPartitionType[] = "Apple_HFS";  // prefix; longer types qualify

// Old-format map: block 1 begins "TS", then 42 entries of 12 bytes.
constexpr uint16_t kSignatureTS = 0x5453;  // "TS"
constexpr size_t kTSTable = 2;
constexpr size_t kTSEntries = 42;
constexpr size_t kTSEntryBytes = 12;
constexpr size_t kTSStartBlock = 0;   // 32 bits
constexpr size_t kTSBlockCount = 4;   // 32 bits
constexpr size_t kTSFileSystem = 8;   // 4 characters
constexpr char kTSHFSFileSystem[] = "TFS1";

static_assert(kTSTable + kTSEntries * kTSEntryBytes <= kBlockBytes, "old map table fits its block");
static_assert(kPMType + kPMTypeBytes <= kBlockBytes, "partition type lies in the entry");

inline uint16_t LoadBE16(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

inline uint32_t LoadBE32(const uint8_t* at)
{
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

}  // namespace apple_layout
