#include "generation/partition_tables.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/status_codes.h"
#include "generation/covering_entries.h"
#include "generation/gpt_layout.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

using namespace orvel::iso9660;
using orvel::gpt::kBlock;
using orvel::gpt::kHybridBootBlock;
using orvel::gpt::kMbrEntries;
using orvel::gpt::Le64;

namespace {

constexpr uint64_t kBlocksPerSector = kSectorSize / kBlock;
constexpr size_t kAreaBytes = 16 * size_t{kSectorSize};

// Blocks [first, first + count) as whole stream sectors; a block inside a
// sector makes the whole sector count.
std::optional<SectorSpan> SpanOfBlocks(uint64_t first, uint64_t count)
{
    const uint64_t begin = first / kBlocksPerSector;
    const uint64_t end = (first + count + kBlocksPerSector - 1) / kBlocksPerSector;
    if (count == 0 || first > UINT64_MAX - count || begin >= UINT32_MAX)
        return std::nullopt;
    return SectorSpan{static_cast<uint32_t>(begin), static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX))};
}

void NotePartition(SystemAreaTables& tables, uint64_t first, uint64_t count)
{
    // A partition that starts in the system area covers the volume itself,
    // and so does one that starts at its first descriptor (xorriso's GPT
    // entry for the volume beside a partition appended as GPT starts at
    // block 64): nothing else can lie where the descriptors are.
    if (const auto span = SpanOfBlocks(first, count); span && span->First > kFirstDescriptorSector)
        tables.Partitions.push_back(*span);
}

void ReadMbr(const std::vector<uint8_t>& area, SystemAreaTables& tables)
{
    if (!orvel::gpt::HasMbrSignature(area.data()))
        return;
    for (const orvel::gpt::MbrEntry& entry : orvel::gpt::MbrEntriesOf(area.data())) {
        if (entry.Count == 0 && entry.Type == 0)
            continue;
        tables.Present = true;
        // 0xEE is the protective entry of a GPT, read on its own; an
        // isohybrid's first entry may have type 0 and covers the volume.
        if (entry.Type != 0 && entry.Type != 0xEE)
            NotePartition(tables, entry.First, entry.Count);
    }
}

// A GPT's entry array takes 16 KiB at least (128 entries of 128 bytes).
constexpr uint64_t kLeastArrayBlocks = 16 * 1024 / kBlock;

// The blocks where a copy of the GPT may lie past the system area, each
// once, nearest the primary's word first: where the primary header names
// its backup (its field as it lies: a header that fails its checks may
// still say where its copy is), the file's last block, where partitioning
// tools put it, and the last block of each MBR entry that covers the
// volume, where xorriso puts it and where it stays once something is
// appended to the file.
std::vector<uint64_t> GptCopyPlaces(const std::vector<uint8_t>& area, uint64_t lastBlock)
{
    std::vector<uint64_t> places;
    auto add = [&](uint64_t block) {
        if (block >= orvel::gpt::kSystemAreaBlocks && block <= lastBlock &&
            std::find(places.begin(), places.end(), block) == places.end())
            places.push_back(block);
    };
    if (orvel::gpt::HasGptSignature(&area[kBlock]))
        add(orvel::gpt::ReadGptHeaderAsItLies(&area[kBlock]).BackupLba);
    add(lastBlock);
    if (orvel::gpt::HasMbrSignature(area.data()))
        for (const orvel::gpt::MbrEntry& entry : orvel::gpt::MbrEntriesOf(area.data()))
            if (entry.Count != 0 && orvel::covering::CoversVolume(entry.First))
                add(uint64_t{entry.First} + entry.Count - 1);
    return places;
}

// The first block of a damaged copy's entry array, whose header at block
// lba cannot be trusted to say: the earliest of what it says (behind the
// system area, before itself) and the blocks just before it that an array
// as long as the primary's, its own, or the least one takes.
uint64_t DamagedArrayStart(const uint8_t* copy, uint64_t lba, const std::vector<uint8_t>& area)
{
    const orvel::gpt::GptHeaderAsItLies said = orvel::gpt::ReadGptHeaderAsItLies(copy);
    uint64_t blocks = std::max(kLeastArrayBlocks, said.ArrayBlocks);
    if (orvel::gpt::HasGptSignature(&area[kBlock]))
        blocks = std::max(blocks, orvel::gpt::ReadGptHeaderAsItLies(&area[kBlock]).ArrayBlocks);
    uint64_t first = lba - std::min(blocks, lba - orvel::gpt::kSystemAreaBlocks);
    if (said.ArrayBlock >= orvel::gpt::kSystemAreaBlocks && said.ArrayBlock < lba)
        first = std::min(first, said.ArrayBlock);
    return first;
}

// The GPT header at block 1 and its entries, which must lie in the system
// area, and every copy of it past the system area (GptCopyPlaces).  A
// primary that fails its checks still stands for a table (nothing may be
// written over it), and the first sound copy then tells where its entries
// point, as firmware that finds the primary damaged reads it.  A copy
// whose own checks fail keeps its header's block and where its array may
// lie: nothing may be written over it either.
void ReadGpt(OrvelISOControl* d, const std::vector<uint8_t>& area, SystemAreaTables& tables)
{
    tables.GptPresent = orvel::gpt::HasGptSignature(&area[kBlock]);
    tables.Present = tables.Present || tables.GptPresent;
    if (!tables.GptPresent && !orvel::gpt::HasMbrSignature(area.data()))
        return;
    const uint64_t streamBytes = d->SourceFile->StreamLength();
    if (streamBytes < kAreaBytes + kBlock)
        return;
    const std::optional<orvel::gpt::GptHeader> primary = orvel::gpt::ReadPrimaryGpt(area.data(), area.size());
    std::vector<uint8_t> backupArray;
    std::optional<orvel::gpt::GptHeader> backup;
    for (const uint64_t lba : GptCopyPlaces(area, streamBytes / kBlock - 1)) {
        std::array<uint8_t, kBlock> block{};
        if (!d->ReadSourceBytes(lba * kBlock, block.size(), block.data()) || !orvel::gpt::HasGptSignature(block.data()))
            continue;
        std::vector<uint8_t> array;
        const std::optional<orvel::gpt::GptHeader> copy =
            orvel::gpt::ReadBackupGpt(lba, streamBytes, SourceBytesOf(d), &array);
        // A sound copy's array usually lies just before its header.
        const uint64_t first = copy ? std::min(copy->ArrayBlock, lba) : DamagedArrayStart(block.data(), lba, area);
        const uint64_t end = copy ? std::max(copy->ArrayBlock + copy->ArrayBlocks(), lba + 1) : lba + 1;
        if (const auto span = SpanOfBlocks(first, end - first))
            tables.GptCopies.push_back(*span);
        if (copy && primary && orvel::gpt::BackupBesidePrimary(*primary, *copy))
            tables.GptFollowable = true;
        if (copy && !backup) {
            backup = copy;
            backupArray = std::move(array);
        }
    }
    tables.GptPresent = tables.GptPresent || !tables.GptCopies.empty();
    tables.Present = tables.Present || tables.GptPresent;
    const std::optional<orvel::gpt::GptHeader>& table = primary ? primary : backup;
    const uint8_t* array = primary ? &area[primary->ArrayBlock * kBlock] : backupArray.data();
    if (table)
        for (const orvel::gpt::GptEntry& entry : orvel::gpt::UsedGptEntries(array, *table))
            if (entry.Last >= entry.First)
                NotePartition(tables, entry.First, entry.Last - entry.First + 1);
}

// The isohybrid MBR's boot code loads the BIOS boot image from the block
// xorriso and isohybrid put at byte 432.  The loader then reads the rest of
// itself from its own place, as long as its boot information table (bytes
// 8-23: the primary descriptor's sector, its own sector, its length) says,
// which may be longer than the El Torito entry loads.
void ReadHybridBootImage(OrvelISOControl* d, const std::vector<uint8_t>& area, SystemAreaTables& tables)
{
    constexpr uint32_t kMostLoaderBytes = 64u << 20;
    if (!orvel::gpt::HasMbrSignature(area.data()) || !d->BootImageExtent ||
        Le64(&area[kHybridBootBlock]) != uint64_t{d->BootImageSector} * kBlocksPerSector)
        return;
    uint64_t bytes = std::max<uint64_t>(d->BootImageBytes, 1);
    std::vector<uint8_t> first(kSectorSize);
    if (d->ReadSourceBytes(uint64_t{d->BootImageSector} * kSectorSize, first.size(), first.data()) &&
        Le32(&first[8]) == kFirstDescriptorSector && Le32(&first[12]) == d->BootImageSector &&
        Le32(&first[16]) <= kMostLoaderBytes)
        bytes = std::max<uint64_t>(bytes, Le32(&first[16]));
    tables.HybridBootImage = SectorSpan{
        d->BootImageSector,
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{d->BootImageSector} + (bytes + kSectorMask) / kSectorSize,
                                                 UINT32_MAX))};
}

}  // namespace

orvel::gpt::GptByteReader SourceBytesOf(OrvelISOControl* d)
{
    return [d](uint64_t offset, uint8_t* out, size_t length) { return d->ReadSourceBytes(offset, length, out); };
}

int ReadSystemAreaTables(OrvelISOControl* d, SystemAreaTables& tables)
{
    tables = SystemAreaTables{};
    if (!d->SourceFile || !d->SourceFile->KeepsSystemArea())
        return 0;
    std::vector<uint8_t> area(kAreaBytes);
    if (!d->ReadSourceBytes(0, area.size(), area.data()))
        return kImageReadFailed;
    return ReadSystemAreaTables(d, area, tables);
}

int ReadSystemAreaTables(OrvelISOControl* d, const std::vector<uint8_t>& area, SystemAreaTables& tables)
{
    tables = SystemAreaTables{};
    if (!d->SourceFile || !d->SourceFile->KeepsSystemArea() || area.size() != kAreaBytes)
        return 0;
    ReadMbr(area, tables);
    ReadGpt(d, area, tables);
    ReadHybridBootImage(d, area, tables);
    return 0;
}

std::vector<SectorSpan> PinnedSpans(const SystemAreaTables& tables)
{
    std::vector<SectorSpan> pinned = tables.Partitions;
    pinned.insert(pinned.end(), tables.GptCopies.begin(), tables.GptCopies.end());
    if (tables.HybridBootImage)
        pinned.push_back(*tables.HybridBootImage);
    return pinned;
}

int CheckPartitionTablesKept(OrvelISOControl* d, bool writesSystemArea, const std::vector<FixedRange>& fixedRanges,
                             const std::vector<uint8_t>* area)
{
    SystemAreaTables tables;
    if (int status = area ? ReadSystemAreaTables(d, *area, tables) : ReadSystemAreaTables(d, tables))
        return status;
    if (!tables.Present)
        return 0;
    if (writesSystemArea)
        return kImagePartitionTableInTheWay;
    std::vector<FixedRange> ranges = fixedRanges;
    if (d->UDFEnabled)
        for (uint32_t at : {256u, 512u}) ranges.push_back({at, 1});
    for (const SectorSpan& span : PinnedSpans(tables))
        for (const FixedRange& range : ranges)
            if (span.Meets(range))
                return kImagePartitionTableInTheWay;
    return 0;
}
