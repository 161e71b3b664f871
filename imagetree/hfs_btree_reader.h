// Reading the B-trees of HFS and HFS+ volumes: fork reads through extent
// lists, node checks, the bounded walk of the leaf chain, the catalog index
// (folder entries with their children, by catalog node ID) and the search of
// the extents overflow tree.  The two formats differ in key and record
// layout; `BTreeFormat` carries what differs.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imagetree/iso_node_object.h"

class OrvelFile;

namespace orvel::hfs {

enum class BTreeFormat { HFS, HFSPlus };

// Where allocation blocks lie in the source image.
struct ForkGeometry {
    OrvelFile* file = nullptr;
    uint64_t base = 0;        // byte of allocation block 0
    uint32_t blockSize = 0;   // a power of two
};

// Reads `length` bytes at `offset` of a fork described by `extents` (start
// block and block count of each piece).  Returns the bytes read: fewer when
// the list ends or a read comes back short.
uint32_t ReadForkBytes(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents, uint64_t offset,
                       uint32_t length, uint8_t* buffer);
// The same as a status: 0 when every byte came, else kImageReadFailed;
// done (when given) receives the bytes read.
int ReadFork(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents, uint64_t offset,
             uint32_t length, uint8_t* buffer, uint32_t* done);

// The extents of one extent record (an inline list or an overflow record):
// three 16-bit (start, count) pairs in HFS, eight 32-bit ones in HFS+.
std::vector<NodeForkExtent> DecodeExtentRecord(BTreeFormat format, const uint8_t* record);

// Block sizes the readers take: a power of two from 512 to 16 MiB.
bool IsUsableBlockSize(uint32_t blockSize);

// The header record of a B-tree with its numbers in native order.
struct BTreeHeader {
    uint16_t depth = 0;
    uint32_t root = 0, leafRecords = 0, firstLeaf = 0, lastLeaf = 0;
    uint16_t nodeSize = 0, maxKeyLength = 0;
    uint32_t totalNodes = 0, freeNodes = 0, clumpSize = 0, attributes = 0;
};

// Reads the tree's header node (node 0).  Accepts a header node with records
// and a node size that is a power of two from 512 to 32,768; on success
// `kept` receives the 106-byte header record with its numbers in native
// order, the form the document keeps.
bool ReadBTreeHeader(const ForkGeometry& geometry, const std::vector<NodeForkExtent>& extents,
                     BTreeHeader& header, uint8_t* kept);
BTreeHeader HeaderFromKept(const uint8_t* kept);

// One B-tree file of the source volume.
struct BTreeFile {
    ForkGeometry geometry;
    std::vector<NodeForkExtent> extents;
    BTreeHeader header;
    BTreeFormat format = BTreeFormat::HFS;

    // Reads node `number` into `node` (sized to the node size).  0, or 5 on
    // a short read.
    int ReadNode(uint32_t number, std::vector<uint8_t>& node) const;
};

// A record of a node: where its key and its data begin.  Only records whose
// key and data start inside the node (before the offset table) are given;
// `dataEnd` is where the node's record space ends.
struct NodeRecord {
    uint32_t key = 0;
    uint32_t keyLength = 0;
    uint32_t data = 0;
    uint32_t dataEnd = 0;
    bool Fits(uint32_t bytes) const { return data + bytes <= dataEnd; }
};
bool LocateRecord(BTreeFormat format, const std::vector<uint8_t>& node, uint32_t index, NodeRecord& record);
// The record whose key begins at `keyOffset`, when the node lists one there.
bool FindRecordAt(BTreeFormat format, const std::vector<uint8_t>& node, uint32_t keyOffset, NodeRecord& record);

// Walks the leaf chain from the first leaf node to the last (or a forward
// link of 0), calling `visit` for each record of each leaf.  A node read
// twice, a node that is not a leaf or a short read ends the walk with 5.
int WalkLeaves(const BTreeFile& tree,
               const std::function<void(uint32_t nodeNumber, const std::vector<uint8_t>& node, const NodeRecord&)>& visit);

// The catalog index built from the leaves.
struct CatalogItem {
    uint32_t node = 0;     // catalog node holding the record (0: not seen)
    uint32_t offset = 0;   // key offset in that node
    uint32_t id = 0;
};
struct CatalogEntry {
    CatalogItem self;
    uint32_t uses = 0;
    std::vector<CatalogItem> children;  // in catalog order
};
struct CatalogIndex {
    BTreeFile catalog;
    BTreeFile extents;
    std::unordered_map<uint32_t, CatalogEntry> entries;
    // Folders loaded so far and the depth of the walk: a catalog whose
    // folders contain each other or nest without end cannot recurse forever.
    std::unordered_set<uint32_t> loadedFolders;
    uint32_t depth = 0;
};
constexpr uint32_t kMaxFolderDepth = 512;

int BuildCatalogIndex(CatalogIndex& index);
// Lowers the entry's uses; at zero it goes with its children.
void ReleaseCatalogEntry(CatalogIndex& index, uint32_t id);

// Extents of a fork that lie in the extents overflow tree, from the fork's
// first missing block on, in the order of their start blocks (empty
// extents included, as records hold them).
int FindOverflowExtents(const BTreeFile& extents, uint8_t forkType, uint32_t fileId, uint32_t firstMissing,
                        uint32_t missingCount, std::vector<NodeForkExtent>& out);

}  // namespace orvel::hfs
