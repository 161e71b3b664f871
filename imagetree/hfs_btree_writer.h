// The catalog and extents-overflow B-trees of a new HFS or HFS+ volume.
//
// A tree is built in a temporary file, node n at byte n × node size: the
// creator writes the header node, the records are appended to the leaves in
// key order (the caller sorts them), the index levels are built over the
// leaves, and the finished file is put into the image through the image
// sink.  All state lives in the file, so a tree of any size needs memory for
// a few nodes only.  Both trees of both formats share the code; they differ
// in node size, key limits and the form of their index keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ImageSink;
class OrvelRAWFile;
struct _ISO_MEM_EXTENT;

struct HFSBTreeFormat {
    uint16_t NodeSize = 512;
    uint16_t MaxKeyLength = 0;
    bool Plus = false;     // HFS+: 16-bit key lengths, clump/type/attributes in the header
    bool Catalog = false;  // the catalog tree (else extents overflow)
};

// HFS: 512-byte nodes.  HFS+: the catalog takes 4096-byte nodes whatever the
// allocation block size (a node must hold two of its largest keys); the
// extents tree takes nodeSize (the volume's block size, at least 512).
HFSBTreeFormat HFSTreeFormat(bool catalog);
HFSBTreeFormat HFSPlusTreeFormat(bool catalog, uint16_t extentsNodeSize);

// Writes the header node of an empty tree, then an empty index node (1) and
// an empty leaf (2) that the first appends use.  0, or 1 without a file or on
// a short write.
int HFSBTreeCreate(OrvelRAWFile* file, const HFSBTreeFormat& format);

// Appends one leaf record (key and data, as the catalog writers build it) at
// the end of the last leaf, adding a leaf when it has no room.  1 on a short
// read or write, or for a record larger than an empty node holds.
int HFSBTreeAppendLeaf(OrvelRAWFile* file, const uint8_t* record, size_t length);

// Appends leaf records as HFSBTreeAppendLeaf does, one after the other, but
// keeps the header and the last leaf in memory: a leaf is written once, when
// it is full, and the header at Finish.  A catalog of tens of thousands of
// records then costs a write per node instead of four calls per record.  The
// file is the same byte for byte as the one record-by-record appends make.
// Nothing else may touch the file between the first Append and Finish.
class HFSBTreeLeafAppender {
public:
    explicit HFSBTreeLeafAppender(OrvelRAWFile* file) : file_(file) {}
    // 1 on a short read or write, a record larger than an empty node holds,
    // or an earlier failure.
    int Append(const uint8_t* record, size_t length);
    // Writes the pending leaf and the header; 0 also when nothing was
    // appended.  1 when a write fails or an earlier call failed.
    int Finish();

private:
    int Open();
    int Fail()
    {
        failed_ = true;
        return 1;
    }

    OrvelRAWFile* file_;
    bool opened_ = false;
    bool failed_ = false;
    bool pending_ = false;  // leaf_ and header_ hold what the file does not yet
    uint32_t nodeSize_ = 0;
    uint32_t leafNumber_ = 0;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> leaf_;
};

// Appends an index record to the level's current node (*current, 0 for a new
// level), adding a node when it is full; the first node of a level becomes
// the root and the depth the level.
int HFSBTreeInsertIndexRecord(OrvelRAWFile* file, uint32_t* current, uint16_t level, const uint8_t* record,
                              size_t length);

// Builds the index levels over the leaves (a tree of one leaf gets that leaf
// as its root, a tree of none keeps depth 0 and root 0), then makes the file
// a whole number of lengthMultiple bytes (the volume's allocation block) and
// sets the node counts: every node of the file counts, the unused ones free.
int HFSBTreeBuildIndex(OrvelRAWFile* file, uint32_t lengthMultiple);

// The tree file's length in bytes (a whole number of nodes).
uint64_t HFSBTreeLength(OrvelRAWFile* file);

// Puts the whole tree file (open as file, at path) into newly allocated
// sectors of the image: a saved file gets a copy, the block store names the
// path and reads the file when its image is read, so the file must stay
// until then.  firstSector and length receive where and how much; the
// sink's status (16 no room, 5 a short read of the file, 31 the store could
// not take the path) is returned.
int CopyHFSTreeToImage(ImageSink& sink, OrvelRAWFile* file, const std::string& path, uint32_t* firstSector,
                       uint64_t* length);
