#include "generation/volume_padding.h"

#include <algorithm>
#include <vector>

#include "generation/volume_tail.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

namespace {

constexpr uint32_t kReadSectors = 16;

bool AllZero(const uint8_t* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool KeepsVolumePadding(const OrvelISOControl* d)
{
    return d->ISO9660Enabled && !d->UDFEnabled && !d->HFSEnabled && !d->HFSPlusEnabled && !d->XboxEnabled &&
           !d->PspEnabled;
}

uint32_t SourceVolumePadding(OrvelISOControl* d, uint32_t end)
{
    uint32_t used = 0;
    d->SectorMap.GetUsedEnd(&used);
    const uint32_t floor = std::max({used, orvel::iso9660::kFirstDescriptorSector + 1,
                                     end > kMostVolumePadding ? end - kMostVolumePadding : 0});
    const size_t sectorSize = d->SectorSize;
    uint32_t padding = 0;
    std::vector<uint8_t> chunk;
    // From the end backwards, so that only the padding itself is read.
    for (uint32_t at = end; at > floor;) {
        const uint32_t count = std::min(kReadSectors, at - floor);
        at -= count;
        if (d->ReadSectorsToBuffer(at, count, chunk) != 0 || chunk.size() < count * sectorSize)
            return 0;
        for (uint32_t i = count; i-- > 0;) {
            if (!AllZero(&chunk[i * sectorSize], sectorSize))
                return padding;
            ++padding;
        }
    }
    return padding;
}

uint32_t NewImagePadding(OrvelISOControl* d)
{
    VolumeTail tail;
    if (!KeepsVolumePadding(d) || FindVolumeTail(d, tail) != 0)
        return 0;
    return SourceVolumePadding(d, std::min(tail.VolumeEnd, tail.ForeignStart.value_or(UINT32_MAX)));
}
