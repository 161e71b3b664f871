/*
 * Turns the B-tree files of a source volume into nodes, records, a folder index and lists of
 * overflow extents. A node number becomes a fork offset, ReadForkBytes maps it through the extent
 * list, and ReadAt fetches the bytes. ReadBTreeHeader has to succeed first, because its node size
 * drives ReadNode and its leaf numbers drive WalkLeaves. BuildCatalogIndex and FindOverflowExtents
 * are both callbacks over WalkLeaves, which hands them just the records that LocateRecord
 * accepted.
 */
#include "imagetree/hfs_btree_reader.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/hfsplus_layout.h"

namespace orvel::hfs {

namespace {

// A missing file, an offset too large for Seek's signed argument and a failed seek all count as
// zero bytes read, so callers need only compare lengths.
uint32_t ReadAt(OrvelFile* file, uint64_t offset, uint8_t* buffer, uint32_t length)
{
    if (!file || offset > static_cast<uint64_t>(INT64_MAX) || file->Seek(static_cast<int64_t>(offset), 0) != 0)
        return 0;
    return static_cast<uint32_t>(file->Read(buffer, length));
}

}  // namespace

// A length of 0 succeeds, since ReadForkBytes then returns 0 too. done is also set on failure and
// shows how much came.
int ReadFork(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents, uint64_t offset,
             uint32_t length, uint8_t* buffer, uint32_t* done)
{
    const uint32_t got = ReadForkBytes(geometry, extents, offset, length, buffer);
    if (done)
        *done = got;
    return got == length ? 0 : kImageReadFailed;
}

// The record must hold 64 bytes for HFS+ (8 pairs of 8) or 12 for HFS (3 pairs of 4);
// FindOverflowExtents checks this with Fits before it calls. Pairs with a count of 0 stay in the
// list.
std::vector<NodeForkExtent> DecodeExtentRecord(BTreeFormat format, const uint8_t* record)
{
    const bool plus = format == BTreeFormat::HFSPlus;
    std::vector<NodeForkExtent> list(plus ? orvel::hfsplus::kForkExtentCount : kExtentsPerRecord);
    for (size_t i = 0; i < list.size(); ++i) {
        const uint8_t* pair = record + i * (plus ? 8 : 4);
        list[i].StartBlock = plus ? Be32(pair) : Be16(pair);
        list[i].BlockCount = plus ? Be32(pair + 4) : Be16(pair + 2);
    }
    return list;
}

bool IsUsableBlockSize(uint32_t blockSize)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535
    // is 1024 and is refused. The mask in ReadForkBytes depends on this.
    return blockSize >= 512 && blockSize <= (1u << 24) && (blockSize & (blockSize - 1)) == 0;
}

uint32_t ReadForkBytes(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents, uint64_t offset,
                       uint32_t length, uint8_t* buffer)
{
    const uint64_t blockSize = geometry.blockSize;
    if (blockSize == 0 || length == 0)
        return 0;
    // With 4096-byte blocks, offset 10000 is block 2, byte 1808. For extents (100, 2) and (500, 4)
    // the search passes the first piece, leaves blockIndex at 0 in the second, and reading starts
    // at block 500 plus 1808 bytes.
    uint64_t blockIndex = offset / blockSize;
    uint64_t within = offset & (blockSize - 1);
    size_t at = 0;
    for (; at < extents.size(); ++at) {
        if (blockIndex < extents[at].BlockCount)
            break;
        blockIndex -= extents[at].BlockCount;
    }
    uint32_t done = 0;
    for (; at < extents.size() && done < length; ++at) {
        const NodeForkExtent& piece = extents[at];
        // Just the first piece can be entered in its middle. An empty extent has nothing available
        // and adds no bytes.
        const uint64_t available = (piece.BlockCount - blockIndex) * blockSize - within;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(available, length - done));
        const uint64_t position = geometry.base + (uint64_t{piece.StartBlock} + blockIndex) * blockSize + within;
        const uint32_t got = ReadAt(geometry.file, position, buffer + done, want);
        done += got;
        // Going on after a short read would put the next piece's bytes at the wrong place in the
        // buffer.
        if (got != want)
            break;
        blockIndex = 0;
        within = 0;
    }
    return done;
}

bool ReadBTreeHeader(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents,
                     BTreeHeader& header, uint8_t* kept)
{
    // The node size is not known yet, so the smallest node is read; the header record lies within
    // it whatever the real size is.
    uint8_t first[node::kSmallestNode];
    if (ReadForkBytes(geometry, extents, 0, sizeof first, first) != sizeof first)
        return false;
    if (first[node::kKind] != node::kKindHeader || Be16(first + node::kRecordCount) == 0)
        return false;
    const uint8_t* h = first + node::kDescriptorSize;
    header.depth = Be16(h + bthdr::kDepth);
    header.root = Be32(h + bthdr::kRoot);
    header.leafRecords = Be32(h + bthdr::kLeafRecords);
    header.firstLeaf = Be32(h + bthdr::kFirstLeaf);
    header.lastLeaf = Be32(h + bthdr::kLastLeaf);
    header.nodeSize = Be16(h + bthdr::kNodeSize);
    header.maxKeyLength = Be16(h + bthdr::kMaxKeyLength);
    header.totalNodes = Be32(h + bthdr::kTotalNodes);
    header.freeNodes = Be32(h + bthdr::kFreeNodes);
    header.clumpSize = Be32(h + bthdr::kClumpSize);
    header.attributes = Be32(h + bthdr::kAttributes);
    const uint32_t size = header.nodeSize;
    // The header is already filled in when this check fails, so its values count only after a true
    // result.
    if (size < node::kSmallestNode || size > node::kLargestNode || (size & (size - 1)) != 0)
        return false;
    if (kept) {
        // The whole record is copied first, so bytes outside the decoded fields stay as the source
        // has them. The numbers are then overwritten in native order through memcpy, which needs
        // no alignment.
        std::memcpy(kept, h, node::kHeaderRecordSize);
        auto put16 = [&](size_t at, uint16_t v) { std::memcpy(kept + at, &v, 2); };
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(kept + at, &v, 4); };
        put16(bthdr::kDepth, header.depth);
        put32(bthdr::kRoot, header.root);
        put32(bthdr::kLeafRecords, header.leafRecords);
        put32(bthdr::kFirstLeaf, header.firstLeaf);
        put32(bthdr::kLastLeaf, header.lastLeaf);
        put16(bthdr::kNodeSize, header.nodeSize);
        put16(bthdr::kMaxKeyLength, header.maxKeyLength);
        put32(bthdr::kTotalNodes, header.totalNodes);
        put32(bthdr::kFreeNodes, header.freeNodes);
        put32(bthdr::kClumpSize, header.clumpSize);
        put32(bthdr::kAttributes, header.attributes);
    }
    return true;
}

// Reverses the number conversion of ReadBTreeHeader: same offsets, native order. It must not be
// given a raw record from the image, whose numbers are big-endian.
BTreeHeader HeaderFromKept(const uint8_t* kept)
{
    BTreeHeader header;
    auto get16 = [&](size_t at) { uint16_t v; std::memcpy(&v, kept + at, 2); return v; };
    auto get32 = [&](size_t at) { uint32_t v; std::memcpy(&v, kept + at, 4); return v; };
    header.depth = get16(bthdr::kDepth);
    header.root = get32(bthdr::kRoot);
    header.leafRecords = get32(bthdr::kLeafRecords);
    header.firstLeaf = get32(bthdr::kFirstLeaf);
    header.lastLeaf = get32(bthdr::kLastLeaf);
    header.nodeSize = get16(bthdr::kNodeSize);
    header.maxKeyLength = get16(bthdr::kMaxKeyLength);
    header.totalNodes = get32(bthdr::kTotalNodes);
    header.freeNodes = get32(bthdr::kFreeNodes);
    header.clumpSize = get32(bthdr::kClumpSize);
    header.attributes = get32(bthdr::kAttributes);
    return header;
}

int BTreeFile::ReadNode(uint32_t number, std::vector<uint8_t>& node) const
{
    node.assign(header.nodeSize, 0);
    const uint64_t offset = uint64_t{number} * header.nodeSize;
    // With a node size of 0 a read of zero bytes would look complete, so that case is refused
    // first.
    if (header.nodeSize == 0 || ReadForkBytes(geometry, extents, offset, header.nodeSize, node.data()) != header.nodeSize)
        return kImageReadFailed;
    return 0;
}

// The node must hold at least its descriptor. The record's fields may be partly changed on a false
// result and mean something only on true.
bool LocateRecord(BTreeFormat format, const std::vector<uint8_t>& node, uint32_t index, NodeRecord& record)
{
    const uint32_t size = static_cast<uint32_t>(node.size());
    const uint32_t count = Be16(node.data() + node::kRecordCount);
    // The offset table has one entry more than there are records, the last giving the free space,
    // hence the extra 2 bytes.
    if (index >= count || node::kDescriptorSize + 2 * uint64_t{count} + 2 > size)
        return false;
    const uint32_t end = size - 2 * count;
    // Offsets are stored backwards from the node's end: in a 512-byte node record 0 has its offset
    // at 510 and record 1 at 508.
    const uint32_t key = Be16(node.data() + size - 2 - 2 * index);
    if (key < node::kDescriptorSize || key + 2 > end)
        return false;
    uint32_t data = 0;
    if (format == BTreeFormat::HFSPlus) {
        record.keyLength = Be16(node.data() + key);
        data = key + record.keyLength + 2;
    } else {
        record.keyLength = node[key];
        // The length byte and the key together are padded to an even size: key lengths 6 and 7
        // both put the data 8 bytes after the key's start.
        data = key + (record.keyLength | 1) + 1;
    }
    if (data + 2 > end)
        return false;
    record.key = key;
    record.data = data;
    record.dataEnd = end;
    return true;
}

bool FindRecordAt(BTreeFormat format, const std::vector<uint8_t>& node, uint32_t keyOffset, NodeRecord& record)
{
    if (node.size() < node::kDescriptorSize)
        return false;
    const uint32_t count = Be16(node.data() + node::kRecordCount);
    for (uint32_t i = 0; i < count; ++i) {
        if (LocateRecord(format, node, i, record) && record.key == keyOffset)
            return true;
        // This test depends on the count alone, so once it fails no later index can succeed and
        // the search can stop.
        if (node::kDescriptorSize + 2 * uint64_t{count} + 2 > node.size())
            return false;
    }
    return false;
}

// Records that LocateRecord refuses are passed over without ending the walk. Records already
// visited are not taken back when a later node fails, so a caller's results are complete only on
// 0.
int WalkLeaves(const BTreeFile& tree,
               const std::function<void(uint32_t, const std::vector<uint8_t>&, const NodeRecord&)>& visit)
{
    uint32_t number = tree.header.firstLeaf;
    // A tree without leaves is an error here; a caller for which an empty tree is normal must test
    // for that first.
    if (number == 0)
        return kImageReadFailed;
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> node;
    while (number != 0) {
        // A chain that comes back to a node it passed loops.
        if (!seen.insert(number).second)
            return kImageReadFailed;
        if (int status = tree.ReadNode(number, node))
            return status;
        if (node[node::kKind] != node::kKindLeaf)
            return kImageReadFailed;
        const uint32_t count = Be16(node.data() + node::kRecordCount);
        for (uint32_t i = 0; i < count; ++i) {
            NodeRecord record;
            if (LocateRecord(tree.format, node, i, record))
                visit(number, node, record);
        }
        // The last leaf ends the walk whatever its forward link says.
        if (number == tree.header.lastLeaf)
            break;
        number = Be32(node.data() + node::kForwardLink);
    }
    return 0;
}

// Makes two kinds of link in one pass: each file or folder is listed under its parent's ID, and
// each folder also gets its own entry. The order of the records does not matter, as either step
// creates a missing entry.
int BuildCatalogIndex(CatalogIndex& index)
{
    const bool plus = index.catalog.format == BTreeFormat::HFSPlus;
    return WalkLeaves(index.catalog, [&](uint32_t number, const std::vector<uint8_t>& node, const NodeRecord& r) {
        const uint8_t* data = node.data() + r.data;
        const uint32_t type = plus ? Be16(data) : data[0];
        if (type != 1 && type != 2)
            return;  // threads and anything else
        const bool folder = type == 1;
        uint32_t idAt = 0;
        if (plus)
            idAt = 8;
        else
            idAt = folder ? cat::kFolderId : cat::kFileId;
        // Key length 6 is a key with an empty name; anything shorter might not hold the whole
        // parent ID.
        if (!r.Fits(idAt + 4) || r.keyLength < 6)
            return;
        const CatalogItem item{number, r.key, Be32(data + idAt)};
        const uint32_t parent = Be32(node.data() + r.key + cat::kKeyParentId);
        CatalogEntry& parentEntry = index.entries[parent];
        // The parent's own record may not have been met yet. Until it is, the entry has its ID but
        // node 0.
        parentEntry.self.id = parent;
        parentEntry.children.push_back(item);
        if (folder) {
            CatalogEntry& own = index.entries[item.id];
            own.self = item;
            // Counts folder records with this ID, so two records that share an ID share one entry
            // until both are released.
            ++own.uses;
        }
    });
}

// Erasing the entry ends any reference or pointer to it and to its children, so callers must be
// done with them. An unknown ID is ignored, and an entry whose folder record was never seen goes
// at the first call.
void ReleaseCatalogEntry(CatalogIndex& index, uint32_t id)
{
    auto it = index.entries.find(id);
    if (it == index.entries.end())
        return;
    if (it->second.uses > 0)
        --it->second.uses;
    if (it->second.uses == 0)
        index.entries.erase(it);
}

int FindOverflowExtents(const BTreeFile& extents, uint8_t forkType, uint32_t fileId, uint32_t firstMissing,
                        uint32_t missingCount, std::vector<NodeForkExtent>& out)
{
    out.clear();
    // An empty overflow tree is normal, but WalkLeaves would report its first leaf of 0 as a
    // failed read.
    if (extents.header.leafRecords == 0 || missingCount == 0)
        return 0;
    const bool plus = extents.format == BTreeFormat::HFSPlus;
    const uint64_t wantedEnd = uint64_t{firstMissing} + missingCount - 1;
    // (start block, its extents) of every matching record, ordered by start.
    std::vector<std::pair<uint32_t, std::vector<NodeForkExtent>>> found;
    int status = WalkLeaves(extents, [&](uint32_t, const std::vector<uint8_t>& node, const NodeRecord& r) {
        const uint8_t* key = node.data() + r.key;
        uint32_t start = 0;
        if (plus) {
            // The exact key length also guarantees that the fixed offsets read below lie inside
            // the key.
            if (r.keyLength != 10 || key[2] != forkType || Be32(key + 4) != fileId)
                return;
            start = Be32(key + 8);
        } else {
            if (r.keyLength != kExtentsKeyLength || key[1] != forkType || Be32(key + 2) != fileId)
                return;
            start = Be16(key + 6);
        }
        if (!r.Fits(plus ? orvel::hfsplus::kExtentRecordSize : kExtentRecordSize) || start > wantedEnd)
            return;
        std::vector<NodeForkExtent> list = DecodeExtentRecord(extents.format, node.data() + r.data);
        uint64_t blocks = 0;
        for (const NodeForkExtent& piece : list)
            blocks += piece.BlockCount;
        // Both ends are inclusive. With 50 blocks missing from 100, a record of 40 blocks from 60
        // ends at 99 and is dropped, while 41 blocks reach 100 and are kept.
        if (blocks == 0 || start + blocks - 1 < firstMissing)
            return;
        found.emplace_back(start, std::move(list));
    });
    if (status)
        return status;
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [start, list] : found)
        out.insert(out.end(), list.begin(), list.end());
    return 0;
}

}  // namespace orvel::hfs
