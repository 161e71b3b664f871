/*
 * Builds HFS and HFS+ B-tree files on disk and hands them to an image. HFSBTreeCreate lays down
 * the header node, leaf records are appended one by one, HFSBTreeBuildIndex adds the index levels
 * and settles the header, and CopyHFSTreeToImage stores the result. The header node is the shared
 * state: its node count gives the number of the next node, and the map that starts in it marks
 * nodes in use. Keys are not compared here, so leaf records must arrive in the tree's key order.
 */
#include "imagetree/hfs_btree_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/raw_file.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/image_sink.h"

using namespace orvel::hfs;

namespace {

constexpr size_t kHeaderStart = node::kDescriptorSize;  // the header record
// The user record fills the 128 bytes between 120 and 248; the map record follows and runs up to
// the offset table.
constexpr size_t kUserRecord = 120;
constexpr size_t kMapRecord = 248;
constexpr uint8_t kKindIndex = 0;
constexpr uint8_t kKindMap = 2;
constexpr size_t kBackwardLink = 4;
constexpr size_t kHeight = 9;
// This offset and the next count from the header record, whereas the backward link and height
// above count from the node's start.
constexpr size_t kBTreeType = 36;
constexpr size_t kKeyCompareType = 37;
// When set, a key starts with a 16-bit length; otherwise the length is one byte.
constexpr uint32_t kBigKeys = 2;
// When set, an index key keeps its own length; otherwise it is filled up to the tree's largest.
constexpr uint32_t kVariableIndexKeys = 4;
constexpr uint8_t kCaseFolding = 0xCF;

// One tree file and the node size its header gives.
struct TreeFile {
    OrvelRAWFile* file = nullptr;
    uint32_t nodeSize = 0;

    bool Read(uint32_t number, std::vector<uint8_t>& node) const
    {
        node.assign(nodeSize, 0);
        return file->Seek(static_cast<int64_t>(uint64_t{number} * nodeSize), 0) == 0 &&
               file->Read(node.data(), 1, nodeSize) == nodeSize;
    }
    bool Write(uint32_t number, const std::vector<uint8_t>& node) const
    {
        // The vector must be nodeSize bytes long, which holds for nodes from Read or EmptyNode.
        return file->Seek(static_cast<int64_t>(uint64_t{number} * nodeSize), 0) == 0 &&
               file->Write(node.data(), 1, nodeSize) == nodeSize;
    }
};

// The pointer reaches into the vector's storage. Changes made to the bytes, as by MarkNode, leave
// it valid; refilling the vector at another size may not.
uint8_t* Header(std::vector<uint8_t>& node) { return node.data() + kHeaderStart; }

// Reads the header node; false when the file is no tree this writer made.
bool OpenTree(OrvelRAWFile* file, TreeFile& tree, std::vector<uint8_t>& header)
{
    if (!file)
        return false;
    // The node size is itself in the header, so a fixed-size head is read first and the full node
    // after the size has been checked.
    uint8_t head[kHeaderStart + node::kHeaderRecordSize];
    if (file->Seek(0, 0) != 0 || file->Read(head, 1, sizeof head) != sizeof head)
        return false;
    const uint32_t size = Be16(head + kHeaderStart + bthdr::kNodeSize);
    if (size < node::kSmallestNode || size > node::kLargestNode || (size & (size - 1)))
        return false;
    tree = {file, size};
    return tree.Read(0, header) && header[node::kKind] == node::kKindHeader;
}

// The last two bytes are the offset of the free space, which in a node without records begins
// right after the descriptor.
std::vector<uint8_t> EmptyNode(uint32_t size, uint8_t kind, uint8_t height, uint32_t backward)
{
    std::vector<uint8_t> node(size, 0);
    PutBe32(node.data() + kBackwardLink, backward);
    node[node::kKind] = kind;
    node[kHeight] = height;
    PutBe16(node.data() + size - 2, node::kDescriptorSize);
    return node;
}

uint16_t RecordCount(const std::vector<uint8_t>& node) { return Be16(node.data() + node::kRecordCount); }
// With index equal to the record count this gives the start of the free space, which AddRecord and
// Fits rely on.
uint16_t RecordOffset(const std::vector<uint8_t>& node, size_t index)
{
    return Be16(node.data() + node.size() - 2 - 2 * index);
}

// Copies the record to the node's free space; false when it has no room
// for the record and one more offset.
bool AddRecord(std::vector<uint8_t>& node, const uint8_t* record, size_t length)
{
    const uint16_t count = RecordCount(node);
    const size_t free = RecordOffset(node, count);
    // After the insert the table needs an offset for each record, the new one included, and one
    // for the free space. An empty 512-byte node has 14 bytes of descriptor and 4 of offsets, so
    // its longest record is 494 bytes.
    if (free + length > node.size() - 2 * (size_t{count} + 2))
        return false;
    std::memcpy(node.data() + free, record, length);
    PutBe16(node.data() + node::kRecordCount, static_cast<uint16_t>(count + 1));
    PutBe16(node.data() + node.size() - 2 - 2 * (size_t{count} + 1), static_cast<uint16_t>(free + length));
    return true;
}

// The same test as in AddRecord without changing the node, so a caller can link and start a new
// node before it adds the record.
bool Fits(const std::vector<uint8_t>& node, size_t length)
{
    const uint16_t count = RecordCount(node);
    return RecordOffset(node, count) + length <= node.size() - 2 * (size_t{count} + 2);
}

// Takes off the 248 bytes before the map and four 2-byte offsets: a 512-byte header node has 256
// map bytes and covers 2048 nodes.
size_t HeaderMapBytes(uint32_t nodeSize) { return nodeSize - 256; }
// Takes off the 14-byte descriptor and two offsets: a 512-byte map node has 494 map bytes and
// covers 3952 more nodes.
size_t MapNodeBytes(uint32_t nodeSize) { return nodeSize - 18; }

// Sets node n's bit in the map, adding map nodes (chained from the header's
// forward link) when the map does not reach it yet.  The header is written
// by the caller; map nodes changed here are written here.
bool MarkNode(const TreeFile& tree, std::vector<uint8_t>& header, uint32_t n)
{
    uint64_t byte = n / 8;
    // The highest bit comes first: node 0 is 0x80 of byte 0, and node 10 is 0x20 of byte 1.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (n % 8));
    const size_t headerBytes = HeaderMapBytes(tree.nodeSize);
    if (byte < headerBytes) {
        header[kMapRecord + byte] |= bit;
        return true;
    }
    // From here on byte counts from the start of the map node being looked at. In a tree of
    // 512-byte nodes, node 2048 has byte 256, which becomes byte 0 of the first map node.
    byte -= headerBytes;
    const size_t mapBytes = MapNodeBytes(tree.nodeSize);
    uint32_t previous = 0;
    uint32_t next = Be32(header.data() + node::kForwardLink);
    std::vector<uint8_t> map;
    while (next) {
        if (!tree.Read(next, map))
            return false;
        if (byte < mapBytes) {
            map[node::kDescriptorSize + byte] |= bit;
            return tree.Write(next, map);
        }
        byte -= mapBytes;
        previous = next;
        next = Be32(map.data() + node::kForwardLink);
    }
    // The chain ends before the byte: new map nodes until one covers it.
    for (;;) {
        // The map node takes the next free number, so the caller must have counted node n before
        // the call. If n is 2048 and the count 2049, the map node becomes 2049.
        uint8_t* total = Header(header) + bthdr::kTotalNodes;
        const uint32_t number = Be32(total);
        PutBe32(total, number + 1);
        if (previous) {
            if (!tree.Read(previous, map))
                return false;
            PutBe32(map.data() + node::kForwardLink, number);
            if (!tree.Write(previous, map))
                return false;
        } else {
            // The header is linked in memory only, and the recursive call below follows that same
            // copy to the new node.
            PutBe32(header.data() + node::kForwardLink, number);
        }
        map = EmptyNode(tree.nodeSize, kKindMap, 0, previous);
        PutBe16(map.data() + node::kRecordCount, 1);
        // The single map record fills the node, so the free space offset points at the offset
        // table itself.
        PutBe16(map.data() + tree.nodeSize - 4, static_cast<uint16_t>(tree.nodeSize - 4));
        // The map node is a node of the tree too: its own bit is set through
        // the chain that now holds it.
        if (!tree.Write(number, map) || !MarkNode(tree, header, number))
            return false;
        if (byte < mapBytes) {
            // The recursive call may have set the node's own bit in this very node on disk, so the
            // copy in memory is out of date.
            if (!tree.Read(number, map))
                return false;
            map[node::kDescriptorSize + byte] |= bit;
            return tree.Write(number, map);
        }
        byte -= mapBytes;
        previous = number;
    }
}

}  // namespace

HFSBTreeFormat HFSTreeFormat(bool catalog)
{
    // The catalog's 37 is one reserved byte, a 4-byte parent ID, a name length byte and 31 bytes
    // of name.
    return {512, static_cast<uint16_t>(catalog ? 37 : kExtentsKeyLength), false, catalog};
}

// The caller must give a power of two as the extents node size: only sizes below 512 are raised
// here, and OpenTree refuses the others. The catalog's key limit of 516 is a 4-byte parent ID, a
// 2-byte name length and 255 two-byte characters.
HFSBTreeFormat HFSPlusTreeFormat(bool catalog, uint16_t extentsNodeSize)
{
    if (catalog)
        return {4096, 516, true, true};
    return {static_cast<uint16_t>(extentsNodeSize < 512 ? 512 : extentsNodeSize), 10, true, false};
}

int HFSBTreeCreate(OrvelRAWFile* file, const HFSBTreeFormat& format)
{
    if (!file)
        return 1;
    const TreeFile tree{file, format.NodeSize};
    std::vector<uint8_t> header = EmptyNode(format.NodeSize, node::kKindHeader, 0, 0);
    PutBe16(header.data() + node::kRecordCount, 3);
    const uint32_t size = format.NodeSize;
    // The header node has three records, so four offsets: the last marks the free space, which is
    // empty as the map runs right up to the table.
    PutBe16(header.data() + size - 2, kHeaderStart);
    PutBe16(header.data() + size - 4, kUserRecord);
    PutBe16(header.data() + size - 6, kMapRecord);
    PutBe16(header.data() + size - 8, static_cast<uint16_t>(size - 8));
    uint8_t* h = Header(header);
    PutBe16(h + bthdr::kNodeSize, format.NodeSize);
    PutBe16(h + bthdr::kMaxKeyLength, format.MaxKeyLength);
    // Nodes 1 (an empty index node, the first index level's node) and 2 (the
    // first leaf) are written now; the appends and the index builder take
    // them as the tree's next nodes.
    PutBe32(h + bthdr::kTotalNodes, 1);
    if (format.Plus) {
        h[kBTreeType] = 0;
        h[kKeyCompareType] = format.Catalog ? kCaseFolding : 0;
        PutBe32(h + bthdr::kAttributes, kBigKeys | (format.Catalog ? kVariableIndexKeys : 0));
    }
    // Marks node 0, the header node itself. The bits of nodes 1 and 2 are set when an append or
    // the index builder takes them.
    header[kMapRecord] = 0x80;
    if (!tree.Write(0, header) || !tree.Write(1, EmptyNode(size, kKindIndex, 2, 0)) ||
        !tree.Write(2, EmptyNode(size, node::kKindLeaf, 1, 0)))
        return 1;
    return 0;
}

namespace {

// The tree's node count is the file's: nodes written but not (or no longer)
// in use count as free, so the header, the map and the file agree.
bool FinishHeader(const TreeFile& tree, std::vector<uint8_t>& header, uint32_t lengthMultiple)
{
    if (tree.file->Seek(0, 2) != 0)
        return false;
    const uint64_t length = static_cast<uint64_t>(tree.file->Tell());
    // A multiple of 0 or one smaller than a node falls back to whole nodes. Seven 512-byte nodes
    // with a multiple of 2048 make 3584 bytes, so 512 zeros are added and the file has 8 nodes.
    const uint64_t unit = std::max<uint64_t>(lengthMultiple, tree.nodeSize);
    if (const uint64_t rest = length % unit) {
        const std::vector<uint8_t> zeros(unit - rest, 0);
        if (tree.file->Write(zeros.data(), 1, zeros.size()) != zeros.size())
            return false;
    }
    const uint64_t fileNodes = static_cast<uint64_t>(tree.file->Tell()) / tree.nodeSize;
    uint8_t* h = Header(header);
    const uint32_t total = std::max<uint32_t>(Be32(h + bthdr::kTotalNodes), static_cast<uint32_t>(fileNodes));
    uint32_t used = 0;
    auto count = [&](const uint8_t* bits, size_t bytes, uint64_t firstNode) {
        // Map bits at or past the total are ignored, so the used count cannot exceed the total and
        // the subtraction for free nodes cannot wrap.
        for (size_t i = 0; i < bytes; ++i)
            for (int b = 0; b < 8; ++b)
                if (firstNode + i * 8 + b < total && (bits[i] & (0x80 >> b)))
                    ++used;
    };
    count(header.data() + kMapRecord, HeaderMapBytes(tree.nodeSize), 0);
    uint64_t firstNode = HeaderMapBytes(tree.nodeSize) * 8;
    std::vector<uint8_t> map;
    // The forward link is the first field of a node, so the next number is read from the start of
    // the map node just counted.
    for (uint32_t next = Be32(header.data() + node::kForwardLink); next; next = Be32(map.data())) {
        if (!tree.Read(next, map))
            return false;
        count(map.data() + node::kDescriptorSize, MapNodeBytes(tree.nodeSize), firstNode);
        firstNode += MapNodeBytes(tree.nodeSize) * 8;
    }
    PutBe32(h + bthdr::kTotalNodes, total);
    PutBe32(h + bthdr::kFreeNodes, total - used);
    return tree.Write(0, header);
}

// The index record that points at a node whose first record is `record`.
std::vector<uint8_t> IndexRecord(const std::vector<uint8_t>& header, const uint8_t* record, uint32_t child)
{
    const uint8_t* h = header.data() + kHeaderStart;
    const uint16_t maxKey = Be16(h + bthdr::kMaxKeyLength);
    const bool plus = (Be32(h + bthdr::kAttributes) & kBigKeys) != 0;
    std::vector<uint8_t> out;
    if (plus) {
        const uint16_t keyLength = Be16(record);
        const bool variable = (Be32(h + bthdr::kAttributes) & kVariableIndexKeys) != 0;
        const size_t field = variable ? keyLength + 2u : maxKey + 2u;
        out.assign(field + 4, 0);
        std::memcpy(out.data(), record, std::min<size_t>(keyLength + 2u, field));
        // The key was filled up with zeros to the largest length, so its length field has to say
        // so. For the HFS+ extents tree that gives 2 + 10 + 4 = 16 bytes.
        if (!variable)
            PutBe16(out.data(), maxKey);
        PutBe32(out.data() + field, child);
    } else {
        // HFS index keys take the tree's largest key length, padded even.
        const uint8_t keyLength = record[0];
        // For the HFS catalog, (37 + 2) rounded down to even is 38, so an index record there has
        // 42 bytes.
        const size_t field = (maxKey + 2u) & ~size_t{1};
        out.assign(field + 4, 0);
        std::memcpy(out.data(), record, std::min<size_t>(keyLength + 1u, field));
        out[0] = static_cast<uint8_t>(maxKey);
        PutBe32(out.data() + field, child);
    }
    return out;
}

}  // namespace

// Each call stands alone: it reads the header and last leaf from the file and writes them back, so
// calls can be mixed with other functions that work on the file.
int HFSBTreeAppendLeaf(OrvelRAWFile* file, const uint8_t* record, size_t length)
{
    TreeFile tree;
    std::vector<uint8_t> header, leaf;
    if (!OpenTree(file, tree, header))
        return 1;
    // The longest record an empty node can take. Without this check a longer one would start a new
    // leaf and then still not fit.
    if (length > tree.nodeSize - node::kDescriptorSize - 4)
        return 1;
    uint8_t* h = Header(header);
    const uint32_t last = Be32(h + bthdr::kLastLeaf);
    if (last && !tree.Read(last, leaf))
        return 1;
    uint32_t target = last;
    if (!last || !Fits(leaf, length)) {
        target = Be32(h + bthdr::kTotalNodes);
        if (last) {
            // The old leaf is linked to the new one's number and written before its buffer is
            // reused for the new leaf.
            PutBe32(leaf.data() + node::kForwardLink, target);
            if (!tree.Write(last, leaf))
                return 1;
        } else {
            PutBe32(h + bthdr::kFirstLeaf, target);
        }
        PutBe32(h + bthdr::kLastLeaf, target);
        // The count goes up before MarkNode, which may itself take the next number for a map node.
        PutBe32(h + bthdr::kTotalNodes, target + 1);
        if (!MarkNode(tree, header, target))
            return 1;
        leaf = EmptyNode(tree.nodeSize, node::kKindLeaf, 1, last);
    }
    if (!AddRecord(leaf, record, length) || !tree.Write(target, leaf))
        return 1;
    // The header counts records, not leaves.
    PutBe32(h + bthdr::kLeafRecords, Be32(h + bthdr::kLeafRecords) + 1);
    return tree.Write(0, header) ? 0 : 1;
}

// Loads the header and the last leaf, so appending can carry on in a tree that already has leaves.
// From here until Finish the newest state is in memory, and nothing else may change the file's
// tree.
int HFSBTreeLeafAppender::Open()
{
    TreeFile tree;
    if (!OpenTree(file_, tree, header_))
        return 1;
    nodeSize_ = tree.nodeSize;
    const uint32_t last = Be32(Header(header_) + bthdr::kLastLeaf);
    if (last && !tree.Read(last, leaf_))
        return 1;
    leafNumber_ = last;
    opened_ = true;
    return 0;
}

// The steps of HFSBTreeAppendLeaf, with the writes of the header and of a
// leaf that is not full left for later.
int HFSBTreeLeafAppender::Append(const uint8_t* record, size_t length)
{
    // The file is opened at the first append. A failure there or in a later write is remembered,
    // because the file and the copies in memory may no longer agree.
    if (failed_ || (!opened_ && Open())) {
        failed_ = true;
        return 1;
    }
    const TreeFile tree{file_, nodeSize_};
    // A record that is too long is refused before anything changes, so the appender stays usable.
    if (length > nodeSize_ - node::kDescriptorSize - 4)
        return 1;
    uint8_t* h = Header(header_);
    const uint32_t last = leafNumber_;
    if (!last || !Fits(leaf_, length)) {
        const uint32_t target = Be32(h + bthdr::kTotalNodes);
        if (last) {
            PutBe32(leaf_.data() + node::kForwardLink, target);
            // A full leaf is written once, here, when its forward link is known; the leaf that
            // follows starts in memory.
            if (!tree.Write(last, leaf_))
                return Fail();
        } else {
            PutBe32(h + bthdr::kFirstLeaf, target);
        }
        PutBe32(h + bthdr::kLastLeaf, target);
        PutBe32(h + bthdr::kTotalNodes, target + 1);
        if (!MarkNode(tree, header_, target))
            return Fail();
        leaf_ = EmptyNode(nodeSize_, node::kKindLeaf, 1, last);
        leafNumber_ = target;
    }
    if (!AddRecord(leaf_, record, length))
        return Fail();
    PutBe32(h + bthdr::kLeafRecords, Be32(h + bthdr::kLeafRecords) + 1);
    pending_ = true;
    return 0;
}

// Must be called after the last append, or the last leaf and the header's new counts never reach
// the file. With nothing pending it succeeds without writing, and more appends may follow it.
int HFSBTreeLeafAppender::Finish()
{
    if (failed_)
        return 1;
    if (!pending_)
        return 0;
    const TreeFile tree{file_, nodeSize_};
    if (!tree.Write(leafNumber_, leaf_) || !tree.Write(0, header_))
        return Fail();
    pending_ = false;
    return 0;
}

// Adds to the index node in *current, or starts another when that is full or 0, and moves *current
// on. The caller sets *current to 0 at the start of a level and then passes it back unchanged.
int HFSBTreeInsertIndexRecord(OrvelRAWFile* file, uint32_t* current, uint16_t level, const uint8_t* record,
                              size_t length)
{
    TreeFile tree;
    std::vector<uint8_t> header, index;
    if (!current || !OpenTree(file, tree, header))
        return 1;
    if (length > tree.nodeSize - node::kDescriptorSize - 4)
        return 1;
    if (*current && !tree.Read(*current, index))
        return 1;
    if (!*current || !Fits(index, length)) {
        uint8_t* h = Header(header);
        const uint32_t added = Be32(h + bthdr::kTotalNodes);
        if (*current) {
            PutBe32(index.data() + node::kForwardLink, added);
            if (!tree.Write(*current, index))
                return 1;
        } else {
            // The first node of each level becomes the root for the time being. A higher level
            // replaces it, so the last level built leaves the right root and depth.
            PutBe32(h + bthdr::kRoot, added);
            PutBe16(h + bthdr::kDepth, level);
        }
        PutBe32(h + bthdr::kTotalNodes, added + 1);
        // The header goes to the file here because the next call reads it afresh; without that,
        // the same node number would be given out twice.
        if (!MarkNode(tree, header, added) || !tree.Write(0, header))
            return 1;
        index = EmptyNode(tree.nodeSize, kKindIndex, static_cast<uint8_t>(level), *current);
        *current = added;
    }
    return AddRecord(index, record, length) && tree.Write(*current, index) ? 0 : 1;
}

int HFSBTreeBuildIndex(OrvelRAWFile* file, uint32_t lengthMultiple)
{
    TreeFile tree;
    std::vector<uint8_t> header, node;
    if (!OpenTree(file, tree, header))
        return 1;
    uint8_t* h = Header(header);
    const uint32_t first = Be32(h + bthdr::kFirstLeaf);
    // One leaf is its own root at depth 1, and an empty tree has root 0 and depth 0; neither needs
    // an index.
    if (first == 0 || first == Be32(h + bthdr::kLastLeaf)) {
        PutBe16(h + bthdr::kDepth, first ? 1 : 0);
        PutBe32(h + bthdr::kRoot, first);
        return FinishHeader(tree, header, lengthMultiple) ? 0 : 1;
    }
    uint32_t below = first;
    // Each level is at most half as wide as the one below, so the levels end;
    // the bound only guards against a chain that loops.
    for (uint16_t level = 2; level < 64; ++level) {
        // One pass reads the finished level below through its forward links and adds one index
        // record for each node with records. Leaves 1, 2 and 3 give index node 4 with three
        // records; as it is alone on its level, it stays the root with depth 2.
        uint32_t current = 0, levelFirst = 0;
        uint64_t walked = 0;
        for (uint32_t n = below; n; n = Be32(node.data() + node::kForwardLink)) {
            if (!tree.Read(n, node) || ++walked > (uint64_t{1} << 32))
                return 1;
            // Without a first record there is no key to index the node by.
            if (RecordCount(node) == 0)
                continue;
            // The insert changes the header on disk, so this copy is read again before it is used.
            if (!OpenTree(file, tree, header))
                return 1;
            const std::vector<uint8_t> record = IndexRecord(header, node.data() + RecordOffset(node, 0), n);
            if (HFSBTreeInsertIndexRecord(file, &current, level, record.data(), record.size()))
                return 1;
            if (!levelFirst)
                levelFirst = current;
        }
        // The level began and ended in the same node, so that node is the root. The header is read
        // again so that FinishHeader does not write back old counts.
        if (current == levelFirst) {
            if (!OpenTree(file, tree, header))
                return 1;
            return FinishHeader(tree, header, lengthMultiple) ? 0 : 1;
        }
        below = levelFirst;
    }
    return 1;
}

uint64_t HFSBTreeLength(OrvelRAWFile* file)
{
    // A file that is missing or cannot be measured gives 0, which CopyHFSTreeToImage takes as a
    // failure.
    if (!file || file->Seek(0, 2) != 0)
        return 0;
    const int64_t end = file->Tell();
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// Call it after HFSBTreeBuildIndex, which writes the root and pads the file: the length copied is
// simply the file's size at this moment.
int CopyHFSTreeToImage(ImageSink& sink, OrvelRAWFile* file, const std::string& path, uint32_t* firstSector,
                       uint64_t* length)
{
    *length = HFSBTreeLength(file);
    if (*length == 0)
        return 1;
    _ISO_MEM_EXTENT* extent = nullptr;
    // Space is allocated first because PutDiskFile needs the sector that the allocation returns.
    if (int status = sink.AllocateBytes(*length, &extent, firstSector))
        return status;
    return sink.PutDiskFile(*firstSector, path.c_str(), *file, *length, {});
}
