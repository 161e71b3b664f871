// On-disk layout of HFS volumes (master directory block, catalog and extents
// B-tree records) and the big-endian helpers shared with HFS+.  Offsets are
// bytes from the start of the structure named.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::hfs {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
inline void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

constexpr uint32_t kVolumeHeaderOffset = 1024;  // both formats: two blocks in
constexpr uint32_t kRootFolderId = 2;

// B-tree nodes (both formats).
namespace node {
constexpr size_t kForwardLink = 0;
constexpr size_t kKind = 8;
constexpr size_t kRecordCount = 10;
constexpr size_t kDescriptorSize = 14;
constexpr uint8_t kKindLeaf = 0xFF;
constexpr uint8_t kKindHeader = 1;
constexpr size_t kHeaderRecordSize = 106;
constexpr uint32_t kSmallestNode = 512;
constexpr uint32_t kLargestNode = 32768;
}  // namespace node

// The B-tree header record (node bytes 14 on).
namespace bthdr {
constexpr size_t kDepth = 0;
constexpr size_t kRoot = 2;
constexpr size_t kLeafRecords = 6;
constexpr size_t kFirstLeaf = 10;
constexpr size_t kLastLeaf = 14;
constexpr size_t kNodeSize = 18;
constexpr size_t kMaxKeyLength = 20;
constexpr size_t kTotalNodes = 22;
constexpr size_t kFreeNodes = 26;
constexpr size_t kClumpSize = 32;
constexpr size_t kAttributes = 38;
}  // namespace bthdr

// Master directory block.
namespace mdb {
constexpr size_t kSize = 162;
constexpr size_t kBlockSize = 20;
constexpr size_t kFirstAllocationBlock = 28;
constexpr size_t kExtentsExtents = 134;
constexpr size_t kCatalogExtents = 150;
constexpr uint16_t kSignature = 0x4244;  // "BD"
}  // namespace mdb

// Catalog keys and records.
namespace cat {
constexpr size_t kKeyParentId = 2;
constexpr size_t kKeyName = 6;     // length byte, then up to 31 bytes
constexpr uint8_t kFolder = 1;
constexpr uint8_t kFile = 2;
constexpr size_t kFolderFlags = 2;
constexpr size_t kFolderId = 6;
constexpr size_t kFolderCreated = 10;
constexpr size_t kFolderModified = 14;
constexpr size_t kFolderBackup = 18;
constexpr size_t kFolderUserInfo = 22;
constexpr size_t kFolderFinderFlags = 30;
constexpr size_t kFolderFinderInfo = 38;
constexpr size_t kFolderRecordSize = 70;
constexpr size_t kFileFlags = 2;
constexpr size_t kFileUserInfo = 4;
constexpr size_t kFileFinderFlags = 12;
constexpr size_t kFileId = 20;
constexpr size_t kFileDataSize = 26;
constexpr size_t kFileResourceSize = 36;
constexpr size_t kFileCreated = 44;
constexpr size_t kFileModified = 48;
constexpr size_t kFileBackup = 52;
constexpr size_t kFileFinderInfo = 56;
constexpr size_t kFileDataExtents = 74;
constexpr size_t kFileResourceExtents = 86;
constexpr size_t kFileRecordSize = 102;
}  // namespace cat

constexpr size_t kExtentRecordSize = 12;  // three (start, count) pairs of 16 bits
constexpr size_t kExtentsPerRecord = 3;
constexpr size_t kExtentsKeyLength = 7;

// The packed catalog data kept in a node read from HFS.
namespace info {
constexpr size_t kRecordFlags = 0;
constexpr size_t kFileUserInfo = 4;
constexpr size_t kFileFinderInfo = 20;
constexpr size_t kFolderUserInfo = 36;
constexpr size_t kFolderFinderInfo = 52;
constexpr size_t kCreated = 68;
constexpr size_t kModified = 72;
constexpr size_t kBackup = 76;
constexpr size_t kResourceSize = 80;
constexpr size_t kSize = 100;
}  // namespace info

static_assert(info::kResourceSize + 4 + 16 == info::kSize);
static_assert(cat::kFileResourceExtents + kExtentRecordSize + 4 == cat::kFileRecordSize);

}  // namespace orvel::hfs
