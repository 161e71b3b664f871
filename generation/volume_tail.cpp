#include "generation/volume_tail.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/raw_sector.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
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

// The volume space size the descriptor set on disk gives (the largest of
// its primary and supplementary descriptors).
int DescriptorVolumeEnd(OrvelISOControl* d, uint32_t& end)
{
    std::vector<uint8_t> sector(kSectorSize);
    std::lock_guard<std::recursive_mutex> hold(d->SourceLock);
    for (uint32_t at = kFirstDescriptorSector; at < kFirstDescriptorSector + kMostDescriptors; ++at) {
        if (d->SourceFile->Seek(int64_t{at} * kSectorSize, 0) != 0 ||
            d->SourceFile->Read(sector.data(), kSectorSize) != kSectorSize)
            return kImageReadFailed;
        if (!IsVolumeDescriptor(sector.data()) || sector[vd::kType] == vd::kTypeTerminator)
            break;
        if (sector[vd::kType] == vd::kTypePrimary || sector[vd::kType] == vd::kTypeSupplementary)
            end = std::max(end, Le32(sector.data() + vd::kVolumeSpaceSize));
    }
    return 0;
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

}  // namespace

int FindVolumeTail(OrvelISOControl* d, VolumeTail& tail)
{
    tail = VolumeTail{};
    if (!d->SourceFile || !d->PrimaryVDSector)
        return 0;
    const std::optional<SectorPlacement> place = PlacementOf(d->SourceFile);
    if (!place || !place->File)
        return 0;
    uint32_t end = 0;
    if (int status = DescriptorVolumeEnd(d, end))
        return status;
    // A volume space size past the file's end (an image cut short, a
    // damaged descriptor) counts only as far as the file goes.
    uint64_t fileSectors = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(d->SourceLock);
        const auto fileSize = static_cast<int64_t>(RawFileSize(place->File));
        if (fileSize > place->Origin)
            fileSectors = (static_cast<uint64_t>(fileSize - place->Origin) + place->Unit - 1) / place->Unit;
    }
    uint32_t used = 0;
    d->SectorMap.GetUsedEnd(&used);
    tail.VolumeEnd = std::max({static_cast<uint32_t>(std::min<uint64_t>(end, fileSectors)), used,
                               kFirstDescriptorSector + 1});
    return FindForeignSector(d, *place, tail.VolumeEnd, tail.ForeignStart);
}
