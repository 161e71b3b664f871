// Loading nodes from a UDF volume: a node's file entry (following indirect
// entries), the sectors its entry and data occupy, and for folders the
// identifier descriptors of the directory.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "generation/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_primitives.h"
#include "imagetree/udf_reader.h"

using namespace orvel::udf;
using orvel::bytes::Le16;
using orvel::bytes::Le32;

namespace {

// A chain of indirect entries longer than this is taken as a loop.
constexpr int kMaxIndirectHops = 64;
// Folders deeper than this, or directories larger than this, are refused.
constexpr int kMaxDepth = 128;
constexpr uint64_t kMaxDirectoryBytes = 32u << 20;

// The folders of the load under way, so that a directory naming its own
// ancestor (or one already loaded) cannot make the walk go round.
struct LoadState {
    int depth = 0;
    std::set<std::pair<uint16_t, uint32_t>> folders;
};
thread_local LoadState* tLoad = nullptr;

// Gives back what a node took while it loaded, when its load fails.
void ReleaseTaken(OrvelISONodeObject* node, std::vector<_ISO_MEM_EXTENT*>& extents)
{
    OrvelISOMemMgr& map = node->Control->SectorMap;
    for (_ISO_MEM_EXTENT* extent : extents)
        map.Release(extent);
    extents.clear();
    if (node->Extent)
        map.Release(node->Extent);
    node->Extent = nullptr;
}

}  // namespace

int OrvelISONodeObject::LoadUDFEntry(const uint8_t* descriptor, int flag)
{
    const bool root = flag != 0;
    const uint8_t* icb = root ? descriptor : descriptor + kFidIcb;
    uint32_t entryLength = Le32(icb) & kExtentLengthMask;
    uint32_t block = Le32(icb + 4);
    uint16_t partitionRef = Le16(icb + 8);
    const uint32_t blockSize = Control->UDFBlockSize;
    std::vector<uint8_t> entry;
    std::set<std::pair<uint16_t, uint32_t>> seen;
    for (int hops = 0;; ++hops) {
        if (entryLength > kMaxEntryLength)
            return kImageInvalidFileEntry;
        if (entryLength == 0)
            entryLength = blockSize;
        if (hops > kMaxIndirectHops || !seen.insert({partitionRef, block}).second)
            return kImageInvalidFileEntry;
        const uint32_t blocks = (entryLength + blockSize - 1) / blockSize;
        entry.assign(size_t{blocks} * blockSize, 0);
        if (int status = Control->ReadUDFBlocks(block, partitionRef, blocks, entry.data()))
            return status;
        const uint32_t highest = static_cast<uint32_t>(std::min<size_t>(entryLength, entry.size() - kTagSize));
        Control->ClearUDFTagError();
        const uint16_t tag = Le16(entry.data());
        if (tag == kTagFileEntry || tag == 266) {
            if (int check = Control->CheckUDFTag(entry.data(), block, tag, 16, highest))
                return check;
            break;
        }
        if (int check = Control->CheckUDFTag(entry.data(), block, kTagIndirectEntry, 16, highest))
            return check;
        const uint8_t* next = entry.data() + kIndirectIcb;
        entryLength = Le32(next) & kExtentLengthMask;
        block = Le32(next + 4);
        partitionRef = Le16(next + 8);
    }
    UDFEntryView view;
    if (!ParseUDFEntry(entry.data(), std::min<size_t>(entry.size(), entryLength), view))
        return kImageInvalidFileEntry;

    OrvelISOMemMgr& map = Control->SectorMap;
    uint32_t entrySector = 0;
    if (int status = Control->MapUDFBlock(block, partitionRef, &entrySector))
        return status;
    _ISO_MEM_EXTENT* entryExtent = nullptr;
    if (int status = map.ReserveBytesAt(&entryExtent, entrySector, entryLength))
        return status;
    Extent = entryExtent;
    std::vector<_ISO_MEM_EXTENT*> extents;
    uint32_t dataStart = entrySector;
    bool haveStart = false;
    if (view.AllocationKind != kAllocInEntry) {
        auto hold = [&](uint32_t at, uint16_t ref, uint64_t bytes, bool isData) -> int {
            uint32_t sector = 0;
            if (int status = Control->MapUDFBlock(at, ref, &sector))
                return status;
            _ISO_MEM_EXTENT* extent = nullptr;
            if (int status = map.ReserveBytesAt(&extent, sector, bytes))
                return status;
            extents.push_back(extent);
            if (isData && !haveStart) {
                dataStart = sector;
                haveStart = true;
            }
            return 0;
        };
        const int status = WalkUDFAllocation(
            Control, entry.data(), view, partitionRef,
            [&](const UDFExtent& extent) {
                // An extent that is not allocated has no place to hold.
                return extent.Type == 2 ? 0 : hold(extent.Block, extent.PartitionRef, extent.Length, true);
            },
            [&](uint32_t at, uint16_t ref) { return hold(at, ref, blockSize, false); });
        if (status) {
            ReleaseTaken(this, extents);
            return status;
        }
    }
    const uint64_t sectors = (view.InformationLength + 2047) / 2048;
    if (int status = Control->AddUsedSectors(static_cast<int64_t>(sectors))) {
        ReleaseTaken(this, extents);
        return status;
    }
    UDFEntry = std::make_unique<NodeUDFEntry>();
    UDFEntry->EntryLength = entryLength;
    UDFEntry->EntryBlock = block;
    UDFEntry->PartitionRef = partitionRef;
    UDFEntry->DataExtents = std::move(extents);
    Size = view.InformationLength;
    SectorCount = Size ? static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)) : 0;
    StartSector = dataStart;
    Flags = 0;
    Attributes = (root || (descriptor[kFidCharacteristics] & kFidDirectory)) ? kNodeDirectory : 0;
    if (!root)
        Name = UDFDCharsToAnsi(descriptor + kFidImplUse + Le16(descriptor + kFidImplUseLength),
                               descriptor[kFidIdLength]);
    const uint8_t* time = view.ModificationTime;
    Date[0] = static_cast<uint8_t>((Le16(time + 2) - 1900) & 0xFF);
    std::memcpy(Date.data() + 1, time + 4, 5);
    if (IsFile()) {
        const size_t dot = Name.rfind('.');
        if (dot != std::string::npos)
            Extension = Name.substr(dot + 1);
    }
    return 0;
}

int OrvelISONodeTree::LoadUDFEntry(const uint8_t* descriptor, int flag)
{
    LoadState* outer = tLoad;
    LoadState own;
    if (flag || !outer)
        tLoad = &own;
    struct Restore {
        LoadState* outer;
        ~Restore() { tLoad = outer; }
    } restore{outer};
    LoadState& state = *tLoad;

    if (int status = OrvelISONodeObject::LoadUDFEntry(descriptor, flag))
        return status;
    DeleteChildren();
    auto giveBack = [&] {
        OrvelISOMemMgr& map = Control->SectorMap;
        if (Extent && map.Release(Extent) == OrvelISOMemMgr::kOk)
            Control->AddUsedSectors(-static_cast<int64_t>(SectorCount));
        Extent = nullptr;
        if (UDFEntry) {
            for (_ISO_MEM_EXTENT* extent : UDFEntry->DataExtents)
                map.Release(extent);
            UDFEntry.reset();
        }
    };
    std::vector<uint8_t> entry;
    int status = ReadUDFFileEntry(entry);
    UDFEntryView view;
    if (status == 0 && !ParseUDFEntry(entry.data(), entry.size(), view))
        status = kImageInvalidFileEntry;
    const uint16_t partitionRef = UDFEntry ? UDFEntry->PartitionRef : 0;
    if (status == 0) {
        const uint64_t imageBytes = Control->SourceFile ? Control->SourceFile->Size : 0;
        if (state.depth >= kMaxDepth || view.InformationLength > kMaxDirectoryBytes ||
            (imageBytes && view.InformationLength > imageBytes))
            status = kImageInvalidDirectory;
        else if (!state.folders.insert({partitionRef, UDFEntry->EntryBlock}).second)
            status = kImageInvalidDirectory;
    }
    std::vector<uint8_t> directory;
    if (status == 0) {
        directory.resize(static_cast<size_t>(view.InformationLength));
        status = Control->ReadUDFFileData(entry.data(), entry.size(), partitionRef, 0,
                                          static_cast<uint32_t>(directory.size()), directory.data(),
                                          directory.size());
    }
    if (status) {
        giveBack();
        return status;
    }
    ++state.depth;
    // Identifier descriptors follow each other at their padded sizes; one
    // that runs past the directory's end ends it.
    for (size_t at = 0; at + kFidImplUse <= directory.size();) {
        const uint8_t* fid = directory.data() + at;
        const size_t size = FidSize(Le16(fid + kFidImplUseLength), fid[kFidIdLength]);
        if (size > directory.size() - at)
            break;
        at += size;
        const uint8_t characteristics = fid[kFidCharacteristics];
        if (characteristics & (kFidParent | kFidDeleted))
            continue;
        const bool folder = characteristics & kFidDirectory;
        OrvelISONodeObject* child = folder ? static_cast<OrvelISONodeObject*>(new OrvelISONodeTree(Control, this, nullptr))
                                           : new OrvelISONodeFile(Control, this, nullptr);
        if (child->LoadUDFEntry(fid, 0) == 0 && AddChild(child) == 0)
            continue;
        // A child that cannot be loaded goes missing; its siblings still load.
        if (!folder)
            child->ReleaseSectors();
        delete child;
    }
    --state.depth;
    giveBack();
    return 0;
}
