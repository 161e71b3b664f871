#include "imagetree/apple_partition.h"

#include <cstring>

#include "imagefiles/orvel_file.h"
#include "imagetree/apple_partition_layout.h"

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

bool TakePartition(uint64_t& base, uint64_t& size, uint32_t start, uint32_t count)
{
    if (start == 0 || base > UINT64_MAX - start)
        return false;
    base += start;
    size = count;
    return true;
}

bool FindInOldMap(const uint8_t* block, uint64_t& base, uint64_t& size)
{
    for (size_t i = 0; i < kTSEntries; ++i) {
        const uint8_t* entry = block + kTSTable + i * kTSEntryBytes;
        uint32_t start = LoadBE32(entry + kTSStartBlock);
        uint32_t count = LoadBE32(entry + kTSBlockCount);
        // The first qualifying entry is taken: the volume search needs one
        // partition start.
        if (start != 0 && count != 0 && std::memcmp(entry + kTSFileSystem, kTSHFSFileSystem, 4) == 0)
            return TakePartition(base, size, start, count);
    }
    return false;
}

bool IsHFSPartitionEntry(const uint8_t* entry)
{
    return std::memcmp(entry + kPMType, kHFSPartitionType, sizeof kHFSPartitionType - 1) == 0;
}

bool FindInNewMap(OrvelFile* file, uint8_t* block, uint64_t& base, uint64_t& size)
{
    // The entry count of the first entry bounds the walk; a map that claims
    // more entries than it has ends at the first block without "PM".
    uint32_t entries = LoadBE32(block + kPMEntryCount);
    for (uint32_t i = 0; i < entries; ++i) {
        if (IsHFSPartitionEntry(block)) {
            uint64_t before = base;
            if (TakePartition(base, size, LoadBE32(block + kPMStartBlock), LoadBE32(block + kPMBlockCount)))
                return true;
            base = before;  // an HFS entry at block 0 points back at the map; look on
        }
        if (i + 1 >= entries)
            break;
        if (base > UINT64_MAX - 2 - i || !ReadBlock(file, base + 2 + i, block) ||
            LoadBE16(block) != kSignaturePM)
            return false;
    }
    return false;
}

}  // namespace

bool FindHFSPartition(OrvelFile* file, uint64_t& base, uint64_t& size)
{
    uint8_t block[kBlockBytes];
    if (base == UINT64_MAX || !ReadBlock(file, base + 1, block))
        return false;
    switch (LoadBE16(block)) {
    case kSignatureTS:
        return FindInOldMap(block, base, size);
    case kSignaturePM:
        return FindInNewMap(file, block, base, size);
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
