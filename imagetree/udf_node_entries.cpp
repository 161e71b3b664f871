// Loading nodes from a UDF volume: a node's file entry (following indirect
// entries), the sectors its entry and data occupy, and for folders the
// identifier descriptors of the directory.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_node_entries.h"
#include "imagetree/udf_primitives.h"
#include "imagetree/udf_reader.h"
#include <strings.h>

using namespace orvel::udf;
using orvel::bytes::Le16;
using orvel::bytes::Le32;

namespace {

// A chain of indirect entries longer than this is taken as a loop.
constexpr int kMaxIndirectHops = 64;
// Folders deeper than this, or directories larger than this, are refused.
constexpr int kMaxDepth = 128;
// This is 33,554,432 bytes. The recorded length is compared with it before the directory buffer is
// sized, so a wild length cannot demand that much memory.
constexpr uint64_t kMaxDirectoryBytes = 32u << 20;

// The folders of the load under way, so that a directory naming its own
// ancestor (or one already loaded) cannot make the walk go round.
struct LoadState {
    // Counts the folders whose child loops are running: raised just before a loop and lowered
    // after it.
    int depth = 0;
    // Partition reference and file entry block of the folders entered so far. Pairs stay in the
    // set when a folder is done, so a folder named from two places loads only the first time.
    std::set<std::pair<uint16_t, uint32_t>> folders;
};
// Null while no load runs on this thread. It points at a local of the outermost folder load, which
// nested loads share without passing it along.
thread_local LoadState* tLoad = nullptr;

// Gives back what a node took while it loaded, when its load fails.
void ReleaseTaken(OrvelISONodeObject* node, std::vector<_ISO_MEM_EXTENT*>& extents)
{
    OrvelISOMemMgr& map = node->Control->SectorMap;
    for (_ISO_MEM_EXTENT* extent : extents)
        map.Release(extent);
    extents.clear();
    // The extent of the file entry hangs on the node and not in the list, so it is released on its
    // own. Clearing the pointer keeps a later release from giving it back twice.
    if (node->Extent)
        map.Release(node->Extent);
    node->Extent = nullptr;
}

}  // namespace

// The descriptor is a bare long allocation descriptor when flag is set (the root) and a whole
// identifier descriptor otherwise. The work runs in three stages: find the file entry, reserve its
// sectors and those of its data, then fill in the node. Size, name, flags and date are set only
// after the last point of failure, so a failed load leaves them as they were.
int OrvelISONodeObject::LoadUDFEntry(const uint8_t* descriptor, int flag)
{
    const bool root = flag != 0;
    const uint8_t* icb = root ? descriptor : descriptor + kFidIcb;
    // The top two bits of an extent length carry the extent's type and must not count as length.
    uint32_t entryLength = Le32(icb) & kExtentLengthMask;
    uint32_t block = Le32(icb + 4);
    uint16_t partitionRef = Le16(icb + 8);
    const uint32_t blockSize = Control->UDFBlockSize;
    std::vector<uint8_t> entry;
    std::set<std::pair<uint16_t, uint32_t>> seen;
    for (int hops = 0;; ++hops) {
        // This comes before the buffer is sized, since the length is taken straight from the
        // volume.
        if (entryLength > kMaxEntryLength)
            return kImageInvalidFileEntry;
        if (entryLength == 0)
            entryLength = blockSize;
        // Hop 0 reads the first entry and hop 64 is still allowed, so at most 65 entries are read.
        // A block met a second time ends the chain at once, without waiting for the limit.
        if (hops > kMaxIndirectHops || !seen.insert({partitionRef, block}).second)
            return kImageInvalidFileEntry;
        // Rounds up to whole blocks: with 2048-byte blocks, a length of 2049 gives 2. The block
        // size must not be zero here.
        const uint32_t blocks = (entryLength + blockSize - 1) / blockSize;
        entry.assign(size_t{blocks} * blockSize, 0);
        if (int status = Control->ReadUDFBlocks(block, partitionRef, blocks, entry.data()))
            return status;
        // The upper bound for the CRC length a tag may claim. Leaving room for the tag itself
        // keeps the CRC from running past the buffer: a full 2048-byte block allows 2032.
        const uint32_t highest = static_cast<uint32_t>(std::min<size_t>(entryLength, entry.size() - kTagSize));
        Control->ClearUDFTagError();
        const uint16_t tag = Le16(entry.data());
        if (tag == kTagFileEntry || tag == 266) {
            // The identifier passed in was read from this same tag, so only the other checks can
            // fail here. Any nonzero result refuses the entry, a minor fault included.
            if (int check = Control->CheckUDFTag(entry.data(), block, tag, 16, highest))
                return check;
            break;
        }
        // An entry with any identifier not accepted above must pass as an indirect entry, so an
        // unknown kind ends the load here.
        if (int check = Control->CheckUDFTag(entry.data(), block, kTagIndirectEntry, 16, highest))
            return check;
        // The next address is copied into locals before the loop comes round, because the buffer
        // it lies in is overwritten by the next read.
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
    // Stored on the node right away, so that ReleaseTaken finds it if a later step fails.
    Extent = entryExtent;
    std::vector<_ISO_MEM_EXTENT*> extents;
    // The start stays at the entry's own sector when the data lie inside the entry, or when no
    // data extent could be held.
    uint32_t dataStart = entrySector;
    bool haveStart = false;
    bool damaged = false;
    // Data kept inside the entry are covered by the entry's reservation, so there is nothing more
    // to hold.
    if (view.AllocationKind != kAllocInEntry) {
        auto hold = [&](uint32_t at, uint16_t ref, uint64_t bytes, bool isData) -> int {
            uint32_t sector = 0;
            if (int status = Control->MapUDFBlock(at, ref, &sector))
                return status;
            // An extent past the end of the image is damage: held, it would
            // make a save grow the image to cover it.  The file's data
            // cannot be read.
            if (!Control->SourceHolds(sector, (bytes + 2047) / 2048)) {
                // Returning 0 lets the walk go on, so the extents that do lie inside the image are
                // still reserved.
                damaged = true;
                return 0;
            }
            _ISO_MEM_EXTENT* extent = nullptr;
            if (int status = map.ReserveBytesAt(&extent, sector, bytes))
                return status;
            // Listed as soon as it is reserved, so a failure at a later extent gives this one back
            // too.
            extents.push_back(extent);
            // Only the first data extent held sets the start. Blocks reported by the second
            // callback below are reserved as well but are not data.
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
        // A nonzero status may come from the walk itself or from a reservation made in hold;
        // either way everything taken so far goes back.
        if (status) {
            ReleaseTaken(this, extents);
            return status;
        }
    }
    const uint64_t sectors = (view.InformationLength + 2047) / 2048;
    // A damaged node adds nothing to the count of used sectors, whatever length its entry claims.
    if (int status = Control->AddUsedSectors(damaged ? 0 : static_cast<int64_t>(sectors))) {
        ReleaseTaken(this, extents);
        return status;
    }
    auto held = std::make_unique<NodeUDFEntry>();
    held->EntryLength = entryLength;
    held->EntryBlock = block;
    held->PartitionRef = partitionRef;
    held->DataExtents = std::move(extents);
    MakeExtras().UDFEntry = std::move(held);
    Size = view.InformationLength;
    // Rounded up and held within 32 bits: 4097 bytes give 3 sectors. An empty file has none,
    // though its start sector is still set.
    SectorCount = Size ? static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)) : 0;
    StartSector = dataStart;
    Flags = damaged ? kNodeDamaged : 0;
    // The root comes without an identifier descriptor, so it has no characteristics to read: it is
    // a directory by definition, is not hidden, and its name is left alone.
    Attributes = (root || (descriptor[kFidCharacteristics] & kFidDirectory)) ? kNodeDirectory : 0;
    if (!root && (descriptor[kFidCharacteristics] & kFidHidden))
        Attributes |= kNodeHidden;
    // The name follows the implementation use bytes, whose length varies, so its place has to be
    // worked out from that length field.
    if (!root)
        Name = UDFDCharsToAnsi(descriptor + kFidImplUse + Le16(descriptor + kFidImplUseLength),
                               descriptor[kFidIdLength]);
    const uint8_t* time = view.ModificationTime;
    // The year is kept as an offset from 1900, so 2024 becomes 124; NodeTime adds the 1900 back
    // when writing.
    Date[0] = static_cast<uint8_t>((Le16(time + 2) - 1900) & 0xFF);
    // Month, day, hour, minute and second are single bytes in the same order on both sides.
    std::memcpy(Date.data() + 1, time + 4, 5);
    return 0;
}

// Loads the folder's own entry through the base class, reads its directory into memory and creates
// a child for each identifier descriptor. Child folders find the shared LoadState through tLoad,
// which is how depth and loops are tracked over the whole walk.
int OrvelISONodeTree::LoadUDFEntry(const uint8_t* descriptor, int flag)
{
    LoadState* outer = tLoad;
    LoadState own;
    // The root, or a folder loaded outside any running load, starts a fresh state; a nested folder
    // goes on with the one it finds.
    if (flag || !outer)
        tLoad = &own;
    // Puts the earlier pointer back on every return path. Without it tLoad would be left pointing
    // at a local that is gone.
    struct Restore {
        LoadState* outer;
        ~Restore() { tLoad = outer; }
    } restore{outer};
    LoadState& state = *tLoad;

    if (int status = OrvelISONodeObject::LoadUDFEntry(descriptor, flag))
        return status;
    // Earlier children are dropped only once the new entry has loaded, so a failure above leaves
    // them in place.
    DeleteChildren();
    // Called on the failures below and also after success: once the children exist, the folder no
    // longer holds sectors for its entry and directory.
    auto giveBack = [&] {
        OrvelISOMemMgr& map = Control->SectorMap;
        if (Extent && map.Release(Extent) == OrvelISOMemMgr::kOk)
            Control->AddUsedSectors(-static_cast<int64_t>(SectorCount));
        Extent = nullptr;
        if (Extras().UDFEntry) {
            for (_ISO_MEM_EXTENT* extent : Extras().UDFEntry->DataExtents)
                map.Release(extent);
            MakeExtras().UDFEntry.reset();
        }
    };
    std::vector<uint8_t> entry;
    int status = ReadUDFFileEntry(entry);
    UDFEntryView view;
    if (status == 0 && !ParseUDFEntry(entry.data(), entry.size(), view))
        status = kImageInvalidFileEntry;
    const uint16_t partitionRef = Extras().UDFEntry ? Extras().UDFEntry->PartitionRef : 0;
    if (status == 0) {
        const uint64_t imageBytes = Control->SourceFile ? Control->SourceFile->Size : 0;
        // All the limits are tested before the buffer is allocated. Without a source file
        // imageBytes is 0, and the comparison with the image size is skipped.
        if (state.depth >= kMaxDepth || view.InformationLength > kMaxDirectoryBytes ||
            (imageBytes && view.InformationLength > imageBytes))
            status = kImageInvalidDirectory;
        else if (!state.folders.insert({partitionRef, Extras().UDFEntry->EntryBlock}).second)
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
    // Raised after the checks, so the root is tested at depth 0 and a folder 128 levels below it
    // is refused.
    ++state.depth;
    // Identifier descriptors follow each other at their padded sizes; one
    // that runs past the directory's end ends it.
    for (size_t at = 0; at + kFidImplUse <= directory.size();) {
        // The loop condition ensures that the fixed part lies inside the buffer, so the two length
        // fields can be read before the full size is known.
        const uint8_t* fid = directory.data() + at;
        const size_t size = FidSize(Le16(fid + kFidImplUseLength), fid[kFidIdLength]);
        if (size > directory.size() - at)
            break;
        // The position moves on before any continue below, so skipped entries cannot stall the
        // loop.
        at += size;
        const uint8_t characteristics = fid[kFidCharacteristics];
        // The parent entry leads back up the tree and a deleted one names nothing current; neither
        // becomes a child.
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
        // Reached when the load or AddChild failed. A folder has already given back its own
        // extents by then, so only a file is asked to release its sectors.
        delete child;
    }
    // Siblings of this folder are again measured at its level, while the set of folders seen keeps
    // its entries.
    --state.depth;
    giveBack();
    return 0;
}

// ---- Writing -------------------------------------------------------------

namespace {

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kFileEntryBytes = 176;
// Descriptors that fit after the fixed part of a one-sector file entry.
constexpr uint32_t kMaxDescriptorsPerEntry = (kSectorBytes - kFileEntryBytes) / kLongAdSize;
constexpr const char kImplementation[] = "*Orvel Tessarn";

// Writes only the first ten bytes and names partition 0. The callers clear the remaining bytes
// beforehand.
void PutLongAd(uint8_t* ad, uint32_t length, uint32_t block)
{
    orvel::bytes::PutLe32(ad, length);
    orvel::bytes::PutLe32(ad + 4, block);
    orvel::bytes::PutLe16(ad + 8, 0);
}

// Values out of range are pulled to the nearest valid one, so a date of all zeros becomes 1
// January 1900, 00:00:00.
orvel::platform::SystemTime NodeTime(const OrvelISONodeObject* node)
{
    orvel::platform::SystemTime time;
    time.year = static_cast<uint16_t>(1900 + node->Date[0]);
    time.month = std::clamp<uint16_t>(node->Date[1], 1, 12);
    time.day = std::clamp<uint16_t>(node->Date[2], 1, 31);
    time.hour = std::min<uint16_t>(node->Date[3], 23);
    time.minute = std::min<uint16_t>(node->Date[4], 59);
    time.second = std::min<uint16_t>(node->Date[5], 59);
    return time;
}

using DataRuns = std::vector<std::pair<uint32_t, uint64_t>>;  // first sector, bytes

// The long allocation descriptors of data in runs, each at most
// kLongestWrittenExtent bytes: (length, block) pairs.
std::vector<std::pair<uint32_t, uint32_t>> DescriptorsOf(const DataRuns& runs)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [sector, bytes] : runs) {
        // Blocks count from the partition's start: sector 300 is block 284. A sector below 16
        // would wrap around.
        uint32_t block = sector - kUDFPartitionStart;
        // A run of zero bytes yields no piece here, so an empty file falls through to the
        // zero-length descriptor below.
        for (uint64_t left = bytes; left != 0;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, kLongestWrittenExtent));
            out.emplace_back(piece, block);
            // This step is exact only if kLongestWrittenExtent is a multiple of 2048. The last
            // piece of a run may be shorter, but no block is taken from it afterwards.
            block += piece / kSectorBytes;
            left -= piece;
        }
    }
    // No data still has one descriptor, of length 0.
    if (out.empty())
        out.emplace_back(0, runs.empty() ? 0 : runs.front().first - kUDFPartitionStart);
    return out;
}

}  // namespace

// Gives an upper bound and not the exact count, so a yes here means that BuildFileEntry will not
// refuse the data for having too many descriptors. Data in 3 runs that fill one longest extent
// count as 1 + 2 = 3.
bool UDFEntryHolds(uint64_t bytes, size_t runs)
{
    // Each run but the last may end with a short descriptor of its own.
    const uint64_t descriptors = (bytes + kLongestWrittenExtent - 1) / kLongestWrittenExtent + (runs ? runs - 1 : 0);
    // The limit works out as (2048 - 176) / 16 = 117 descriptors.
    return descriptors <= kMaxDescriptorsPerEntry;
}

namespace {

// A file entry in one sector: fileType 4 or 5, the data described by long
// allocation descriptors of at most kLongestWrittenExtent bytes each.
int BuildFileEntry(UDFWriteContext& context, OrvelISONodeObject* node, std::vector<uint8_t>& sector,
                   uint32_t entrySector, uint8_t fileType, uint16_t linkCount, uint64_t length, const DataRuns& runs)
{
    using orvel::bytes::PutLe16;
    using orvel::bytes::PutLe32;
    using orvel::bytes::PutLe64;
    const std::vector<std::pair<uint32_t, uint32_t>> descriptors = DescriptorsOf(runs);
    const uint64_t pieces = descriptors.size();
    if (pieces > kMaxDescriptorsPerEntry)
        return kImageFileTooLarge;
    // The buffer is shared by the whole walk; clearing it removes the previous entry and leaves
    // every field not set below at zero.
    sector.assign(kSectorBytes, 0);
    uint8_t* fe = sector.data();
    PutLe16(fe + kFeStrategy, 4);
    PutLe16(fe + kFeMaxEntries, 1);
    fe[kFeFileType] = fileType;
    PutLe16(fe + kFeIcbFlags, 0x0231);
    PutLe32(fe + kFeUid, 0xFFFFFFFF);
    PutLe32(fe + kFeGid, 0xFFFFFFFF);
    PutLe32(fe + kFePermissions, 0x14A5);
    PutLe16(fe + kFeLinkCount, linkCount);
    PutLe64(fe + kFeInfoLength, length);
    PutLe64(fe + kFeBlocksRecorded, (length + kSectorBytes - 1) / kSectorBytes);
    const orvel::platform::SystemTime time = NodeTime(node);
    MakeUDFTimestamp(fe + kFeAccessTime, time);
    MakeUDFTimestamp(fe + kFeModificationTime, time);
    MakeUDFTimestamp(fe + kFeAttributeTime, time);
    PutLe32(fe + kFeCheckpoint, 1);
    const uint8_t suffix[] = {5};
    MakeUDFEntityId(fe + kFeImplementation, kImplementation, suffix, 1);
    // The number is only used here. The caller raises it once the entry has been written, so a
    // failed entry does not use one up.
    PutLe32(fe + kFeUniqueId, static_cast<uint32_t>(context.NextUniqueId));
    PutLe32(fe + kFeAllocLength, static_cast<uint32_t>(pieces * kLongAdSize));
    for (size_t i = 0; i < descriptors.size(); ++i)
        PutLongAd(fe + kFeExtAttrs + i * kLongAdSize, descriptors[i].first, descriptors[i].second);
    // Three descriptors give 176 + 48 = 224 bytes, which is the part the tag's CRC has to cover.
    const uint32_t descriptorLength = kFileEntryBytes + static_cast<uint32_t>(pieces * kLongAdSize);
    // The tag goes in last because its CRC is taken over the finished fields behind it. Its
    // location is the entry's block in the partition, not its image sector.
    context.Document->MakeUDFTag(fe, entrySector - kUDFPartitionStart, kTagFileEntry, 0, descriptorLength);
    return 0;
}

// The identifier descriptor of a child, without its tag.
size_t BuildFid(uint8_t* fid, uint8_t characteristics, const std::vector<uint8_t>& name, uint32_t entrySector)
{
    // One more byte than the name, for the compression identifier: 8 UTF-16 units give 17. The
    // longest name, 127 units, gives 255 and just fits the one-byte length field.
    const size_t idLength = name.empty() ? 0 : name.size() + 1;
    const size_t size = FidSize(0, idLength);
    // The caller must provide this many bytes. Clearing them also zeroes the padding, which the
    // CRC later covers.
    std::memset(fid, 0, size);
    orvel::bytes::PutLe16(fid + kFidVersion, 1);
    fid[kFidCharacteristics] = characteristics;
    fid[kFidIdLength] = static_cast<uint8_t>(idLength);
    PutLongAd(fid + kFidIcb, kSectorBytes, entrySector - kUDFPartitionStart);
    if (idLength) {
        fid[kFidImplUse] = 16;
        std::memcpy(fid + kFidImplUse + 1, name.data(), name.size());
    }
    return size;
}

// Walks the tree depth first. A folder reserves the sector of its own entry, writes all its
// children, then its directory, and its file entry last, when the directory's place, its size and
// the link count are known.
struct FolderWrite {
    UDFWriteContext& context;
    // One buffer serves every level of the recursion. That works because no child is written
    // between filling it and handing it to the sink.
    std::vector<uint8_t> sector;

    // Releases what this node took, reports and passes the status on. As each level calls it, a
    // failure in a child is reported for the child and then for every folder above it.
    int Fail(OrvelISONodeObject* node, int status, std::initializer_list<_ISO_MEM_EXTENT*> taken)
    {
        for (_ISO_MEM_EXTENT* extent : taken)
            if (extent)
                context.Sink->Release(extent);
        if (context.ReportError)
            context.ReportError(status, node);
        return status;
    }

    // Called only after a node's entry is on the sink. Extents kept this way are not given back
    // when a folder further up fails later.
    void Keep(std::initializer_list<_ISO_MEM_EXTENT*> extents)
    {
        if (context.Taken)
            for (_ISO_MEM_EXTENT* extent : extents)
                if (extent)
                    context.Taken(extent);
    }

    // Writes node's entries; entrySector receives its file entry's sector.
    int Write(OrvelISONodeObject* node, uint32_t parentEntry, uint32_t* entrySector, uint16_t* folderLinks)
    {
        // The entry's sector is needed before the children are written, because a child folder's
        // parent entry has to name it.
        _ISO_MEM_EXTENT* entryExtent = nullptr;
        if (int status = context.Sink->Allocate(1, &entryExtent, entrySector))
            return Fail(node, status, {});
        if (node->IsFile()) {
            uint32_t dataSector = 0;
            _ISO_MEM_EXTENT* emptyExtent = nullptr;
            // An empty file gets a sector of its own, so that its entry has a start to name. For
            // other files emptyExtent stays null and is skipped on release.
            if (node->Size == 0) {
                if (int status = context.Sink->Allocate(1, &emptyExtent, &dataSector))
                    return Fail(node, status, {entryExtent});
            } else if (int status = context.PlaceData ? context.PlaceData(node, &dataSector) : kImageFailed) {
                return Fail(node, status, {entryExtent});
            }
            DataRuns runs = context.DataRuns && node->Size ? context.DataRuns(node) : DataRuns{};
            // With no list of runs, the data are taken as one run from the first sector.
            if (runs.empty())
                runs.emplace_back(dataSector, node->Size);
            if (int status = BuildFileEntry(context, node, sector, *entrySector, kFileTypeFile, 1, node->Size, runs))
                return Fail(node, status, {entryExtent, emptyExtent});
            if (int status = context.Sink->PutBytes(uint64_t{*entrySector} * kSectorBytes, sector.data(), kSectorBytes))
                return Fail(node, status, {entryExtent, emptyExtent});
            Keep({entryExtent, emptyExtent});
            ++context.NextUniqueId;
            ++context.FileCount;
            return 0;
        }
        if (!node->IsFolder())
            return Fail(node, kImageFailed, {entryExtent});
        auto* folder = static_cast<OrvelISONodeTree*>(node);
        // This reorders the node tree itself. Being stable, the sort keeps names that differ only
        // in case in their earlier order, so the outcome does not vary between writes.
        std::stable_sort(folder->Children.begin(), folder->Children.end(),
                         [](const OrvelISONodeObject* a, const OrvelISONodeObject* b) {
                             return strcasecmp(a->Name.c_str(), b->Name.c_str()) < 0;
                         });
        // The directory: the parent entry, then one descriptor per child.
        std::vector<uint8_t> directory(FidSize(0, 0), 0);
        std::set<std::vector<uint8_t>> taken;
        // Starts at one and gains one per subfolder; files do not count. Two subfolders and five
        // files give 3.
        uint16_t links = 1;
        for (OrvelISONodeObject* child : folder->Children) {
            // UDF shows what ISO 9660 shows: a node of the Apple volume
            // alone stays there while both are written.
            if (KeptOffUDF(child))
                continue;
            uint32_t childEntry = 0;
            uint16_t unused = 0;
            if (int status = Write(child, *entrySector, &childEntry, &unused))
                return Fail(node, status, {entryExtent});
            const std::vector<uint8_t> name = UDFDirectoryName(child->Name, taken);
            // Kept as an offset because the resize may move the buffer.
            const size_t at = directory.size();
            directory.resize(at + FidSize(0, name.size() + 1));
            const uint8_t characteristics = static_cast<uint8_t>((child->IsFolder() ? kFidDirectory : 0) |
                                                                 (NodeHiddenOn(child, kNodeHiddenOnUDF) ? kFidHidden : 0));
            BuildFid(directory.data() + at, characteristics, name, childEntry);
            if (child->IsFolder())
                ++links;
        }
        *folderLinks = links;
        _ISO_MEM_EXTENT* dirExtent = nullptr;
        uint32_t dirSector = 0;
        if (int status = context.Sink->AllocateBytes(directory.size(), &dirExtent, &dirSector))
            return Fail(node, status, {entryExtent});
        // The parent entry names the parent's file entry; the root's its own.
        BuildFid(directory.data(), kFidDirectory | kFidParent, {}, folder->Parent ? parentEntry : *entrySector);
        const uint32_t dirBlock = dirSector - kUDFPartitionStart;
        // The tags need a second pass: each holds its block number, known only once the directory
        // has been allocated. A descriptor starting at byte 2100 belongs to block dirBlock + 1.
        for (size_t at = 0; at < directory.size();) {
            uint8_t* fid = directory.data() + at;
            const size_t size = FidSize(orvel::bytes::Le16(fid + kFidImplUseLength), fid[kFidIdLength]);
            context.Document->MakeUDFTag(fid, dirBlock + static_cast<uint32_t>(at / kSectorBytes), kTagFileId, 0,
                                         static_cast<uint32_t>(size));
            at += size;
        }
        // Taken before the padding below, so the entry records the true length. A directory of
        // 5000 bytes is written as 6144 but recorded as 5000.
        node->Size = directory.size();
        directory.resize((directory.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
        if (int status = context.Sink->PutBytes(uint64_t{dirSector} * kSectorBytes, directory.data(), directory.size()))
            return Fail(node, status, {entryExtent, dirExtent});
        if (int status = BuildFileEntry(context, node, sector, *entrySector, kFileTypeDirectory, links, node->Size,
                                        {{dirSector, node->Size}}))
            return Fail(node, status, {entryExtent, dirExtent});
        if (int status = context.Sink->PutBytes(uint64_t{*entrySector} * kSectorBytes, sector.data(), kSectorBytes))
            return Fail(node, status, {entryExtent, dirExtent});
        Keep({entryExtent, dirExtent});
        ++context.NextUniqueId;
        ++context.DirectoryCount;
        return 0;
    }
};

}  // namespace

std::vector<uint8_t> UDFDirectoryName(const std::string& name, std::set<std::vector<uint8_t>>& taken)
{
    const std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(name);
    const size_t limit = kMaxNameUnits * 2;
    std::vector<uint8_t> result(units.begin(), units.begin() + static_cast<long>(orvel::text::Utf16BECut(units, limit)));
    for (uint32_t n = 1; taken.count(result); ++n) {
        const std::vector<uint8_t> tail = orvel::text::Utf8ToUtf16BE("~" + std::to_string(n));
        // A tail of "~1" takes 4 bytes, leaving 250 of 254 bytes, or 125 units, for the name.
        const size_t room = limit - tail.size();
        // Cut from the full name on each try, so tails do not pile up: a second collision ends in
        // "~2", not "~1~2".
        result.assign(units.begin(), units.begin() + static_cast<long>(orvel::text::Utf16BECut(units, room)));
        result.insert(result.end(), tail.begin(), tail.end());
    }
    taken.insert(result);
    return result;
}

int WriteUDFTree(UDFWriteContext& context, OrvelISONodeObject* root, uint8_t* rootIcb)
{
    if (!context.Sink || !context.Document || !root || !root->IsFolder())
        return kImageFailed;
    FolderWrite write{context, {}};
    uint32_t entrySector = 0;
    uint16_t links = 0;
    if (int status = write.Write(root, 0, &entrySector, &links))
        return status;
    // Reached only on success, so a failed write leaves the caller's bytes untouched. PutLongAd
    // does not set the last six bytes, hence the clearing.
    std::memset(rootIcb, 0, kLongAdSize);
    PutLongAd(rootIcb, kSectorBytes, entrySector - kUDFPartitionStart);
    return 0;
}

namespace {

// Where the data of a file placed by the ISO 9660 walk begin: an extended
// attribute record of the opened image, copied or kept with the data, comes
// first.  Data read through the node (another file system's, several
// extents, from outside the image) are placed without one.
uint32_t ExtAttrSectors(const OrvelISONodeObject* node)
{
    const bool throughNode = (node->Flags & (kNodeOutsideImage | kNodeCallbackData)) || node->Extras().UDFEntry ||
                             node->Extras().HFSRecord || node->Extras().HFSPlusRecord ||
                             !node->Extras().MoreExtents.empty();
    return throughNode ? 0 : node->ExtAttrLength();
}

// The write's run number, not the context's address: a context lives on its
// writer's stack, and a later write's may sit at the same place.
bool PlacedBy(const OrvelISONodeObject* node, const OrvelOuputControl* output)
{
    // A place below sector 16 lies before the partition and has no block number, so it does not
    // count as placed.
    return PlacedInRun(node, output) && node->OutputSector >= kUDFPartitionStart;
}

}  // namespace

// Counters are copied by value and must be returned through KeepUDFCounters. The callbacks hold
// the output pointer, so the output has to outlive the context.
UDFWriteContext MakeUDFWriteContext(OrvelOuputControl* output)
{
    UDFWriteContext context;
    context.Sink = output->Sink;
    context.Document = output->Document;
    context.NextUniqueId = output->NextUniqueId;
    context.FileCount = output->UDFFileCount;
    context.DirectoryCount = output->UDFDirectoryCount;
    context.Taken = [output](_ISO_MEM_EXTENT* extent) { output->TakenForWrite(extent); };
    context.PlaceData = [output](OrvelISONodeObject* node, uint32_t* first) -> int {
        // Either branch skips an extended attribute record in front of the data: placed at sector
        // 500 with a record of 2 sectors, the data begin at 502.
        if (!PlacedBy(node, output)) {
            auto* file = dynamic_cast<OrvelISONodeFile*>(node);
            if (!file)
                return kImageFailed;
            FilePlacement placed;
            if (int status = PlaceFileData(file, output, placed))
                return status;
            // A file whose data could not be given a place (a track file
            // whose sectors another writer fills) has none to name.
            if (!PlacedBy(node, output))
                return kImageFailed;
            *first = node->OutputSector + placed.ExtAttrLength;
            return 0;
        }
        *first = node->OutputSector + ExtAttrSectors(node);
        return 0;
    };
    context.DataRuns = [output](OrvelISONodeObject* node) {
        DataRuns runs;
        for (const PlacedDataRun& run : KeptDataRuns(node, output)) runs.emplace_back(run.Sector, run.Bytes);
        return runs;
    };
    context.ReportError = [output](int status, OrvelISONodeObject* node) { output->ReportError(node, status); };
    return context;
}

void KeepUDFCounters(const UDFWriteContext& context, OrvelOuputControl* output)
{
    output->NextUniqueId = context.NextUniqueId;
    output->UDFFileCount = context.FileCount;
    output->UDFDirectoryCount = context.DirectoryCount;
}

// The walk writes the whole tree below the folder it is called on, which
// the image writers make the volume's root; entryPlace receives the root's
// ICB (16 bytes).
int OrvelISONodeObject::WriteUDFEntries(OrvelOuputControl* output, void* entryPlace)
{
    if (!output || !output->Sink || !entryPlace || !IsFolder())
        return kImageFailed;
    UDFWriteContext context = MakeUDFWriteContext(output);
    const int status = WriteUDFTree(context, this, static_cast<uint8_t*>(entryPlace));
    // Runs after a failed write as well, so the counters include the entries written before the
    // failure.
    KeepUDFCounters(context, output);
    return status;
}
