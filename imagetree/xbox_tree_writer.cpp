/*
 * Turns the file tree into Xbox directories on an image sink, depth first, because a directory can
 * only be built once the sector and size of its children are known. WriteXboxTree fills the entry
 * for one node through WriteFolder or WriteFile; WriteFolder calls it back for the children,
 * builds its directory from their entries and passes its own entry up. XboxContextFor ties the
 * walk to a file save, and WriteXboxEntries runs it for one node and encodes the result.
 */
#include "imagetree/xbox_tree_writer.h"

#include <algorithm>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::xbox;

namespace {

// An OutputSector below this does not count as a placement: PlaceData places the file again, and
// fails if the sector is still below it.
constexpr uint32_t kFirstDataSector = 16;


uint8_t EntryAttributes(const OrvelISONodeObject* node)
{
    return static_cast<uint8_t>((node->IsFolder() ? kAttrDirectory : 0) |
                                ((node->Attributes & kNodeHidden) ? kAttrHidden : 0));
}

// Hands the status back so that callers can report and return in one step. A file failing in
// folder B below the root A is reported three times: for the file, for B and for A.
int Fail(XboxWriteContext& context, OrvelISONodeObject* node, int status)
{
    if (context.ReportError)
        context.ReportError(status, node);
    return status;
}

int WriteFile(XboxWriteContext& context, OrvelISONodeObject* node, XboxDirEntry& entry)
{
    uint32_t first = 0;
    if (node->Size == 0) {
        // An empty file still gets a sector of its own; nothing is written
        // there and the node does not keep it.
        _ISO_MEM_EXTENT* extent = nullptr;
        if (int status = context.Sink->Allocate(1, &extent, &first))
            return Fail(context, node, status);
    } else {
        if (!context.PlaceData)
            return Fail(context, node, kImageFailed);
        if (int status = context.PlaceData(node, &first))
            return status;  // reported by the placement
        // Checked after PlaceData because only then is Size final. The entry's size has 32 bits:
        // 4294967295 still fits, while 4294967296 would be cast to 0.
        if (node->Size > UINT32_MAX)
            return Fail(context, node, kImageFileTooLarge);
    }
    entry.Sector = first;
    entry.Size = static_cast<uint32_t>(node->Size);
    return 0;
}

int WriteFolder(XboxWriteContext& context, OrvelISONodeTree* folder, XboxDirEntry& entry)
{
    // The tree is searched by upper-cased name: the entries go in that order.
    std::stable_sort(folder->Children.begin(), folder->Children.end(), OrvelISONodeTree::CompareNames);
    // entries[i] describes Children[i], so the sort has to come first.
    std::vector<XboxDirEntry> entries(folder->Children.size());
    for (size_t i = 0; i < folder->Children.size(); ++i) {
        if (int status = WriteXboxTree(context, folder->Children[i], entries[i]))
            return Fail(context, folder, status);
    }
    if (context.ReportNode)
        context.ReportNode(folder);
    std::vector<uint8_t> bytes;
    uint32_t length = 0;
    if (int status = BuildXboxDirectory(entries, bytes, length))
        return Fail(context, folder, status);

    OrvelISOControl* document = context.Document;
    // Released before the new directory is allocated, which can let it take the same sectors. The
    // used count drops only if no other extent still covers the first sector. A folder fresh from
    // LoadXboxEntry has no Extent and skips this.
    if (context.InPlace && folder->Extent) {
        // The directory an earlier save wrote is replaced by this one.
        if (document->SectorMap.Release(folder->Extent) == 0 &&
            document->SectorMap.FindUsedExtent(folder->StartSector) == nullptr)
            document->AddUsedSectors(-static_cast<int64_t>(folder->SectorCount));
        folder->Extent = nullptr;
    }
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t first = 0;
    if (int status = context.Sink->AllocateBytes(bytes.size(), &extent, &first))
        return Fail(context, folder, status);
    if (int status = context.Sink->PutBytes(uint64_t{first} * kSectorSize, bytes.data(), bytes.size())) {
        context.Sink->Release(extent);
        return Fail(context, folder, status);
    }
    // The division drops a remainder, so the count relies on bytes filling whole sectors.
    const uint32_t sectors = static_cast<uint32_t>(bytes.size() / kSectorSize);
    if (context.Progress)
        context.Progress(sectors);
    if (context.InPlace) {
        folder->Extent = extent;
        folder->StartSector = first;
        folder->SectorCount = sectors;
        folder->Size = length;
    }
    entry.Sector = first;
    entry.Size = length;
    return 0;
}

}  // namespace

int WriteXboxTree(XboxWriteContext& context, OrvelISONodeObject* node, XboxDirEntry& entry)
{
    if (!context.Sink || !context.Document || !node)
        return kImageFailed;
    entry = XboxDirEntry{};
    entry.Name = node->Name;
    entry.Attributes = EntryAttributes(node);
    // The root's name is nowhere on the disc; every other entry carries its
    // name in one length byte.
    if (node->GetParent() && (entry.Name.empty() || entry.Name.size() > kMaxNameBytes))
        return Fail(context, node, entry.Name.empty() ? kImageEmptyName : kImageXboxNameTooLong);
    if (node->IsFolder())
        return WriteFolder(context, static_cast<OrvelISONodeTree*>(node), entry);
    if (node->IsFile())
        return WriteFile(context, node, entry);
    return Fail(context, node, kImageFailed);
}

// The callbacks hold the bare output pointer, so output must outlive the returned context.
XboxWriteContext XboxContextFor(OrvelOuputControl* output)
{
    XboxWriteContext context;
    context.Sink = output->Sink;
    context.Document = output->Document;
    context.InPlace = output->Map() == &output->Document->SectorMap;
    context.PlaceData = [output](OrvelISONodeObject* node, uint32_t* first) {
        // Data this write placed already (by the ISO 9660 walk) is reused.
        if (!PlacedInRun(node, output) || node->OutputSector < kFirstDataSector) {
            auto* file = dynamic_cast<OrvelISONodeFile*>(node);
            if (!file)
                return static_cast<int>(kImageFailed);
            FilePlacement placed;
            if (int status = PlaceFileData(file, output, placed))
                return status;
            if (node->OutputSector < kFirstDataSector) {
                // WriteFile does not report a PlaceData failure itself, so it is reported here.
                output->ReportError(node, kImageFailed);
                return static_cast<int>(kImageFailed);
            }
        }
        *first = node->OutputSector + node->ExtAttrLength();
        return 0;
    };
    context.ReportError = [output](int status, OrvelISONodeObject* node) { output->ReportError(node, status); };
    context.ReportNode = [output](OrvelISONodeObject* node) { output->ReportNode(node); };
    context.Progress = [output](uint32_t sectors) { output->AdvanceProgress(sectors); };
    return context;
}

// entryOut needs room for EntryBytes of the name's length, and is left untouched when the walk
// fails.
int OrvelISONodeObject::WriteXboxEntries(OrvelOuputControl* output, uint8_t* entryOut)
{
    if (!output || !entryOut)
        return kImageFailed;
    XboxWriteContext context = XboxContextFor(output);
    XboxDirEntry entry;
    if (int status = WriteXboxTree(context, this, entry))
        return status;
    EncodeXboxEntry(entry, entryOut);
    return 0;
}
