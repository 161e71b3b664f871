/*
 * Checks how BuildRockRidgeArea fills the system use bytes of a directory record and how the
 * reading side takes them apart again. The simpler cases build an area in memory and walk its
 * entries, once for a new folder and once for a file that carries entries from a stored record.
 * The last case makes two records whose entries do not fit, lets the output write the rest to a
 * file, and follows the links from the records into that file.
 */
#include "imagetree/rock_ridge_area.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/rock_ridge.h"
#include "tests/support/test_support.h"

using namespace orvel::iso9660;
using namespace orvel::test;

namespace {

using Bytes = std::vector<uint8_t>;

struct Entries {
    std::vector<std::string> signatures;
    std::vector<Bytes> bytes;
};

// Collects the signature and a copy of the bytes of each entry in the order met. Step::Next asks
// for the next entry, so nothing ends the walk early from this side.
Entries Walk(const uint8_t* area, size_t size, const orvel::rockridge::SectorReader& read)
{
    Entries out;
    orvel::rockridge::WalkSystemUseArea(area, size, read, [&](const uint8_t* e, size_t length) {
        out.signatures.emplace_back(reinterpret_cast<const char*>(e), 2);
        out.bytes.emplace_back(e, e + length);
        return orvel::rockridge::Step::Next;
    });
    return out;
}

// A reader that fails with a nonzero code, for areas expected to lie wholly inside the record.
orvel::rockridge::SectorReader NoSectors()
{
    return [](uint32_t, uint8_t*) { return 5; };
}

class RockRidgeBuild : public ::testing::Test {
protected:
    OrvelISOControl document;
    void SetUp() override { ASSERT_EQ(document.NewImage(), 0); }
};

TEST_F(RockRidgeBuild, FolderFromDiskGetsRrNmPxTf)
{
    OrvelISONodeTree folder(&document, document.RootFolder, "Folder");
    folder.Date = {106, 1, 2, 3, 4, 5};
    OrvelOuputControl output(&document, nullptr, nullptr);
    uint8_t area[255];
    size_t length = 0;
    ASSERT_EQ(BuildRockRidgeArea(&folder, &output, 40, area, length, true, 0), 0);
    Entries e = Walk(area, length, NoSectors());
    EXPECT_EQ(e.signatures, (std::vector<std::string>{"RR", "NM", "PX", "TF"}));
    EXPECT_EQ(e.bytes[0][4], susp::kRrPx | susp::kRrNm | susp::kRrTf);
    EXPECT_EQ(std::string(e.bytes[1].begin() + 5, e.bytes[1].end()), "Folder");
    // 16749 is octal 040555, a directory that everyone may read and enter. The number is stored
    // twice, little-endian at 4 and big-endian at 8.
    EXPECT_EQ(Le32(e.bytes[2].data() + 4), 16749u);
    EXPECT_EQ(Be32(e.bytes[2].data() + 8), 16749u);
    // Flag byte 14 has three bits set, so three stamps of seven bytes follow the five-byte head: 5
    // + 3 * 7 = 26.
    EXPECT_EQ(e.bytes[3].size(), 26u);
    EXPECT_EQ(e.bytes[3][4], 14);
    EXPECT_EQ(Bytes(e.bytes[3].begin() + 5, e.bytes[3].begin() + 12), (Bytes{106, 1, 2, 3, 4, 5, 0}));
}

TEST_F(RockRidgeBuild, NameEntryLengths)
{
    uint8_t entry[255];
    // Five bytes stand before the name, so 249 letters make 254. The entry length is a single
    // byte, so at most 250 letters fit and the 251 below are cut to give 255.
    EXPECT_EQ(WriteRockRidgeNmEntry(entry, std::string(249, 'n')), 254u);
    EXPECT_EQ(entry[2], 254);
    EXPECT_EQ(WriteRockRidgeNmEntry(entry, std::string(251, 'n')), 255u);
    // A cut never splits a character: 249 bytes and a two-byte letter.
    EXPECT_EQ(WriteRockRidgeNmEntry(entry, std::string(249, 'n') + "\xC3\xBC"), 254u);
    EXPECT_EQ(WriteSuspSpEntry(entry), 7u);
    EXPECT_EQ(entry[4], 0xBE);
    EXPECT_EQ(entry[5], 0xEF);
}

// Builds one entry: two signature letters, a length that counts the four-byte head, version 1,
// then the data.
Bytes Entry(const char* sig, Bytes data)
{
    Bytes e = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// A stored record with its own PX (another mode), TF, a symbolic link and
// an old name.
Bytes StoredRecord(size_t links)
{
    // 33 fixed bytes and a one-byte identifier end at the even offset 34, so no padding byte is
    // needed before the entries.
    Bytes r(34, 0);
    r[dirrec::kIdLength] = 1;
    Bytes px = Entry("PX", Bytes(32, 0));
    PutBoth32(px.data() + 4, 0120777);
    r.insert(r.end(), px.begin(), px.end());
    Bytes tf = Entry("TF", {14, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0});
    Bytes nm = Entry("NM", {0, 'o', 'l', 'd'});
    r.insert(r.end(), nm.begin(), nm.end());
    r.insert(r.end(), tf.begin(), tf.end());
    for (size_t i = 0; i < links; ++i) {
        Bytes sl = Entry("SL", {0, 0, static_cast<uint8_t>(30)});
        sl.insert(sl.end(), 30, static_cast<uint8_t>('a' + i));
        // Entry counted only the three bytes it was given; the 30 letters came later, so the
        // length is set again to 4 + 3 + 30 = 37.
        sl[2] = static_cast<uint8_t>(sl.size());
        r.insert(r.end(), sl.begin(), sl.end());
    }
    // A record's length is one byte, hence the cap. One link gives 34 + 36 + 8 + 26 + 37 = 141 and
    // three give 215, so neither is cut here.
    r[0] = static_cast<uint8_t>(std::min<size_t>(r.size(), 255));
    r.resize(r[0]);
    return r;
}

TEST_F(RockRidgeBuild, StoredEntriesAreKeptAndTheNameIsFresh)
{
    OrvelISONodeFile file(&document, document.RootFolder, "renamed.txt");
    file.SourceRecord = StoredRecord(1);
    OrvelOuputControl output(&document, nullptr, nullptr);
    output.WriteAllData = 1;
    uint8_t area[255];
    size_t length = 0;
    ASSERT_EQ(BuildRockRidgeArea(&file, &output, 46, area, length, true, 0), 0);
    Entries e = Walk(area, length, NoSectors());
    EXPECT_EQ(e.signatures, (std::vector<std::string>{"RR", "NM", "PX", "TF", "SL"}));
    EXPECT_EQ(e.bytes[0][4], susp::kRrPx | susp::kRrSl | susp::kRrNm | susp::kRrTf);
    EXPECT_EQ(std::string(e.bytes[1].begin() + 5, e.bytes[1].end()), "renamed.txt");
    // The link mode from the stored PX survives, where a fresh entry for a plain file would not
    // carry it.
    EXPECT_EQ(Le32(e.bytes[2].data() + 4), 0120777u);
}

TEST_F(RockRidgeBuild, OverflowGoesToOneSharedContinuationSector)
{
    TempDir dir;
    OrvelISOMemMgr map(&document, OrvelISOMemMgr::kImageCapacity);
    map.Reset();
    // Sectors 0 to 29 are taken, so the first free one, expected below for the continuation, is
    // 30.
    map.ReserveAt(nullptr, 0, 30, true);
    OrvelFile target;
    ASSERT_TRUE(target.Create((dir / "out.bin").c_str()));
    OrvelOuputControl output(&document, nullptr, nullptr);
    output.Target = &target;
    output.SectorMap = &map;
    output.WriteAllData = 1;

    const std::string name(30, 'N');
    // The fixed part, the 30-byte name and a padding byte, since 33 + 30 is odd. That leaves 255 -
    // 64 = 191 bytes, too few for three 37-byte links beside the name, PX and TF entries.
    const size_t fixed = 33 + 30 + 1;
    std::vector<Bytes> records;
    for (int i = 0; i < 2; ++i) {
        OrvelISONodeFile file(&document, document.RootFolder, name.c_str());
        file.SourceRecord = StoredRecord(3);
        uint8_t area[255];
        size_t length = 0;
        // Both rounds use the same output, which is what lets the second record continue in the
        // sector the first one began.
        ASSERT_EQ(BuildRockRidgeArea(&file, &output, fixed, area, length, true, 0), 0);
        EXPECT_LE(fixed + length, 255u);
        Bytes record(fixed + length, 0);
        record[dirrec::kIdLength] = 30;
        std::memcpy(record.data() + 33, name.data(), 30);
        std::memcpy(record.data() + fixed, area, length);
        record[0] = static_cast<uint8_t>(record.size());
        records.push_back(record);
    }
    target.Close();
    Bytes image = ReadWholeFile(dir / "out.bin");
    // The file may end partway through its last sector, while the reader below copies whole ones,
    // so the size is rounded up: 61540 bytes become 63488.
    image.resize((image.size() + 2047) / 2048 * 2048, 0);
    auto read = [&](uint32_t sector, uint8_t* out) {
        if ((sector + 1) * 2048ull > image.size())
            return 5;
        std::memcpy(out, image.data() + sector * 2048ull, 2048);
        return 0;
    };
    uint32_t firstEnd = 0;
    for (int i = 0; i < 2; ++i) {
        size_t offset = 0, size = 0;
        ASSERT_TRUE(orvel::rockridge::SystemUseArea(records[i].data(), offset, size));
        Entries e = Walk(records[i].data() + offset, size, read);
        int links = 0;
        for (auto& s : e.signatures) links += s == "SL";
        EXPECT_EQ(links, 3) << i;
        std::string back;
        ASSERT_TRUE(orvel::rockridge::ReadRockRidgeName(records[i].data(), read, back));
        EXPECT_EQ(back, name);
        // The record's CE: the second record's area starts where the first ended.
        const uint8_t* ce = records[i].data() + records[i].size() - 28;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(ce), 2), "CE");
        EXPECT_EQ(Le32(ce + 4), 30u) << "one shared sector";
        if (i == 0)
            firstEnd = Le32(ce + 12) + Le32(ce + 20);
        else
            EXPECT_EQ(Le32(ce + 12), firstEnd);
    }
}

}  // namespace
