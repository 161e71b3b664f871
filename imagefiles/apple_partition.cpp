#include "imagefiles/apple_partition.h"

#include <cstring>

#include "imagefiles/apple_partition_layout.h"
#include "imagefiles/orvel_file.h"

using namespace apple_layout;

namespace {

// Partition maps inside partitions are followed this deep at most; real
// images have one level, and each level must move forward anyway.
constexpr int kMaxNesting = 8;

bool ReadBlockAt(OrvelFile* file, uint64_t offset, uint8_t* block)
{
    if (offset > static_cast<uint64_t>(INT64_MAX) - kBlockBytes)
        return false;
    if (file->Seek(static_cast<int64_t>(offset), 0) != 0)
        return false;
    return file->Read(block, kBlockBytes) == kBlockBytes;
}

bool ReadBlock(OrvelFile* file, uint64_t blockNumber, uint8_t* block)
{
    if (blockNumber > UINT64_MAX / kBlockBytes)
        return false;
    return ReadBlockAt(file, blockNumber * kBlockBytes, block);
}

// How many 512-byte blocks make one block of the map that begins one block
// after `base`: the driver descriptor record's block size at `base`, 512
// bytes when there is no record or it says 0.  0 for a size that is no
// power of two from 512 to 32768: such a map is not followed.
uint64_t MapBlockUnit(OrvelFile* file, uint64_t base)
{
    uint8_t block[kBlockBytes];
    if (!ReadBlock(file, base, block) || LoadBE16(block) != kSignatureER)
        return 1;
    const uint32_t bytes = LoadBE16(block + kDDRBlockSize);
    if (bytes == 0)
        return 1;
    if (bytes < kBlockBytes || bytes > kMaxMapBlockBytes || (bytes & (bytes - 1)) != 0)
        return 0;
    return bytes / kBlockBytes;
}

// The map's start and count are in map blocks; the search counts in 512-byte
// blocks.
bool TakePartition(uint64_t& base, uint64_t& size, uint64_t unit, uint32_t start, uint32_t count)
{
    const uint64_t offset = start * unit;  // at most 2^32 * 64: no overflow
    if (start == 0 || base > UINT64_MAX - offset)
        return false;
    base += offset;
    size = count * unit;
    return true;
}

bool FindInOldMap(const uint8_t* block, uint64_t& base, uint64_t& size, uint64_t unit)
{
    for (size_t i = 0; i < kTSEntries; ++i) {
        const uint8_t* entry = block + kTSTable + i * kTSEntryBytes;
        uint32_t start = LoadBE32(entry + kTSStartBlock);
        uint32_t count = LoadBE32(entry + kTSBlockCount);
        // The first qualifying entry is taken: the volume search needs one
        // partition start.
        if (start != 0 && count != 0 && std::memcmp(entry + kTSFileSystem, kTSHFSFileSystem, 4) == 0)
            return TakePartition(base, size, unit, start, count);
    }
    return false;
}

bool IsHFSPartitionEntry(const uint8_t* entry)
{
    return std::memcmp(entry + kPMType, kHFSPartitionType, sizeof kHFSPartitionType - 1) == 0;
}

bool FindInNewMap(OrvelFile* file, uint8_t* block, uint64_t& base, uint64_t& size, uint64_t unit)
{
    // The entry count of the first entry bounds the walk; a map that claims
    // more entries than it has ends at the first block without "PM".
    uint32_t entries = LoadBE32(block + kPMEntryCount);
    for (uint32_t i = 0; i < entries; ++i) {
        if (IsHFSPartitionEntry(block)) {
            uint64_t before = base;
            if (TakePartition(base, size, unit, LoadBE32(block + kPMStartBlock), LoadBE32(block + kPMBlockCount)))
                return true;
            base = before;  // an HFS entry at block 0 points back at the map; look on
        }
        if (i + 1 >= entries)
            break;
        // Entry i + 1 lies in map block i + 2.
        const uint64_t next = (uint64_t{i} + 2) * unit;
        if (base > UINT64_MAX - next || !ReadBlock(file, base + next, block) || LoadBE16(block) != kSignaturePM)
            return false;
    }
    return false;
}

}  // namespace

bool FindHFSPartition(OrvelFile* file, uint64_t& base, uint64_t& size)
{
    uint8_t block[kBlockBytes];
    const uint64_t unit = MapBlockUnit(file, base);
    if (unit == 0 || base > UINT64_MAX - unit || !ReadBlock(file, base + unit, block))
        return false;
    switch (LoadBE16(block)) {
    case kSignatureTS:
        return FindInOldMap(block, base, size, unit);
    case kSignaturePM:
        return FindInNewMap(file, block, base, size, unit);
    default:
        return false;
    }
}

HFSVolumeKind FindHFSVolume(OrvelFile* file, uint64_t* baseBlock)
{
    uint64_t base = 0;
    uint8_t block[kBlockBytes];
    for (int level = 0; level <= kMaxNesting; ++level) {
        if (base > (UINT64_MAX - kVolumeSignatureOffset) / kBlockBytes ||
            !ReadBlockAt(file, kVolumeSignatureOffset + base * kBlockBytes, block))
            return HFSVolumeKind::None;
        HFSVolumeKind kind = HFSVolumeKind::None;
        switch (LoadBE16(block)) {
        case kSignatureHFS:
            kind = HFSVolumeKind::HFS;
            break;
        case kSignatureHFSPlus:
            kind = HFSVolumeKind::HFSPlus;
            break;
        case kSignatureHFSX:
            kind = HFSVolumeKind::HFSX;
            break;
        default:
            break;
        }
        if (kind != HFSVolumeKind::None) {
            if (baseBlock)
                *baseBlock = base;
            return kind;
        }
        uint64_t size = 0;
        if (!FindHFSPartition(file, base, size))
            return HFSVolumeKind::None;
    }
    return HFSVolumeKind::None;
}
