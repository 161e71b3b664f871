/*
 * Clears a range of sectors that a save in place needs at a fixed position and reserves it in the
 * document's sector map. TakeFixedRange first tries a plain reservation; when that fails it moves
 * file data, then Rock Ridge continuation sectors, then the boot catalog and boot images, and
 * tries again. New places come from outside the range and outside the ranges in InPlacePlan, whose
 * Undo collects the steps that put the document back. Ranges taken are listed in
 * InPlaceFixedRanges, so a later save must give them up before it takes its own.
 */
#include "generation/in_place_fixed_ranges.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/status_codes.h"
#include "generation/el_torito_catalog.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/rock_ridge.h"

using namespace orvel::iso9660;
namespace et = orvel::iso9660::eltorito;

namespace {

// Rounds up to whole sectors: 2048 bytes give 1, 2049 give 2, and 0 bytes give 0, which Meets then
// treats as meeting nothing.
uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorMask) / kSectorSize); }

bool InRange(uint32_t sector, const FixedRange& range)
{
    // The comparison with First comes before the subtraction, so the unsigned difference cannot
    // wrap, and First + Count is never formed. With First 16 and Count 4, sector 19 gives 3 and is
    // inside; sector 20 gives 4 and is outside.
    return sector >= range.First && sector - range.First < range.Count;
}

bool Meets(uint32_t first, uint32_t count, const FixedRange& range)
{
    // ExtentsOverlap gets inclusive last sectors, so a run of 3 from sector 10 is passed as 10 to
    // 12. Both counts are tested first because a count of 0 would put the last sector before the
    // first, or wrap at sector 0.
    return count && range.Count && ExtentsOverlap(first, first + count - 1, range.First, range.First + range.Count - 1);
}


int PutSector(OrvelOuputControl* output, uint32_t sector, const uint8_t* bytes)
{
    // The sector is widened before the multiplication; in 32 bits the byte position would wrap
    // from sector 2097152 (4 GiB) on.
    return output->Sink->PutBytes(uint64_t{sector} * kSectorSize, bytes, kSectorSize);
}

// --- Rock Ridge continuation areas -----------------------------------------

// The sectors a save rewrites while it moves continuation areas: copies of
// moved sectors at their new places, and sectors whose "CE" entries now
// point at a copy.
class ContinuationMover {
public:
    // The avoid list is kept by reference, so the caller's vector must outlive the mover.
    ContinuationMover(OrvelISOControl* document, OrvelOuputControl* output, const FixedRange& range,
                      const std::vector<FixedRange>& avoid)
        : d_(document), output_(output), range_(range), avoid_(avoid)
    {
    }

    // Points the node's chain at copies of its sectors in the range.
    int MoveNode(OrvelISONodeObject* node, MoveUndo& undo);
    // Writes the copies and the changed sectors; the move's own holders of
    // the copies are given up (the nodes hold them).
    int Finish();

private:
    int Buffer(uint32_t sector, uint8_t*& bytes);
    int Copy(uint32_t old, uint32_t& moved);
    static uint8_t* LastContinuation(uint8_t* area, size_t size);

    OrvelISOControl* d_;
    OrvelOuputControl* output_;
    FixedRange range_;
    const std::vector<FixedRange>& avoid_;
    // Holds sectors with their pending pointer changes. Being here does not mean a sector is
    // written: Finish writes just those also listed in changed_.
    std::map<uint32_t, std::vector<uint8_t>> sectors_;  // by the sector they are written to
    std::set<uint32_t> changed_;
    // Each extent here carries one holder of the mover's own, which keeps the copy reserved until
    // Finish gives it up.
    std::map<uint32_t, std::pair<uint32_t, _ISO_MEM_EXTENT*>> moved_;  // old → new sector and its extent
};

// Walks the system use entries, two signature bytes and then a length byte, and returns the last
// usable "CE" entry, or null. The pointer leads into the area itself, so the caller can change the
// entry in place.
uint8_t* ContinuationMover::LastContinuation(uint8_t* area, size_t size)
{
    uint8_t* last = nullptr;
    for (size_t at = 0; at + 4 <= size;) {
        const size_t length = area[at + 2];
        // A length under 4 could not cover the entry's own header, and 0 would keep the walk on
        // the same spot forever; a length past the end would lead outside the area.
        if (length < 4 || at + length > size)
            break;
        // MoveNode reads the block at byte 4, the offset at 12 and the length at 20, so an entry
        // shorter than 28 bytes is passed over.
        if (area[at] == 'C' && area[at + 1] == 'E' && length >= 28)
            last = area + at;
        if (area[at] == 'S' && area[at + 1] == 'T')
            break;
        at += length;
    }
    return last;
}

// Reads a sector once and then hands out the same buffer, so a change made for one node is seen by
// the next that shares the sector. The pointer stays good while other sectors are added, since a
// map does not move its elements.
int ContinuationMover::Buffer(uint32_t sector, uint8_t*& bytes)
{
    auto found = sectors_.find(sector);
    if (found == sectors_.end()) {
        std::vector<uint8_t> data(kSectorSize);
        if (int status = d_->ReadSectors(sector, 1, data.data()))
            return status;
        found = sectors_.emplace(sector, std::move(data)).first;
    }
    bytes = found->second.data();
    return 0;
}

int ContinuationMover::Copy(uint32_t old, uint32_t& moved)
{
    // Nodes may share a continuation sector; the second one to ask gets the copy made for the
    // first.
    if (auto found = moved_.find(old); found != moved_.end()) {
        moved = found->second.first;
        return 0;
    }
    std::vector<FixedRange> outside = avoid_;
    outside.push_back(range_);
    _ISO_MEM_EXTENT* extent = nullptr;
    if (int status = AllocateOutside(d_->SectorMap, 1, outside, &extent, &moved))
        return status;
    std::vector<uint8_t> data(kSectorSize);
    // The image's own bytes are current here: MoveNode swaps a sector in the range for its copy
    // before it calls Buffer, so no pending change is ever kept under the old number.
    if (int status = d_->ReadSectors(old, 1, data.data())) {
        d_->SectorMap.Release(extent);
        return status;
    }
    sectors_[moved] = std::move(data);
    changed_.insert(moved);
    moved_.emplace(old, std::make_pair(moved, extent));
    return 0;
}

// Follows the chain from the record's own "CE" entry from area to area. Where an entry names a
// sector in the range, the entry and the node's extents are switched to the copy, and the walk
// goes on inside the copy. A record without a system use area has nothing to move and gives 0.
int ContinuationMover::MoveNode(OrvelISONodeObject* node, MoveUndo& undo)
{
    size_t offset = 0, size = 0;
    const std::span<uint8_t> record = node->MutableSourceRecord();
    if (record.empty() || !orvel::rockridge::SystemUseArea(record.data(), offset, size) || record.size() < offset + size)
        return 0;
    const std::vector<uint8_t> before(record.begin(), record.end());
    OrvelISOControl* document = d_;
    // Only the system use area goes back: the part before it is also the
    // node's DirRecord, which other steps of the save put back themselves.
    undo.Add([node, before, offset, size, document]() {
        for (_ISO_MEM_EXTENT* extent : node->Extras().SuspExtents) document->SectorMap.Release(extent);
        const std::span<uint8_t> now = node->MutableSourceRecord();
        // The saved offset and size fit only a record of the old length; one of another length is
        // left as it is.
        if (now.size() == before.size())
            std::copy_n(before.begin() + static_cast<long>(offset), size, now.begin() + static_cast<long>(offset));
        document->ReserveContinuationAreas(before.data(), node->MakeExtras().SuspExtents);
    });
    uint8_t* area = record.data() + offset;
    size_t areaSize = size;
    // While this is -1, the entry being changed lies in the node's record in memory, and there is
    // no sector to mark for Finish.
    int64_t areaSector = -1;  // the record itself
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (int hop = 0; hop < orvel::rockridge::kMaxContinuationHops; ++hop) {
        uint8_t* ce = LastContinuation(area, areaSize);
        if (!ce)
            break;
        uint32_t block = Le32(ce + 4);
        const uint32_t at = Le32(ce + 12);
        // An offset past the sector's end or a place already visited ends the walk, so a chain
        // that points back at itself stops here; the hop limit bounds the rest.
        if (at >= kSectorSize || !seen.insert({block, at}).second)
            break;
        if (InRange(block, range_)) {
            uint32_t moved = 0;
            if (int status = Copy(block, moved))
                return status;
            auto held = std::find_if(node->Extras().SuspExtents.begin(), node->Extras().SuspExtents.end(),
                                     [block](const _ISO_MEM_EXTENT* e) { return e && e->Holds(block); });
            if (held != node->Extras().SuspExtents.end()) {
                d_->SectorMap.Release(*held);
                node->MakeExtras().SuspExtents.erase(held);
            }
            _ISO_MEM_EXTENT* copy = moved_[block].second;
            // The node's own holder, added to the mover's, keeps the copy reserved after Finish
            // releases the mover's.
            d_->SectorMap.AddHolder(copy);
            node->MakeExtras().SuspExtents.push_back(copy);
            PutBoth32(ce + 4, moved);
            // The sector the entry lies in must be written again even if it is outside the range.
            // With range 18 to 21 and a chain from the record to sector 300 to sector 20, sector
            // 300 stays where it is, but its entry changes, so 300 is marked.
            if (areaSector >= 0)
                changed_.insert(static_cast<uint32_t>(areaSector));
            block = moved;
        }
        uint8_t* bytes = nullptr;
        if (int status = Buffer(block, bytes))
            return status;
        area = bytes + at;
        // The length comes from the image and is cut at the sector's end: offset 2000 with length
        // 100 leaves 48 bytes. The check of the offset above keeps the subtraction from wrapping.
        areaSize = std::min<size_t>(Le32(ce + 20), kSectorSize - at);
        areaSector = block;
    }
    return 0;
}

// To be called once, after the last MoveNode, since a second call would release the copies again.
// The first failed write stops further writes, but the releases are still done.
int ContinuationMover::Finish()
{
    int status = 0;
    for (uint32_t sector : changed_)
        if (status == 0)
            status = PutSector(output_, sector, sectors_[sector].data());
    for (auto& [old, copy] : moved_) d_->SectorMap.Release(copy.second);
    return status;
}

bool ChainMeets(OrvelISOControl* document, const OrvelISONodeObject* node, const FixedRange& range)
{
    // A directory record's length is a single byte, so 255 bytes hold the longest one.
    std::array<uint8_t, 255> buffer;
    std::span<const uint8_t> record;
    if (node->Extras().SuspExtents.empty() || node->ReadSourceRecord(buffer, record) != 0 || record.empty())
        return false;
    std::vector<uint32_t> sectors;
    orvel::rockridge::CollectContinuationSectors(
        record.data(), [document](uint32_t s, uint8_t* out) { return document->ReadSectors(s, 1, out); }, sectors);
    return std::any_of(sectors.begin(), sectors.end(), [&](uint32_t s) { return InRange(s, range); });
}

int MoveContinuationAreas(OrvelISOControl* document, OrvelOuputControl* output, const FixedRange& range,
                          InPlacePlan& plan)
{
    std::vector<OrvelISONodeObject*> nodes;
    ForEachNode(document->RootFolder, [&](OrvelISONodeObject* node) {
        if (ChainMeets(document, node, range))
            nodes.push_back(node);
    });
    if (nodes.empty())
        return 0;
    // One mover serves all the nodes, which is what lets them share copies and pending sector
    // changes.
    ContinuationMover mover(document, output, range, plan.Ranges);
    int status = 0;
    for (OrvelISONodeObject* node : nodes)
        if ((status = mover.MoveNode(node, plan.Undo)) != 0)
            break;
    // Runs after a failed MoveNode as well, because the mover's holders of the copies have to be
    // given up either way; the earlier status is the one returned.
    const int finished = mover.Finish();
    return status ? status : finished;
}

// --- El Torito ---------------------------------------------------------------

// One boot image of the source catalog: where the document keeps it.
struct BootImageRef {
    // The pointers lead into the document, partly to elements of its vectors, so those vectors
    // must not grow or shrink while a reference is in use.
    _ISO_MEM_EXTENT** Extent;
    uint32_t* Sector;
    uint32_t Bytes;
    size_t Field;  // load-sector field in the catalog sector
};

std::vector<BootImageRef> BootImagesOf(OrvelISOControl* d)
{
    // The default entry's image comes first; RestoreBoot and MoveBootStructures both count on
    // index 0 being that one. The other lists are parallel, with one element per further entry.
    std::vector<BootImageRef> images{{&d->BootImageExtent, &d->BootImageSector, d->BootImageBytes,
                                      et::kDefaultEntry + et::kLoadSector}};
    for (size_t i = 0; i < d->BootEntrySectors.size(); ++i)
        images.push_back({&d->BootEntryExtents[i], &d->BootEntrySectors[i], d->BootEntryBytes[i], d->BootEntryOffsets[i]});
    return images;
}

// The document's source catalog state, to be put back when the save fails.
struct BootSnapshot {
    // Only sector numbers are kept: the extents may be released by the move, so RestoreBoot
    // reserves them afresh.
    uint32_t CatalogSector = 0;
    uint32_t ImageSector = 0;
    std::vector<uint32_t> EntrySectors;
};

void RestoreBoot(OrvelISOControl* d, const BootSnapshot& before)
{
    OrvelISOMemMgr& map = d->SectorMap;
    if (d->BootCatalogSector != before.CatalogSector) {
        map.Release(d->BootCatalogExtent);
        d->BootCatalogSector = before.CatalogSector;
        d->BootCatalogExtent = nullptr;
        map.ReserveAt(&d->BootCatalogExtent, before.CatalogSector, 1, false);
    }
    // Put in the same order as BootImagesOf, so that one index finds both the present and the
    // earlier sector of an image.
    std::vector<uint32_t> sectors{before.ImageSector};
    sectors.insert(sectors.end(), before.EntrySectors.begin(), before.EntrySectors.end());
    std::vector<BootImageRef> images = BootImagesOf(d);
    for (size_t i = 0; i < images.size() && i < sectors.size(); ++i) {
        // An image that still has its earlier sector was not moved, and its extent is left alone.
        if (*images[i].Sector == sectors[i])
            continue;
        map.ReleaseRange(*images[i].Extent, *images[i].Sector, SectorsOf(images[i].Bytes));
        *images[i].Sector = sectors[i];
        *images[i].Extent = HoldAgain(map, sectors[i], SectorsOf(images[i].Bytes));
    }
}

// A file of the tree whose data is the boot image, moved already: the
// image moves with it.
struct BootFile {
    OrvelISONodeObject* Node;
    uint32_t OldSector;
};

// New sectors for one boot image that meets the range: the moved file's
// when it is one, else a copy.
int MoveBootImage(OrvelISOControl* d, OrvelOuputControl* output, const BootImageRef& image,
                  const std::vector<BootFile>& files, const std::vector<FixedRange>& avoid, bool ownLoader)
{
    const uint32_t sectors = SectorsOf(image.Bytes);
    const uint32_t old = *image.Sector;
    uint32_t moved = 0;
    _ISO_MEM_EXTENT* extent = nullptr;
    auto file = std::find_if(files.begin(), files.end(), [&](const BootFile& f) {
        // The file must have started where the image does, have a new start by now, and be long
        // enough: a file of 3 sectors cannot stand for an image of 4, which is then copied. Data
        // begins after the extended attribute sectors, hence the sum.
        return f.OldSector == old && f.Node->StartSector + f.Node->ExtAttrLength() != old &&
               SectorsOf(f.Node->Size) >= sectors;
    });
    if (file != files.end()) {
        moved = file->Node->StartSector + file->Node->ExtAttrLength();
        // The file's sectors are already in use, so the image becomes a further holder of them
        // instead of getting sectors of its own.
        extent = HoldAgain(d->SectorMap, moved, sectors);
    } else {
        if (int status = AllocateOutside(d->SectorMap, sectors, avoid, &extent, &moved))
            return status;
        if (int status = output->Sink->PutSourceSectors(moved, old, sectors, nullptr)) {
            d->SectorMap.Release(extent);
            return status;
        }
    }
    // A loader's boot information table (and grub's pointer) follows it to
    // the new place.
    std::vector<uint8_t> head;
    bool patched = false;
    // Offsets count from the new place, so this may be called only once the data is there.
    const auto read = [d, moved](uint32_t offset, uint32_t count, std::vector<uint8_t>& buffer) {
        return d->ReadSectorsToBuffer(moved + offset, count, buffer);
    };
    if (int status = orvel::eltorito::MovedBootImageHead(read, old, moved, sectors, ownLoader, head, patched))
        return status;
    if (patched) {
        // The head reaches into the second sector where grub's pointer lies.
        if (int status = output->Sink->PutBytes(uint64_t{moved} * kSectorSize, head.data(), head.size()))
            return status;
    }
    // The document is switched over only after the writes above succeeded. Until then it names the
    // old sector, which RestoreBoot takes as not moved.
    d->SectorMap.ReleaseRange(*image.Extent, old, sectors);
    *image.Extent = extent;
    *image.Sector = moved;
    return 0;
}

// The source catalog and the boot images meeting the range move; the
// catalog is written anew wherever it stands, naming the new places.
int MoveBootStructures(OrvelISOControl* d, OrvelOuputControl* output, const FixedRange& range, InPlacePlan& plan,
                       const std::vector<BootFile>& files)
{
    if (!d->BootCatalogExtent || !d->BootImageExtent)
        return 0;
    std::vector<BootImageRef> images = BootImagesOf(d);
    const bool catalogMoves = InRange(d->BootCatalogSector, range);
    const bool imageMoves = std::any_of(images.begin(), images.end(), [&](const BootImageRef& image) {
        return Meets(*image.Sector, SectorsOf(image.Bytes), range);
    });
    if (!catalogMoves && !imageMoves)
        return 0;
    BootSnapshot before{d->BootCatalogSector, d->BootImageSector, d->BootEntrySectors};
    // Added before anything moves, with the snapshot copied into it, so it also covers a failure
    // partway through the images.
    plan.Undo.Add([d, before]() { RestoreBoot(d, before); });
    std::array<uint8_t, kSectorSize> catalog{};
    if (int status = d->ReadSectors(d->BootCatalogSector, 1, catalog.data()))
        return status;
    std::vector<FixedRange> outside = plan.Ranges;
    outside.push_back(range);
    for (size_t i = 0; i < images.size(); ++i) {
        if (!Meets(*images[i].Sector, SectorsOf(images[i].Bytes), range))
            continue;
        // Only index 0, the default entry's image, is passed as the document's own loader.
        if (int status = MoveBootImage(d, output, images[i], files, outside, i == 0))
            return status;
        // Changed in the buffer only; the catalog reaches the image in a single write after all
        // images have moved.
        PutLe32(catalog.data() + images[i].Field, *images[i].Sector);
    }
    if (catalogMoves) {
        _ISO_MEM_EXTENT* extent = nullptr;
        uint32_t moved = 0;
        if (int status = AllocateOutside(d->SectorMap, 1, outside, &extent, &moved))
            return status;
        d->SectorMap.Release(d->BootCatalogExtent);
        d->BootCatalogExtent = extent;
        d->BootCatalogSector = moved;
    }
    // The sector is the new one if the catalog moved, else the old one, rewritten there because an
    // image's address changed.
    return PutSector(output, d->BootCatalogSector, catalog.data());
}

// Notes files whose data starts exactly at a boot image, with that start. It has to run before the
// files are relocated, as afterwards the old start is gone from the node. Files with a UDF entry,
// an HFS record or further extents are left out, so an image at their start gets a copy of its
// own.
std::vector<BootFile> BootFilesIn(OrvelISOControl* d, const FixedRange& range)
{
    std::vector<BootFile> found;
    if (!d->BootImageExtent)
        return found;
    std::vector<OrvelISONodeObject*> files;
    CollectFilesInRange(d, d->RootFolder, files, range.First, range.Count);
    std::vector<uint32_t> sectors{d->BootImageSector};
    sectors.insert(sectors.end(), d->BootEntrySectors.begin(), d->BootEntrySectors.end());
    for (OrvelISONodeObject* node : files) {
        if (node->Extras().UDFEntry || node->Extras().HFSRecord || !node->Extras().MoreExtents.empty())
            continue;
        const uint32_t start = node->StartSector + node->ExtAttrLength();
        if (std::find(sectors.begin(), sectors.end(), start) != sectors.end())
            found.push_back({node, start});
    }
    return found;
}

int ReserveExactly(OrvelISOControl* d, const FixedRange& range)
{
    _ISO_MEM_EXTENT* extent = nullptr;
    if (int status = d->SectorMap.ReserveAt(&extent, range.First, range.Count, true))
        return status;
    // Recorded only once the reservation succeeded, so the list never names sectors the document
    // failed to get.
    d->InPlaceFixedRanges.emplace_back(range.First, range.Count);
    return 0;
}

}  // namespace

// Belongs before the first TakeFixedRange of a save: later it would also give up what this save
// has just taken. The list holds plain sector numbers, so the extent is looked up for each range.
void ReleaseEarlierFixedRanges(OrvelISOControl* d)
{
    for (const auto& [first, count] : d->InPlaceFixedRanges)
        d->SectorMap.ReleaseRange(d->SectorMap.FindUsedExtent(first), first, count);
    d->InPlaceFixedRanges.clear();
}

void HoldFixedRangesAgain(OrvelISOControl* d, const std::vector<std::pair<uint32_t, uint32_t>>& ranges)
{
    // ReserveExactly appends to InPlaceFixedRanges, so the caller must pass a separate copy, not
    // that list itself. A range that cannot be reserved is left off the list.
    for (const auto& [first, count] : ranges) ReserveExactly(d, {first, count});
}

int TakeFixedRange(OrvelISOControl* d, OrvelOuputControl* output, const FixedRange& range, InPlacePlan& plan)
{
    if (ReserveExactly(d, range) == 0)
        return 0;
    // The order matters: the old starts are noted first, then the files move, and
    // MoveBootStructures compares the two to let a boot image follow its file.
    const std::vector<BootFile> bootFiles = BootFilesIn(d, range);
    if (int status = RelocateOverlappingFiles(d, output, range.First, range.Count, plan.Ranges, &plan.Undo))
        return status;
    if (int status = MoveContinuationAreas(d, output, range, plan))
        return status;
    if (int status = MoveBootStructures(d, output, range, plan, bootFiles))
        return status;
    // This second try decides: if something that was not moved still holds a sector of the range,
    // its status is returned.
    return ReserveExactly(d, range);
}
