// On-disk layout of HFS+ volumes: volume header, catalog keys and records,
// extents keys.  Offsets are bytes from the start of the structure named.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagetree/hfs_layout.h"

namespace orvel::hfsplus {

using orvel::hfs::Be16;
using orvel::hfs::Be32;
using orvel::hfs::Be64;

// Volume header.
namespace vh {
constexpr size_t kSize = 512;
constexpr size_t kBlockSize = 40;
constexpr size_t kExtentsFork = 192;  // fork data: logical size at +0, extents at +16
constexpr size_t kCatalogFork = 272;
constexpr size_t kForkExtents = 16;
constexpr uint16_t kSignature = 0x482B;   // "H+"
constexpr uint16_t kSignatureX = 0x4858;  // "HX"
}  // namespace vh

constexpr size_t kForkExtentCount = 8;
constexpr size_t kExtentRecordSize = 64;  // eight (start, count) pairs of 32 bits
constexpr size_t kExtentsKeyLength = 10;

// Catalog keys and records.
namespace cat {
constexpr size_t kKeyParentId = 2;
constexpr size_t kKeyName = 6;  // 16-bit length, then UTF-16BE characters
constexpr uint16_t kFolder = 1;
constexpr uint16_t kFile = 2;
constexpr size_t kFlags = 2;
constexpr size_t kId = 8;
constexpr size_t kDates = 12;  // five dates: created, content, attributes, access, backup
constexpr size_t kBsdInfo = 32;
constexpr size_t kUserInfo = 48;
constexpr size_t kFinderFlags = 56;
constexpr size_t kFinderInfo = 64;
constexpr size_t kFolderRecordSize = 88;
constexpr size_t kDataFork = 88;
constexpr size_t kResourceFork = 168;
constexpr size_t kForkSize = 80;
constexpr size_t kFileRecordSize = 248;
}  // namespace cat

// The packed catalog data kept in a node read from HFS+.
namespace info {
constexpr size_t kRecordFlags = 0;
constexpr size_t kBsdInfo = 4;
constexpr size_t kFileUserInfo = 20;
constexpr size_t kFileFinderInfo = 36;
constexpr size_t kFolderUserInfo = 52;
constexpr size_t kFolderFinderInfo = 68;
constexpr size_t kDates = 84;
constexpr size_t kPrivateMark = 104;
constexpr size_t kResourceSize = 105;
constexpr size_t kSize = 129;
}  // namespace info

static_assert(info::kResourceSize + 8 + 16 == info::kSize);
static_assert(cat::kResourceFork + cat::kForkSize == cat::kFileRecordSize);
static_assert(vh::kCatalogFork + vh::kForkExtents + kExtentRecordSize == 352);

}  // namespace orvel::hfsplus
