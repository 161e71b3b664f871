/*
 * Finds the place in the image where an associated file's record can point for a node's resource
 * fork. PlaceAssociatedFork takes the place already noted in the same write if there is one, else
 * the fork's present sectors when writing in place, else new sectors that the sink fills through a
 * reader on the source. The place lives in the node's extras beside the output's run number, which
 * ties it to that one write.
 */
#include "imagetree/associated_fork.h"

#include <vector>

#include "core/status_codes.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/hfsplus_layout.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/output_control.h"

namespace {

constexpr uint32_t kSectorBytes = 2048;
// Sectors 0 to 15 are the system area: no data is ever placed there.
constexpr uint32_t kFirstDataSector = 16;

// The length comes from the big-endian catalog record, 64 bits wide for HFS Plus and 32 for HFS. A
// header too short for its layout counts as 0, which WritesAssociatedFile takes as no fork.
// SourceAppleInfo must be set: it is dereferenced untested.
uint64_t ForkBytes(const NodeExtras& extras)
{
    const NodeHFSCatalogInfo& info = *extras.SourceAppleInfo;
    if (extras.SourceAppleInfoPlus)
        return info.Header.size() >= orvel::hfsplus::info::kSize
                   ? orvel::hfs::Be64(info.Header.data() + orvel::hfsplus::info::kResourceSize)
                   : 0;
    return info.Header.size() >= orvel::hfs::info::kSize
               ? orvel::hfs::Be32(info.Header.data() + orvel::hfs::info::kResourceSize)
               : 0;
}

// In place, a fork that lies whole in its first extent from a sector
// boundary is already where the associated file can point.
bool ForkStaysWhereItIs(const OrvelISOControl* d, const NodeExtras& extras, uint64_t bytes, uint32_t& sector)
{
    const bool plus = extras.SourceAppleInfoPlus;
    const uint64_t block = plus ? d->SourceHFSPlusBlockSize : d->SourceHFSBlockSize;
    const uint64_t base = uint64_t{plus ? d->SourceHFSPlusVolumeStart : d->SourceHFSAllocationStart} * 512;
    for (const NodeForkExtent& piece : extras.SourceAppleInfo->ResourceFork) {
        if (piece.BlockCount == 0)
            continue;
        // With base 51200, blocks of 4096 bytes and StartBlock 3, at is 63488, which is sector 31.
        // Two such blocks hold 8192 bytes, so a fork of 9000 bytes is refused. The first extent
        // that isn't empty decides either way; later ones are not looked at.
        const uint64_t at = base + uint64_t{piece.StartBlock} * block;
        if (block == 0 || uint64_t{piece.BlockCount} * block < bytes || at % kSectorBytes != 0 ||
            at / kSectorBytes < kFirstDataSector || at / kSectorBytes > UINT32_MAX)
            return false;
        sector = static_cast<uint32_t>(at / kSectorBytes);
        return true;
    }
    return false;
}

}  // namespace

bool WritesAssociatedFile(const OrvelISONodeObject* node)
{
    const NodeExtras& extras = node->Extras();
    return node->IsFile() && extras.AssociatedFile && extras.SourceAppleInfo &&
           !extras.SourceAppleInfo->ResourceFork.empty() && ForkBytes(extras) != 0;
}

int PlaceAssociatedFork(OrvelISONodeObject* node, OrvelOuputControl* output, uint32_t& sector, uint64_t& bytes)
{
    if (!WritesAssociatedFile(node) || !output->Sink)
        return kImageFailed;
    NodeExtras& extras = node->MakeExtras();
    bytes = ForkBytes(extras);
    // Asked only after bytes is set, so that a repeated call hands back both the size and the
    // place.
    if (PlacedAssociatedFork(node, output, sector))
        return 0;
    OrvelISOControl* d = node->Control;
    // The source's sectors keep their numbers only when the output works on the document's own
    // sector map.
    const bool inPlace = output->Map() == &d->SectorMap;
    if (!inPlace || !ForkStaysWhereItIs(d, extras, bytes, sector)) {
        // Rounds up to whole sectors: 4097 bytes take 3.
        const uint64_t sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
        if (sectors > UINT32_MAX)
            return kImageFileTooLarge;
        _ISO_MEM_EXTENT* extent = nullptr;
        if (int status = output->Sink->Allocate(static_cast<uint32_t>(sectors), &extent, &sector))
            return status;
        // The block store reads long after this walk: the reader keeps its
        // own copy of the extents.
        const std::vector<NodeForkExtent> fork = extras.SourceAppleInfo->ResourceFork;
        const bool plus = extras.SourceAppleInfoPlus;
        // The document is captured as a pointer, and so is the output below, so both must outlive
        // the sink's use of these callbacks. A short read counts as a failure, even with status 0.
        const SinkDataReader reader = [d, fork, plus](uint64_t offset, void* buffer, uint32_t count) {
            uint32_t done = 0;
            auto* out = static_cast<uint8_t*>(buffer);
            const int status = plus ? d->ReadHFSPlusFork(fork, offset, count, out, &done)
                                    : d->ReadHFSFork(fork, offset, count, out, &done);
            return status == 0 && done == count ? 0 : static_cast<int>(kImageReadFailed);
        };
        const SinkProgress progress = [output](uint32_t done) { output->AdvanceProgress(done); };
        // On failure the new extent goes back and nothing is noted on the node, so
        // PlacedAssociatedFork doesn't report a place without data.
        if (int status = output->Sink->PutData(sector, bytes, reader, progress)) {
            output->Sink->Release(extent);
            return status;
        }
    }
    extras.AssociatedSector = sector;
    extras.AssociatedRun = output->RunNumber;
    return 0;
}

bool PlacedAssociatedFork(const OrvelISONodeObject* node, const OrvelOuputControl* output, uint32_t& sector)
{
    const NodeExtras& extras = node->Extras();
    // A place left by an earlier write fails the run number test, so it needs no clearing. A
    // sector within the system area is no valid place either.
    if (!extras.AssociatedFile || extras.AssociatedRun != output->RunNumber || extras.AssociatedSector < kFirstDataSector)
        return false;
    sector = extras.AssociatedSector;
    return true;
}
