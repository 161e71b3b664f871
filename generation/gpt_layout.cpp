#include "generation/gpt_layout.h"

namespace orvel::gpt {

using orvel::iso9660::Le32;

namespace {

// The header in block (kBlock bytes), read from the disk's block lba, with
// the bounds of both readers (generation/gpt_layout.h); where its array
// lies in the file and its checksum are theirs to check.
std::optional<GptHeader> ReadGptHeader(const uint8_t* block, uint64_t lba)
{
    if (!HasGptSignature(block) || lba > kMostBlock)
        return std::nullopt;
    GptHeader h;
    h.HeaderSize = Le32(block + kHeaderSize);
    // The checksum covers the header's own size, which must be read first:
    // nothing past the block is summed.
    if (h.HeaderSize < kMinHeaderSize || h.HeaderSize > kBlock)
        return std::nullopt;
    if (HeaderCrc(block, h.HeaderSize) != Le32(block + kHeaderCrc))
        return std::nullopt;
    h.CurrentLba = Le64(block + kCurrentLba);
    h.BackupLba = Le64(block + kBackupLba);
    h.FirstUsable = Le64(block + kFirstUsable);
    h.LastUsable = Le64(block + kLastUsable);
    h.ArrayBlock = Le64(block + kEntriesLba);
    h.Count = Le32(block + kEntryCount);
    h.EntrySize = Le32(block + kEntrySize);
    h.ArrayCrc = Le32(block + kEntriesCrc);
    // A header read from elsewhere than it says is a copy, not the table.
    if (h.CurrentLba != lba)
        return std::nullopt;
    if (h.EntrySize < kMinEntrySize || h.EntrySize > kMostEntrySize || h.EntrySize % kMinEntrySize != 0)
        return std::nullopt;
    if (h.Count == 0 || h.ArrayBytes() > kMostArrayBytes)
        return std::nullopt;
    // A checksum that holds says nothing of the numbers it covers: a header
    // made to crash readers has one too.  Each block is bounded, so that
    // no sum or product below wraps.
    if (h.BackupLba > kMostBlock || h.FirstUsable > kMostBlock || h.LastUsable > kMostBlock ||
        h.ArrayBlock > kMostBlock)
        return std::nullopt;
    if (h.ArrayBlock <= lba && h.ArrayBlock + h.ArrayBlocks() > lba)
        return std::nullopt;
    return h;
}

}  // namespace

bool HasGptSignature(const uint8_t* block) { return std::memcmp(block, "EFI PART", 8) == 0; }

bool HasMbrSignature(const uint8_t* block) { return block[510] == 0x55 && block[511] == 0xAA; }

std::array<MbrEntry, 4> MbrEntriesOf(const uint8_t* block)
{
    std::array<MbrEntry, 4> entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = kMbrEntries + i * kMbrEntrySize;
        entries[i] = {at, block[at + kMbrEntryType], Le32(block + at + kMbrEntryFirst),
                      Le32(block + at + kMbrEntryCount)};
    }
    return entries;
}

std::optional<GptHeader> ReadPrimaryGpt(const uint8_t* area, size_t areaBytes)
{
    if (areaBytes < 2 * kBlock)
        return std::nullopt;
    std::optional<GptHeader> h = ReadGptHeader(area + kBlock, 1);
    if (!h || h->ArrayBlock < 2 || h->ArrayBlock >= areaBytes / kBlock)
        return std::nullopt;
    if (h->ArrayBytes() > areaBytes - h->ArrayBlock * kBlock)
        return std::nullopt;
    if (Crc32(area + h->ArrayBlock * kBlock, static_cast<size_t>(h->ArrayBytes())) != h->ArrayCrc)
        return std::nullopt;
    return h;
}

std::optional<GptHeader> ReadBackupGpt(uint64_t lba, uint64_t streamBytes, const GptByteReader& read,
                                       std::vector<uint8_t>* array)
{
    const uint64_t streamBlocks = streamBytes / kBlock;
    if (lba < kSystemAreaBlocks || lba >= streamBlocks || lba > kMostBlock)
        return std::nullopt;
    std::array<uint8_t, kBlock> block{};
    if (!read(lba * kBlock, block.data(), block.size()))
        return std::nullopt;
    std::optional<GptHeader> h = ReadGptHeader(block.data(), lba);
    if (!h || h->ArrayBlock < kSystemAreaBlocks || h->ArrayBlock + h->ArrayBlocks() > streamBlocks)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(h->ArrayBytes()));
    if (!read(h->ArrayBlock * kBlock, bytes.data(), bytes.size()) || Crc32(bytes.data(), bytes.size()) != h->ArrayCrc)
        return std::nullopt;
    if (array)
        *array = std::move(bytes);
    return h;
}

bool BackupBesidePrimary(const GptHeader& primary, const GptHeader& backup)
{
    return backup.CurrentLba == primary.BackupLba && backup.CurrentLba > kSystemAreaBlocks + primary.ArrayBlocks() &&
           backup.ArrayBlock == backup.CurrentLba - primary.ArrayBlocks();
}

GptHeaderAsItLies ReadGptHeaderAsItLies(const uint8_t* block)
{
    GptHeaderAsItLies h;
    h.BackupLba = Le64(block + kBackupLba);
    h.ArrayBlock = Le64(block + kEntriesLba);
    const uint64_t bytes = uint64_t{Le32(block + kEntryCount)} * Le32(block + kEntrySize);
    h.ArrayBlocks = bytes > kMostArrayBytes ? 0 : (bytes + kBlock - 1) / kBlock;
    return h;
}

std::vector<GptEntry> UsedGptEntries(const uint8_t* array, const GptHeader& header)
{
    std::vector<GptEntry> used;
    for (uint32_t i = 0; i < header.Count; ++i) {
        const size_t offset = size_t{i} * header.EntrySize;
        const uint8_t* entry = array + offset;
        if (EntryUsed(entry))
            used.push_back({offset, entry + kEntryType, Le64(entry + kEntryFirst), Le64(entry + kEntryLast)});
    }
    return used;
}

}  // namespace orvel::gpt
