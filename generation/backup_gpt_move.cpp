#include "generation/backup_gpt_move.h"

#include <typeinfo>

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "generation/gpt_layout.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

using namespace orvel::iso9660;
using namespace orvel::gpt;
using namespace orvel::covering;

namespace {

constexpr uint64_t kBlocksPerSector = kSectorSize / kBlock;
constexpr uint64_t kAreaBlocks = 16 * kBlocksPerSector;

bool AllZero(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                       [](uint8_t b) { return b == 0; });
}

// Nothing but zeros from offset to the stream's end.
bool ZerosUpTo(OrvelISOControl* d, uint64_t offset, uint64_t end)
{
    std::vector<uint8_t> chunk(64 * 1024);
    while (offset < end) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), end - offset));
        if (!d->ReadSourceBytes(offset, length, chunk.data()) || !AllZero(chunk, length))
            return false;
        offset += length;
    }
    return true;
}

}  // namespace

int PlanBackupGptMove(OrvelISOControl* d, std::optional<BackupGptMove>& move)
{
    move.reset();
    // Only where the stream's bytes are the file's, from its first.
    auto* iso = dynamic_cast<OrvelISOFile*>(d->SourceFile);
    if (!d->SourceFile || (iso ? !iso->KeepsSystemArea() : typeid(*d->SourceFile) != typeid(OrvelFile)))
        return 0;
    BackupGptMove plan;
    plan.Area.resize(kAreaBlocks * kBlock);
    if (!d->ReadSourceBytes(0, plan.Area.size(), plan.Area.data()))
        return kImageReadFailed;
    const std::optional<GptHeader> primary = ReadPrimaryGpt(plan.Area.data(), plan.Area.size());
    if (!primary)
        return 0;
    const uint64_t streamEnd = d->SourceFile->StreamLength();
    const std::optional<GptHeader> backup = ReadBackupGpt(primary->BackupLba, streamEnd, SourceBytesOf(d));
    if (!backup)
        return 0;
    // The backup's array just before it, as xorriso lays it out: the room
    // the move takes back is the run of both.
    plan.EntryBlocks = primary->ArrayBlocks();
    plan.OldHeader = backup->CurrentLba;
    plan.OldTable = plan.OldHeader - plan.EntryBlocks;
    if (!BackupBesidePrimary(*primary, *backup) || !ZerosUpTo(d, (plan.OldHeader + 1) * kBlock, streamEnd))
        return 0;
    const uint64_t first = plan.OldTable / kBlocksPerSector;
    const uint64_t end = (plan.OldHeader + kBlocksPerSector) / kBlocksPerSector;
    if (end > UINT32_MAX)
        return 0;
    plan.OldSpan = SectorSpan{static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
    move = std::move(plan);
    return 0;
}

int WriteMovedGpt(const BackupGptMove& move, ImageSink& sink, uint32_t fileSectors, const Landmark& fileEnd,
                  const Landmark& volumeEnd)
{
    const uint64_t header = uint64_t{fileSectors} * kBlocksPerSector - 1;
    const uint64_t table = header - move.EntryBlocks;
    // The file grows for a larger volume; a save whose Apple volume writes
    // the GPT anew may also leave a smaller one.
    if (header <= kAreaBlocks + move.EntryBlocks)
        return kImageFailed;
    std::vector<uint8_t> area = move.Area;
    // The header as the area holds it now (an Apple volume's rework may have
    // shortened its array), through the one bounded reader; the plan or the
    // rework left it sound, so anything else is a fault of ours.
    const std::optional<GptHeader> gpt = ReadPrimaryGpt(area.data(), area.size());
    if (!gpt)
        return kImageFailed;
    uint8_t* primary = &area[kBlock];
    const uint32_t size = gpt->HeaderSize;
    const uint64_t entries = gpt->ArrayBlock;
    // The entries that cover the volume follow the file's end, the backup
    // GPT or the volume's end, as a save to a new file has them follow.
    const std::vector<Landmark> marks = {fileEnd, {move.OldTable, table}, {gpt->LastUsable + 1, table}, volumeEnd};
    FollowGptEntries(&area[entries * kBlock], *gpt, marks);
    FollowMbrEntries(area.data(), marks);
    const uint64_t entryBytes = gpt->ArrayBytes();
    PutLe64(primary + kBackupLba, header);
    PutLe64(primary + kLastUsable, table - 1);
    PutLe32(primary + kEntriesCrc, Crc32(&area[entries * kBlock], entryBytes));
    PutLe32(primary + kHeaderCrc, HeaderCrc(primary, size));
    std::vector<uint8_t> backup(kBlock, 0);
    std::memcpy(backup.data(), primary, size);
    PutLe64(&backup[kCurrentLba], header);
    PutLe64(&backup[kBackupLba], 1);
    PutLe64(&backup[kEntriesLba], table);
    PutLe32(&backup[kHeaderCrc], HeaderCrc(backup.data(), size));
    // The backup's sectors from their start: zeros up to the entry array.
    const uint64_t areaStart = uint64_t{fileSectors - move.Sectors()} * kSectorSize;
    std::vector<uint8_t> tail(uint64_t{move.Sectors()} * kSectorSize, 0);
    std::memcpy(&tail[table * kBlock - areaStart], &area[entries * kBlock], entryBytes);
    std::memcpy(&tail[header * kBlock - areaStart], backup.data(), kBlock);
    if (int status = sink.PutBytes(kMbrEntries, &area[kMbrEntries], 64))
        return status;
    if (int status = sink.PutBytes(entries * kBlock, &area[entries * kBlock], entryBytes))
        return status;
    if (int status = sink.PutBytes(kBlock, primary, size))
        return status;
    return sink.PutBytes(areaStart, tail.data(), tail.size());
}
