/*
 * Measures the run of zero sectors at the end of a source volume, so that a new image can keep it,
 * and blanks such a range in an image being written. Measuring reads the document backwards from
 * the volume's end and treats a failed read as no padding. Blanking reads forwards, writes only
 * where something other than zeros stands, and passes failures on.
 */
#include "generation/volume_padding.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "generation/volume_tail.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

namespace {

constexpr uint32_t kReadSectors = 16;

bool AllZero(const uint8_t* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// The sectors the document's stream holds, as far as its end.
uint64_t StreamSectors(OrvelISOControl* d)
{
    // Measuring moves the stream's position: no reader may come between.
    const std::lock_guard<std::recursive_mutex> hold(d->SourceLock);
    return d->SourceFile ? d->SourceFile->StreamLength() / d->SectorSize : 0;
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
    // The count never goes below the used sectors, the first descriptor or the greatest padding
    // allowed; the comparison keeps the subtraction from wrapping. With end 1000, a floor of 900
    // and zeros from sector 950 on, the result is 50.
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
    // Padding ends where foreign data begins, if that comes before the volume's end; with none,
    // UINT32_MAX lets VolumeEnd win.
    return SourceVolumePadding(d, std::min(tail.VolumeEnd, tail.ForeignStart.value_or(UINT32_MAX)));
}

int ZeroVolumePadding(OrvelISOControl* d, ImageSink& sink, uint32_t first, uint32_t count)
{
    const size_t sectorSize = d->SectorSize;
    // Sectors past the stream's end have nothing to blank. With first 1000, count 150 and a stream
    // of 1100 sectors, 1000 to 1099 are checked; without a source file nothing is.
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, StreamSectors(d));
    const std::vector<uint8_t> zeros(size_t{kReadSectors} * sectorSize, 0);
    std::vector<uint8_t> chunk;
    for (uint64_t at = first; at < end;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, end - at));
        if (int status = d->ReadSectorsToBuffer(static_cast<uint32_t>(at), n, chunk))
            return status;
        // Each run of sectors that are not zeros in one write.
        for (uint32_t i = 0; i < n;) {
            if (AllZero(&chunk[i * sectorSize], sectorSize)) {
                ++i;
                continue;
            }
            // A run stops at the chunk's end, so it never exceeds the 16 sectors that zeros holds.
            uint32_t run = 1;
            while (i + run < n && !AllZero(&chunk[(i + run) * sectorSize], sectorSize)) ++run;
            if (int status = sink.PutBytes((at + i) * sectorSize, zeros.data(), run * sectorSize))
                return status;
            i += run;
        }
        at += n;
    }
    return 0;
}
