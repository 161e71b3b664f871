#include "generation/extent_relocation.h"

#include <algorithm>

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

uint8_t ExtAttrLength(const OrvelISONodeObject* node) { return node->DirRecord.size() > 1 ? node->DirRecord[1] : 0; }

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
    if (node->HFSRecord)
        return ForkInRange(node->HFSRecord->DataFork, first, count) ||
               ForkInRange(node->HFSRecord->ResourceFork, first, count);
    if (node->HFSPlusRecord)
        return false;
    if (node->UDFEntry) {
        if (node->Extent && Overlaps(node->Extent->FirstSector, node->Extent->SectorCount, first, count))
            return true;
        for (const _ISO_MEM_EXTENT* extent : node->UDFEntry->DataExtents)
            if (extent && Overlaps(extent->FirstSector, extent->SectorCount, first, count))
                return true;
        return false;
    }
    for (const NodeISOExtent& more : node->MoreExtents)
        if (Overlaps(more.StartSector, more.ExtAttrLength + more.SectorCount, first, count))
            return true;
    // The extended attribute record travels with the data: it counts too.
    const uint32_t sectors = ExtAttrLength(node) + SectorsOf(node->Size, document->SectorSize);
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
int CopyFile(OrvelISOControl* document, OrvelOuputControl* output, OrvelISONodeObject* node, uint32_t newFirst,
             uint32_t sectors)
{
    if (node->HFSRecord || node->UDFEntry || !node->MoreExtents.empty()) {
        return output->Sink->PutData(newFirst, node->Size, [node](uint64_t offset, void* buffer, uint32_t count) {
            return OrvelISONodeFile::ReadData(node, buffer, offset, count);
        }, nullptr);
    }
    (void)document;
    return output->Sink->PutSourceSectors(newFirst, node->StartSector, sectors, nullptr);
}

}  // namespace

int RelocateOverlappingFiles(OrvelISOControl* document, OrvelOuputControl* output, uint32_t first, uint32_t count)
{
    std::vector<OrvelISONodeObject*> files;
    CollectFilesInRange(document, document->RootFolder, files, first, count);
    std::vector<_ISO_MEM_EXTENT*> release;
    std::vector<NodeForkExtent> releaseForks;
    OrvelISOMemMgr& map = document->SectorMap;
    for (OrvelISONodeObject* node : files) {
        if (!node->IsFile() || (node->Flags & kNodeOutsideImage) || !node->Extent)
            continue;
        // A resource fork lives only in the Apple record: moving the data
        // cannot free its sectors, and giving them up would lose it.  The
        // file stays; the caller finds the range still taken.
        if (node->HFSRecord && ForkInRange(node->HFSRecord->ResourceFork, first, count))
            continue;
        const bool pieces = !node->MoreExtents.empty();
        const bool otherFileSystem = node->HFSRecord || node->UDFEntry;
        uint32_t sectors = SectorsOf(node->Size, document->SectorSize);
        if (!otherFileSystem && !pieces)
            sectors = std::max<uint32_t>(sectors, 1) + ExtAttrLength(node);
        // An empty file of another file system needs no sectors: it only
        // gives up its old ones.
        _ISO_MEM_EXTENT* extent = nullptr;
        uint32_t newFirst = 0;
        bool failed = false;
        if (sectors) {
            for (;;) {
                if (map.Allocate(&extent, &newFirst, sectors) != 0) {
                    failed = true;
                    break;
                }
                if (!ExtentsOverlap(newFirst, newFirst + sectors - 1, first, first + count - 1))
                    break;
                release.push_back(extent);  // held so the next request lands elsewhere
            }
        }
        if (failed)
            break;
        if (sectors && CopyFile(document, output, node, newFirst, sectors) != 0) {
            // The node keeps its old place; the new one is given back.
            map.Release(extent);
            if (otherFileSystem || pieces)
                continue;
            break;
        }
        if (node->HFSRecord) {
            // Only the data fork moved: the record (resource fork, Finder
            // information, dates) stays with the data fork naming the copy.
            // A copy the volume's blocks cannot name leaves the file to the
            // ISO 9660 data alone, as a save in place does.
            std::vector<NodeForkExtent>& data = node->HFSRecord->DataFork;
            releaseForks.insert(releaseForks.end(), data.begin(), data.end());
            NodeForkExtent moved;
            if (sectors && NameSectorsInSourceBlocks(document, false, newFirst, node->Size, moved)) {
                moved.Extent = extent;
                moved.FirstSector = newFirst;
                moved.SectorCount = sectors;
                data = {moved};
            } else if (sectors) {
                for (const NodeForkExtent& fork : node->HFSRecord->ResourceFork)
                    releaseForks.push_back(fork);
                node->HFSRecord.reset();
            } else {
                data.clear();
            }
        } else if (node->UDFEntry) {
            release.push_back(node->Extent);
            release.insert(release.end(), node->UDFEntry->DataExtents.begin(), node->UDFEntry->DataExtents.end());
            node->UDFEntry.reset();
        } else if (pieces) {
            // Read into one run: no extended attribute record in front now.
            release.push_back(node->Extent);
            for (const NodeISOExtent& more : node->MoreExtents) release.push_back(more.Extent);
            node->MoreExtents.clear();
            if (node->DirRecord.size() > 1)
                node->DirRecord[1] = 0;
        } else {
            release.push_back(node->Extent);
        }
        node->Extent = extent;
        node->StartSector = newFirst;
    }
    for (_ISO_MEM_EXTENT* extent : release)
        if (extent)
            map.Release(extent);
    for (const NodeForkExtent& fork : releaseForks)
        map.ReleaseRange(fork.Extent, fork.FirstSector, fork.SectorCount);
    return 0;
}
