/*
 * Checks how a CloneCD control file becomes a track list and then a disc image descriptor.
 * ParseCcdControlFile turns the text into entries; LayOutCcdTracks then fills in lengths and file
 * offsets from the entry times and the size of the .img file, so it has to run after a successful
 * parse. BuildCcdDescriptor is tested on real files, including the search for the data file beside
 * the .ccd. The helpers compose control files as lists of lines, which lets a test spoil one line
 * of an otherwise valid file.
 */
#include "imagefiles/ccd_image_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefiles/raw_image.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Ends each line with CR LF, which the parser insists on; the other ending is there for the test
// that expects a refusal.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// Yields eight lines in a fixed order. RejectsMalformedFiles counts back from the end of the list
// to reach single lines, so a line added or moved here breaks those positions.
std::vector<std::string> Entry(int n, int session, const std::string& point, int control, int pmin, int psec,
                               int pframe)
{
    return {"[Entry " + std::to_string(n) + "]", "Session=" + std::to_string(session), "Point=" + point, "ADR=0x01",
            "Control=" + std::to_string(control), "PMin=" + std::to_string(pmin), "PSec=" + std::to_string(psec),
            "PFrame=" + std::to_string(pframe)};
}

// One session: lead-in entries, data track 1 at 00:02:00 and track 2 at
// 02:02:00 (frame 9150), lead-out at 04:00:00.
std::vector<std::string> OneSession(int tocEntries = 5)
{
    // The count is a parameter so that tests can announce room for further entries, or fewer than
    // the five that follow.
    std::vector<std::string> l = {"[CloneCD]", "Version=3", "[Disc]", "TocEntries=" + std::to_string(tocEntries)};
    for (auto part : {Entry(0, 1, "0xa0", 4, 1, 0, 0), Entry(1, 1, "0xa1", 0, 2, 0, 0), Entry(2, 1, "0xa2", 0, 4, 0, 0),
                      Entry(3, 1, "1", 4, 0, 2, 0), Entry(4, 1, "2", 0, 2, 2, 0)})
        l.insert(l.end(), part.begin(), part.end());
    return l;
}

void Add(std::vector<std::string>& lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
}

TEST(CcdControlFile, ParsesEntriesAndTrackSections)
{
    std::vector<std::string> l = OneSession();
    // INDEX values count sectors from the start of the .img, 150 less than the disc frame: track 2
    // at frame 9150 has INDEX 1=9000. INDEX 0=8850 then makes a pregap of 150.
    Add(l, {"[TRACK 1]", "MODE=1", "INDEX 1=0", "[TRACK 2]", "MODE=0", "INDEX 0=8850", "INDEX 1=9000"});
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    ASSERT_EQ(ParseCcdControlFile(Lines(l), entries), kImageOk);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].Point, 0xA2);
    // ADR 1 sits in the high four bits and Control 4 in the low four.
    EXPECT_EQ(entries[3].AdrControl, 0x14);
    EXPECT_EQ(entries[3].Mode, 1);
    EXPECT_EQ(entries[4].Mode, kTrackModeAudio);
    EXPECT_EQ(entries[4].Pregap, 150u);
    ASSERT_EQ(LayOutCcdTracks(entries, 100u << 20), kImageOk);
    // Track 1 starts at frame 150 and ends where the pregap of track 2 begins, at 9150 - 150 =
    // 9000, which leaves 8850 frames.
    EXPECT_EQ(entries[3].Length, 8850u);  // up to the pregap of track 2
    // The lead-out at 04:00:00 is frame 4 * 60 * 75 = 18000, and 18000 - 9150 = 8850.
    EXPECT_EQ(entries[4].Length, 4u * 4500 - 9150);
    EXPECT_EQ(entries[4].FileOffset, 9000u * 2352);
    EXPECT_EQ(entries[3].SyncStored, kPartStored);
    EXPECT_EQ(entries[4].SyncStored, kPartNotStored);
}

TEST(CcdControlFile, NumbersInDecimalOrHexAndModes)
{
    std::vector<std::string> l = {"[Disc]", "TocEntries=0x4"};
    Add(l, Entry(0, 1, "162", 4, 4, 0, 0));  // 162 is 0xA2
    Add(l, Entry(1, 1, "0X01", 0x4, 0, 2, 0));
    Add(l, {"[Entry 2]", "Session=1", "Point=0x02", "ADR=1", "Control=0", "PMin=0x01", "PSec=0", "PFrame=0"});
    Add(l, Entry(3, 1, "0x3", 4, 2, 0, 0));
    Add(l, {"[Track 1]", "MODE=2", "[TRACK 2]", "MODE=3", "[track 3]", "mode=0x101"});
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    ASSERT_EQ(ParseCcdControlFile(Lines(l), entries), kImageOk);
    EXPECT_EQ(entries[0].Point, 0xA2);
    EXPECT_EQ(entries[1].Point, 1);
    EXPECT_EQ(entries[2].PMin, 1);
    EXPECT_EQ(entries[1].Mode, 2);
    EXPECT_EQ(entries[2].Mode, kTrackModeAudio);  // MODE=3
    EXPECT_EQ(entries[3].Mode, 1);                // low 8 bits of 0x101
}

TEST(CcdControlFile, RejectsMalformedFiles)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Appends to a valid file, so that the added lines alone can cause the refusal.
    auto with = [](std::vector<std::string> more) {
        std::vector<std::string> l = OneSession();
        Add(l, more);
        return Lines(l);
    };
    std::vector<std::string> entryBeforeDisc = Entry(0, 1, "0xa0", 4, 1, 0, 0);
    entryBeforeDisc.push_back("[Disc]");
    entryBeforeDisc.push_back("TocEntries=5");
    std::vector<std::string> skipped = {"[Disc]", "TocEntries=5"};
    Add(skipped, Entry(1, 1, "0xa0", 4, 1, 0, 0));
    std::vector<std::string> tracksSkip = OneSession();
    // Sixth line from the end is the Point of the last entry, so the tracks run 1, 3.
    tracksSkip[tracksSkip.size() - 6] = "Point=3";
    std::vector<std::string> sessionSkip = OneSession();
    // Seventh from the end is the Session line of the same entry, which jumps from session 1 to 3.
    sessionSkip[sessionSkip.size() - 7] = "Session=3";
    // INDEX 0=9001 fails because track 2 starts at sector 9000. The line of 4097 spaces is one
    // character over the length accepted further down.
    const Case cases[] = {
        {"line feeds alone", Lines(OneSession(), "\n")},
        {"entry before TocEntries", Lines(entryBeforeDisc)},
        {"entry 1 without entry 0", Lines(skipped)},
        {"more entries than TocEntries", Lines(OneSession(4))},
        {"track numbers skip", Lines(tracksSkip)},
        {"sessions skip", Lines(sessionSkip)},
        {"track section of no entry", with({"[TRACK 3]", "MODE=1"})},
        {"track section without number", with({"[TRACK x]", "MODE=1"})},
        {"key without =", with({"[TRACK 1]", "MODE 1"})},
        {"value not a number", with({"[TRACK 1]", "MODE=1a"})},
        {"INDEX 0 after the start", with({"[TRACK 2]", "INDEX 0=9001"})},
        {"line too long", with({std::string(4097, ' ')})},
        {"no entry", Lines({"[Disc]", "TocEntries=5"})},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        std::vector<_ORVEL_TRACK_STRUCTURE> entries;
        EXPECT_EQ(ParseCcdControlFile(c.text, entries), kImageInvalidDiskFormat) << c.name;
        EXPECT_TRUE(entries.empty()) << c.name;
    }
    // Unknown sections and keys pass; a 4096-character line is fine.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    // Values are read as numbers only for known keys: "abc", "xyz" and "zz" pass here, while
    // MODE=1a is refused above.
    EXPECT_EQ(ParseCcdControlFile(with({"[Session 1]", "PreGapMode=abc", std::string(4096, ' '), "[TRACK 1]",
                                        "ISRC=xyz", "INDEX 1=0", "INDEX 2=zz"}),
                                  entries),
              kImageOk);
}

TEST(CcdControlFile, LayoutChecksSessionsAndTheDataFile)
{
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    ASSERT_EQ(ParseCcdControlFile(Lines(OneSession()), entries), kImageOk);
    // The layout writes into the entries, so each attempt starts from a fresh copy of the parsed
    // ones.
    std::vector<_ORVEL_TRACK_STRUCTURE> copy = entries;
    // A file of exactly 9000 sectors ends where track 2 would begin.
    EXPECT_EQ(LayOutCcdTracks(copy, 9000u * 2352), kImageInvalidDiskFormat);  // track 2 past the .img
    copy = entries;
    // One byte past the start of the last track is enough; its full length is not demanded of the
    // file.
    EXPECT_EQ(LayOutCcdTracks(copy, 9000u * 2352 + 1), kImageOk);

    // A second session without its lead-out entry.
    std::vector<std::string> l = OneSession(7);
    Add(l, Entry(5, 2, "0xa0", 4, 3, 0, 0));
    Add(l, Entry(6, 2, "3", 4, 5, 0, 0));
    ASSERT_EQ(ParseCcdControlFile(Lines(l), entries), kImageOk);
    EXPECT_EQ(LayOutCcdTracks(entries, 100u << 20), kImageInvalidDiskFormat);
    l = OneSession(8);
    Add(l, Entry(5, 2, "0xa0", 4, 3, 0, 0));
    Add(l, Entry(6, 2, "0xa2", 4, 6, 0, 0));
    Add(l, Entry(7, 2, "3", 4, 5, 0, 0));
    // The vector still holds the previous entries, and the parser has to replace them for index 7
    // to be track 3.
    ASSERT_EQ(ParseCcdControlFile(Lines(l), entries), kImageOk);
    ASSERT_EQ(LayOutCcdTracks(entries, 100u << 20), kImageOk);
    EXPECT_EQ(entries[4].Length, 4u * 4500 - 9150);  // session 1's lead-out
    // Track 3 runs from 05:00:00 to its own session's lead-out at 06:00:00, 60 * 75 = 4500 frames.
    EXPECT_EQ(entries[7].Length, 4500u);
}

TEST(CcdImage, DataFileFoundAsWrittenOrIgnoringCase)
{
    TempDir dir;
    Disc disc;
    disc.Tracks.push_back(DataTrack(PatternUserData(0, 1), 0));
    // A single byte of track data will do, since the layout asks only that the file reach past the
    // start of each track.
    disc.Tracks[0].Raw.resize(1);
    WriteCcdImage(dir / "Game.ccd", disc);
    CdImageDescriptor descriptor;
    EXPECT_EQ(BuildCcdDescriptor((dir / "Game.ccd").c_str(), descriptor), kImageOk);
    // Now only the upper-case name exists, so on a case-sensitive file system an exact lookup of
    // Game.img fails and the search has to ignore case.
    std::filesystem::rename(dir / "Game.img", dir / "GAME.IMG");
    EXPECT_EQ(BuildCcdDescriptor((dir / "Game.ccd").c_str(), descriptor), kImageOk);
    DescriptorSummary summary;
    ASSERT_EQ(CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary), kImageOk);
    // The descriptor carries the name found on disk, not the one derived from Game.ccd.
    EXPECT_EQ(summary.DataPath, (dir / "GAME.IMG").string());
    std::filesystem::remove(dir / "GAME.IMG");
    // A missing data file and a missing control file give different codes, so a caller can tell
    // which of the two is absent.
    EXPECT_EQ(BuildCcdDescriptor((dir / "Game.ccd").c_str(), descriptor), kImageCannotLoadFile);
    EXPECT_EQ(BuildCcdDescriptor((dir / "none.ccd").c_str(), descriptor), kImageNotFound);
}

}  // namespace
