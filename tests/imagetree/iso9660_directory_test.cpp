/*
 * Builds ISO 9660 directory extents byte by byte and checks that walking them and counting their
 * records agree, on well-formed and on damaged data. Rec makes one record, Directory packs records
 * into sectors of 2,048 bytes, and Names runs the walk and collects the identifiers it reports.
 * The damaged cases change one length byte of a record or cut the data short, then check where the
 * walk stops and where it picks up again.
 */
#include "imagetree/iso9660_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Rec(const std::string& id, uint32_t extent, uint32_t size, uint8_t flags = 0)
{
    Bytes r(dirrec::SystemUseOffset(id.size()), 0);
    // The record's length is kept in one byte, so an identifier must leave the record at 255 bytes
    // or less. The 200-character names used below give 234.
    r[0] = static_cast<uint8_t>(r.size());
    PutBoth32(r.data() + dirrec::kExtent, extent);
    PutBoth32(r.data() + dirrec::kDataLength, size);
    r[dirrec::kFlags] = flags;
    r[dirrec::kIdLength] = static_cast<uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + dirrec::kIdentifier);
    return r;
}

// A directory extent of whole sectors: records placed one after another,
// each sector given separately.
Bytes Directory(std::vector<std::vector<Bytes>> sectors)
{
    Bytes d;
    for (auto& records : sectors) {
        Bytes s;
        for (auto& r : records) s.insert(s.end(), r.begin(), r.end());
        // Zeros fill the rest of the sector. The records given for one sector must fit in 2,048
        // bytes together, or this would cut the last of them.
        s.resize(2048, 0);
        d.insert(d.end(), s.begin(), s.end());
    }
    return d;
}

std::vector<std::string> Names(const Bytes& dir, size_t* counted = nullptr, std::vector<uint64_t>* sizes = nullptr)
{
    std::vector<std::string> names;
    auto result = WalkDirectory(dir.data(), dir.size(), [&](const DirectoryEntry& e) {
        // The identifier is not zero-terminated, so its length has to be passed along.
        names.emplace_back(reinterpret_cast<const char*>(e.record.identifier), e.record.idLength);
        if (sizes)
            sizes->push_back(e.totalSize);
    });
    if (counted)
        *counted = result.recordsCounted;
    return names;
}

// The identifiers are the single bytes 0 and 1. The string is built from a count and a character
// because the literal "\0" would convert to an empty string.
const Bytes kDot = Rec(std::string(1, '\0'), 20, 2048, 2), kDotDot = Rec(std::string(1, '\1'), 20, 2048, 2);

TEST(ISODirectoryWalk, SkipsDotsAndContinuesInTheNextSector)
{
    Bytes dir = Directory({{kDot, kDotDot, Rec("A.TXT;1", 30, 5)}, {Rec("B.TXT;1", 31, 5)}});
    size_t counted = 0;
    EXPECT_EQ(Names(dir, &counted), (std::vector<std::string>{"A.TXT;1", "B.TXT;1"}));
    // The count takes in the two dot records that the walk does not report: 2 + 2 = 4.
    EXPECT_EQ(counted, 4u);
}

TEST(ISODirectoryWalk, DamagedRecordsAreBounded)
{
    Bytes shortRecord(20, 0);
    shortRecord[0] = 20;
    Bytes badId = Rec("X", 1, 1);
    badId[dirrec::kIdLength] = 200;  // identifier past its record
    Bytes tooLong = Rec("Y", 1, 1);
    tooLong[0] = 250;  // would cross the sector end
    struct Case {
        const char* what;
        Bytes dir;
        std::vector<std::string> names;
    } cases[] = {
        {"record shorter than 34 is passed over", Directory({{kDot, kDotDot, shortRecord, Rec("C", 1, 1)}}), {"C"}},
        {"identifier past its record ends the sector",
         Directory({{kDot, kDotDot, badId, Rec("D", 1, 1)}, {Rec("E", 1, 1)}}),
         {"E"}},
    };
    for (auto& c : cases) EXPECT_EQ(Names(c.dir), c.names) << c.what;

    // A record whose length reaches over the sector's end: eight records of
    // 234 bytes bring the position to 1,940, where one claims 250 bytes.
    std::vector<Bytes> first = {kDot, kDotDot};
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        first.push_back(Rec(std::string(199, 'a') + char('0' + i), 1, 1));
        expected.push_back(std::string(199, 'a') + char('0' + i));
    }
    first.push_back(tooLong);
    expected.push_back("F");
    EXPECT_EQ(Names(Directory({first, {Rec("F", 1, 1)}})), expected);

    // A directory whose data ends inside a record.
    Bytes cut = Directory({{kDot, kDotDot, Rec("G", 1, 1)}});
    // Leaves 34 + 34 + 10 = 78 bytes, so the third record claims 34 bytes where 10 remain.
    cut.resize(kDot.size() + kDotDot.size() + 10);
    EXPECT_TRUE(Names(cut).empty());
}

TEST(ISODirectoryWalk, MultiExtentFileIsOneEntry)
{
    // 0xFFFFF800 bytes are 0x1FFFFF sectors of 2,048, which is why the second part starts that far
    // after the first. With the 4,096 bytes added, the total passes 32 bits and needs the 64-bit
    // sum.
    Bytes big1 = Rec("BIG.BIN;1", 100, 0xFFFFF800, dirrec::kFlagMultiExtent);
    Bytes big2 = Rec("BIG.BIN;1", 100 + 0x1FFFFF, 4096, 0);
    std::vector<uint64_t> sizes;
    Bytes dir = Directory({{kDot, kDotDot, big1, big2, Rec("SMALL;1", 7, 3)}});
    EXPECT_EQ(Names(dir, nullptr, &sizes), (std::vector<std::string>{"BIG.BIN;1", "SMALL;1"}));
    EXPECT_EQ(sizes, (std::vector<uint64_t>{0xFFFFF800ull + 4096, 3}));
}

// The count sizes a folder's lists before the walk: it may not fall short of
// the entries visited (and the two dots), nor exceed what the bytes can hold.
TEST(ISODirectoryWalk, RecordCountBoundsTheEntries)
{
    Bytes shortRecord(20, 0);
    shortRecord[0] = 20;
    Bytes tooLong = Rec("Y", 1, 1);
    tooLong[0] = 250;
    std::vector<Bytes> full = {kDot, kDotDot};
    for (int i = 0; i < 8; ++i)
        full.push_back(Rec(std::string(199, 'a') + char('0' + i), 1, 1));
    full.push_back(tooLong);
    struct Case {
        const char* what;
        Bytes dir;
        size_t count;
    } cases[] = {
        {"two sectors", Directory({{kDot, kDotDot, Rec("A.TXT;1", 30, 5)}, {Rec("B.TXT;1", 31, 5)}}), 4},
        {"short record not counted", Directory({{kDot, kDotDot, shortRecord, Rec("C", 1, 1)}}), 3},
        {"record over the sector end", Directory({full, {Rec("F", 1, 1)}}), 11},
        {"multi-extent parts", Directory({{kDot, kDotDot, Rec("BIG;1", 9, 1, dirrec::kFlagMultiExtent), Rec("BIG;1", 10, 1)}}),
         4},
        {"empty", Bytes(2048, 0), 0},
    };
    for (auto& c : cases) {
        const size_t count = CountDirectoryRecords(c.dir.data(), c.dir.size());
        EXPECT_EQ(count, c.count) << c.what;
        // The two dots are added back unless the count is zero. For the multi-extent case the walk
        // gives one name, so 4 >= 1 + 2 holds with one to spare, as each part is counted.
        EXPECT_GE(count, Names(c.dir).size() + 2 * (count > 0)) << c.what;
    }
    Bytes cut = Directory({{kDot, kDotDot, Rec("G", 1, 1)}});
    cut.resize(kDot.size() + kDotDot.size() + 10);
    EXPECT_EQ(CountDirectoryRecords(cut.data(), cut.size()), 2u);
}

TEST(ISODirectoryWalk, FewerThanTwoRecordsIsCounted)
{
    // Starts at a value the walk cannot give here, so a count left unset would show.
    size_t counted = 9;
    Names(Directory({{kDot}}), &counted);
    EXPECT_EQ(counted, 1u);
}

}  // namespace
