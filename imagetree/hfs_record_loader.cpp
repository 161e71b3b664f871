/*
 * Turns catalog records of an HFS or HFS+ volume into folder and file nodes of the document.
 * LoadCatalogVolume reads the tree headers, has the index built, creates the root and hands it to
 * LoadCatalogFolder, which recurses through the index and uses LoadCatalogNode for single records.
 * The format's parser hides the record layout, so the code here works on CatalogRecordFields.
 * Forks become reservations in the document's SectorMap, to be given back when a load fails. The
 * shared CatalogIndex changes during the walk: it carries the current depth and the folders
 * already loaded.
 */
#include "imagetree/hfs_record_loader.h"

#include <limits>

#include "core/status_codes.h"
#include "imagefiles/apple_partition.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file_time.h"

namespace orvel::hfs {

namespace {

// 1904-01-01 00:00 UTC in 100-ns intervals since 1601.
constexpr uint64_t kFileTimeOf1904 = 95'616'288'000'000'000ULL;

// Sectors of the source image that an extent covers.
bool ExtentSectors(const ForkGeometry& geometry, const NodeForkExtent& piece, uint32_t sectorSize,
                   uint32_t& first, uint32_t& count)
{
    // Rounds outward to whole sectors, so an extent that starts or ends inside a sector takes that
    // sector too. With base 0, 512-byte blocks and 2048-byte sectors, blocks 3 and 4 span bytes
    // 1536 to 2560, giving first 0 and count 2.
    const uint64_t begin = geometry.base + uint64_t{piece.StartBlock} * geometry.blockSize;
    const uint64_t end = geometry.base + (uint64_t{piece.StartBlock} + piece.BlockCount) * geometry.blockSize;
    const uint64_t firstSector = begin / sectorSize;
    const uint64_t endSector = (end + sectorSize - 1) / sectorSize;
    if (endSector > std::numeric_limits<uint32_t>::max())
        return false;
    first = static_cast<uint32_t>(firstSector);
    count = static_cast<uint32_t>(endSector - firstSector);
    return true;
}

// Collects the fork's extents (inline, then from the overflow tree when the
// inline ones fall short) and reserves their sectors.
int LoadFork(OrvelISONodeObject* node, CatalogIndex& index, uint64_t size, const std::vector<NodeForkExtent>& inline_,
             uint8_t forkType, uint32_t fileId, std::vector<NodeForkExtent>& fork)
{
    if (size == 0)
        return 0;
    const ForkGeometry& geometry = index.catalog.geometry;
    // Rounded up to whole blocks: 50,000 bytes in 4096-byte blocks need 13. If the inline extents
    // hold 8, the overflow tree is asked for 5 more, starting at fork block 8.
    const uint64_t needed = (size + geometry.blockSize - 1) / geometry.blockSize;
    if (needed > std::numeric_limits<uint32_t>::max())
        return kImageFailed;
    uint64_t have = 0;
    for (const NodeForkExtent& piece : inline_)
        have += piece.BlockCount;
    std::vector<NodeForkExtent> pieces = inline_;
    if (have < needed) {
        std::vector<NodeForkExtent> more;
        if (have > std::numeric_limits<uint32_t>::max())
            return kImageFailed;
        if (int status = FindOverflowExtents(index.extents, forkType, fileId, static_cast<uint32_t>(have),
                                             static_cast<uint32_t>(needed - have), more))
            return status;
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    OrvelISOControl* control = node->Control;
    // Taken by value, because the sector range and the reservation are filled into the copy that
    // ends up in `fork`.
    for (NodeForkExtent piece : pieces) {
        if (piece.BlockCount == 0)
            continue;
        if (!ExtentSectors(geometry, piece, control->SectorSize, piece.FirstSector, piece.SectorCount))
            return kImageFailed;
        // A fork past the end of the image is damage: held, it would make a
        // save grow the image to cover it.  The file cannot be read.
        if (!control->SourceHolds(piece.FirstSector, piece.SectorCount)) {
            node->Flags |= kNodeDamaged;
            continue;
        }
        // On failure the pieces reserved so far are already in `fork`, where the caller's
        // ReleaseForks finds them.
        if (control->SectorMap.ReserveRange(&piece.Extent, piece.FirstSector, piece.SectorCount, false) != 0)
            return kImageNoSpace;
        // The node starts at the first piece reserved. The data fork is loaded first, so the
        // resource fork sets this just when the data fork reserved nothing.
        if (!node->Extent) {
            node->Extent = piece.Extent;
            node->StartSector = piece.FirstSector;
        }
        fork.push_back(piece);
    }
    return 0;
}

// Undoes LoadFork for both forks. Pieces skipped as damaged or empty were not put in the lists, so
// nothing is released that was not reserved.
void ReleaseForks(OrvelISONodeObject* node, NodeHFSCatalogInfo& info)
{
    for (const auto* fork : {&info.DataFork, &info.ResourceFork}) {
        for (const NodeForkExtent& piece : *fork)
            node->Control->SectorMap.ReleaseRange(piece.Extent, piece.FirstSector, piece.SectorCount);
    }
    node->Extent = nullptr;
    node->StartSector = 0;
}

}  // namespace

void HFSDateToNodeDate(uint32_t seconds, uint8_t* date)
{
    // The product needs 64 bits: one day, 86,400 seconds, is already 864,000,000,000 intervals.
    // Second 0 gives 1904-01-01 itself.
    orvel::platform::FileTime time{kFileTimeOf1904 + uint64_t{seconds} * 10'000'000ULL};
    OrvelISOControl::FileTimeToNodeDate(time, date);
}

int LoadCatalogNode(OrvelISONodeObject* node, CatalogIndex& index, const CatalogFormat& format,
                    const CatalogItem& item)
{
    // Node 0 of a B-tree is its header node and holds no catalog records, so an item naming it has
    // no record to load.
    if (item.node == 0)
        return kImageFailed;
    std::vector<uint8_t> data;
    if (int status = index.catalog.ReadNode(item.node, data))
        return status;
    NodeRecord record;
    CatalogRecordFields fields;
    if (!FindRecordAt(index.catalog.format, data, item.offset, record) || !format.parse(data, record, fields))
        return kImageFailed;
    node->Attributes = 0;
    // Cleared before the forks load, since LoadFork reports damage by setting kNodeDamaged here.
    node->Flags = 0;
    node->Name = fields.name;
    if (fields.finderFlags & 0x4000)
        node->Attributes |= kNodeHidden;
    if (fields.finderFlags & 0x1000)
        node->Flags |= kNodeSystemObject;
    // LoadFork sets these two only while Extent is null. Sectors the node already held are not
    // released here, so it must come without them.
    node->Extent = nullptr;
    node->StartSector = 0;
    HFSDateToNodeDate(fields.created, node->Date.data());

    auto info = std::make_unique<NodeHFSCatalogInfo>();
    info->Header = std::move(fields.header);
    info->PrivateDataFolder = fields.privateFolder;
    if (!fields.folder) {
        // 0x00 and 0xFF are the fork types that HFS extents keys use for data and resource forks.
        // `info` holds the pieces of both, so one cleanup covers a failure in either.
        int status = LoadFork(node, index, fields.dataSize, fields.dataInline, 0x00, fields.id, info->DataFork);
        if (status == 0)
            status = LoadFork(node, index, fields.resourceSize, fields.resourceInline, 0xFF, fields.id,
                              info->ResourceFork);
        // Counts the data fork alone: 5000 bytes in 2048-byte sectors make 3.
        const uint64_t sectors = (fields.dataSize + node->Control->SectorSize - 1) / node->Control->SectorSize;
        if (status == 0 && sectors > std::numeric_limits<uint32_t>::max())
            status = kImageFailed;
        // A new file node counts nothing yet: its size is counted here.
        const int64_t counted = (node->Flags & kNodeDamaged) ? 0 : static_cast<int64_t>(fields.dataSize);
        // The bytes are counted after both forks have loaded, so a fork error leaves no count to
        // take back. A failed count still releases the forks below.
        if (status == 0 && (status = node->Control->AddUsedBytes(counted)) == 0)
            node->Size = fields.dataSize;
        if (status) {
            ReleaseForks(node, *info);
            return status;
        }
        node->SectorCount = static_cast<uint32_t>(sectors);
        node->Attributes = 0;
    } else {
        node->Attributes |= kNodeDirectory;
    }
    node->CatalogId = fields.id;
    if (format.plus)
        node->MakeExtras().HFSPlusRecord = std::move(info);
    else
        node->MakeExtras().HFSRecord = std::move(info);
    if (NodeExtras* extras = node->ExistingExtras())
        extras->SourcePath.clear();
    return 0;
}

int LoadCatalogFolder(OrvelISONodeTree* folder, CatalogIndex& index, const CatalogFormat& format,
                      const CatalogItem& item)
{
    auto it = index.entries.find(item.id);
    if (it == index.entries.end())
        return LoadCatalogNode(folder, index, format, item);  // its children went with an earlier copy
    const CatalogItem self = it->second.self;
    if (int status = LoadCatalogNode(folder, index, format, self))
        return status;
    // A folder met a second time (its own ancestor, or listed twice) and a
    // nesting beyond any real volume's are left empty.
    if (!index.loadedFolders.insert(self.id).second || index.depth >= kMaxFolderDepth)
        return 0;
    // The check above records the id before the children load, so a folder 20 that lists itself is
    // added as an empty child instead of recursing without end.
    folder->DeleteChildren();
    // A copy, since the nested calls below release entries of the same index while this loop runs.
    const std::vector<CatalogItem> children = it->second.children;
    ++index.depth;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        std::vector<uint8_t> data;
        NodeRecord record;
        // The record is parsed here to choose the node's class, then read and parsed again by the
        // loader. One that cannot be read is skipped and its siblings go on.
        CatalogRecordFields fields;
        if (index.catalog.ReadNode(child->node, data) != 0 ||
            !FindRecordAt(index.catalog.format, data, child->offset, record) || !format.parse(data, record, fields))
            continue;
        OrvelISONodeObject* node = fields.folder
                                       ? static_cast<OrvelISONodeObject*>(new OrvelISONodeTree(folder->Control, folder, nullptr))
                                       : new OrvelISONodeFile(folder->Control, folder, nullptr);
        const int status = fields.folder ? LoadCatalogFolder(static_cast<OrvelISONodeTree*>(node), index, format, *child)
                                         : LoadCatalogNode(node, index, format, *child);
        if (status == 0 && folder->AddChild(node) == 0)
            continue;
        // A child that cannot be loaded or taken goes missing; its siblings
        // still load.
        if (!fields.folder)
            node->ReleaseSectors();
        delete node;
    }
    --index.depth;
    ReleaseCatalogEntry(index, self.id);
    return 0;
}

int LoadCatalogNodeHook(OrvelISONodeObject* node, void* catalogIndex, void* item, const CatalogFormat& format)
{
    if (!catalogIndex || !item)
        return kImageFailed;
    return LoadCatalogNode(node, *static_cast<CatalogIndex*>(catalogIndex), format, *static_cast<CatalogItem*>(item));
}

int LoadCatalogFolderHook(OrvelISONodeTree* folder, void* catalogIndex, void* item, const CatalogFormat& format)
{
    if (!catalogIndex || !item)
        return kImageFailed;
    return LoadCatalogFolder(folder, *static_cast<CatalogIndex*>(catalogIndex), format,
                             *static_cast<CatalogItem*>(item));
}

HFSVolumeKind MarkHFSVolumes(OrvelISOControl* document, OrvelFile* file, uint64_t* baseBlock)
{
    // Both pairs are written on each call, so flags from an earlier search do not survive. HFSX
    // counts as HFS+ in them; the returned kind keeps the two apart.
    const HFSVolumeKind kind = FindHFSVolume(file, baseBlock);
    document->HFSFound = document->HFSEnabled = kind == HFSVolumeKind::HFS;
    document->HFSPlusFound = document->HFSPlusEnabled = kind == HFSVolumeKind::HFSPlus || kind == HFSVolumeKind::HFSX;
    return kind;
}

int LoadCatalogVolume(OrvelISOControl* document, CatalogIndex& index, const CatalogFormat& format,
                      uint64_t volumeStart, std::array<uint8_t, 106>& catalogHeader,
                      std::array<uint8_t, 106>& extentsHeader)
{
    if (!ReadBTreeHeader(index.catalog.geometry, index.catalog.extents, index.catalog.header, catalogHeader.data()))
        return kImageFailed;
    // Without a readable extents tree the forks are read from their inline
    // extents alone.
    if (!ReadBTreeHeader(index.extents.geometry, index.extents.extents, index.extents.header,
                         extentsHeader.data())) {
        // Drops whatever the failed read left, so neither the document's copy nor the index keeps
        // a half-read header.
        extentsHeader.fill(0);
        index.extents.header = BTreeHeader{};
    }
    if (int status = BuildCatalogIndex(index))
        return status;
    auto root = index.entries.find(kRootFolderId);
    if (root == index.entries.end() || root->second.self.node == 0)
        return kImageFailed;
    document->RootFolder = new OrvelISONodeTree(document, nullptr, "");
    // Copied out, since the load releases the index entry that holds it.
    const CatalogItem rootItem = root->second.self;
    if (int status = LoadCatalogFolder(document->RootFolder, index, format, rootItem))
        return status;
    OrvelFile* file = document->SourceFile;
    // Two 512-byte blocks from the volume's start: volumeStart 64 means byte 32,768. A failed read
    // leaves the buffer empty and does not fail the open.
    document->HFSBootBlocks.assign(1024, 0);
    if (file->Seek(static_cast<int64_t>(volumeStart * 512), 0) != 0 ||
        file->Read(document->HFSBootBlocks.data(), document->HFSBootBlocks.size()) != document->HFSBootBlocks.size())
        document->HFSBootBlocks.clear();
    document->VolumeLabel = CutUtf8Characters(document->RootFolder->Name, 32);
    return 0;
}

}  // namespace orvel::hfs
