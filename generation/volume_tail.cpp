#include "generation/volume_tail.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "core/status_codes.h"
#include "generation/partition_tables.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/raw_sector.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_reader.h"
#include "imagetree/volume_descriptor.h"

using namespace orvel::iso9660;

namespace {

// Descriptors looked at before a set without a terminator is given up.
constexpr uint32_t kMostDescriptors = 64;
// Sectors read at a time while the file behind the volume is looked at.
constexpr uint64_t kBatchSectors = 256;

// Where the stream's sectors lie in the container file.
struct SectorPlacement {
    OrvelRAWFile* File = nullptr;
    int64_t Origin = 0;   // file offset of stream sector 0
    uint32_t Unit = 0;    // file bytes of one sector
    int RawMode = 0;      // 1 or 2 for a raw track, 0 for plain 2048-byte sectors
};

std::optional<SectorPlacement> PlacementOf(OrvelFile* stream)
{
    constexpr auto kSystemArea = static_cast<int64_t>(OrvelISOFile::kSystemAreaBytes);
    if (auto* iso = dynamic_cast<OrvelISOFile*>(stream))
        return SectorPlacement{iso->RawFile, iso->HeaderOffset - kSystemArea, kSectorSize, 0};
    // Both raw layouts that take sectors back keep user sector k in file
    // sector k.
    if (auto* bin = dynamic_cast<OrvelBINFile*>(stream)) {
        if (!bin->CanComplete())
            return std::nullopt;
        const int mode = bin->DescriptorOffset == OrvelBINFile::kMode1DescriptorOffset ? 1 : 2;
        return SectorPlacement{bin->RawFile, 0, OrvelBINFile::kRawSector, mode};
    }
    if (auto* cif = dynamic_cast<OrvelCIFFile*>(stream)) {
        if (cif->CompletionMode())
            return SectorPlacement{cif->RawFile, 0, OrvelBINFile::kRawSector, cif->CompletionMode()};
        if (cif->Stride == cif->UserDataSize)
            return SectorPlacement{cif->RawFile, static_cast<int64_t>(cif->DataStart) - kSystemArea, kSectorSize, 0};
        return std::nullopt;
    }
    if (stream && typeid(*stream) == typeid(OrvelFile))
        return SectorPlacement{stream->RawFile, 0, kSectorSize, 0};
    return std::nullopt;
}

bool AllZero(const uint8_t* bytes, size_t length)
{
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

// Whether the bytes of one sector behind the volume (length, the file's
// last sector may be short) are free for the volume to grow into.
bool IsFree(const uint8_t* sector, size_t length, int rawMode)
{
    if (AllZero(sector, length))
        return true;
    if (rawMode == 0 || length < OrvelBINFile::kRawSector || !HasSectorSync(sector) || sector[15] != rawMode)
        return false;
    // Mode 2: Form 1 only (the sub-header's form bit), user data from byte 24.
    if (rawMode == 2 && (sector[18] & 0x20))
        return false;
    return AllZero(sector + (rawMode == 1 ? 16 : 24), kSectorSize);
}

// count sectors of the stream from first into into, in one read; false past
// its end or when they cannot be read.
bool ReadStreamSectors(OrvelISOControl* d, uint64_t first, size_t count, uint8_t* into)
{
    return d->ReadSourceBytes(first * kSectorSize, count * kSectorSize, into);
}

// The volume space size the descriptor set on disk gives (the largest of
// its primary and supplementary descriptors).
int DescriptorVolumeEnd(OrvelISOControl* d, uint32_t& end)
{
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t at = kFirstDescriptorSector; at < kFirstDescriptorSector + kMostDescriptors; ++at) {
        if (!ReadStreamSectors(d, at, 1, sector.data()))
            return kImageReadFailed;
        if (!IsVolumeDescriptor(sector.data()) || sector[vd::kType] == vd::kTypeTerminator)
            break;
        if (sector[vd::kType] == vd::kTypePrimary || sector[vd::kType] == vd::kTypeSupplementary)
            end = std::max(end, Le32(sector.data() + vd::kVolumeSpaceSize));
    }
    return 0;
}

// Whether sector, read at at, is a UDF anchor naming its own place; when
// mainLocation is given, one that points at that main sequence.  The tag's
// checksum covers its place and identifier.
bool IsUDFAnchor(const uint8_t* sector, uint64_t at, std::optional<uint32_t> mainLocation = {})
{
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + sector[i]);
    return sum == sector[4] && Le16(sector) == orvel::udf::kTagAnchor && Le32(sector + 12) == at &&
           (!mainLocation || Le32(sector + orvel::udf::kAnchorMainLocation) == *mainLocation);
}

// How far the image's UDF volume reaches: its descriptor sequences, its
// physical partitions, and the anchors at its end that point where the one
// at sector 256 does (writers put one in the last sector and one 256
// before it; each is looked for up to 256 sectors past what came before).
// Those anchors past sector 512 are noted.  0 when sector 256 holds no
// anchor.
uint32_t UDFVolumeEnd(OrvelISOControl* d, uint64_t fileSectors, std::vector<uint32_t>& anchors)
{
    using namespace orvel::udf;
    constexpr uint32_t kFirstAnchor = 256, kAnchorStep = 256, kMostAnchorsNoted = 1024;
    constexpr uint64_t kScanBatch = 64;
    std::vector<uint8_t> sector(kSectorSize), batch(kScanBatch * kSectorSize);
    if (!ReadStreamSectors(d, kFirstAnchor, 1, sector.data()) || !IsUDFAnchor(sector.data(), kFirstAnchor))
        return 0;
    const uint32_t main = Le32(sector.data() + kAnchorMainLocation);
    uint64_t end = kFirstAnchor + 1;
    for (const auto& [length, location] : {std::pair{kAnchorMainLength, kAnchorMainLocation},
                                           std::pair{kAnchorReserveLength, kAnchorReserveLocation}})
        end = std::max(end, uint64_t{Le32(sector.data() + location)} +
                                (uint64_t{Le32(sector.data() + length)} + kSectorSize - 1) / kSectorSize);
    for (const _sPart_Info& part : d->UDFPartitions)
        if (part.Type == _sPart_Info::kPhysical)
            end = std::max(end, uint64_t{part.Start} + uint64_t{part.Length} * d->UDFSectorsPerBlock);
    end = std::min(end, fileSectors);
    const uint64_t from = std::max<uint64_t>(2 * kFirstAnchor + 1, end > kAnchorStep ? end - kAnchorStep - 1 : 0);
    auto note = [&](uint64_t at) {
        if (anchors.size() < kMostAnchorsNoted)
            anchors.push_back(static_cast<uint32_t>(at));
    };
    // A batch at a time; each anchor found takes the scan further.
    for (uint64_t at = from, stop = std::min(end + kAnchorStep, fileSectors); at < stop;
         stop = std::min(end + kAnchorStep, fileSectors)) {
        auto count = static_cast<size_t>(std::min(kScanBatch, stop - at));
        // A file that ends in part of a sector fails the batch holding it:
        // the batch is read again up to its last whole sector.
        if (!ReadStreamSectors(d, at, count, batch.data())) {
            size_t whole = 0;
            while (whole < count && ReadStreamSectors(d, at + whole, 1, batch.data() + whole * kSectorSize)) ++whole;
            if (whole == 0)
                break;
            count = whole;
        }
        for (size_t i = 0; i < count; ++i, ++at) {
            if (IsUDFAnchor(batch.data() + i * kSectorSize, at, main)) {
                end = std::max(end, at + 1);
                note(at);
            }
        }
    }
    // An anchor in the file's last sector, or 256 before it, makes the
    // whole file the volume's, whatever lies between (an earlier save in
    // place that kept the file's length left its anchor there).
    for (const uint64_t back : {uint64_t{1}, uint64_t{kAnchorStep + 1}}) {
        if (fileSectors < back || fileSectors - back <= std::max<uint64_t>(end - 1, 2 * kFirstAnchor))
            continue;
        const uint64_t at = fileSectors - back;
        if (ReadStreamSectors(d, at, 1, sector.data()) && IsUDFAnchor(sector.data(), at, main)) {
            end = fileSectors;
            note(at);
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
}

// The first partition the system area's MBR or GPT starts at or past
// sector first: an installer's EFI partition appended behind the volume.
// It is someone else's even where its first bytes are zeros, and even where
// the volume's boot catalog points into it (an El Torito EFI entry that
// boots from the partition).
std::optional<uint32_t> PartitionBehind(const SystemAreaTables& tables, uint32_t first)
{
    std::optional<uint32_t> behind;
    for (const SectorSpan& partition : tables.Partitions)
        if (partition.First >= first && (!behind || partition.First < *behind))
            behind = partition.First;
    return behind;
}

// The first sector from first on that is not free.
int FindForeignSector(OrvelISOControl* d, const SectorPlacement& place, uint32_t first,
                      std::optional<uint32_t>& foreign)
{
    std::lock_guard<std::recursive_mutex> hold(d->SourceLock);
    const uint64_t fileSize = RawFileSize(place.File);
    std::vector<uint8_t> batch(kBatchSectors * place.Unit);
    for (uint64_t sector = first; sector < UINT32_MAX; sector += kBatchSectors) {
        const int64_t offset = place.Origin + static_cast<int64_t>(sector * place.Unit);
        if (offset < 0 || static_cast<uint64_t>(offset) >= fileSize)
            return 0;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(batch.size(), fileSize - offset));
        if (place.File->Seek(offset, 0) != 0 || place.File->Read(batch.data(), 1, length) != length)
            return kImageReadFailed;
        for (size_t at = 0; at < length; at += place.Unit) {
            if (!IsFree(batch.data() + at, std::min<size_t>(place.Unit, length - at), place.RawMode)) {
                foreign = static_cast<uint32_t>(std::min<uint64_t>(sector + at / place.Unit, UINT32_MAX));
                return 0;
            }
        }
    }
    return 0;
}

// Nothing is placed from sector on, for reason, unless something nearer
// the volume holds the room already.  What the tables put where the bytes
// behind the volume stop being zeros (a partition, a copy of the GPT) is
// what those bytes are: named (ownsTie) where it starts at the same sector.
void Fence(VolumeTail& tail, uint32_t sector, int reason, bool ownsTie)
{
    if (!tail.ForeignStart || sector < *tail.ForeignStart || (ownsTie && sector == *tail.ForeignStart)) {
        tail.ForeignStart = sector;
        tail.ForeignReason = reason;
    }
}

}  // namespace

int FindVolumeTail(OrvelISOControl* d, VolumeTail& tail)
{
    tail = VolumeTail{};
    if (!d->SourceFile || (!d->PrimaryVDSector && !d->UDFFound))
        return 0;
    const std::optional<SectorPlacement> place = PlacementOf(d->SourceFile);
    if (!place || !place->File)
        return 0;
    uint32_t end = 0;
    if (d->PrimaryVDSector) {
        if (int status = DescriptorVolumeEnd(d, end))
            return status;
    }
    // A volume space size past the file's end (an image cut short, a
    // damaged descriptor) counts only as far as the file goes.
    uint64_t fileSectors = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(d->SourceLock);
        const auto fileSize = static_cast<int64_t>(RawFileSize(place->File));
        if (fileSize > place->Origin)
            fileSectors = (static_cast<uint64_t>(fileSize - place->Origin) + place->Unit - 1) / place->Unit;
    }
    const uint32_t descriptorEnd = end;
    if (d->UDFFound) {
        const uint32_t udfEnd = UDFVolumeEnd(d, fileSectors, tail.UDFAnchors);
        if (!d->PrimaryVDSector && udfEnd == 0)
            return 0;
        end = std::max(end, udfEnd);
    }
    uint32_t used = 0;
    d->SectorMap.GetUsedEnd(&used);
    tail.VolumeEnd = std::max({static_cast<uint32_t>(std::min<uint64_t>(end, fileSectors)), used,
                               kFirstDescriptorSector + 1});
    if (int status = FindForeignSector(d, *place, tail.VolumeEnd, tail.ForeignStart))
        return status;
    if (tail.ForeignStart)
        tail.ForeignReason = kImageDataBehindVolume;
    // A partition behind the descriptors' volume is never the volume's,
    // whatever the map holds there.
    if (!d->PrimaryVDSector)
        return 0;
    SystemAreaTables tables;
    if (int status = ReadSystemAreaTables(d, tables))
        return status;
    if (const auto partition = PartitionBehind(tables, std::max(descriptorEnd, kFirstDescriptorSector + 1));
        partition && *partition < fileSectors && (!tail.ForeignStart || *partition <= *tail.ForeignStart)) {
        Fence(tail, *partition, kImagePartitionBehindVolume, true);
        tail.VolumeEnd = std::min(tail.VolumeEnd, *partition);
    }
    // The backup GPT lies at the disk's end, which xorriso puts inside the
    // volume's declared size: it stays where it lies, so nothing is placed
    // on it and the file is never cut below it, while the volume keeps the
    // size the tables count it with.  So does every other copy.
    const int gptReason = tables.GptFollowable ? kImageBackupGptInTheWay : kImageGptDamaged;
    for (const SectorSpan& copy : tables.GptCopies)
        if (copy.First < fileSectors)
            Fence(tail, std::max(copy.First, kFirstDescriptorSector + 1), gptReason, true);
    // A GPT whose copies cannot be rewritten to follow the volume's new end
    // keeps the volume within the end its entries count: a save that needs
    // more room is refused, and the file keeps its length.
    if (tables.GptPresent && !tables.GptFollowable)
        Fence(tail, tail.VolumeEnd, kImageGptDamaged, false);
    return 0;
}
