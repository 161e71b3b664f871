/*
 * Checks how directory levels become ISO 9660 path table bytes and how those bytes are read back.
 * Dir makes the records; one test compares the built bytes with literals in both byte orders, and
 * two pass the built table on to ParsePathTable. The last test hands damaged bytes straight to the
 * parser.
 */
#include "generation/path_table.h"

#include <gtest/gtest.h>

#include "imagetree/iso9660_layout.h"
#include "tests/support/test_support.h"

using namespace orvel::iso9660;

namespace {

_RAW_PATH_ISO Dir(const std::string& name, uint32_t sector, uint16_t parent)
{
    _RAW_PATH_ISO r;
    r.Sector = sector;
    r.Parent = parent;
    // The root has no name, so its identifier is a single zero byte; a length of 0 would be
    // refused on parsing.
    if (name.empty())
        r.Identifier = {0};
    else
        r.Identifier.assign(name.begin(), name.end());
    return r;
}

TEST(PathTable, RootOnlyIsTenBytesInBothOrders)
{
    _RAW_PATH_ISO root = Dir("", 0x1D, 1);
    PathLevels levels = {{&root}};
    std::vector<uint8_t> l, m;
    ASSERT_EQ(BuildPathTableBytes(levels, pathtable::kTypeL, l), 0);
    ASSERT_EQ(BuildPathTableBytes(levels, pathtable::kTypeM, m), 0);
    // 8 fixed bytes, 1 identifier byte and 1 pad byte to keep the record even make 10.
    EXPECT_EQ(orvel::test::DescribeDifference(l, {1, 0, 0x1D, 0, 0, 0, 1, 0, 0, 0}), "");
    EXPECT_EQ(orvel::test::DescribeDifference(m, {1, 0, 0, 0, 0, 0x1D, 0, 1, 0, 0}), "");
}

TEST(PathTable, ParentNumbersCountEarlierLevelsAndRoundTrip)
{
    // root; A and B below it; C below B; D below C.
    _RAW_PATH_ISO root = Dir("", 20, 1), a = Dir("A", 21, 0), b = Dir("B", 22, 0), c = Dir("CC", 23, 1),
                  d = Dir("D", 24, 0);
    PathLevels levels = {{&root}, {&a, &b}, {&c}, {&d}};
    for (int type : {pathtable::kTypeL, pathtable::kTypeM}) {
        std::vector<uint8_t> table;
        ASSERT_EQ(BuildPathTableBytes(levels, type, table), 0);
        std::vector<PathTableEntry> back;
        ASSERT_EQ(ParsePathTable(table.data(), table.size(), type, back), 0);
        ASSERT_EQ(back.size(), 5u);
        std::vector<uint16_t> parents;
        for (auto& e : back) parents.push_back(e.Parent);
        // Parent goes in as a zero-based index into the level above and comes out as a one-based
        // number over the whole table: CC has index 1 after one earlier directory, so 1 + 1 + 1 =
        // 3.
        EXPECT_EQ(parents, (std::vector<uint16_t>{1, 1, 1, 3, 4}));
        EXPECT_EQ(back[3].Sector, 23u);
        EXPECT_EQ(std::string(back[3].Identifier.begin(), back[3].Identifier.end()), "CC");
    }
}

TEST(PathTable, GrowsPastOneSectorAndKeepsExactSize)
{
    _RAW_PATH_ISO root = Dir("", 20, 1);
    std::vector<_RAW_PATH_ISO> dirs;
    for (int i = 0; i < 200; ++i) dirs.push_back(Dir("DIRECTORY" + std::to_string(i), 100 + i, 0));
    _Array<_Array<_RAW_PATH_ISO*>> levels(128);
    _Array<_RAW_PATH_ISO*> top(512), below(512);
    top.Add(&root);
    // Pointers are taken once dirs is full, since a later push_back could move the records.
    for (auto& d : dirs) below.Add(&d);
    levels.Add(top);
    levels.Add(below);
    _bufferPtr<char> out;
    uint32_t size = 0;
    ASSERT_EQ(BuildPathTable(nullptr, levels, out, size, pathtable::kTypeL), 0);
    // The buffer is whole sectors, while size is the exact 10 + 10 * 18 + 190 * 20 = 3990 bytes.
    EXPECT_EQ(out.GetSize(), 2 * 2048);
    EXPECT_GT(size, 2048u);
    std::vector<PathTableEntry> back;
    ASSERT_EQ(ParsePathTable(reinterpret_cast<uint8_t*>(out.GetData()), size, pathtable::kTypeL, back), 0);
    EXPECT_EQ(back.size(), 201u);
}

TEST(PathTable, DamagedTablesAreRefused)
{
    // In the third case record 2 names itself as parent, which is allowed for the root alone.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"record past the end", {1, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"empty identifier", {0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"parent after itself", {1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 'A', 0}},
        {"parent zero", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        std::vector<PathTableEntry> back;
        EXPECT_EQ(ParsePathTable(c.bytes.data(), c.bytes.size(), pathtable::kTypeL, back), 11) << c.what;
    }
}

}  // namespace
