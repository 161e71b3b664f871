#include "generation/volume_set_expansion.h"

#include <algorithm>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "generation/extent_relocation.h"
#include "generation/iso_image_writer.h"
#include "generation/psp_layout.h"
#include "core/status_codes.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/xbox_layout.h"

using orvel::iso9660::kFirstDescriptorSector;

namespace {

constexpr uint32_t kSector = 2048;
// The burner rewrites the descriptor area as one run of 16 sectors.
constexpr uint32_t kMostDescriptorSectors = 16;
constexpr uint32_t kUDFAnchorSectors[] = {256, 512};
constexpr uint32_t kXboxDescriptorSectors = 2;

uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

bool Overlaps(uint32_t start, uint32_t count, uint32_t first, uint32_t rangeCount)
{
    return count && rangeCount && ExtentsOverlap(start, start + count - 1, first, first + rangeCount - 1);
}

// The new set copies the disc's boot record descriptor unchanged (no boot
// image file replaces it), so the catalog and images it names must stay.
bool KeepsDiscBootRecord(const OrvelISOControl* d)
{
    return d->ISO9660Enabled && d->BootImagePath.empty() && d->HasBootImage();
}

// Whether sectors of the disc still hold something the edited tree keeps:
// data of a file that was read from the disc, or the kept boot catalog and
// boot images.
bool HoldsKeptData(OrvelISOControl* d, uint32_t first, uint32_t count)
{
    std::vector<OrvelISONodeObject*> files;
    CollectFilesInRange(d, d->RootFolder, files, first, count);
    for (const OrvelISONodeObject* node : files) {
        if (!(node->Flags & kNodeCallbackData) && node->Size != 0)
            return true;
    }
    if (!KeepsDiscBootRecord(d))
        return false;
    if (Overlaps(d->BootCatalogSector, 1, first, count) ||
        Overlaps(d->BootImageSector, SectorsOf(d->BootImageBytes), first, count))
        return true;
    for (size_t i = 0; i < d->BootEntrySectors.size() && i < d->BootEntryBytes.size(); ++i) {
        if (Overlaps(d->BootEntrySectors[i], SectorsOf(d->BootEntryBytes[i]), first, count))
            return true;
    }
    return false;
}

// The game-disc structures a reader looks for at fixed sectors of the
// disc, whatever session it reads: the PSP spaces in 14-15 and the Xbox
// header in 32-33 (the header names the new session's root).
int AddGameDiscFixedBlocks(OrvelISOControl* d, OrvelCDMemMgr& store, NewImagePlace& place)
{
    if (d->PspEnabled) {
        if (uint8_t* spaces = store.AddFixedBlock(kPspSpaceSector, kPspSpaceSectorCount))
            FillPspSpaceSectors(spaces);
    }
    if (d->XboxEnabled) {
        if (HoldsKeptData(d, orvel::xbox::kHeaderSector, orvel::xbox::kHeaderSectors))
            return kImageCannotExpandVolumeSet;
        place.XboxHeaderCopy = store.AddFixedBlock(orvel::xbox::kHeaderSector, orvel::xbox::kHeaderSectors);
    }
    return 0;
}

}  // namespace

uint32_t ExpandedDescriptorSectors(OrvelISOControl* d)
{
    // The placeholder primary descriptor and its terminator.
    if (d->XboxEnabled)
        return kXboxDescriptorSectors;
    if (!d->ISO9660Enabled && !d->UDFEnabled)
        return 0;
    // Only what is written: a reserved sector left zero would overwrite a
    // sector of the disc for nothing.
    return DescriptorSectorsNeeded(d, true);
}

int PrepareVolumeSetExpansion(OrvelISOControl* d, OrvelCDMemMgr& store, NewImagePlace& place)
{
    const uint32_t written = ExpandedDescriptorSectors(d);
    const uint32_t first = store.FirstBlock();
    if (first == 0) {
        // An image from sector 0 keeps nothing of a disc: its set is
        // simply the new one.
        store.VolumeDescriptorBlocks = written;
        return 0;
    }
    uint32_t sectors = written;
    const uint32_t have = d->PrimaryVDSector ? d->TerminatorSector - (kFirstDescriptorSector - 1) : 0;
    // The disc's own descriptors and recognition sequence beyond the new set
    // are overwritten with zeros: a reader that goes past the new
    // terminator, or looks for UDF, must not find the old volume there.
    const uint32_t oldEnd = std::max(d->TerminatorSector, d->TEA01Sector);
    if (oldEnd >= kFirstDescriptorSector)
        sectors = std::max(sectors, oldEnd - (kFirstDescriptorSector - 1));
    sectors = std::min(sectors, kMostDescriptorSectors);
    if (written > kMostDescriptorSectors)
        return kImageCannotExpandVolumeSet;

    if (sectors > have &&
        HoldsKeptData(d, kFirstDescriptorSector + have, sectors - have))
        return kImageCannotExpandVolumeSet;
    store.VolumeDescriptorBlocks = sectors;
    place.DescriptorSectors = sectors;
    if (int status = AddGameDiscFixedBlocks(d, store, place))
        return status;

    if (d->UDFEnabled) {
        for (uint32_t at : kUDFAnchorSectors) {
            if (at >= first) {
                // Inside the new session: the anchor is generated there.
                place.MoreUDFAnchors.push_back(UDFAnchorPlace{at, nullptr});
                continue;
            }
            if (HoldsKeptData(d, at, 1))
                continue;  // the image keeps its anchors at its end
            if (uint8_t* data = store.AddFixedBlock(at, 1))
                place.MoreUDFAnchors.push_back(UDFAnchorPlace{at, data});
        }
    }
    return 0;
}
