// Stored descriptors built from cue sheets, and the plain-image records of
// OpenDescriptorImage.
#include "imagefiles/descriptor_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/uif_format.h"
#include "tests/support/test_support.h"
#include "image_fixtures.h"

using namespace orvel::test;
using orvel::uif::Le32;

namespace {

struct Stored {
    std::vector<uint8_t> bytes;
    StoredDescriptorView view;
    const uint8_t* Entry(size_t i) const { return bytes.data() + view.EntriesOffset + i * kMcdTrackEntrySize; }
    uint32_t Frames(size_t i) const { return Entry(i)[8] * 4500u + Entry(i)[9] * 75u + Entry(i)[10]; }
};

// Parses a sheet beside a data file of dataBytes bytes; false when the
// parser gives nothing.
bool ParseSheet(const TempDir& dir, const std::string& sheet, size_t dataBytes, Stored* out)
{
    WriteWholeFile(dir / "disc.bin", std::string(dataBytes, '\x11'));
    WriteWholeFile(dir / "disc.cue", sheet);
    std::vector<uint8_t> record = ParseCueDescriptor((dir / "disc.cue").c_str());
    if (record.empty())
        return false;
    EXPECT_EQ(Le32(record.data()), record.size());
    EXPECT_EQ(record[kSourceRecordKind], kSourceRecordMultiTrack);
    out->bytes.assign(record.begin() + kSourceRecordHeader, record.end() - kSourceRecordTail);
    EXPECT_TRUE(CheckStoredDescriptor(out->bytes, &out->view));
    return true;
}

TEST(CueDescriptor, TwoSessionsBecomeOneWithLeadInPoints)
{
    TempDir dir;
    Stored s;
    ASSERT_TRUE(ParseSheet(dir,
                           "FILE \"disc.bin\" BINARY\r\n"
                           "SESSION 1\r\n"
                           "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                           "SESSION 2\r\n"
                           "  TRACK 02 AUDIO\r\n    FLAGS DCP PRE\r\n    INDEX 01 00:00:10\r\n",
                           2352 * 30, &s));
    EXPECT_EQ(s.view.DataPath, (dir / "disc.bin").string());
    EXPECT_EQ(s.view.SourcePath, (dir / "disc.cue").string());
    ASSERT_EQ(s.view.EntryCount, 5u);
    EXPECT_EQ(Le32(s.bytes.data()), 66 + s.view.DataPath.size() + s.view.SourcePath.size() + 5 * 68);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.Entry(i)[0], 1) << "session of entry " << i;
    EXPECT_EQ(s.Entry(0)[3], 0xA0);
    EXPECT_EQ(s.Entry(0)[8], 1);
    EXPECT_EQ(s.Entry(0)[9], 0);  // first track is Mode 1
    EXPECT_EQ(s.Entry(1)[3], 0xA1);
    EXPECT_EQ(s.Entry(1)[8], 2);
    EXPECT_EQ(s.Entry(2)[3], 0xA2);
    EXPECT_EQ(s.Frames(2), 150u + 30u);
    // Track 1: 10 sectors of Mode 1 from frame 150; track 2 audio with its flags.
    EXPECT_EQ(s.Entry(3)[1], 0x14);
    EXPECT_EQ(Le32(s.Entry(3) + 12), 10u);
    EXPECT_EQ(Le32(s.Entry(3) + 64), 150u);
    EXPECT_EQ(s.Entry(4)[1], 0x13);
    EXPECT_EQ(s.Entry(4)[11], 15);
    EXPECT_EQ(Le32(s.Entry(4) + 12), 20u);
    EXPECT_EQ(orvel::uif::Le64(s.Entry(4) + 16), 2352u * 10);
    EXPECT_EQ(Le32(s.Entry(4) + 64), 160u);
    EXPECT_EQ(FindMcdTrackEntry(s.Entry(0), 5, 2, 0), 4);
    EXPECT_EQ(FindMcdTrackEntry(s.Entry(0), 5, 2, 5), -1);
}

// The first INDEX line of a track decides its start, whatever its number:
// INDEX 00 at 00:02:00 before INDEX 01 at 00:04:00 starts the track at
// 00:02:00 plus 150 frames, and the track before it ends there.  The tracks
// follow one another in the data file.
TEST(CueDescriptor, FirstIndexLineIsTheStart)
{
    TempDir dir;
    Stored s;
    ASSERT_TRUE(ParseSheet(dir,
                           "FILE \"disc.bin\" BINARY\n"
                           "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                           "TRACK 02 MODE1/2048\nINDEX 00 00:02:00\nINDEX 01 00 : 04 : 00\n"
                           "TRACK 03 AUDIO\nINDEX 01 00:06:00\nINDEX 00 00:05:00\n",
                           2048 * 450 + 2352 * 100, &s));
    ASSERT_EQ(s.view.EntryCount, 6u);
    EXPECT_EQ(Le32(s.Entry(3) + 12), 150u);
    EXPECT_EQ(Le32(s.Entry(3) + 64), 150u);
    EXPECT_EQ(s.Frames(4), 150u + 150u);
    EXPECT_EQ(Le32(s.Entry(4) + 64), 150u + 150u);
    EXPECT_EQ(Le32(s.Entry(4) + 12), 300u);
    EXPECT_EQ(orvel::uif::Le64(s.Entry(4) + 16), 2048u * 150);
    EXPECT_EQ(Le32(s.Entry(4) + 24), 2048u);  // stride: user data only
    EXPECT_EQ(Le32(s.Entry(4) + 28), 2048u);
    // A later INDEX line does not move a start, even an earlier time.
    EXPECT_EQ(Le32(s.Entry(5) + 64), 450u + 150u);
    EXPECT_EQ(orvel::uif::Le64(s.Entry(5) + 16), 2048u * 450);
    EXPECT_EQ(Le32(s.Entry(5) + 12), 100u);
    EXPECT_EQ(s.Frames(2), 150u + 550u);  // the lead-out
}

// A FILE name is read as the cue reader reads it: a backslash is a folder
// separator of a sheet written on Windows, not an escape.
TEST(CueDescriptor, BackslashInAFileNameSeparatesFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    WriteWholeFile(dir / "sub" / "x.bin", std::string(2352 * 20, '\x22'));
    WriteWholeFile(dir / "disc.cue", "FILE \"sub\\x.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    std::vector<uint8_t> record = ParseCueDescriptor((dir / "disc.cue").c_str());
    ASSERT_FALSE(record.empty());
    std::vector<uint8_t> stored(record.begin() + kSourceRecordHeader, record.end() - kSourceRecordTail);
    EXPECT_EQ(StoredDescriptorDataPath(stored), (dir / "sub" / "x.bin").string());
    // An empty name is no data file, for the reader as for the parser.
    WriteWholeFile(dir / "empty.cue", "FILE \"\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(ParseCueDescriptor((dir / "empty.cue").c_str()).empty());
}

TEST(CueDescriptor, RefusedSheets)
{
    const char* sheets[] = {
        // a SESSION that skips a number
        "FILE \"disc.bin\" BINARY\nSESSION 2\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
        // a sector size of 0
        "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/0\nINDEX 01 00:00:00\n",
        // a size outside the stored layouts
        "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2336\nINDEX 01 00:00:00\n",
        // tracks from two files
        "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
        "FILE \"disc.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
        // an INDEX before any TRACK, a bad time, frames of 75
        "FILE \"disc.bin\" BINARY\nINDEX 01 00:00:00\nTRACK 01 AUDIO\n",
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:0x:00\n",
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n",
        // no INDEX line; starts that do not rise; no FILE; an unknown mode
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
        "TRACK 01 AUDIO\nINDEX 01 00:00:00\n",
        "FILE \"disc.bin\" BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n",
        // a pregap (the first INDEX line) that opens before the previous
        // track starts
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:15\n",
        // a track starting past the end of the data file
        "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:01:00\n",
        // a missing data file
        "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
    };
    TempDir dir;
    for (const char* sheet : sheets) {
        Stored s;
        EXPECT_FALSE(ParseSheet(dir, sheet, 2352 * 20, &s)) << sheet;
    }
    std::string longLine = "FILE \"disc.bin\" BINARY\nREM " + std::string(5000, 'x') + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    Stored s;
    EXPECT_FALSE(ParseSheet(dir, longLine, 2352 * 20, &s));
}

// Times that do not fit the 32-bit frame count are refused, never wrapped:
// 954438 minutes are 4,294,971,000 frames, which wrapped to 3704 (00:49:29)
// and started the track there.
TEST(CueDescriptor, TimesBeyondTheFrameCountAreRefused)
{
    struct Case {
        const char* lines;
        bool accepted;
    } cases[] = {
        {"TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 954438:00:00\n", false},
        {"TRACK 01 AUDIO\nINDEX 01 99999999:00:00\n", false},
        {"TRACK 01 AUDIO\nPREGAP 954438:00:00\nINDEX 01 00:00:00\n", false},
        {"TRACK 01 AUDIO\nINDEX 01 477218:35:00\n", false},  // the first minute past the limit
        {"TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:49:29\n", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Stored s;
        EXPECT_EQ(ParseSheet(dir, std::string("FILE \"disc.bin\" BINARY\n") + c.lines, 2352 * 4000, &s), c.accepted)
            << c.lines;
    }
}

TEST(DescriptorImage, PlainImagesGiveAPathRecord)
{
    TempDir dir;
    auto iso = MakeIsoStream(20);
    WriteWholeFile(dir / "DISC.ISO", iso.data(), iso.size());
    const std::string path = (dir / "DISC.ISO").string();
    auto record = OpenDescriptorImage(path.c_str(), 0, 1);
    ASSERT_EQ(record.size(), path.size() + 13);
    EXPECT_EQ(record[kSourceRecordKind], kSourceRecordPlain);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + kSourceRecordHeader), path.c_str());

    WriteWholeFile(dir / "junk.xyz", std::string(100, 'j'));
    EXPECT_TRUE(OpenDescriptorImage((dir / "junk.xyz").c_str(), 0, 1).empty());
    EXPECT_FALSE(OpenDescriptorImage((dir / "junk.xyz").c_str(), 1, 1).empty());
    EXPECT_TRUE(OpenDescriptorImage((dir / "gone.cue").c_str(), 0, 1).empty());
}

// The stored entries widen to loadable ones: no paths, pregap 150.
TEST(DescriptorImage, StoredDescriptorWidensWithPregap150)
{
    TempDir dir;
    Stored s;
    ASSERT_TRUE(ParseSheet(dir, "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 2352 * 30, &s));
    CdImageDescriptor loadable = DescriptorFromStored(s.bytes);
    DescriptorSummary summary;
    ASSERT_EQ(CheckDescriptor(loadable.Bytes.data(), loadable.Bytes.size(), summary), kImageOk);
    EXPECT_EQ(summary.Header.DataPathOffset, 0u);
    EXPECT_EQ(summary.Header.SourcePathOffset, 0u);
    EXPECT_EQ(summary.Header.EntriesOffset, 64u);
    ASSERT_EQ(summary.Entries.size(), 4u);
    for (const auto& e : summary.Entries)
        EXPECT_EQ(e.Pregap, 150u);
    EXPECT_EQ(summary.LeadOutFrame, 180u);
    auto bad = s.bytes;
    bad[0] ^= 1;
    EXPECT_TRUE(DescriptorFromStored(bad).Bytes.empty());
}

}  // namespace
