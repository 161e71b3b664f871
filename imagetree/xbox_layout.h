// On-disc layout of the Xbox game disc file system: the volume header at
// sector 32 and the directory entries.  All numbers are little-endian.
//
// A directory is a run of whole sectors holding a binary search tree of
// entries ordered by upper-cased name.  The entry at byte 0 is the tree's
// root; each entry names its left and right subtrees by their offsets from
// the directory's start in 4-byte units (0: none).  No entry crosses a
// sector boundary: the rest of a sector that cannot take the next entry is
// 0xFF, and so is everything after the last entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::xbox {

inline constexpr uint32_t kSectorSize = 2048;

// Volume header: two sectors from sector 32.
inline constexpr uint32_t kHeaderSector = 32;
inline constexpr uint32_t kHeaderSectors = 2;
inline constexpr char kSignature[] = "MICROSOFT*XBOX*MEDIA";
inline constexpr size_t kSignatureSize = sizeof kSignature - 1;
inline constexpr size_t kHeaderSignature = 0;
inline constexpr size_t kHeaderRootSector = 20;
inline constexpr size_t kHeaderRootSize = 24;
inline constexpr size_t kHeaderTrailingSignature = 2028;
inline constexpr char kSecondSectorId[] = "QWIX001";
static_assert(kHeaderTrailingSignature + kSignatureSize == kSectorSize, "the second signature ends the sector");

// Sectors 32 to 263 belong to the Xbox area; the writer keeps them free of
// anything else.
inline constexpr uint32_t kAreaFirst = 32;
inline constexpr uint32_t kAreaSectors = 232;
// Descriptor sectors an Xbox write reserves from 16 (16 to 31).
inline constexpr uint32_t kDescriptorSectors = 16;
// The image size is a multiple of this many sectors.
inline constexpr uint32_t kImageSizeUnit = 32;

// Directory entry.
inline constexpr size_t kEntryLeft = 0;       // 16-bit offset of the left subtree, 4-byte units
inline constexpr size_t kEntryRight = 2;      // ... of the right subtree
inline constexpr size_t kEntrySector = 4;     // first sector of the data or directory
inline constexpr size_t kEntrySize = 8;       // bytes of data, or of the directory
inline constexpr size_t kEntryAttributes = 12;
inline constexpr size_t kEntryNameLength = 13;
inline constexpr size_t kEntryName = 14;
inline constexpr size_t kEntryFixed = 14;
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kPadding = 0xFF;
// A subtree offset counts 4-byte units in 16 bits: no entry of a directory
// can start beyond this byte.
inline constexpr uint32_t kMaxEntryOffset = 0xFFFF * 4;

// Bytes an entry with a name of n bytes takes, up to the next multiple of 4.
constexpr size_t EntryBytes(size_t nameBytes) { return (kEntryFixed + nameBytes + 3) & ~size_t{3}; }
static_assert(EntryBytes(5) == 20 && EntryBytes(2) == 16 && EntryBytes(kMaxNameBytes) < kSectorSize);

}  // namespace orvel::xbox
