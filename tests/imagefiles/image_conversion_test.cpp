// "CD/DVD Image Conversion" through orvel_convert: ISO, BIN/CUE and NRG out of
// ISO images, cue sheets with sox audio, CCD images and multi-session images,
// checked with bchunk, cd-info, iat and nrg2iso.
#include "imagefiles/image_conversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/status_codes.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

// Runs the converter as a separate process and returns its exit code, which the tests compare with
// the kImage codes. Only the paths are quoted; extra is appended as it stands and so must begin
// with its own blank, as in " 2".
int Convert(const std::string& kind, const fs::path& source, const fs::path& target, const std::string& extra = "")
{
    CommandResult run = RunCommand(std::string(ORVEL_CONVERT_PATH) + " " + kind + " " + ShellQuote(source.string()) +
                                   " " + ShellQuote(target.string()) + extra);
    return run.exit_code;
}

// For tools that must succeed. A non-zero exit is recorded as a failure together with the command
// and its output, but the test goes on and gets whatever was printed.
std::string Shell(const std::string& command)
{
    CommandResult run = RunCommand(command);
    EXPECT_EQ(run.exit_code, 0) << command << "\n" << run.output;
    return run.output;
}

// Cuts off what a tool may have added behind the expected data. Input shorter than length comes
// back whole, so a truncated file shows up as a difference instead of being read past its end.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
}

// Bytes are taken unchanged, so the CR LF line ends of a sheet take part in comparisons.
std::string Text(const fs::path& path)
{
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The track list cd-info reads from a cue sheet or NRG file: its rows of
// number, MSF, LSN and type.
std::string TrackRows(const std::string& option, const fs::path& path)
{
    std::string out = Shell("cd-info --no-device-info --no-analyze --no-disc-mode " + option + " " +
                            ShellQuote(path.string()));
    std::string rows;
    // The four captures are joined with single blanks below, so the column spacing of cd-info does
    // not matter to callers: a row reads "1 00:02:00 000000 data".
    std::regex row(R"(^\s*(\d+): (\d\d:\d\d:\d\d)\s+(\d+) (\w+))");
    std::smatch m;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, row))
            rows += m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() + "\n";
    }
    // Without this, two unreadable images would both give an empty list and compare as equal.
    EXPECT_NE(rows, "") << out;
    return rows;
}

// Every track file bchunk -w cuts from a BIN/CUE pair, in a folder of its own.
std::vector<std::vector<uint8_t>> BchunkTracks(const fs::path& dir, const std::string& bin, const std::string& cue,
                                               const std::string& folder)
{
    fs::create_directories(dir / folder);
    // bchunk gets a bare base name and writes into the current directory, hence the cd. Whatever
    // already lies in the folder is read back too, so a caller that reuses one must empty it
    // first.
    Shell("cd " + ShellQuote((dir / folder).string()) + " && bchunk -w " + ShellQuote((dir / bin).string()) + " " +
          ShellQuote((dir / cue).string()) + " t");
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir / folder))
        names.push_back(entry.path());
    // directory_iterator promises no order; sorting the names, which carry zero-padded track
    // numbers, puts the files in track order.
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> tracks;
    for (const fs::path& name : names)
        tracks.push_back(ReadWholeFile(name));
    return tracks;
}

// Six digits as cd-info prints them, with a blank on each side so that a search cannot match
// inside a longer number: 150 gives " 000150 ".
std::string Lsn(uint32_t lba)
{
    char text[16];
    std::snprintf(text, sizeof text, " %06u ", lba);
    return text;
}

// 75 frames make a second and 4500 a minute: 10000 gives 02:13:25. The 150 frames before the first
// sector are not added here; callers who need an absolute address add them.
std::string Msf(uint32_t frames)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and file names
// may repeat between tests.
class ImageConversion : public ::testing::Test {
protected:
    TempDir dir;
};

}  // namespace

// The match is case-sensitive, and any path that does not qualify gives an empty string.
TEST(DescriptorPathFor, OnlyTheThreeLowerCaseDataExtensions)
{
    struct Case {
        const char* source;
        const char* descriptor;
    } cases[] = {
        {"/d/disc.bin", "/d/disc.cue"}, {"/d/disc.img", "/d/disc.ccd"}, {"/d/disc.mdf", "/d/disc.mds"},
        {"/d/DISC.BIN", ""},            {"/d/disc.iso", ""},            {"/d/disc", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescriptorPathFor(c.source), c.descriptor) << c.source;
}

TEST_F(ImageConversion, IsoBecomesAMode1BinWithAThreeLineSheet)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "HUNDRED", 3);
    // Padding with zeros to 100 MiB gives exactly 51200 sectors of 2048 bytes, enough for
    // addresses to run past eleven minutes.
    iso.resize(100u << 20);
    WriteWholeFile(dir / "big.iso", iso.data(), iso.size());
    ASSERT_EQ(Convert("image-bincue", dir / "big.iso", dir / "big.bin"), kImageOk);
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 51200ull * 2352);
    EXPECT_EQ(Text(dir / "big.cue"), "FILE \"big.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    // Only the two end sectors are read, as the whole BIN is about 120 MB.
    std::vector<uint8_t> first(2352), last(2352);
    {
        std::ifstream in(dir / "big.bin", std::ios::binary);
        in.read(reinterpret_cast<char*>(first.data()), 2352);
        in.seekg(51199ll * 2352);
        in.read(reinterpret_cast<char*>(last.data()), 2352);
    }
    // Bytes 12 to 15 are minute, second and frame in BCD, then the mode. Sector 0 has the address
    // 00:02:00, because addresses begin 150 frames in.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 12, first.begin() + 16), (std::vector<uint8_t>{0, 2, 0, 1}));
    // The last sector is 51199, so its address is frame 51349: 11 minutes leave 1849 frames, which
    // are 24 seconds and 49 frames. The digits are BCD, hence 0x11, 0x24, 0x49.
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 12, last.begin() + 16),
              (std::vector<uint8_t>{0x11, 0x24, 0x49, 0x01}));
    EXPECT_TRUE(SectorIsIntact(last.data()));
}

TEST_F(ImageConversion, ABinGoesThroughTheSheetBesideItElseByItself)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "PAIR", 2);
    std::vector<uint8_t> raw = Mode1Track(iso, 150);
    WriteWholeFile(dir / "disc.bin", raw.data(), raw.size());
    WriteWholeFile(dir / "disc.cue", std::string("FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                                 "    INDEX 01 00:00:00\r\n"));
    // Through the sheet the output sheet is the track list's (three blanks
    // before TRACK); the BIN alone gives the one-track sheet (two blanks).
    ASSERT_EQ(Convert("image-bincue", dir / "disc.bin", dir / "a.bin"), kImageOk);
    EXPECT_EQ(Text(dir / "a.cue"), "FILE \"a.bin\" BINARY\r\n   TRACK 01 MODE1/2352\r\n     INDEX 01 00:00:00\r\n");
    // Sectors that are already raw must come through byte for byte, not be rebuilt.
    EXPECT_EQ(ReadWholeFile(dir / "a.bin"), raw);
    ASSERT_EQ(Convert("image-iso", dir / "disc.bin", dir / "a.iso"), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "a.iso"), iso), "");

    // With the sheet gone, the same BIN has to be recognised from its own contents.
    fs::remove(dir / "disc.cue");
    ASSERT_EQ(Convert("image-bincue", dir / "disc.bin", dir / "b.bin"), kImageOk);
    EXPECT_EQ(Text(dir / "b.cue"), "FILE \"b.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    ASSERT_EQ(Convert("image-iso", dir / "disc.bin", dir / "b.iso"), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "b.iso"), iso), "");
}

namespace {

// A disc of a data track and eleven sox tones, as one BIN with its sheet,
// and as two FILEs (data and audio) for the several-files case; and the
// tones alone as an audio CD's sheet.
void MakeTwelveTrackSheet(const fs::path& dir, const std::vector<uint8_t>& iso)
{
    // Builds mixed.bin as the data track followed by audio.bin, so mixed.cue and two.cue describe
    // the same disc and must convert alike.
    std::vector<uint8_t> bin = Mode1Track(iso, 150);
    std::vector<uint8_t> audio;
    std::string cue = "FILE \"mixed.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    std::string two = "FILE \"data.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                      "FILE \"audio.bin\" BINARY\r\n";
    std::string audioOnly = "FILE \"audio.bin\" BINARY\r\n";
    for (int t = 2; t <= 12; ++t) {
        const fs::path tone = dir / ("tone" + std::to_string(t) + ".raw");
        // The number is pasted behind "0.", so tracks 2 to 9 last 0.2 to 0.9 seconds, but track 10
        // lasts 0.10. Lengths and pitches all differ, so tracks that change places are noticed.
        Shell("sox -n -r 44100 -b 16 -c 2 -e signed -L " + ShellQuote(tone.string()) + " synth 0." +
              std::to_string(t) + " sine " + std::to_string(200 * t));
        std::vector<uint8_t> pcm = ReadWholeFile(tone);
        // Rounds up to whole 2352-byte frames with silence, since a track can only start on a
        // frame. Track 10 has 17640 bytes, 7.5 frames, and grows to 8.
        pcm.resize((pcm.size() + 2351) / 2352 * 2352, 0);
        char lines[160];
        // Two counts of the same start: frames from the beginning of mixed.bin, data track
        // included, and local from the beginning of audio.bin.
        const uint32_t frames = static_cast<uint32_t>(bin.size() / 2352 + audio.size() / 2352);
        const uint32_t local = static_cast<uint32_t>(audio.size() / 2352);
        std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\r\n    INDEX 01 %02u:%02u:%02u\r\n", t, frames / 4500,
                      frames / 75 % 60, frames % 75);
        cue += lines;
        std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\r\n    INDEX 01 %02u:%02u:%02u\r\n", t, local / 4500,
                      local / 75 % 60, local % 75);
        two += lines;
        // The audio CD has no data track, so its numbers run from 1 to 11.
        std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\r\n    INDEX 01 %02u:%02u:%02u\r\n", t - 1,
                      local / 4500, local / 75 % 60, local % 75);
        audioOnly += lines;
        // Appended only after the sheet lines are made, because the size before this is where the
        // track starts.
        audio.insert(audio.end(), pcm.begin(), pcm.end());
    }
    WriteWholeFile(dir / "data.bin", bin.data(), bin.size());
    WriteWholeFile(dir / "audio.bin", audio.data(), audio.size());
    // data.bin had to be written before this point, while bin still held the data track alone.
    bin.insert(bin.end(), audio.begin(), audio.end());
    WriteWholeFile(dir / "mixed.bin", bin.data(), bin.size());
    WriteWholeFile(dir / "mixed.cue", cue);
    WriteWholeFile(dir / "two.cue", two);
    WriteWholeFile(dir / "audio.cue", audioOnly);
}

}  // namespace

TEST_F(ImageConversion, ATwelveTrackSheetKeepsItsTracksForCdInfoAndBchunk)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "TWELVE", 2);
    MakeTwelveTrackSheet(dir.path(), iso);
    const std::string sourceRows = TrackRows("--cue-file", dir / "mixed.cue");
    const auto sourceTracks = BchunkTracks(dir.path(), "mixed.bin", "mixed.cue", "src");
    ASSERT_EQ(sourceTracks.size(), 12u);
    // One FILE, and two FILEs whose tracks must all come across in order.
    for (const char* sheet : {"mixed.cue", "two.cue"}) {
        SCOPED_TRACE(sheet);
        ASSERT_EQ(Convert("image-bincue", dir / sheet, dir / "out.bin"), kImageOk);
        const std::string cue = Text(dir / "out.cue");
        EXPECT_NE(cue.find("REM SESSION 01\r\n   TRACK 01 MODE1/2352\r\n"), std::string::npos) << cue;
        EXPECT_NE(cue.find("   TRACK 10 AUDIO\r\n"), std::string::npos) << cue;
        EXPECT_NE(cue.find("   TRACK 12 AUDIO\r\n"), std::string::npos) << cue;
        // One expectation serves both sheets: splitting the disc into two files must not move a
        // track.
        EXPECT_EQ(TrackRows("--cue-file", dir / "out.cue"), sourceRows);
        // The second round uses the folder again, and files left from the first would be counted
        // as tracks.
        fs::remove_all(dir / "ours");
        EXPECT_EQ(BchunkTracks(dir.path(), "out.bin", "out.cue", "ours"), sourceTracks);
    }
    // Audio is no ISO: the sheet of the data track alone would be.
    EXPECT_EQ(Convert("image-iso", dir / "audio.cue", dir / "audio.iso"), kImageAudioToIso);
    // A refused conversion must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "audio.iso"));
}

TEST_F(ImageConversion, NrgOutputReadsInOursInIatAndInNrg2iso)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "NERO", 3);
    ASSERT_EQ(Convert("image-nrg", dir / "NERO.iso", dir / "iso.nrg"), kImageOk);
    Disc disc;
    disc.Tracks.push_back(DataTrack(iso, 0));
    disc.Tracks.push_back(AudioTrack(80, 150, 3));
    WriteCcdImage(dir / "disc.ccd", disc);
    // The data file is named rather than the .ccd, so the converter has to find the descriptor
    // beside it.
    ASSERT_EQ(Convert("image-nrg", dir / "disc.img", dir / "ccd.nrg"), kImageOk);
    for (const char* nrg : {"iso.nrg", "ccd.nrg"}) {
        SCOPED_TRACE(nrg);
        const fs::path path = dir / nrg;
        ASSERT_EQ(Convert("any2iso", path, dir / "ours.iso"), kImageOk);
        EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(dir / "ours.iso"), iso.size()), iso), "");
        // iat runs in the folder because the names are relative. The old i.iso goes first, so that
        // the second round cannot pass on the first round's result.
        Shell("cd " + ShellQuote(dir.path().string()) + " && rm -f i.iso && iat " + nrg + " i.iso");
        EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(dir / "i.iso"), iso.size()), iso), "");
    }
    // nrg2iso takes the user data of 2048-byte images only.
    Shell("cd " + ShellQuote(dir.path().string()) + " && nrg2iso iso.nrg n.iso");
    EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(dir / "n.iso"), iso.size()), iso), "");
    // The CCD's two tracks, where they were, for cd-info.
    const std::string rows = TrackRows("--nrg-file", dir / "ccd.nrg");
    // Found at position 0, so the data track is the first row; LSN 0 is shown as 00:02:00.
    EXPECT_EQ(rows.find("1 00:02:00 000000 data\n"), 0u) << rows;
    // The leading line break ties the match to the row of track 2. The MSF column is 150 frames
    // ahead of the LSN column.
    EXPECT_NE(rows.find("\n2 " + Msf(disc.Start(1) + 150) + Lsn(disc.Start(1))), std::string::npos) << rows;
    EXPECT_NE(rows.find(Lsn(disc.LeadOut()) + "leadout"), std::string::npos) << rows;
}

TEST_F(ImageConversion, ACcdBecomesABinCuePairWithItsTracks)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "CLONE", 2);
    Disc disc;
    disc.Tracks.push_back(DataTrack(iso, 0));
    disc.Tracks.push_back(AudioTrack(90, 150, 5));
    disc.Tracks.push_back(AudioTrack(60, 150, 6));
    WriteCcdImage(dir / "clone.ccd", disc);
    ASSERT_EQ(Convert("image-bincue", dir / "clone.img", dir / "clone-out.bin"), kImageOk);
    const std::string rows = TrackRows("--cue-file", dir / "clone-out.cue");
    for (size_t t = 0; t < 3; ++t)
        EXPECT_NE(rows.find(Lsn(disc.Start(t))), std::string::npos) << rows;
    const auto tracks = BchunkTracks(dir.path(), "clone-out.bin", "clone-out.cue", "cut");
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(DescribeDifference(Prefix(tracks[0], iso.size()), iso), "");
    // bchunk cuts each audio track up to the next track's start: its own
    // frames come first, behind the 44-byte WAV header.
    for (size_t t = 1; t < 3; ++t) {
        std::vector<uint8_t> want;
        // Raw holds one entry per sector, so its size is the track's length in frames.
        for (uint32_t lba = disc.Start(t); lba < disc.Start(t) + disc.Tracks[t].Raw.size(); ++lba) {
            std::vector<uint8_t> frame = disc.SectorAt(lba);
            want.insert(want.end(), frame.begin(), frame.end());
        }
        // Has to be an ASSERT: the slice below would run past the end of a shorter track.
        ASSERT_GE(tracks[t].size(), 44 + want.size());
        EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(tracks[t].begin() + 44, tracks[t].begin() + 44 + want.size()), want), "");
    }
}

TEST_F(ImageConversion, TheChooserPicksTheSessionOfAMultiSessionImage)
{
    std::vector<uint8_t> first = MakeIsoImage(dir.path(), "FIRST", 1);
    std::vector<uint8_t> second = MakeIsoImage(dir.path(), "SECOND", 2);
    // A sheet of two sessions, one data track each.
    std::vector<uint8_t> raw = Mode1Track(first, 150);
    // The start in frames within the BIN. The sheet uses it as it is, since its times count from
    // the start of the file, while the sectors' own addresses need the extra 150.
    const uint32_t second_start = static_cast<uint32_t>(raw.size() / 2352);
    std::vector<uint8_t> more = Mode1Track(second, 150 + second_start);
    raw.insert(raw.end(), more.begin(), more.end());
    WriteWholeFile(dir / "multi.bin", raw.data(), raw.size());
    WriteWholeFile(dir / "multi.cue", "FILE \"multi.bin\" BINARY\r\nREM SESSION 01\r\n  TRACK 01 MODE1/2352\r\n"
                                      "    INDEX 01 00:00:00\r\nREM SESSION 02\r\n  TRACK 02 MODE1/2352\r\n"
                                      "    INDEX 01 " + Msf(second_start) + "\r\n");
    // The primary volume descriptor of ISO 9660 is sector 16, and the volume identifier lies 40
    // bytes into it: 16 * 2048 + 40 = 32808. Names are padded with blanks, so six characters of
    // "FIRST" end in one.
    auto volumeOf = [](const std::vector<uint8_t>& image) { return std::string(image.begin() + 32808, image.begin() + 32814); };
    // The trailing argument is the session number. The second session is asked for first, so a
    // converter that ignored the choice and took the first would fail here.
    ASSERT_EQ(Convert("image-iso", dir / "multi.cue", dir / "s2.iso", " 2"), kImageOk);
    EXPECT_EQ(volumeOf(ReadWholeFile(dir / "s2.iso")), "SECOND");
    ASSERT_EQ(Convert("image-iso", dir / "multi.cue", dir / "s1.iso", " 1"), kImageOk);
    EXPECT_EQ(volumeOf(ReadWholeFile(dir / "s1.iso")), "FIRST ");
}

TEST_F(ImageConversion, NothingIsWrittenOverTheSourceAndDmgIsLeftAlone)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "SELF", 2);
    std::vector<uint8_t> raw = Mode1Track(iso, 150);
    WriteWholeFile(dir / "self.bin", raw.data(), raw.size());
    WriteWholeFile(dir / "self.cue", std::string("FILE \"self.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                                 "    INDEX 01 00:00:00\r\n"));
    // The source named is the sheet, but the target is the BIN it refers to; that counts as the
    // source as well.
    EXPECT_EQ(Convert("image-bincue", dir / "self.cue", dir / "self.bin"), kImageTargetIsSource);
    EXPECT_EQ(Convert("image-iso", dir / "self.cue", dir / "self.bin"), kImageTargetIsSource);
    EXPECT_EQ(Convert("image-nrg", dir / "SELF.iso", dir / "SELF.iso"), kImageTargetIsSource);
    // The exit code alone would not show a file truncated before the refusal, so the contents are
    // compared too.
    EXPECT_EQ(ReadWholeFile(dir / "self.bin"), raw);
    EXPECT_EQ(ReadWholeFile(dir / "SELF.iso"), iso);
    EXPECT_EQ(Convert("image-iso", dir / "missing.iso", dir / "x.iso"), kImageNotFound);
    // On Linux /dev/full can be opened, but every write to it fails for lack of space, which gives
    // a full disk without filling one.
    EXPECT_EQ(Convert("image-bincue", dir / "SELF.iso", "/dev/full"), kImageDiskFull);
}
