#include "generation/apple_map_beside_tables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "generation/apple_map_area.h"
#include "generation/gpt_layout.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

using namespace orvel::gpt;
using orvel::apple_map::AreaMap;
using orvel::apple_map::AreaMapEntry;
using orvel::apple_map::AreaMapState;
using orvel::apple_map::HasAreaMapType;
using orvel::apple_map::ReadAreaMap;
using orvel::iso9660::kSectorSize;
using orvel::iso9660::Le32;
using orvel::iso9660::PutLe32;

namespace {

constexpr size_t kAreaBytes = 16 * size_t{kSectorSize};
constexpr uint64_t kBlocksPerSector = kSectorSize / kBlock;
// The Apple volume's first sector: its boot blocks and header lie there,
// so the GPT's entry array must end before it.
constexpr uint64_t kVolumeBlock = 11 * kBlocksPerSector;
// The map an Apple volume writes: its own entry, the volume's and the free
// room behind it, in sectors 1-3.
constexpr size_t kNewMapEnd = 4 * size_t{kSectorSize};
// The types a map beside the tables may hold for it to be reworked: the
// map itself, the Apple volume, the gaps of ISO 9660 data around it and
// free room.  Anything else (an EFI image a Mac boots) has no place in the
// map the volume writes, so such an image is left as it was.
bool KnownMapType(const AreaMapEntry& entry)
{
    for (const char* known : {"Apple_partition_map", "Apple_HFS", "Apple_Free", "ISO9660_data"})
        if (HasAreaMapType(entry, known))
            return true;
    return false;
}

struct SourceMap {
    uint32_t Entries = 0;
    std::vector<uint64_t> Starts;  // 512-byte blocks, the map's own entry left out
    bool HoldsVolume = false;
};

// The map of 2048-byte blocks at sectors 1 on, its entries all known.
std::optional<SourceMap> ReadMap(const std::vector<uint8_t>& area)
{
    AreaMap read;
    if (ReadAreaMap(area.data(), area.size(), read) != AreaMapState::Sound || read.BlockBytes != kSectorSize)
        return std::nullopt;
    SourceMap map;
    map.Entries = static_cast<uint32_t>(read.Entries.size());
    for (const AreaMapEntry& entry : read.Entries) {
        if (!KnownMapType(entry))
            return std::nullopt;
        if (entry.Start > 1)
            map.Starts.push_back(uint64_t{entry.Start} * kBlocksPerSector);
        map.HoldsVolume = map.HoldsVolume || HasAreaMapType(entry, "Apple_HFS");
    }
    return map;
}

// The GPT's entries for the Apple volume and the gaps around it: of the
// HFS+ type, or starting where one of the map's partitions starts, an EFI
// system partition never.
bool DescribesAppleVolume(const GptEntry& entry, const SourceMap& map)
{
    if (std::memcmp(entry.Type, kAppleHfs, 16) == 0)
        return true;
    if (std::memcmp(entry.Type, kEfiSystemPartition, 16) == 0)
        return false;
    return std::find(map.Starts.begin(), map.Starts.end(), entry.First) != map.Starts.end();
}

}  // namespace

std::optional<AppleMapBesideTables> ReworkAppleMapBesideTables(const std::vector<uint8_t>& source, bool appleVolume)
{
    if (source.size() != kAreaBytes || !HasMbrSignature(source.data()))
        return std::nullopt;
    const std::optional<SourceMap> map = ReadMap(source);
    const std::optional<GptHeader> gpt = ReadPrimaryGpt(source.data(), source.size());
    if (!map || !gpt || (uint64_t{map->Entries} + 1) * kSectorSize > gpt->ArrayBlock * kBlock)
        return std::nullopt;
    // Switched off, there must have been a volume to switch off.
    if (!appleVolume && !map->HoldsVolume)
        return std::nullopt;
    AppleMapBesideTables out;
    out.Area = source;
    std::vector<uint8_t>& area = out.Area;
    uint8_t* array = &area[gpt->ArrayBlock * kBlock];
    uint32_t lastUsed = 0;
    bool anyUsed = false;
    for (const GptEntry& entry : UsedGptEntries(array, *gpt)) {
        if (DescribesAppleVolume(entry, *map)) {
            std::memset(array + entry.Offset, 0, gpt->EntrySize);
            continue;
        }
        lastUsed = static_cast<uint32_t>(entry.Offset / gpt->EntrySize);
        anyUsed = true;
    }
    out.EntryCount = gpt->Count;
    if (appleVolume) {
        // The new map takes sectors 1-3; the array must end before the
        // volume's first sector, and every entry that stays must lie in
        // what is left of it.
        if (gpt->ArrayBlock * kBlock < kNewMapEnd || gpt->ArrayBlock >= kVolumeBlock)
            return std::nullopt;
        const auto room = static_cast<uint32_t>((kVolumeBlock - gpt->ArrayBlock) * kBlock / gpt->EntrySize);
        out.EntryCount = std::min(gpt->Count, room);
        if (anyUsed && lastUsed >= out.EntryCount)
            return std::nullopt;
        out.MapEnd = static_cast<uint32_t>(gpt->ArrayBlock * kBlock);
    } else {
        // The boot code runs from byte 0 through the map's header to byte
        // 8; a jump to byte 8 takes the same path without the signature.
        area[0] = 0xEB;
        area[1] = 0x06;
    }
    std::fill(area.begin() + kSectorSize, area.begin() + static_cast<std::ptrdiff_t>((map->Entries + 1) * kSectorSize),
              0);
    const size_t arrayBytes = size_t{out.EntryCount} * gpt->EntrySize;
    uint8_t* header = &area[kBlock];
    out.EntryBlocks = (arrayBytes + kBlock - 1) / kBlock;
    PutLe32(header + kEntryCount, out.EntryCount);
    PutLe32(header + kEntriesCrc, Crc32(array, arrayBytes));
    // The first usable block followed the array (xorriso's and grub's
    // layouts); it follows the shortened one too, or sgdisk finds a gap
    // between them.  Lower, it still lies before every entry that stays.
    const uint64_t arrayEnd = gpt->ArrayBlock + out.EntryBlocks;
    if (gpt->FirstUsable == gpt->ArrayBlock + gpt->ArrayBlocks() && arrayEnd < gpt->FirstUsable)
        PutLe64(header + kFirstUsable, arrayEnd);
    PutLe32(header + kHeaderCrc, HeaderCrc(header, gpt->HeaderSize));
    return out;
}

std::optional<AppleMapBesideTables> AppleMapBesideTablesOf(OrvelISOControl* d, bool appleVolume,
                                                           const std::vector<uint8_t>* area)
{
    if (!d->SourceFile || !d->SourceFile->KeepsSystemArea())
        return std::nullopt;
    if (!appleVolume && !d->HFSFound && !d->HFSPlusFound)
        return std::nullopt;
    if (area)
        return ReworkAppleMapBesideTables(*area, appleVolume);
    std::vector<uint8_t> read(kAreaBytes);
    if (!d->ReadSourceBytes(0, read.size(), read.data()))
        return std::nullopt;
    return ReworkAppleMapBesideTables(read, appleVolume);
}
