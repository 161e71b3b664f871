#include "generation/extent_relocation.h"

#include <algorithm>
#include <memory>

#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"

namespace {

uint32_t SectorsOf(uint64_t bytes, uint32_t sectorSize)
{
    return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}


bool Overlaps(uint32_t start, uint32_t count, uint32_t first, uint32_t rangeCount)
{
    return count && ExtentsOverlap(start, start + count - 1, first, first + rangeCount - 1);
}

bool ForkInRange(const std::vector<NodeForkExtent>& fork, uint32_t first, uint32_t count)
{
    for (const NodeForkExtent& extent : fork)
        if (Overlaps(extent.FirstSector, extent.SectorCount, first, count))
            return true;
    return false;
}

bool FileInRange(OrvelISOControl* document, const OrvelISONodeObject* node, uint32_t first, uint32_t count)
{
    if (node->Extras().HFSRecord)
        return ForkInRange(node->Extras().HFSRecord->DataFork, first, count) ||
               ForkInRange(node->Extras().HFSRecord->ResourceFork, first, count);
    if (node->Extras().HFSPlusRecord)
        return false;
    if (node->Extras().UDFEntry) {
        if (node->Extent && Overlaps(node->Extent->FirstSector, node->Extent->SectorCount, first, count))
            return true;
        for (const _ISO_MEM_EXTENT* extent : node->Extras().UDFEntry->DataExtents)
            if (extent && Overlaps(extent->FirstSector, extent->SectorCount, first, count))
                return true;
        return false;
    }
    for (const NodeISOExtent& more : node->Extras().MoreExtents)
        if (Overlaps(more.StartSector, more.ExtAttrLength + more.SectorCount, first, count))
            return true;
    // The extended attribute record travels with the data: it counts too.
    const uint32_t sectors = node->ExtAttrLength() + SectorsOf(node->Size, document->SectorSize);
    return node->Extent && Overlaps(node->StartSector, sectors, first, count);
}

}  // namespace

bool ExtentsOverlap(uint32_t firstA, uint32_t lastA, uint32_t firstB, uint32_t lastB)
{
    return lastB >= firstA && lastA >= firstB;
}

void CollectFilesInRange(OrvelISOControl* document, OrvelISONodeTree* folder, std::vector<OrvelISONodeObject*>& files,
                         uint32_t first, uint32_t count)
{
    if (!folder || count == 0)
        return;
    // An explicit stack: a deep tree must not exhaust the thread's stack.
    std::vector<OrvelISONodeTree*> pending{folder};
    while (!pending.empty()) {
        OrvelISONodeTree* current = pending.back();
        pending.pop_back();
        for (auto it = current->Children.rbegin(); it != current->Children.rend(); ++it) {
            OrvelISONodeObject* child = *it;
            if (child->IsFolder())
                pending.push_back(static_cast<OrvelISONodeTree*>(child));
            else if (!(child->Flags & kNodeOutsideImage) && FileInRange(document, child, first, count))
                files.push_back(child);
        }
    }
}

namespace {

// Copies one file to newPlace.  Data of the opened image goes sector by
// sector with its extended attribute record in front, so the record the node
// keeps still describes what lies at its new start.
int CopyFile(OrvelOuputControl* output, OrvelISONodeObject* node, uint32_t newFirst, uint32_t sectors)
{
    if (node->Extras().HFSRecord || node->Extras().UDFEntry || !node->Extras().MoreExtents.empty()) {
        return output->Sink->PutData(newFirst, node->Size, [node](uint64_t offset, void* buffer, uint32_t count) {
            return OrvelISONodeFile::ReadData(node, buffer, offset, count);
        }, nullptr);
    }
    return output->Sink->PutSourceSectors(newFirst, node->StartSector, sectors, nullptr);
}

struct Place {
    uint32_t First = 0;
    uint32_t Count = 0;
};

Place PlaceOf(const _ISO_MEM_EXTENT* extent) { return extent ? Place{extent->FirstSector, extent->SectorCount} : Place{}; }

// Where a moved file lay, to put it back there when the save fails.
struct NodeSnapshot {
    OrvelISONodeObject* Node = nullptr;
    _ISO_MEM_EXTENT* NewExtent = nullptr;
    uint32_t StartSector = 0;
    Place Main;
    uint8_t ExtAttr = 0;
    std::vector<NodeISOExtent> More;
    std::shared_ptr<NodeUDFEntry> UDF;
    std::vector<Place> UDFData;
    std::shared_ptr<NodeHFSCatalogInfo> HFS;
    bool HFSDropped = false;

    void Restore() const
    {
        OrvelISOMemMgr& map = Node->Control->SectorMap;
        if (NewExtent)
            map.Release(NewExtent);
        Node->StartSector = StartSector;
        Node->Extent = HoldAgain(map, Main.First, Main.Count);
        if (NodeExtras* extras = More.empty() ? Node->ExistingExtras() : &Node->MakeExtras()) {
            extras->MoreExtents = More;
            for (NodeISOExtent& more : extras->MoreExtents)
                more.Extent = HoldAgain(map, more.StartSector, more.ExtAttrLength + more.SectorCount);
        }
        Node->SetExtAttrLength(ExtAttr);
        if (UDF) {
            auto entry = std::make_unique<NodeUDFEntry>(*UDF);
            for (size_t i = 0; i < UDFData.size(); ++i)
                entry->DataExtents[i] = HoldAgain(map, UDFData[i].First, UDFData[i].Count);
            Node->MakeExtras().UDFEntry = std::move(entry);
        }
        if (HFS) {
            auto record = std::make_unique<NodeHFSCatalogInfo>(*HFS);
            for (NodeForkExtent& fork : record->DataFork) fork.Extent = HoldAgain(map, fork.FirstSector, fork.SectorCount);
            if (HFSDropped)
                for (NodeForkExtent& fork : record->ResourceFork)
                    fork.Extent = HoldAgain(map, fork.FirstSector, fork.SectorCount);
            Node->MakeExtras().HFSRecord = std::move(record);
        }
    }
};

NodeSnapshot TakeSnapshot(OrvelISONodeObject* node, uint32_t sectorSize)
{
    NodeSnapshot snapshot;
    snapshot.Node = node;
    snapshot.StartSector = node->StartSector;
    snapshot.ExtAttr = node->ExtAttrLength();
    snapshot.Main = node->Extras().HFSRecord || node->Extras().UDFEntry || !node->Extras().MoreExtents.empty()
                        ? PlaceOf(node->Extent)
                        : Place{node->StartSector, snapshot.ExtAttr + SectorsOf(node->Size, sectorSize)};
    snapshot.More = node->Extras().MoreExtents;
    if (node->Extras().UDFEntry)
        for (const _ISO_MEM_EXTENT* extent : node->Extras().UDFEntry->DataExtents)
            snapshot.UDFData.push_back(PlaceOf(extent));
    if (node->Extras().HFSRecord)
        snapshot.HFS = std::make_shared<NodeHFSCatalogInfo>(*node->Extras().HFSRecord);
    return snapshot;
}

// What the move of one file gives up once every file is moved.
struct GivenUp {
    std::vector<_ISO_MEM_EXTENT*> Extents;
    std::vector<NodeForkExtent> Forks;
};

// Points an Apple file at its copy.  Only the data fork moved: the record
// (resource fork, Finder information, dates) stays with the data fork naming
// the copy.  A copy the volume's blocks cannot name leaves the file to the
// ISO 9660 data alone, as a save in place does.
void MoveAppleDataFork(OrvelISOControl* document, OrvelISONodeObject* node, _ISO_MEM_EXTENT* extent,
                       uint32_t newFirst, uint32_t sectors, GivenUp& given, NodeSnapshot& snapshot)
{
    std::vector<NodeForkExtent>& data = node->Extras().HFSRecord->DataFork;
    given.Forks.insert(given.Forks.end(), data.begin(), data.end());
    NodeForkExtent moved;
    if (sectors && NameSectorsInSourceBlocks(document, false, newFirst, node->Size, moved)) {
        moved.Extent = extent;
        moved.FirstSector = newFirst;
        moved.SectorCount = sectors;
        data = {moved};
    } else if (sectors) {
        for (const NodeForkExtent& fork : node->Extras().HFSRecord->ResourceFork) given.Forks.push_back(fork);
        snapshot.HFSDropped = true;
        node->MakeExtras().HFSRecord.reset();
    } else {
        data.clear();
    }
}

// Moves one file's data to new sectors outside the range and the avoided
// ranges; its old sectors go into given.
int MoveFile(OrvelISOControl* document, OrvelOuputControl* output, OrvelISONodeObject* node,
             const std::vector<FixedRange>& avoid, GivenUp& given, MoveUndo* undo)
{
    const bool pieces = !node->Extras().MoreExtents.empty();
    const bool otherFileSystem = node->Extras().HFSRecord || node->Extras().UDFEntry;
    uint32_t sectors = SectorsOf(node->Size, document->SectorSize);
    if (!otherFileSystem && !pieces)
        sectors = std::max<uint32_t>(sectors, 1) + node->ExtAttrLength();
    // An empty file of another file system needs no sectors: it only gives
    // up its old ones.
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t newFirst = 0;
    if (sectors) {
        if (int status = AllocateOutside(document->SectorMap, sectors, avoid, &extent, &newFirst))
            return status;
        if (int status = CopyFile(output, node, newFirst, sectors)) {
            document->SectorMap.Release(extent);
            return status;
        }
    }
    NodeSnapshot snapshot = TakeSnapshot(node, document->SectorSize);
    snapshot.NewExtent = extent;
    if (node->Extras().HFSRecord) {
        MoveAppleDataFork(document, node, extent, newFirst, sectors, given, snapshot);
    } else if (node->Extras().UDFEntry) {
        given.Extents.push_back(node->Extent);
        given.Extents.insert(given.Extents.end(), node->Extras().UDFEntry->DataExtents.begin(),
                             node->Extras().UDFEntry->DataExtents.end());
        snapshot.UDF = std::shared_ptr<NodeUDFEntry>(node->MakeExtras().UDFEntry.release());
    } else if (pieces) {
        // Read into one run: no extended attribute record in front now.
        given.Extents.push_back(node->Extent);
        for (const NodeISOExtent& more : node->Extras().MoreExtents) given.Extents.push_back(more.Extent);
        node->MakeExtras().MoreExtents.clear();
        node->SetExtAttrLength(0);
    } else {
        // The reader held the record's whole range, sharing what others
        // hold: every extent of it gives up one holder.
        given.Forks.push_back({node->Extent, node->StartSector, snapshot.Main.Count, 0, 0});
    }
    if (undo)
        undo->Add([snapshot]() { snapshot.Restore(); });
    node->Extent = extent;
    node->StartSector = newFirst;
    return 0;
}

}  // namespace

void MoveUndo::Run()
{
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
}

_ISO_MEM_EXTENT* HoldAgain(OrvelISOMemMgr& map, uint32_t first, uint32_t count)
{
    _ISO_MEM_EXTENT* extent = nullptr;
    if (count && map.ReserveRange(&extent, first, count, false) != 0)
        return nullptr;
    return extent;
}

int AllocateOutside(OrvelISOMemMgr& map, uint32_t count, const std::vector<FixedRange>& avoid,
                    _ISO_MEM_EXTENT** extent, uint32_t* first)
{
    std::vector<_ISO_MEM_EXTENT*> aside;
    int status = 0;
    for (;;) {
        if ((status = map.Allocate(extent, first, count)) != 0)
            break;
        const bool clear = std::none_of(avoid.begin(), avoid.end(), [&](const FixedRange& range) {
            return Overlaps(*first, count, range.First, range.Count);
        });
        if (clear)
            break;
        aside.push_back(*extent);  // held so the next request lands elsewhere
    }
    for (_ISO_MEM_EXTENT* held : aside) map.Release(held);
    return status;
}

int RelocateOverlappingFiles(OrvelISOControl* document, OrvelOuputControl* output, uint32_t first, uint32_t count,
                             const std::vector<FixedRange>& avoid, MoveUndo* undo)
{
    std::vector<OrvelISONodeObject*> files;
    CollectFilesInRange(document, document->RootFolder, files, first, count);
    std::vector<FixedRange> outside = avoid;
    outside.push_back({first, count});
    GivenUp given;
    int status = 0;
    for (OrvelISONodeObject* node : files) {
        if (!node->IsFile() || (node->Flags & kNodeOutsideImage) || !node->Extent)
            continue;
        // A resource fork lives only in the Apple record: moving the data
        // cannot free its sectors, and giving them up would lose it.
        if (node->Extras().HFSRecord && ForkInRange(node->Extras().HFSRecord->ResourceFork, first, count))
            continue;
        if ((status = MoveFile(document, output, node, outside, given, undo)) != 0)
            break;
    }
    OrvelISOMemMgr& map = document->SectorMap;
    for (_ISO_MEM_EXTENT* extent : given.Extents)
        if (extent)
            map.Release(extent);
    for (const NodeForkExtent& fork : given.Forks) map.ReleaseRange(fork.Extent, fork.FirstSector, fork.SectorCount);
    return status;
}
