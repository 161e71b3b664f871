// The cue-sheet text: which sheets parse, and the track list they give.
#include <gtest/gtest.h>

#include "imagefiles/cue_sheet.h"

namespace {

// The text in what is only printed when a case fails. The parses flag picks both expected results:
// kImageOk with tracks, or kImageNotFound with none.
struct SheetCase {
    const char* what;
    std::string text;
    bool parses;
};

// A std::string rather than a char array, so that kHead + "..." joins text. It ends its own line,
// so the appended text starts a new one.
const std::string kHead = "FILE \"x.bin\" BINARY\r\n";

// Puts a CR before each LF, so that the tests below can write their sheets with plain \n. It does
// not look for a CR that is already there: "\r\n" comes out as "\r\r\n".
std::string Crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

TEST(CueSheet, WhichSheetsParse)
{
    // Most cases add one oddity to a sheet that would otherwise parse. The longest time,
    // 999999:00:00, is 999999 * 4500 = 4,499,995,500 frames, above the 32-bit limit of
    // 4,294,967,295. The two long lines sit on either side of the length limit: "REM " is 4
    // characters, so 4092 more make 4096, which passes, and 4093 make 4097, which does not; the
    // line end is not counted. INDEX 02 may hold 99:99:99 because its time is not checked, while
    // the same fields in INDEX 01 have ranges.
    const SheetCase cases[] = {
        {"CR LF", "FILE \"x.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n", true},
        {"CR alone", "FILE \"x.bin\" BINARY\rTRACK 01 MODE1/2352\rINDEX 01 00:00:00\r", true},
        {"LF alone", "FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", true},
        {"no line end at all", "FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2352", true},
        {"blank lines, tabs, lower case", "\n\n\tfile 'x.bin' binary\n\n  track 1 mode2 / 2352\n\tindex 1 0 : 2 : 0\n", true},
        {"MODE1/2048", kHead + "TRACK 01 MODE1/2048\r\n", false},
        {"MODE2/2336", kHead + "TRACK 01 MODE2/2336\r\n", false},
        {"MODE1 without a size", kHead + "TRACK 01 MODE1\r\n", false},
        {"unknown mode", kHead + "TRACK 01 CDG\r\n", false},
        {"AUDIO needs no size", kHead + "TRACK 01 AUDIO\r\n", true},
        {"first track numbered 2", kHead + "TRACK 02 AUDIO\r\n", false},
        {"track number skipped", kHead + "TRACK 01 AUDIO\r\nTRACK 03 AUDIO\r\n", false},
        {"track without number", kHead + "TRACK AUDIO\r\n", false},
        {"INDEX before any TRACK", kHead + "INDEX 01 00:00:00\r\nTRACK 01 AUDIO\r\n", false},
        {"INDEX 01 with 75 frames", kHead + "TRACK 01 AUDIO\r\nINDEX 01 00:00:75\r\n", false},
        {"INDEX 01 with 60 seconds", kHead + "TRACK 01 AUDIO\r\nINDEX 01 00:60:00\r\n", false},
        {"INDEX 01 without minutes", kHead + "TRACK 01 AUDIO\r\nINDEX 01 :00:00\r\n", false},
        {"INDEX 01 missing a colon", kHead + "TRACK 01 AUDIO\r\nINDEX 01 00:00 00\r\n", false},
        {"INDEX 01 beyond 32 bits of frames", kHead + "TRACK 01 AUDIO\r\nINDEX 01 999999:00:00\r\n", false},
        {"INDEX 02 is not read", kHead + "TRACK 01 AUDIO\r\nINDEX 02 99:99:99\r\n", true},
        {"unquoted FILE name", "FILE x.bin BINARY\r\nTRACK 01 AUDIO\r\n", false},
        {"unclosed FILE name", "FILE \"x.bin BINARY\r\nTRACK 01 AUDIO\r\n", false},
        {"no FILE", "TRACK 01 AUDIO\r\n", false},
        {"FILE only after REM", "REM FILE \"x.bin\"\r\nTRACK 01 AUDIO\r\n", false},
        {"no TRACK", kHead, false},
        {"empty text", "", false},
        {"SESSION skipping a number", kHead + "REM SESSION 01\r\nTRACK 01 AUDIO\r\nREM SESSION 03\r\n", false},
        {"SESSION 02 first", kHead + "SESSION 02\r\nTRACK 01 AUDIO\r\n", false},
        {"line of 4096 characters", kHead + "REM " + std::string(4092, 'x') + "\r\nTRACK 01 AUDIO\r\n", true},
        {"line of 4097 characters", kHead + "REM " + std::string(4093, 'x') + "\r\nTRACK 01 AUDIO\r\n", false},
        {"other keywords", kHead + "CATALOG 0000000000000\r\nTITLE \"t\"\r\nTRACK 01 AUDIO\r\nISRC X\r\n", true},
    };
    for (const SheetCase& c : cases) {
        // A new sheet for each case, so that tracks from the case before cannot decide the check
        // on Tracks.
        CueSheet sheet;
        EXPECT_EQ(ParseCueSheet(c.text, sheet), c.parses ? kImageOk : kImageNotFound) << c.what;
        // A refused sheet must leave no tracks behind, even when good lines came before the bad
        // one: in "track number skipped", TRACK 01 is fine and TRACK 03 fails.
        EXPECT_EQ(sheet.Tracks.empty(), !c.parses) << c.what;
    }
}

TEST(CueSheet, TrackFields)
{
    CueSheet sheet;
    // Track 1 is the plain case, track 2 carries each optional line, and track 3 has a FLAGS line
    // without words and two INDEX 01 lines. REM GENRE must be passed over.
    ASSERT_EQ(ParseCueSheet(Crlf("REM GENRE Test\n"
                                 "FILE \"disc.bin\" BINARY\n"
                                 "  TRACK 01 MODE1/2352\n"
                                 "    FLAGS DCP\n"
                                 "    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n"
                                 "    FLAGS PRE 4CH DCP XYZ\n"
                                 "    PREGAP 00:02:00\n"
                                 "    INDEX 00 00:10:00\n"
                                 "    INDEX 01 120:01:74\n"
                                 "    POSTGAP 00:00:05\n"
                                 "  TRACK 03 MODE2/2352\n"
                                 "    FLAGS\n"
                                 "    INDEX 01 00:30:00\n"
                                 "    INDEX 01 00:00:10\n"),
                            sheet),
              kImageOk);
    ASSERT_EQ(sheet.Files, std::vector<std::string>{"disc.bin"});
    // An ASSERT, because the references below index Tracks and would reach past its end if a track
    // were missing.
    ASSERT_EQ(sheet.Tracks.size(), 3u);
    const _CUE_TRACK_INFO& t1 = sheet.Tracks[0];
    EXPECT_EQ(t1.TrackNumber, 1);
    EXPECT_EQ(t1.Session, 1);
    EXPECT_EQ(t1.Mode, kCueMode1);
    EXPECT_EQ(t1.SectorSize, 2352);
    EXPECT_EQ(t1.Flags, 0x20);
    // Start is the sheet's own time in frames, so 00:00:00 gives 0 with no lead-in added.
    EXPECT_EQ(t1.Start, 0u);
    const _CUE_TRACK_INFO& t2 = sheet.Tracks[1];
    EXPECT_EQ(t2.Mode, kCueAudio);
    // The three known words are OR-ed together to 0xB0. The unknown XYZ adds no bit and does not
    // fail the sheet.
    EXPECT_EQ(t2.Flags, 0x10 | 0x80 | 0x20);
    // PREGAP 00:02:00 is 2 * 75 = 150 frames. It is kept in its own field and is not part of
    // Start.
    EXPECT_EQ(t2.Pregap, 150u);
    EXPECT_EQ(t2.Postgap, 5u);
    // 120:01:74 is 540000 + 75 + 74 = 540149 frames.
    EXPECT_EQ(t2.Start, 120u * 4500 + 75 + 74);  // INDEX 00 is not used; minutes are not limited
    EXPECT_EQ(t2.StartMinute, 120);
    EXPECT_EQ(t2.StartSecond, 1);
    EXPECT_EQ(t2.StartFrame, 74);
    const _CUE_TRACK_INFO& t3 = sheet.Tracks[2];
    EXPECT_EQ(t3.Mode, kCueMode2);
    // FLAGS without words gives 0, so nothing carries over from track 2.
    EXPECT_EQ(t3.Flags, 0);
    EXPECT_EQ(t3.Start, 30u * 75 + 10);  // a second INDEX 01 adds to the first
}

TEST(CueSheet, SessionsByRem)
{
    CueSheet sheet;
    // REM SESSION lines count, though other REM lines are skipped. kHead already ends in CR LF, so
    // after Crlf the FILE line ends in CR CR LF, which the parser must accept as well.
    ASSERT_EQ(ParseCueSheet(Crlf(kHead + "REM SESSION 01\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                         "TRACK 02 AUDIO\nINDEX 01 00:10:00\n"
                                         "REM SESSION 02\nTRACK 03 MODE2/2352\nINDEX 01 01:00:00\n"),
                            sheet),
              kImageOk);
    ASSERT_EQ(sheet.Tracks.size(), 3u);
    EXPECT_EQ(sheet.Tracks[0].Session, 1);
    // Track 2 has no session line of its own and stays in the session opened before track 1.
    EXPECT_EQ(sheet.Tracks[1].Session, 1);
    EXPECT_EQ(sheet.Tracks[2].Session, 2);
}

// Each track reads from the FILE that holds its INDEX 01, also when that
// FILE line comes after the TRACK line (the pause then ends the file before).
TEST(CueSheet, TracksKeepTheirFiles)
{
    CueSheet sheet;
    // Track 1 stands before any FILE line, track 2 has its INDEX 00 in a.bin and its INDEX 01 in
    // b.bin, and track 3 has no INDEX at all.
    ASSERT_EQ(ParseCueSheet("TRACK 01 AUDIO\n"
                            "FILE \"a.bin\" BINARY\n"
                            "INDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\n"
                            "INDEX 00 00:03:00\n"
                            "FILE \"b.bin\" BINARY\n"
                            "INDEX 01 00:00:00\n"
                            "FILE \"c.bin\" BINARY\n"
                            "TRACK 03 AUDIO\n"
                            "TRACK 04 AUDIO\n"
                            "INDEX 01 00:01:00\n",
                            sheet),
              kImageOk);
    EXPECT_EQ(sheet.Files, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    ASSERT_EQ(sheet.Tracks.size(), 4u);
    EXPECT_EQ(sheet.Tracks[0].FileIndex, 0);
    // FileIndex counts from 0 into Files. Track 2 was opened under a.bin, but its INDEX 01 moves
    // it to b.bin.
    EXPECT_EQ(sheet.Tracks[1].FileIndex, 1);
    // Without an INDEX 01, the track keeps the file that was current at its TRACK line.
    EXPECT_EQ(sheet.Tracks[2].FileIndex, 2);
    EXPECT_EQ(sheet.Tracks[3].FileIndex, 2);
    EXPECT_EQ(sheet.Tracks[3].Start, 75u);
}

// Backslashes in a FILE name are folder separators, kept as written.
TEST(CueSheet, FileNamesKeepBackslashes)
{
    CueSheet sheet;
    // The doubled backslashes are C++ escapes; the sheet holds single ones. The apostrophe must
    // not end a name opened with a double quote.
    ASSERT_EQ(ParseCueSheet("FILE \"C:\\cds\\it's.bin\" BINARY\nTRACK 01 AUDIO\n", sheet), kImageOk);
    EXPECT_EQ(sheet.Files, std::vector<std::string>{"C:\\cds\\it's.bin"});
    // The other way round: single quotes enclose double ones. The same sheet object is used again,
    // so the single name expected below also shows that a parse replaces the old Files instead of
    // adding to them.
    ASSERT_EQ(ParseCueSheet("FILE 'a \"b\".bin' BINARY\nTRACK 01 AUDIO\n", sheet), kImageOk);
    EXPECT_EQ(sheet.Files, std::vector<std::string>{"a \"b\".bin"});
}
