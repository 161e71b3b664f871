// Xbox directory entries and directories as bytes: the entry codec, the
// binary-tree layout the writer makes, and the reader's walk over
// directories laid out by other writers (tree only, storage order only,
// damaged links).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/xbox_directory.h"

namespace {

constexpr size_t kSector = 2048;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

XboxDirEntry Entry(const std::string& name, uint32_t sector = 0, uint32_t size = 0, uint8_t attributes = 0)
{
    XboxDirEntry e;
    e.Name = name;
    e.Sector = sector;
    e.Size = size;
    e.Attributes = attributes;
    return e;
}

// Walks the tree as a disc's own lookup would: from byte 0, by the subtree
// offsets only; gives the names in order (left, node, right) and fails the
// test on a loop or a link outside the directory.
void InOrder(const std::vector<uint8_t>& dir, size_t offset, std::vector<std::string>& names, int depth = 0)
{
    ASSERT_LT(depth, 64) << "subtree links go round";
    ASSERT_LE(offset + 14, dir.size());
    const uint8_t* e = dir.data() + offset;
    ASSERT_LE(offset % kSector + ((14u + e[13] + 3) & ~3u), kSector) << "entry at " << offset << " crosses a sector";
    if (Le16(e))
        InOrder(dir, size_t{Le16(e)} * 4, names, depth + 1);
    names.emplace_back(reinterpret_cast<const char*>(e + 14), e[13]);
    if (Le16(e + 2))
        InOrder(dir, size_t{Le16(e + 2)} * 4, names, depth + 1);
}

std::vector<XboxDirEntry> Walk(const std::vector<uint8_t>& dir)
{
    std::vector<XboxDirEntry> found;
    WalkXboxDirectory(dir.data(), dir.size(), [&](size_t, const XboxDirEntry& e) { found.push_back(e); });
    return found;
}

std::set<std::string> NamesOf(const std::vector<XboxDirEntry>& entries)
{
    std::set<std::string> names;
    for (const XboxDirEntry& e : entries) names.insert(e.Name);
    return names;
}

}  // namespace

TEST(XboxEntry, EncodesFieldsAndPadsTheNameToFourBytesWithFF)
{
    struct Case {
        std::string name;
        size_t bytes;
    };
    for (const Case& c : {Case{"ab", 16}, Case{"hello", 20}, Case{"x", 16}, Case{std::string(255, 'n'), 272}}) {
        XboxDirEntry e = Entry(c.name, 0x01020304, 0xA0B0C0D0, 0x12);
        e.Left = 0x1122;
        e.Right = 0x3344;
        std::vector<uint8_t> out(300, 0xEE);
        EncodeXboxEntry(e, out.data());
        const std::vector<uint8_t> head = {0x22, 0x11, 0x44, 0x33, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 0x12,
                                           static_cast<uint8_t>(c.name.size())};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin())) << c.name.size();
        EXPECT_EQ(0, std::memcmp(out.data() + 14, c.name.data(), c.name.size()));
        for (size_t i = 14 + c.name.size(); i < c.bytes; ++i) EXPECT_EQ(0xFF, out[i]) << i;
        EXPECT_EQ(0xEE, out[c.bytes]) << "an entry of a " << c.name.size() << "-byte name takes " << c.bytes;

        XboxDirEntry back;
        ASSERT_TRUE(ParseXboxEntry(out.data(), c.bytes, 0, back));
        EXPECT_EQ(e.Left, back.Left);
        EXPECT_EQ(e.Right, back.Right);
        EXPECT_EQ(e.Sector, back.Sector);
        EXPECT_EQ(e.Size, back.Size);
        EXPECT_EQ(e.Attributes, back.Attributes);
        EXPECT_EQ(e.Name, back.Name);
    }
}

TEST(XboxEntry, ParseRefusesEntriesThatRunPastTheDirectoryOrHaveNoName)
{
    std::vector<uint8_t> dir(32, 0);
    dir[13] = 10;                                        // 14 + 10 fits in 24
    XboxDirEntry e;
    EXPECT_TRUE(ParseXboxEntry(dir.data(), 24, 0, e));
    EXPECT_FALSE(ParseXboxEntry(dir.data(), 23, 0, e));  // name runs past the end
    EXPECT_FALSE(ParseXboxEntry(dir.data(), 32, 20, e)); // fixed part runs past the end
    EXPECT_FALSE(ParseXboxEntry(dir.data(), 32, 40, e)); // offset past the end
    dir[13] = 0;
    EXPECT_FALSE(ParseXboxEntry(dir.data(), 32, 0, e));  // no name
}

TEST(XboxDirectoryLayout, EmptyDirectoryIsOneSectorOfFF)
{
    std::vector<XboxDirEntry> none;
    std::vector<uint8_t> out;
    uint32_t length = 0;
    ASSERT_EQ(0, BuildXboxDirectory(none, out, length));
    EXPECT_EQ(std::vector<uint8_t>(kSector, 0xFF), out);
    EXPECT_EQ(kSector, length);
    EXPECT_TRUE(Walk(out).empty());
}

TEST(XboxDirectoryLayout, ThreeEntriesMakeARootWithTwoLeaves)
{
    std::vector<XboxDirEntry> entries = {Entry("a.txt", 264, 5), Entry("Bb.bin", 265, 3000),
                                         Entry("dir", 268, 16, 0x10)};
    std::vector<uint8_t> out;
    uint32_t length = 0;
    ASSERT_EQ(0, BuildXboxDirectory(entries, out, length));
    // The middle entry is the root at byte 0, then the left and the right.
    std::vector<uint8_t> expected(kSector, 0xFF);
    const uint8_t bytes[] = {
        5, 0, 10, 0, 0x09, 0x01, 0, 0, 0xB8, 0x0B, 0, 0, 0x00, 6, 'B', 'b', '.', 'b', 'i', 'n',
        0, 0, 0, 0, 0x08, 0x01, 0, 0, 5, 0, 0, 0, 0x00, 5, 'a', '.', 't', 'x', 't', 0xFF,
        0, 0, 0, 0, 0x0C, 0x01, 0, 0, 16, 0, 0, 0, 0x10, 3, 'd', 'i', 'r', 0xFF, 0xFF, 0xFF,
    };
    std::copy(std::begin(bytes), std::end(bytes), expected.begin());
    EXPECT_EQ(sizeof bytes, length);
    EXPECT_EQ(expected, out);
}

TEST(XboxDirectoryLayout, LargeDirectoriesFormASearchTreeWithNoEntryAcrossASector)
{
    for (size_t count : {1u, 2u, 7u, 100u, 200u, 1000u}) {
        std::vector<XboxDirEntry> entries;
        for (size_t i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "File_%04zu_%.*s", i, static_cast<int>(i % 37), "abcdefghijklmnopqrstuvwxyz0123456789xyz");
            entries.push_back(Entry(name, static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(i)));
        }
        std::vector<uint8_t> out;
        uint32_t length = 0;
        ASSERT_EQ(0, BuildXboxDirectory(entries, out, length)) << count;
        ASSERT_EQ(0u, out.size() % kSector);
        EXPECT_LE(length, out.size());
        for (size_t i = length; i < out.size(); ++i) ASSERT_EQ(0xFF, out[i]) << "filler after the last entry";
        std::vector<std::string> names;
        InOrder(out, 0, names);
        std::vector<std::string> expected;
        for (const XboxDirEntry& e : entries) expected.push_back(e.Name);
        EXPECT_EQ(expected, names) << "the tree reaches every entry, in name order, for " << count;
        EXPECT_EQ(count, Walk(out).size());
    }
}

TEST(XboxDirectoryLayout, RefusesLongNamesAndDirectoriesBeyondSixteenBitOffsets)
{
    std::vector<XboxDirEntry> entries = {Entry(std::string(256, 'n'))};
    std::vector<uint8_t> out;
    uint32_t length = 0;
    EXPECT_EQ(kImageXboxNameTooLong, BuildXboxDirectory(entries, out, length));
    entries = {Entry("")};
    EXPECT_EQ(kImageXboxNameTooLong, BuildXboxDirectory(entries, out, length));

    // 272-byte entries, seven to a sector: 7,000 of them need 1,000 sectors,
    // far past the 262,140 bytes a subtree offset can reach.
    entries.clear();
    for (int i = 0; i < 7000; ++i) {
        std::string name = std::to_string(100000 + i);
        entries.push_back(Entry(name + std::string(255 - name.size(), 'x')));
    }
    EXPECT_EQ(kImageXboxDirectoryTooLarge, BuildXboxDirectory(entries, out, length));
    entries.resize(897);  // the last one would start at byte 262,144
    EXPECT_EQ(kImageXboxDirectoryTooLarge, BuildXboxDirectory(entries, out, length));
    entries.resize(896);  // 128 full sectors, the last entry at byte 261,728
    EXPECT_EQ(0, BuildXboxDirectory(entries, out, length));
    EXPECT_EQ(128 * kSector, out.size());
}

// Other writers: entries one after another in name order with all subtree
// offsets 0, each sector's rest 0xFF.  Only stepping through storage order
// finds them all.
TEST(XboxDirectoryWalk, FindsEveryEntryOfAListWithSectorFiller)
{
    std::vector<uint8_t> dir(3 * kSector, 0xFF);
    size_t at = 0;
    std::set<std::string> written;
    for (int i = 0; i < 60; ++i) {
        XboxDirEntry e = Entry("entry number " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'z'),
                               static_cast<uint32_t>(300 + i), 10);
        const size_t bytes = (14 + e.Name.size() + 3) & ~size_t{3};
        if (at % kSector + bytes > kSector)
            at = (at / kSector + 1) * kSector;
        ASSERT_LE(at + bytes, dir.size());
        EncodeXboxEntry(e, dir.data() + at);
        written.insert(e.Name);
        at += bytes;
    }
    ASSERT_GT(at, kSector) << "the list must go on in a later sector";
    EXPECT_EQ(written, NamesOf(Walk(dir)));
}

// A tree whose entries lie apart, with zero bytes between them: a plain
// walk in storage order stops at the first gap; the subtree links reach all.
TEST(XboxDirectoryWalk, FollowsSubtreeLinksPastGapsBetweenEntries)
{
    std::vector<uint8_t> dir(2 * kSector, 0x00);
    XboxDirEntry root = Entry("m"), left = Entry("c"), right = Entry("x"), far = Entry("z");
    root.Left = 64 / 4;
    root.Right = 1000 / 4;
    right.Right = 2100 / 4;  // in the second sector
    EncodeXboxEntry(root, dir.data());
    EncodeXboxEntry(left, dir.data() + 64);
    EncodeXboxEntry(right, dir.data() + 1000);
    EncodeXboxEntry(far, dir.data() + 2100);
    EXPECT_EQ((std::set<std::string>{"c", "m", "x", "z"}), NamesOf(Walk(dir)));
}

TEST(XboxDirectoryWalk, DamagedLinksEndTheWalkWithoutLoopsOrReadsOutside)
{
    struct Case {
        const char* what;
        uint16_t left, right;
        size_t expected;
    };
    for (const Case& c : {Case{"no links", 0, 0, 1},
                          Case{"links past the end", 0xFFFE, 0x4000, 1}, Case{"link into its own name", 4, 5, 1}}) {
        std::vector<uint8_t> dir(kSector, 0xFF);
        XboxDirEntry e = Entry("name-of-some-length");
        e.Left = c.left;
        e.Right = c.right;
        EncodeXboxEntry(e, dir.data());
        EXPECT_EQ(c.expected, Walk(dir).size()) << c.what;
    }
    // Entries pointing back at each other and at themselves.
    std::vector<uint8_t> dir(kSector, 0xFF);
    XboxDirEntry a = Entry("a"), b = Entry("b"), c2 = Entry("c");
    a.Right = 16 / 4;
    b.Right = 16 / 4;
    b.Left = 32 / 4;
    c2.Left = 16 / 4;
    c2.Right = 32 / 4;
    EncodeXboxEntry(a, dir.data());
    EncodeXboxEntry(b, dir.data() + 16);
    EncodeXboxEntry(c2, dir.data() + 32);
    EXPECT_EQ(3u, Walk(dir).size());
    // A name length byte that runs past the directory's end.
    std::vector<uint8_t> cut(20, 0);
    cut[13] = 200;
    EXPECT_TRUE(Walk(cut).empty());
}
