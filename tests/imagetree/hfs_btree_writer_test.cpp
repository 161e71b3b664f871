// The B-tree writers: trees built record by record are checked node by node
// (leaf chain, index levels, node map, header counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imagefiles/raw_file.h"
#include "imagetree/hfs_btree_writer.h"
#include "imagetree/hfs_layout.h"
#include "tests/support/test_support.h"

using orvel::hfs::Be16;
using orvel::hfs::Be32;
using orvel::hfs::PutBe16;
using orvel::hfs::PutBe32;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;

namespace {

// A std::unique_ptr skips its deleter when it holds null, so RawFileClose is not reached for an
// open that gave no file.
struct FileCloser {
    void operator()(OrvelRAWFile* file) const { RawFileClose(file); }
};
using FilePtr = std::unique_ptr<OrvelRAWFile, FileCloser>;

// A catalog-style leaf record: key (parent, name) and some data; keys sort
// as their bytes do.
std::vector<uint8_t> Record(bool plus, uint32_t parent, const std::string& name, size_t data)
{
    std::vector<uint8_t> r;
    // Both layouts put the parent at byte 2. HFS+ has a two-byte key length, a two-byte name
    // length at 6 and two-byte characters from 8; only the low byte of each character is written,
    // which is enough for ASCII names.
    if (plus) {
        r.assign(8 + 2 * name.size(), 0);
        PutBe16(r.data(), static_cast<uint16_t>(6 + 2 * name.size()));
        PutBe32(r.data() + 2, parent);
        PutBe16(r.data() + 6, static_cast<uint16_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) r[9 + 2 * i] = static_cast<uint8_t>(name[i]);
    } else {
        // The length byte does not count itself, so the key takes 7 + name.size() bytes, rounded
        // up to even to align the data after it. An 8-character name takes 15 bytes and is padded
        // to 16; "x" takes exactly 8.
        r.assign((6 + name.size() + 2) & ~size_t{1}, 0);
        r[0] = static_cast<uint8_t>(6 + name.size());
        PutBe32(r.data() + 2, parent);
        r[6] = static_cast<uint8_t>(name.size());
        std::memcpy(r.data() + 7, name.data(), name.size());
    }
    r.resize(r.size() + data, 0xA5);
    return r;
}

// The key bytes that order records (parent and name, without lengths).
std::vector<uint8_t> KeyOf(bool plus, const uint8_t* record)
{
    // The range still contains the name's own length field. Byte order agrees with name order here
    // because Build gives its catalog names one length, "n" and seven digits.
    if (plus)
        return {record + 2, record + 2 + Be16(record)};
    // The length byte counts from byte 1, so the key ends at 1 + record[0]; starting at 2 leaves
    // out byte 1, which is zero in the records made here.
    return {record + 2, record + 1 + record[0]};
}

struct TreeCheck {
    // These come from the tree's header, while the counts below are found by walking the nodes.
    uint32_t depth = 0, root = 0, leafRecords = 0, totalNodes = 0, freeNodes = 0;
    size_t leaves = 0, indexNodes = 0, mapNodes = 0;
};

// Walks the whole tree and fails the test on any inconsistency.
TreeCheck CheckTree(const std::vector<uint8_t>& file, bool plus, size_t expectedRecords)
{
    TreeCheck out;
    // The header record follows the 14-byte node descriptor of node 0. The checks use EXPECT
    // rather than ASSERT because ASSERT needs a void function, so the walk goes on after a failed
    // check.
    const uint8_t* h = file.data() + 14;
    const uint32_t nodeSize = Be16(h + 18);
    EXPECT_EQ(0u, file.size() % nodeSize);
    out.depth = Be16(h);
    out.root = Be32(h + 2);
    out.leafRecords = Be32(h + 6);
    out.totalNodes = Be32(h + 22);
    out.freeNodes = Be32(h + 26);
    EXPECT_EQ(file.size() / nodeSize, out.totalNodes);
    EXPECT_EQ(expectedRecords, out.leafRecords) << "the header counts records";
    auto node = [&](uint32_t n) { return file.data() + size_t{n} * nodeSize; };
    auto count = [&](uint32_t n) { return Be16(node(n) + 10); };
    // Record offsets are stored backwards from the end of the node: record 0's offset is in the
    // last two bytes, record 1's in the two before.
    auto record = [&](uint32_t n, size_t i) { return node(n) + Be16(node(n) + nodeSize - 2 - 2 * i); };

    // The map: every bit, from the header and the map nodes.
    std::vector<bool> used;
    auto takeBits = [&](const uint8_t* bits, size_t bytes) {
        // The highest bit of a byte stands for the lowest node: node 9 is bit 0x40 of byte 1.
        for (size_t i = 0; i < bytes * 8; ++i) used.push_back(bits[i / 8] & (0x80 >> (i % 8)));
    };
    // The map record starts after the descriptor and two earlier records (14 + 106 + 128 = 248)
    // and stops before four two-byte offsets. A 512-byte header node thus maps 256 * 8 = 2048
    // nodes.
    takeBits(node(0) + 248, nodeSize - 256);
    std::set<uint32_t> inUse{0};
    for (uint32_t m = Be32(node(0)); m; m = Be32(node(m))) {
        EXPECT_EQ(2, node(m)[8]) << "map node " << m;
        // A map node holds one record between its descriptor and two offsets, so 512 bytes give
        // 494 * 8 = 3952 more bits.
        takeBits(node(m) + 14, nodeSize - 18);
        inUse.insert(m);
        ++out.mapNodes;
    }

    // Leaves in a chain, keys rising.
    std::vector<uint8_t> previous;
    size_t records = 0;
    uint32_t back = 0;
    std::vector<uint32_t> chain;
    for (uint32_t n = Be32(h + 10); n; n = Be32(node(n))) {
        EXPECT_EQ(0xFF, node(n)[8]);
        EXPECT_EQ(back, Be32(node(n) + 4));
        chain.push_back(n);
        inUse.insert(n);
        for (size_t i = 0; i < count(n); ++i) {
            std::vector<uint8_t> key = KeyOf(plus, record(n, i));
            // An empty vector sorts before any key, so the first record passes. The previous key
            // is kept from leaf to leaf, so order is checked across node borders too, and equal
            // keys fail.
            EXPECT_LT(previous, key) << "node " << n << " record " << i;
            previous = key;
            ++records;
        }
        back = n;
    }
    EXPECT_EQ(expectedRecords, records);
    EXPECT_EQ(back, Be32(h + 14));
    out.leaves = chain.size();

    // From the root down every index record names a child whose first key
    // is the index key; the leaves reached are the chain in order.
    std::vector<uint32_t> reached;
    std::vector<std::pair<uint32_t, uint32_t>> pending{{out.root, out.depth}};
    // Root 0 means an empty tree; without this test the header node would be walked as if it were
    // the root.
    while (!pending.empty() && out.root) {
        auto [n, height] = pending.back();
        pending.pop_back();
        EXPECT_EQ(height, node(n)[9]) << "node " << n;
        if (height == 1) {
            reached.push_back(n);
            continue;
        }
        EXPECT_EQ(0, node(n)[8]);
        inUse.insert(n);
        ++out.indexNodes;
        // Children are pushed last to first so that the stack yields the leftmost first; otherwise
        // the leaves would not be reached in chain order.
        for (size_t i = count(n); i-- > 0;) {
            const uint8_t* r = record(n, i);
            // The child number follows the key, on an even offset for HFS: a length byte of 37
            // puts it at (37 + 2) & ~1 = 38.
            const size_t keyField = plus ? Be16(r) + 2u : (r[0] + 2u) & ~1u;
            const uint32_t child = Be32(r + keyField);
            // HFS index keys are padded to the longest key: compare the part
            // the leaf key has.
            const std::vector<uint8_t> indexKey = KeyOf(plus, r), childKey = KeyOf(plus, record(child, 0));
            EXPECT_EQ(childKey, std::vector<uint8_t>(indexKey.begin(),
                                                     indexKey.begin() + std::min(indexKey.size(), childKey.size())));
            pending.push_back({child, height - 1});
        }
    }
    EXPECT_EQ(chain, reached);
    uint32_t marked = 0;
    for (uint32_t n = 0; n < out.totalNodes; ++n) {
        // The bit must be set for exactly the nodes met: header, map, index and leaf nodes. A node
        // beyond the end of the map counts as unmarked.
        EXPECT_EQ(inUse.count(n) == 1, n < used.size() && used[n]) << "map bit of node " << n;
        marked += n < used.size() && used[n];
    }
    EXPECT_EQ(out.totalNodes - marked, out.freeNodes);
    return out;
}

struct BuiltTree {
    TempDir dir;
    std::vector<uint8_t> bytes;
};

// Appends record by record, or through one appender when buffered.
std::unique_ptr<BuiltTree> Build(const HFSBTreeFormat& format, size_t records, size_t data, uint32_t blockSize,
                                 bool buffered = false)
{
    auto built = std::make_unique<BuiltTree>();
    FilePtr file(RawFileOpen((built->dir / "tree").c_str(), "wb"));
    EXPECT_EQ(0, HFSBTreeCreate(file.get(), format));
    // The appender is made in both modes. With single appends it is given nothing, and its Finish
    // must still succeed and leave the tree intact.
    HFSBTreeLeafAppender appender(file.get());
    for (size_t i = 0; i < records; ++i) {
        std::vector<uint8_t> r;
        if (format.Catalog) {
            char name[24];  // room for any size_t, though the counts here take 7 digits
            // Zero padding keeps the names rising with i, and the parent goes up by one every 100
            // records, so the keys arrive in sorted order as the leaf chain needs.
            std::snprintf(name, sizeof name, "n%07zu", i);
            r = Record(format.Plus, static_cast<uint32_t>(16 + i / 100), name, data);
        } else {
            // Extents keys: fork type, file ID, start block, all fixed.
            r.assign(format.Plus ? 12 : 8, 0);
            if (format.Plus) {
                PutBe16(r.data(), 10);
                PutBe32(r.data() + 4, static_cast<uint32_t>(16 + i / 100));
                PutBe32(r.data() + 8, static_cast<uint32_t>(i));
            } else {
                r[0] = 7;
                PutBe32(r.data() + 2, static_cast<uint32_t>(16 + i / 100));
                PutBe16(r.data() + 6, static_cast<uint16_t>(i));
            }
            r.resize(r.size() + data, 0x5A);
        }
        if (buffered)
            EXPECT_EQ(0, appender.Append(r.data(), r.size())) << i;
        else
            EXPECT_EQ(0, HFSBTreeAppendLeaf(file.get(), r.data(), r.size())) << i;
    }
    // Finish has to come before the index is built, since until then the last leaf and the header
    // may still be held back in the appender.
    EXPECT_EQ(0, appender.Finish());
    EXPECT_EQ(0, HFSBTreeBuildIndex(file.get(), blockSize));
    // The file is closed before it is read back, so that the bytes compared are the finished ones.
    file.reset();
    built->bytes = ReadWholeFile(built->dir / "tree");
    return built;
}

TEST(HFSBTreeWriter, TreesOfEverySizeAreConsistentNodeByNode)
{
    struct Case {
        const char* what;
        HFSBTreeFormat format;
        size_t records, data;
        uint32_t depth;
        size_t mapNodes;
    };
    // In the 21000-record case a record takes 16 + 30 bytes and a two-byte offset, so a 512-byte
    // leaf holds at most 10. That makes at least 2100 leaves, more than the 2048 nodes the header
    // maps, hence one map node.
    const Case cases[] = {
        {"empty extents tree", HFSTreeFormat(false), 0, 0, 0, 0},
        {"one leaf", HFSTreeFormat(true), 5, 40, 1, 0},
        {"three leaves, one index node", HFSTreeFormat(true), 25, 40, 2, 0},
        {"HFS, more nodes than the header map holds", HFSTreeFormat(true), 21000, 30, 5, 1},
        {"HFS+ catalog, index of two levels", HFSPlusTreeFormat(true, 2048), 12000, 200, 3, 0},
        {"HFS+ extents tree with 512-byte nodes", HFSPlusTreeFormat(false, 512), 3000, 64, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = Build(c.format, c.records, c.data, 2048);
        const TreeCheck check = CheckTree(built->bytes, c.format.Plus, c.records);
        EXPECT_EQ(c.depth, check.depth);
        EXPECT_EQ(c.mapNodes, check.mapNodes);
        // With 512-byte nodes the file may need filling up to a 2048-byte block; CheckTree then
        // expects the added nodes in the total and in the free count.
        EXPECT_EQ(0u, built->bytes.size() % 2048) << "whole allocation blocks";
    }
}

// The appender holds the last leaf and the header back until it is full or
// finished; the file must come out as record-by-record appends make it,
// map nodes included.
TEST(HFSBTreeWriter, BufferedAppendsMakeTheSameFileAsSingleAppends)
{
    struct Case {
        const char* what;
        HFSBTreeFormat format;
        size_t records, data;
    };
    const Case cases[] = {
        {"nothing appended", HFSTreeFormat(false), 0, 0},
        {"one record", HFSPlusTreeFormat(true, 2048), 1, 10},
        {"HFS, more nodes than the header map holds", HFSTreeFormat(true), 21000, 30},
        {"HFS+ catalog", HFSPlusTreeFormat(true, 2048), 12000, 200},
        {"HFS+ extents tree with 512-byte nodes", HFSPlusTreeFormat(false, 512), 3000, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto single = Build(c.format, c.records, c.data, 2048, false);
        auto buffered = Build(c.format, c.records, c.data, 2048, true);
        // The sizes must match first, because std::mismatch reads the second range for as long as
        // the first one lasts.
        ASSERT_EQ(single->bytes.size(), buffered->bytes.size());
        const auto differ = std::mismatch(single->bytes.begin(), single->bytes.end(), buffered->bytes.begin());
        EXPECT_TRUE(differ.first == single->bytes.end())
            << "first difference at byte " << (differ.first - single->bytes.begin());
    }
}

TEST(HFSBTreeWriter, RecordsLargerThanANodeAndMissingFilesAreRefused)
{
    TempDir dir;
    EXPECT_EQ(1, HFSBTreeCreate(nullptr, HFSTreeFormat(true)));
    FilePtr file(RawFileOpen((dir / "tree").c_str(), "wb"));
    ASSERT_EQ(0, HFSBTreeCreate(file.get(), HFSTreeFormat(true)));
    const std::vector<uint8_t> tooLarge = Record(false, 2, "x", 512);
    EXPECT_EQ(1, HFSBTreeAppendLeaf(file.get(), tooLarge.data(), tooLarge.size()));
    // The largest record that fits: 8 key bytes and 486 data bytes make 494, which with the
    // 14-byte descriptor and two offsets fill 512 exactly. It is appended after the refusal, so a
    // refused record must leave the tree usable and uncounted.
    const std::vector<uint8_t> fits = Record(false, 2, "x", 512 - 14 - 4 - 8);
    EXPECT_EQ(0, HFSBTreeAppendLeaf(file.get(), fits.data(), fits.size()));
    EXPECT_EQ(0, HFSBTreeBuildIndex(file.get(), 512));
    file.reset();
    CheckTree(ReadWholeFile(dir / "tree"), false, 1);
    // Not a tree: the header check refuses it.
    FilePtr empty(RawFileOpen((dir / "empty").c_str(), "wb"));
    EXPECT_EQ(1, HFSBTreeAppendLeaf(empty.get(), fits.data(), fits.size()));
    EXPECT_EQ(1, HFSBTreeBuildIndex(empty.get(), 512));
    // A constructor returns no status, so the bad file shows up only at Append, and the failure
    // must last until Finish.
    HFSBTreeLeafAppender appender(empty.get());
    EXPECT_EQ(1, appender.Append(fits.data(), fits.size()));
    EXPECT_EQ(1, appender.Finish()) << "a failed append is not finished as a success";
}

}  // namespace
