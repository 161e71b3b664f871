#include "generation/system_area_carry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/status_codes.h"
#include "generation/apple_map_area.h"
#include "generation/apple_map_beside_tables.h"
#include "generation/covering_entries.h"
#include "generation/el_torito_catalog.h"
#include "generation/gpt_layout.h"
#include "generation/hfs_volume_writer.h"
#include "generation/partition_tables.h"
#include "generation/volume_tail.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "platform/file.h"

using namespace orvel::iso9660;
using namespace orvel::gpt;
namespace et = orvel::iso9660::eltorito;
using Entry = SystemAreaCarry::Entry;
using orvel::apple_map::AreaMap;
using orvel::apple_map::AreaMapEntry;
using orvel::apple_map::AreaMapState;
using orvel::apple_map::ReadAreaMap;
using orvel::covering::CoveringEnd;
using orvel::covering::CoversVolume;
using orvel::covering::Landmark;

namespace {

constexpr uint64_t kBlocksPerSector = kSectorSize / kBlock;
constexpr size_t kAreaBytes = 16 * size_t{kSectorSize};
constexpr uint64_t kAreaBlocks = kAreaBytes / kBlock;
// grub's MBR names its core image, which starts 4 blocks (its CD boot
// sector) into the El Torito image.
constexpr uint64_t kGrubCoreBlocks = 4;
// Alignments kept from the source: at most a cylinder of 64 heads and 32
// sectors (1 MiB).
constexpr uint64_t kMostFileAlign = 2048;
constexpr uint32_t kMostAppendedAlign = 512;
constexpr uint32_t kCopySectors = 64;

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// The largest power of two from 1 to most that divides value (most for 0).
uint64_t PowerOfTwoDividing(uint64_t value, uint64_t most)
{
    uint64_t align = 1;
    while (align < most && value % (align * 2) == 0) align *= 2;
    return align;
}

// The Apple partition map's entries that point past the system area: the
// map's own entry and entries inside the area describe the area and stay
// as they are.
void TakeAppleMapEntries(const AreaMap& map, std::vector<Entry>& entries)
{
    const uint64_t unit = map.BlockBytes / kBlock;
    for (const AreaMapEntry& entry : map.Entries) {
        const uint64_t start = uint64_t{entry.Start} * unit;
        const uint64_t blocks = uint64_t{entry.Blocks} * unit;
        if (blocks == 0 || start + blocks <= kAreaBlocks)
            continue;
        entries.push_back({Entry::Kind::Apm, Entry::Place::Covering, entry.Offset, start, blocks});
    }
}

// The ways of booting the source's system area serves, read leniently: the
// tables may be what cannot be carried.  A GPT counts only when its header
// and entries are sound; firmware passes over one that is not.
unsigned BootPathsOf(const std::vector<uint8_t>& area)
{
    unsigned paths = 0;
    if (HasMbrSignature(area.data())) {
        // Bytes 0-7 may be an Apple driver descriptor map's.
        if (std::any_of(&area[8], &area[kMbrBootCodeEnd], [](uint8_t b) { return b != 0; }))
            paths |= kBootsAsDiskByBios;
        for (const MbrEntry& entry : MbrEntriesOf(area.data()))
            if (entry.Type == 0xEF)
                paths |= kBootsAsDiskByUefi;
    }
    if (const std::optional<GptHeader> gpt = ReadPrimaryGpt(area.data(), area.size()))
        for (const GptEntry& entry : UsedGptEntries(&area[gpt->ArrayBlock * kBlock], *gpt))
            if (std::memcmp(entry.Type, kEfiSystemPartition, 16) == 0)
                paths |= kBootsAsDiskByUefi;
    return paths;
}

// The default boot image's sector as the source's own catalog names it,
// whatever the document now boots; 0 when the source has no catalog.
uint32_t SourceDefaultBootSector(OrvelISOControl* d)
{
    std::array<uint8_t, kSectorSize> sector{};
    uint32_t catalog = 0;
    if (!d->ReadSourceBytes(uint64_t{et::kBootRecordSector} * kSectorSize, kSectorSize, sector.data()) ||
        sector[0] != 0 || std::memcmp(sector.data() + 1, "CD001", 5) != 0 ||
        orvel::eltorito::ParseBootRecord(sector.data(), catalog) != 0 ||
        !d->ReadSourceBytes(uint64_t{catalog} * kSectorSize, kSectorSize, sector.data()))
        return 0;
    orvel::eltorito::BootCatalog parsed;
    if (orvel::eltorito::ParseBootCatalog(sector.data(), parsed) != 0)
        return 0;
    return parsed.defaultEntry.loadSector;
}

// The block an isohybrid's or grub's MBR boot code loads (byte 432): the
// BIOS boot image itself (isolinux), or grub's core image four blocks into
// it.  Nothing when the field names neither.
void ReadHybridBootCode(OrvelISOControl* d, const std::vector<uint8_t>& area, std::vector<Entry>& entries)
{
    const uint32_t sector = SourceDefaultBootSector(d);
    if (!HasMbrSignature(area.data()) || sector == 0)
        return;
    const uint64_t field = Le64(&area[kHybridBootBlock]), image = uint64_t{sector} * kBlocksPerSector;
    for (uint64_t bias : {uint64_t{0}, kGrubCoreBlocks}) {
        if (field != image + bias)
            continue;
        Entry entry{Entry::Kind::HybridBootCode, Entry::Place::Inside, kHybridBootBlock, image, 1};
        entry.Bias = bias;
        entries.push_back(entry);
        return;
    }
}

// A boot image the El Torito writer carries into the new image: the catalog
// field it ends up in, its source sector and its sectors.
struct CarriedBootImage {
    uint32_t Field = 0;
    uint32_t Sector = 0;
    uint32_t Sectors = 0;
};

std::vector<CarriedBootImage> CarriedBootImages(const OrvelISOControl* d)
{
    std::vector<CarriedBootImage> images;
    if (!d->ISO9660Enabled || !d->BootImagePath.empty() || !d->BootCatalogExtent || !d->BootImageExtent)
        return images;
    auto sectors = [](uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorMask) / kSectorSize); };
    images.push_back({et::kDefaultEntry + et::kLoadSector, d->BootImageSector, sectors(d->BootImageBytes)});
    for (size_t i = 0; i < d->BootEntrySectors.size(); ++i)
        images.push_back({d->BootEntryOffsets[i], d->BootEntrySectors[i], sectors(d->BootEntryBytes[i])});
    return images;
}

// A file of the tree whose data in the source starts at sector and holds
// blocks (rounded up to whole sectors).
const OrvelISONodeObject* FileAt(const OrvelISOControl* d, uint32_t sector, uint64_t blocks)
{
    std::vector<const OrvelISONodeObject*> pending{d->RootFolder};
    while (!pending.empty()) {
        const OrvelISONodeObject* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (node->IsFolder()) {
            const auto* folder = static_cast<const OrvelISONodeTree*>(node);
            pending.insert(pending.end(), folder->Children.begin(), folder->Children.end());
            continue;
        }
        if (!(node->Flags & kNodeOutsideImage) && node->StartSector == sector && node->Size > 0 &&
            blocks <= RoundUp(node->Size, kSectorSize) / kBlock)
            return node;
    }
    return nullptr;
}

// What an entry inside the volume points at, as the new image carries it:
// a boot image first (an EFI image is often a file as well; the tables
// follow the catalog), then a file.
bool ResolveInside(const OrvelISOControl* d, const std::vector<CarriedBootImage>& boot, Entry& entry)
{
    if (entry.Start % kBlocksPerSector != 0)
        return false;
    const auto sector = static_cast<uint32_t>(entry.Start / kBlocksPerSector);
    for (const CarriedBootImage& image : boot) {
        if (image.Sector == sector && entry.Blocks <= uint64_t{image.Sectors} * kBlocksPerSector) {
            entry.FromCatalog = true;
            entry.CatalogField = image.Field;
            return true;
        }
    }
    entry.File = FileAt(d, sector, entry.Blocks);
    return entry.File != nullptr;
}

void ReadMbrEntries(const std::vector<uint8_t>& area, std::vector<Entry>& entries)
{
    if (!HasMbrSignature(area.data()))
        return;
    for (const MbrEntry& entry : MbrEntriesOf(area.data()))
        if (entry.Count != 0)
            entries.push_back({Entry::Kind::Mbr, Entry::Place::Covering, entry.Offset, entry.First, entry.Count});
}

// The GPT at block 1 with its entries in the area and its backup header at
// the file's last block, both whole by their checksums.  false when one of
// that does not hold.
bool ReadGpt(OrvelISOControl* d, SystemAreaCarry& carry)
{
    const std::optional<GptHeader> gpt = ReadPrimaryGpt(carry.Area.data(), carry.Area.size());
    if (!gpt || carry.FileBlocks == 0 || gpt->BackupLba != carry.FileBlocks - 1)
        return false;
    const std::optional<GptHeader> backup =
        ReadBackupGpt(gpt->BackupLba, carry.FileBlocks * kBlock, SourceBytesOf(d));
    if (!backup || backup->HeaderSize != gpt->HeaderSize)
        return false;
    carry.HasGpt = true;
    carry.GptEntriesBlock = gpt->ArrayBlock;
    carry.GptEntryCount = gpt->Count;
    carry.GptEntrySize = gpt->EntrySize;
    carry.GptHeaderSize = gpt->HeaderSize;
    carry.GptLastUsable = gpt->LastUsable;
    for (const GptEntry& entry : UsedGptEntries(&carry.Area[gpt->ArrayBlock * kBlock], *gpt)) {
        if (entry.Last < entry.First)
            return false;
        carry.Entries.push_back({Entry::Kind::Gpt, Entry::Place::Covering,
                                 static_cast<size_t>(gpt->ArrayBlock * kBlock + entry.Offset), entry.First,
                                 entry.Last - entry.First + 1});
    }
    return true;
}

uint64_t GptTableBlocks(const SystemAreaCarry& carry)
{
    return (uint64_t{carry.GptEntryCount} * carry.GptEntrySize + kBlock - 1) / kBlock;
}

// The new file's layout, in blocks, once the new volume's end is known.
struct NewLayout {
    uint64_t FileBlocks = 0;
    uint64_t BackupHeader = 0;
    uint64_t BackupTable = 0;
    int64_t AppendedShift = 0;  // sectors
};

NewLayout LayOut(const SystemAreaCarry& carry, uint32_t imageEnd)
{
    NewLayout layout;
    uint64_t contentEnd = imageEnd;
    if (carry.HasAppended) {
        const uint64_t first = RoundUp(imageEnd, carry.AppendedAlign);
        layout.AppendedShift = static_cast<int64_t>(first) - static_cast<int64_t>(carry.AppendedFirst);
        contentEnd = first + (carry.AppendedEnd - carry.AppendedFirst);
    }
    // One block is left free between what the partitions cover and the
    // backup table, as the source's last usable block was.
    const uint64_t needed = contentEnd * kBlocksPerSector + (carry.HasGpt ? 2 + GptTableBlocks(carry) : 0);
    layout.FileBlocks = RoundUp(needed, carry.FileAlign);
    layout.BackupHeader = layout.FileBlocks - 1;
    layout.BackupTable = layout.BackupHeader - GptTableBlocks(carry);
    return layout;
}

uint64_t Shifted(uint64_t block, int64_t sectors)
{
    return static_cast<uint64_t>(static_cast<int64_t>(block) + sectors * static_cast<int64_t>(kBlocksPerSector));
}

// The places an entry covering the volume may end at, old and new, in the
// order a tie is settled by: the file's end, the backup GPT, the appended
// partitions, the volume's end.
std::vector<Landmark> Landmarks(const SystemAreaCarry& carry, const NewLayout& layout, uint32_t imageEnd)
{
    std::vector<Landmark> marks{{carry.FileBlocks, layout.FileBlocks}};
    if (carry.HasGpt) {
        marks.push_back({carry.FileBlocks - 1 - GptTableBlocks(carry), layout.BackupTable});
        marks.push_back({carry.GptLastUsable + 1, layout.BackupTable});
    }
    if (carry.HasAppended) {
        for (uint64_t sector : {carry.AppendedFirst, carry.AppendedEnd})
            marks.push_back({sector * kBlocksPerSector, Shifted(sector * kBlocksPerSector, layout.AppendedShift)});
    }
    marks.push_back({uint64_t{carry.VolumeEnd} * kBlocksPerSector, uint64_t{imageEnd} * kBlocksPerSector});
    return marks;
}

// Sorts every entry by where it points: at the volume as a whole (it
// starts in the system area), behind the volume (an appended partition,
// which must lie whole in the file), or inside it at something the new
// image carries.  false when one fits none of these.
bool PlaceEntries(const OrvelISOControl* d, const std::vector<CarriedBootImage>& boot, uint64_t volumeEnd,
                  SystemAreaCarry& carry)
{
    const uint64_t fileSectors = carry.FileBlocks / kBlocksPerSector;
    for (Entry& entry : carry.Entries) {
        if (entry.Start > UINT64_MAX - entry.Blocks)
            return false;
        const uint64_t end = entry.Start + entry.Blocks;
        // An entry from the volume's first descriptor on (as GPT partition
        // 1 of an image with its EFI partition appended) covers the volume
        // as one that starts in the system area does.
        if (entry.Table != Entry::Kind::HybridBootCode && CoversVolume(entry.Start)) {
            entry.Where = Entry::Place::Covering;
        } else if (entry.Start >= volumeEnd * kBlocksPerSector) {
            if (end > fileSectors * kBlocksPerSector)
                return false;
            entry.Where = Entry::Place::Appended;
            const auto first = static_cast<uint32_t>(entry.Start / kBlocksPerSector);
            const auto last = static_cast<uint32_t>((end + kBlocksPerSector - 1) / kBlocksPerSector);
            carry.AppendedFirst = carry.HasAppended ? std::min(carry.AppendedFirst, first) : first;
            carry.AppendedEnd = carry.HasAppended ? std::max(carry.AppendedEnd, last) : last;
            carry.HasAppended = true;
        } else {
            entry.Where = Entry::Place::Inside;
            if (!ResolveInside(d, boot, entry))
                return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// The tables cannot be carried, for why: the plan goes on without them.
int NotCarried(SystemAreaCarry& carry, const char* why)
{
    carry.NotCarriedWhy = why;
    return kImageSystemAreaNotCarried;
}

int PlanCarry(OrvelISOControl* d, bool appleVolume, bool psp, bool rawTarget, SystemAreaCarry& carry)
{
    // The new image would write its own structures over the tables, or
    // keep no system area at all.
    if (rawTarget)
        return NotCarried(carry, "a raw BIN file keeps no system area");
    if (psp)
        return NotCarried(carry, "the PSP layout is written there");
    // A map beside the MBR and GPT keeps its form for the Apple volume the
    // save writes, or goes with the one it leaves out; the GPT's entries
    // for that volume go either way.
    if (std::optional<AppleMapBesideTables> beside = AppleMapBesideTablesOf(d, appleVolume, &carry.Area)) {
        carry.Area = std::move(beside->Area);
        carry.AppleMapEnd = beside->MapEnd;
    } else if (appleVolume) {
        return NotCarried(carry, "the Apple partition map of the HFS+ or HFS volume is written there");
    }
    const uint64_t streamBytes = d->SourceFile->StreamLength();
    carry.FileBlocks = streamBytes / kBlock;
    carry.FileAlign = std::max<uint64_t>(kBlocksPerSector, PowerOfTwoDividing(carry.FileBlocks, kMostFileAlign));
    ReadMbrEntries(carry.Area, carry.Entries);
    if (HasGptSignature(&carry.Area[kBlock]) && !ReadGpt(d, carry))
        return NotCarried(carry, "its GPT is damaged or its backup is not at the end of the file");
    // A GPT laid out for 2048-byte blocks names places this does not follow.
    if (HasGptSignature(&carry.Area[kSectorSize]))
        return NotCarried(carry, "its GPT counts 2048-byte blocks");
    AreaMap appleMap;
    switch (ReadAreaMap(carry.Area.data(), carry.Area.size(), appleMap)) {
    case AreaMapState::Broken:
        return NotCarried(carry, "its Apple partition map is damaged");
    case AreaMapState::Sound:
        carry.ApmUnit = appleMap.BlockBytes / kBlock;
        TakeAppleMapEntries(appleMap, carry.Entries);
        break;
    case AreaMapState::Absent:
        break;
    }
    const std::vector<CarriedBootImage> boot = CarriedBootImages(d);
    ReadHybridBootCode(d, carry.Area, carry.Entries);

    VolumeTail tail;
    if (int status = FindVolumeTail(d, tail))
        return status;
    const uint64_t volumeEnd = tail.VolumeEnd ? tail.VolumeEnd : carry.FileBlocks / kBlocksPerSector;
    if (!PlaceEntries(d, boot, volumeEnd, carry))
        return NotCarried(carry, "an entry points at what the new image no longer holds");
    if (carry.HasAppended) {
        // The backup GPT follows the appended partitions.
        if (carry.HasGpt && uint64_t{carry.AppendedEnd} * kBlocksPerSector > carry.FileBlocks - 1 - GptTableBlocks(carry))
            return NotCarried(carry, "its backup GPT lies before its appended partitions");
        carry.AppendedAlign = static_cast<uint32_t>(PowerOfTwoDividing(carry.AppendedFirst, kMostAppendedAlign));
        for (const CarriedBootImage& image : boot)
            if (image.Sector >= carry.AppendedFirst && image.Sector < carry.AppendedEnd)
                carry.CatalogIntoAppended.emplace_back(image.Field, image.Sector);
    }
    // Every entry that covers the volume must end at a place the new file
    // has too (the source's own layout tells which).
    carry.VolumeEnd = static_cast<uint32_t>(std::min<uint64_t>(volumeEnd, UINT32_MAX));
    const std::vector<Landmark> marks = Landmarks(carry, LayOut(carry, carry.VolumeEnd), carry.VolumeEnd);
    for (const Entry& entry : carry.Entries)
        if (entry.Where == Entry::Place::Covering && !CoveringEnd(entry.Start + entry.Blocks, marks))
            return NotCarried(carry, "an entry ends where the new file has nothing to end at");
    return 0;
}

}  // namespace

int PlanSystemAreaCarry(OrvelISOControl* d, bool appleVolume, bool psp, bool rawTarget, SystemAreaCarry& carry)
{
    carry = SystemAreaCarry{};
    SystemAreaTables tables;
    if (int status = ReadSystemAreaTables(d, tables))
        return status;
    if (!tables.Present)
        return 0;
    carry.Area.resize(kAreaBytes);
    if (!d->ReadSourceBytes(0, kAreaBytes, carry.Area.data()))
        return kImageReadFailed;
    const int status = PlanCarry(d, appleVolume, psp, rawTarget, carry);
    if (status == kImageSystemAreaNotCarried) {
        // Decided before anything is written: the new file is the volume
        // with its El Torito boot, and the user learns what it lost.
        GiveUpSystemAreaCarry(carry, carry.NotCarriedWhy);
        return 0;
    }
    if (status)
        return status;
    carry.Active = true;
    return 0;
}

void GiveUpSystemAreaCarry(SystemAreaCarry& carry, std::string why)
{
    SystemAreaCarry lost;
    if (carry.Area.size() == kAreaBytes)
        lost.LostBootPaths = BootPathsOf(carry.Area);
    lost.NotCarriedWhy = std::move(why);
    carry = std::move(lost);
}

std::string LostBootNotice(const SystemAreaCarry& carry, const std::string& path)
{
    if (carry.Active || carry.NotCarriedWhy.empty())
        return {};
    std::string paths;
    if (carry.LostBootPaths & kBootsAsDiskByBios)
        paths = "booting as a disk by BIOS";
    if (carry.LostBootPaths & kBootsAsDiskByUefi)
        paths += std::string(paths.empty() ? "" : " and ") + "booting as a disk by UEFI";
    std::string text = "'" + path + "' was saved without the partition tables of the image's first sectors (" +
                        carry.NotCarriedWhy + ")";
    if (!paths.empty())
        text += ": it lost " + paths + "; booting as a CD is kept";
    return text + ".";
}

namespace {

// The CHS form of a block for the geometry the source's MBR used; past
// cylinder 1023 the largest address, as every partitioning tool writes it.
struct Geometry {
    uint32_t Heads = 64;
    uint32_t Sectors = 32;
};

std::array<uint8_t, 3> Chs(uint64_t block, const Geometry& g)
{
    const uint64_t cylinder = block / (uint64_t{g.Heads} * g.Sectors);
    if (cylinder > 1023)
        return {static_cast<uint8_t>(g.Heads - 1), static_cast<uint8_t>(g.Sectors | 0xC0), 0xFF};
    const auto head = static_cast<uint8_t>(block / g.Sectors % g.Heads);
    const auto sector = static_cast<uint8_t>(block % g.Sectors + 1);
    return {head, static_cast<uint8_t>(sector | ((cylinder >> 8) << 6)), static_cast<uint8_t>(cylinder & 0xFF)};
}

// The geometry whose CHS form gives the last block of every MBR entry the
// source wrote one for (ends at cylinder 1023 say nothing); isohybrid's 64
// heads and 32 sectors when none does.
Geometry SourceGeometry(const std::vector<uint8_t>& area)
{
    static constexpr Geometry kCandidates[] = {{64, 32}, {255, 63}, {16, 63}, {128, 32}, {32, 32}, {255, 32}};
    for (const Geometry& g : kCandidates) {
        bool fits = true, seen = false;
        for (const MbrEntry& entry : MbrEntriesOf(area.data())) {
            const size_t at = entry.Offset;
            const uint32_t endCylinder = area[at + 7] | ((area[at + 6] & 0xC0u) << 2);
            if (entry.Count == 0 || endCylinder == 1023)
                continue;
            const std::array<uint8_t, 3> end = Chs(uint64_t{entry.First} + entry.Count - 1, g);
            fits = std::equal(end.begin(), end.end(), &area[at + 5]);
            seen = true;
            if (!fits)
                break;
        }
        if (fits && seen)
            return g;
    }
    return {};
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t done = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (done <= 0)
            return false;
        data += done;
        offset += static_cast<uint64_t>(done);
        length -= static_cast<size_t>(done);
    }
    return true;
}

bool ReadAt(int fd, uint64_t offset, uint8_t* data, size_t length)
{
    return ::pread(fd, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// The new image's boot catalog, found through its boot record; empty when
// it has none.
struct NewCatalog {
    uint32_t Sector = 0;
    std::vector<uint8_t> Bytes;
};

NewCatalog ReadNewCatalog(int fd)
{
    NewCatalog catalog;
    std::array<uint8_t, kSectorSize> record{};
    uint32_t sector = 0;
    if (!ReadAt(fd, uint64_t{et::kBootRecordSector} * kSectorSize, record.data(), record.size()) ||
        record[0] != 0 || std::memcmp(record.data() + 1, "CD001", 5) != 0 ||
        orvel::eltorito::ParseBootRecord(record.data(), sector) != 0)
        return catalog;
    catalog.Bytes.resize(kSectorSize);
    if (!ReadAt(fd, uint64_t{sector} * kSectorSize, catalog.Bytes.data(), kSectorSize))
        catalog.Bytes.clear();
    catalog.Sector = sector;
    return catalog;
}

// Where an entry points in the new file (first block, blocks); nothing
// when what it pointed at was not carried after all.
std::optional<std::pair<uint64_t, uint64_t>> NewPlace(const Entry& entry, const OrvelOuputControl* output,
                                                      const NewCatalog& catalog, const NewLayout& layout,
                                                      const std::vector<Landmark>& marks)
{
    switch (entry.Where) {
    case Entry::Place::Covering: {
        const std::optional<uint64_t> end = CoveringEnd(entry.Start + entry.Blocks, marks);
        if (!end || *end <= entry.Start)
            return std::nullopt;
        return std::pair{entry.Start, *end - entry.Start};
    }
    case Entry::Place::Appended:
        return std::pair{Shifted(entry.Start, layout.AppendedShift), entry.Blocks};
    case Entry::Place::Inside:
        break;
    }
    uint32_t sector = 0;
    if (entry.FromCatalog) {
        if (catalog.Bytes.empty())
            return std::nullopt;
        sector = Le32(&catalog.Bytes[entry.CatalogField]);
    } else {
        if (!entry.File || !PlacedInRun(entry.File, output))
            return std::nullopt;
        sector = entry.File->OutputSector;
    }
    return std::pair{uint64_t{sector} * kBlocksPerSector, entry.Blocks};
}

// The tables of the area with every entry at its new place.
int RewriteEntries(const SystemAreaCarry& carry, const OrvelOuputControl* output, const NewCatalog& catalog,
                   const NewLayout& layout, const std::vector<Landmark>& marks, std::vector<uint8_t>& area)
{
    const Geometry geometry = SourceGeometry(carry.Area);
    for (const Entry& entry : carry.Entries) {
        const auto place = NewPlace(entry, output, catalog, layout, marks);
        if (!place)
            return kImageSystemAreaNotCarried;
        const auto [start, blocks] = *place;
        uint8_t* at = &area[entry.Offset];
        switch (entry.Table) {
        case Entry::Kind::Mbr: {
            if (start > UINT32_MAX || blocks > UINT32_MAX)
                return kImageSystemAreaNotCarried;
            PutLe32(at + 8, static_cast<uint32_t>(start));
            PutLe32(at + 12, static_cast<uint32_t>(blocks));
            const std::array<uint8_t, 3> first = Chs(start, geometry), last = Chs(start + blocks - 1, geometry);
            std::copy(first.begin(), first.end(), at + 1);
            std::copy(last.begin(), last.end(), at + 5);
            break;
        }
        case Entry::Kind::Gpt:
            PutLe64(at + kEntryFirst, start);
            PutLe64(at + kEntryLast, start + blocks - 1);
            break;
        case Entry::Kind::HybridBootCode:
            PutLe64(at, start + entry.Bias);
            break;
        case Entry::Kind::Apm: {
            constexpr size_t kMapStart = 8, kMapCount = 12, kMapDataCount = 84;
            const uint64_t unit = carry.ApmUnit;
            if (start % unit != 0 || start / unit > UINT32_MAX || (blocks + unit - 1) / unit > UINT32_MAX)
                return kImageSystemAreaNotCarried;
            const auto count = static_cast<uint32_t>((blocks + unit - 1) / unit);
            // A data count that was the whole partition stays so.
            if (Be32(at + kMapDataCount) == Be32(at + kMapCount))
                PutBe32(at + kMapDataCount, count);
            PutBe32(at + kMapStart, static_cast<uint32_t>(start / unit));
            PutBe32(at + kMapCount, count);
            break;
        }
        }
    }
    return 0;
}

// The primary header in the area follows the new file's end; the backup
// header, its copy at the last block, is returned.
std::array<uint8_t, kBlock> RewriteGptHeaders(const SystemAreaCarry& carry, const NewLayout& layout,
                                              std::vector<uint8_t>& area)
{
    uint8_t* header = &area[kBlock];
    PutLe32(header + kEntriesCrc,
            Crc32(&area[carry.GptEntriesBlock * kBlock], size_t{carry.GptEntryCount} * carry.GptEntrySize));
    PutLe64(header + kBackupLba, layout.BackupHeader);
    PutLe64(header + kLastUsable, layout.BackupTable - 1);
    PutLe32(header + kHeaderCrc, HeaderCrc(header, carry.GptHeaderSize));
    std::array<uint8_t, kBlock> backup{};
    std::memcpy(backup.data(), header, carry.GptHeaderSize);
    PutLe64(backup.data() + kCurrentLba, layout.BackupHeader);
    PutLe64(backup.data() + kBackupLba, 1);
    PutLe64(backup.data() + kEntriesLba, layout.BackupTable);
    PutLe32(backup.data() + kHeaderCrc, HeaderCrc(backup.data(), carry.GptHeaderSize));
    return backup;
}

int CopyAppended(OrvelISOControl* d, const SystemAreaCarry& carry, const NewLayout& layout, int fd)
{
    std::vector<uint8_t> piece;
    const uint32_t count = carry.AppendedEnd - carry.AppendedFirst;
    const uint64_t target = Shifted(uint64_t{carry.AppendedFirst} * kBlocksPerSector, layout.AppendedShift) / kBlocksPerSector;
    for (uint32_t done = 0; done < count;) {
        const uint32_t now = std::min(kCopySectors, count - done);
        if (int status = d->ReadSectorsToBuffer(carry.AppendedFirst + done, now, piece))
            return status;
        if (!WriteAt(fd, (target + done) * kSectorSize, piece.data(), size_t{now} * kSectorSize))
            return kImageCannotWrite;
        done += now;
    }
    return 0;
}

// A loader that the MBR's boot code loads from a file of the tree (the
// catalog boots another image now) reads the rest of itself by its boot
// information table or grub's pointer: they follow the file to its new
// place in the new file, as they would have followed the boot image.
int PointLoaderFiles(const SystemAreaCarry& carry, int fd)
{
    for (const Entry& entry : carry.Entries) {
        if (entry.Table != Entry::Kind::HybridBootCode || entry.FromCatalog || !entry.File)
            continue;
        const auto oldSector = static_cast<uint32_t>(entry.Start / kBlocksPerSector);
        const uint32_t newSector = entry.File->OutputSector;
        const auto sectors = static_cast<uint32_t>((entry.File->Size + kSectorSize - 1) / kSectorSize);
        const auto read = [fd, newSector, sectors](uint32_t offset, uint32_t count, std::vector<uint8_t>& buffer) {
            if (offset + count > sectors)
                return kImageReadFailed;
            buffer.resize(size_t{count} * kSectorSize);
            return ReadAt(fd, (uint64_t{newSector} + offset) * kSectorSize, buffer.data(), buffer.size())
                       ? 0
                       : kImageReadFailed;
        };
        std::vector<uint8_t> head;
        bool patched = false;
        if (int status = orvel::eltorito::MovedBootImageHead(read, oldSector, newSector, sectors, false, head, patched))
            return status;
        if (patched && !WriteAt(fd, uint64_t{newSector} * kSectorSize, head.data(), head.size()))
            return kImageCannotWrite;
    }
    return 0;
}

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

int PutOwnAppleMapBack(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kImageCannotWrite;
    FileCloser closer{fd};
    // The map beside the tables names the free room behind the volume in
    // its third entry (sector 3), four sectors before the volume's end.
    constexpr size_t kFreeEntry = 3 * size_t{kSectorSize}, kEntryStart = 8;
    std::array<uint8_t, 16> entry{};
    if (!ReadAt(fd, kFreeEntry, entry.data(), entry.size()) || entry[0] != 'P' || entry[1] != 'M')
        return kImageReadFailed;
    const uint32_t imageEnd = Be32(&entry[kEntryStart]) + 4;
    const std::array<uint8_t, 4 * kBlock> map = MakeApplePartitionMap(imageEnd, false);
    std::vector<uint8_t> sectors(4 * size_t{kSectorSize}, 0);
    std::copy(map.begin(), map.end(), sectors.begin());
    return WriteAt(fd, 0, sectors.data(), sectors.size()) ? 0 : kImageCannotWrite;
}

int CarrySystemArea(OrvelISOControl* d, const OrvelOuputControl* output, const SystemAreaCarry& carry,
                    const std::string& path, uint32_t imageEnd)
{
    if (!carry.Active)
        return 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kImageCannotWrite;
    FileCloser closer{fd};
    const NewLayout layout = LayOut(carry, imageEnd);
    const std::vector<Landmark> marks = Landmarks(carry, layout, imageEnd);
    NewCatalog catalog = ReadNewCatalog(fd);
    std::vector<uint8_t> area = carry.Area;
    // The Apple volume's map and its first sectors, as the volume writer
    // put them into the new file.
    if (carry.AppleMapEnd) {
        constexpr size_t kVolumeStart = 11 * size_t{kSectorSize};
        if (carry.AppleMapEnd > kVolumeStart ||
            !ReadAt(fd, kSectorSize, &area[kSectorSize], carry.AppleMapEnd - kSectorSize) ||
            !ReadAt(fd, kVolumeStart, &area[kVolumeStart], area.size() - kVolumeStart))
            return kImageReadFailed;
    }
    if (int status = RewriteEntries(carry, output, catalog, layout, marks, area))
        return status;
    // A boot image that boots from an appended partition is that
    // partition's copy, not a copy of its own inside the volume.
    if (!carry.CatalogIntoAppended.empty()) {
        if (catalog.Bytes.empty())
            return kImageSystemAreaNotCarried;
        for (const auto& [field, sector] : carry.CatalogIntoAppended)
            PutLe32(&catalog.Bytes[field], static_cast<uint32_t>(static_cast<int64_t>(sector) + layout.AppendedShift));
        if (!WriteAt(fd, uint64_t{catalog.Sector} * kSectorSize, catalog.Bytes.data(), kSectorSize))
            return kImageCannotWrite;
    }
    if (int status = PointLoaderFiles(carry, fd))
        return status;
    std::array<uint8_t, kBlock> backup{};
    if (carry.HasGpt)
        backup = RewriteGptHeaders(carry, layout, area);
    if (!WriteAt(fd, 0, area.data(), area.size()))
        return kImageCannotWrite;
    if (carry.HasAppended) {
        if (int status = CopyAppended(d, carry, layout, fd))
            return status;
    }
    if (carry.HasGpt) {
        const size_t tableBytes = size_t{carry.GptEntryCount} * carry.GptEntrySize;
        if (!WriteAt(fd, layout.BackupTable * kBlock, &area[carry.GptEntriesBlock * kBlock], tableBytes) ||
            !WriteAt(fd, layout.BackupHeader * kBlock, backup.data(), backup.size()))
            return kImageCannotWrite;
    }
    if (::ftruncate(fd, static_cast<off_t>(layout.FileBlocks * kBlock)) != 0)
        return kImageCannotWrite;
    return 0;
}
