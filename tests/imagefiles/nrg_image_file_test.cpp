/*
 * Tests ParseNrgImage on NRG files assembled in memory from short descriptions. Nrg serialises
 * Session values into a data area, chunks and footer, and the fixture's Parse writes the bytes to
 * a temporary file, opens it and parses it into entries, which the tests then inspect. The refusal
 * test mostly starts from the valid TwoTracks session and spoils one aspect of it, so changing
 * TwoTracks also changes what those cases mean.
 */
#include "imagefiles/nrg_image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// One CUEX item. The lba is signed because positions before the disc's start, such as -150, occur;
// with msf set, Nrg stores the same position as minutes, seconds and frames.
struct Item {
    uint8_t controlAdr;
    uint8_t track;
    uint8_t index;
    int32_t lba;
    bool msf = false;
};

// One DAOX track record; start and end are byte offsets into the file, with end one past the last
// byte.
struct Record {
    uint16_t sectorSize;
    uint8_t format;
    uint64_t start, end;
};

// The first and last track numbers are given separately from the records, so a test can make them
// disagree.
struct Session {
    std::vector<Item> items;
    uint8_t first, last;
    std::vector<Record> records;
};

void Be(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The length counts the body alone, so the next chunk begins 8 bytes plus that length further on.
// The id must have at least four characters.
void Chunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body)
{
    file.insert(file.end(), id, id + 4);
    Be(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
}

// An NRG file: dataBytes of zeros, the chunks of each session (with SINF,
// MTYP and an unknown chunk between them), END! and the footer.
std::vector<uint8_t> Nrg(const std::vector<Session>& sessions, size_t dataBytes = 100 * 2448)
{
    std::vector<uint8_t> file(dataBytes, 0);
    const uint64_t chunks = file.size();
    for (const Session& s : sessions) {
        std::vector<uint8_t> cue;
        for (const Item& item : s.items) {
            // Bit 0x10 of the index byte marks an item whose position is in MSF form.
            cue.insert(cue.end(), {item.controlAdr, item.track, uint8_t(item.index | (item.msf ? 0x10 : 0)), 0});
            if (item.msf) {
                // LBA 11400 becomes frame 11550, stored as 2, 34, 0.
                const uint32_t frames = uint32_t(item.lba + 150);
                cue.insert(cue.end(), {0, uint8_t(frames / 4500), uint8_t(frames / 75 % 60), uint8_t(frames % 75)});
            } else {
                Be(cue, uint32_t(item.lba), 4);
            }
        }
        Chunk(file, "CUEX", cue);
        // The length word at the front stays zero here, and such files are still expected to
        // parse.
        std::vector<uint8_t> dao(20, 0);
        dao.push_back(s.first);
        dao.push_back(s.last);
        for (const Record& r : s.records) {
            dao.insert(dao.end(), 12, 0);
            Be(dao, r.sectorSize, 2);
            dao.insert(dao.end(), {r.format, 0, 0, 1});
            // Start fills both the index 0 and index 1 offsets, so the stored data shows no
            // pregap; the one of 150 expected for track 2 comes from the CUEX items, 170 - 20.
            Be(dao, r.start, 8);
            Be(dao, r.start, 8);
            Be(dao, r.end, 8);
        }
        Chunk(file, "DAOX", dao);
        Chunk(file, "SINF", {0, 0, 0, 1});
        Chunk(file, "ABCD", std::vector<uint8_t>(70000, 0));  // unknown, longer than a body
    }
    Chunk(file, "MTYP", {0, 0, 0, 1});
    Chunk(file, "END!", {});
    file.insert(file.end(), {'N', 'E', 'R', '5'});
    Be(file, chunks, 8);
    return file;
}

// Data track 1 (LBA 0, 20 sectors of 2352) and audio track 2 with an index 0
// item 150 sectors before its start.
Session TwoTracks()
{
    // Track 2 runs from LBA 170 to the lead-out at 180, which matches its record: 10 * 2352 bytes.
    // Several refusal cases change items by position, so their order matters.
    return {{{0x41, 0x00, 0, -150},
             {0x41, 0x01, 0, -150},
             {0x41, 0x01, 1, 0},
             {0x01, 0x02, 0, 20},
             {0x01, 0x02, 1, 170},
             {0x01, 0xAA, 1, 180}},
            1,
            2,
            {{2352, 0x00, 0, 20 * 2352}, {2352, 0x07, 20 * 2352, 30 * 2352}}};
}

class NrgImage : public ::testing::Test {
protected:
    // Each call rewrites the same temporary file and passes the same entries vector, so check the
    // entries before parsing again.
    ImageError Parse(const std::vector<uint8_t>& bytes)
    {
        WriteWholeFile(dir / "t.nrg", bytes.data(), bytes.size());
        OrvelRAWFile file;
        EXPECT_TRUE(file.Open((dir / "t.nrg").c_str(), "rb"));
        return ParseNrgImage(file, bytes.size(), entries);
    }

    TempDir dir;
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
};

TEST_F(NrgImage, SessionsTracksPregapsAndStorage)
{
    Session second = {{{0x41, 0x03, 1, 11400, true}, {0x41, 0xAA, 1, 11500, true}}, 3, 3, {{2048, 0x00, 30 * 2352, 30 * 2352 + 100 * 2048}}};
    // The data area ends exactly where the record of track 3 ends.
    ASSERT_EQ(Parse(Nrg({TwoTracks(), second}, 30 * 2352 + 100 * 2048)), kImageOk);
    // Each session has three lead entries before its tracks: 3 + 2 for the first and 3 + 1 for the
    // second. Track 3 is therefore entry 8.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].Point, 0xA0);
    // The minute fields of the first two lead entries hold the first and last track numbers, here
    // 1 and 2.
    EXPECT_EQ(entries[0].PMin, 1);
    EXPECT_EQ(entries[1].PMin, 2);
    EXPECT_EQ(entries[2].AdrControl, 0x10);  // from the lead-out item, halves swapped
    EXPECT_EQ(EntryPMsfToFrames(entries[2]), 180u + 150);
    const _ORVEL_TRACK_STRUCTURE& t1 = entries[3];
    EXPECT_EQ(t1.AdrControl, 0x14);
    EXPECT_EQ(t1.Pregap, 150u);
    EXPECT_EQ(t1.Length, 20u);
    EXPECT_EQ(t1.Mode, 1);
    const _ORVEL_TRACK_STRUCTURE& t2 = entries[4];
    EXPECT_EQ(t2.Pregap, 150u);
    EXPECT_EQ(t2.Mode, kTrackModeAudio);
    EXPECT_EQ(t2.FileOffset, 20u * 2352);
    EXPECT_EQ(entries[5].Session, 2);
    EXPECT_EQ(entries[5].PMin, 3);
    EXPECT_EQ(EntryPMsfToFrames(entries[7]), 11500u + 150);
    EXPECT_EQ(EntryPMsfToFrames(entries[8]), 11400u + 150);  // minutes, seconds and frames copied
    EXPECT_EQ(entries[8].Pregap, 150u);                      // no index 0 item
    EXPECT_EQ(entries[8].SectorBytes, 2048u);
    // Derived from the record: 100 * 2048 bytes at 2048 per sector.
    EXPECT_EQ(entries[8].Length, 100u);
}

TEST_F(NrgImage, SubChannelSectorsAndHighTrackNumbers)
{
    Session s = {{{0x41, 0x01, 1, 0}, {0x41, 0xAA, 1, 10}}, 1, 1, {{2448, 0x0F, 0, 10 * 2448}}};
    ASSERT_EQ(Parse(Nrg({s})), kImageOk);
    // Each stored sector is 2352 bytes followed by 96 of sub-channel data. The stride keeps the
    // full step between sectors while SectorBytes leaves the sub-channel out.
    EXPECT_EQ(entries[3].Stride, 2448u);
    EXPECT_EQ(entries[3].SectorBytes, 2352u);
    EXPECT_EQ(entries[3].Length, 10u);
    EXPECT_EQ(BcdToByte(0x64), 64);
    // The lone track is entry 3, after the three lead entries; a lookup without a match gives -1.
    EXPECT_EQ(FindTrackEntry(entries, 1, 0), 3);
    EXPECT_EQ(FindTrackEntry(entries, 1, 4), -1);
    EXPECT_EQ(FindTrackEntry(entries, 2, 0), -1);
}

TEST_F(NrgImage, RefusedFiles)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Changes a fresh copy of the valid session, so no case affects another.
    auto with = [](void (*change)(Session&)) {
        Session s = TwoTracks();
        change(s);
        return Nrg({s});
    };
    std::vector<uint8_t> oldFooter = Nrg({TwoTracks()});
    // Swaps the 12-byte footer for an 8-byte one with a different tag and a 32-bit offset.
    oldFooter.resize(oldFooter.size() - 12);
    oldFooter.insert(oldFooter.end(), {'N', 'E', 'R', 'O', 0, 0, 0, 0});
    std::vector<uint8_t> noEnd = Nrg({TwoTracks()});
    // Counting back from the end: 12 bytes of footer, 8 of END! and 12 of MTYP. Adding 4 reaches
    // the high byte of the MTYP length, which becomes 0x7F000004.
    noEnd[noEnd.size() - 12 - 8 - 12 + 4] = 0x7F;  // MTYP skips past the end of the file
    std::vector<uint8_t> hugeBody = Nrg({TwoTracks()});
    // CUEX is the first chunk after the default data area. Setting the high byte of its length
    // turns 48 into 0x01000030.
    hugeBody[100 * 2448 + 4] = 0x01;  // CUEX length beyond 65536
    const Case cases[] = {
        {"older footer", oldFooter},
        {"chain runs off the end", noEnd},
        {"CUEX body too long", hugeBody},
        {"tracks 1, 2, 4", with([](Session& s) { s.items[4].track = 0x04; })},
        {"no track item", with([](Session& s) { s.items = {{0x41, 0xAA, 1, 180}}; })},
        {"no lead-out item", with([](Session& s) { s.items.pop_back(); })},
        {"start before index 0", with([](Session& s) { s.items[3].lba = 171; })},
        {"index 1 before frame 0", with([](Session& s) { s.items[2].lba = -151; })},
        {"sector format 0x10", with([](Session& s) { s.records[1].format = 0x10; })},
        {"Mode 1 stride 2336", with([](Session& s) { s.records[0].sectorSize = 2336; })},
        {"stride 0", with([](Session& s) { s.records[0].sectorSize = 0; })},
        {"end before start", with([](Session& s) { s.records[1].end = 0; })},
        {"last before first", with([](Session& s) { s.first = 2, s.last = 1; })},
        {"record of no track", with([](Session& s) { s.first = 2, s.last = 3; })},
        {"track without record", with([](Session& s) { s.records.pop_back(); })},
        {"start past the file", with([](Session& s) { s.records[1].start = 1u << 30, s.records[1].end = 1u << 31; })},
        {"short DAOX", Nrg({{TwoTracks().items, 0, 0, {}}})},
    };
    // The cases require a refusal but not a particular error code; the name tells which one
    // failed.
    for (const Case& c : cases)
        EXPECT_NE(Parse(c.bytes), kImageOk) << c.name;
    // Three bytes are too few for a footer, and here the exact error is checked.
    EXPECT_EQ(Parse({1, 2, 3}), kImageNotFound);
}

}  // namespace
