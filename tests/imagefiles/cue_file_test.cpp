// Cue-sheet images: track lists and user data checked against cd-info and
// bchunk, sessions, several data files, and where the data files are found.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "imagefiles/cue_file.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/image_file_factory.h"
#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
using Bytes = std::vector<uint8_t>;

namespace {

// The stream written through our BIN writer: Mode 2 Form 1 sectors.
Bytes WrittenByOurBinWriter(const TempDir& dir, const Bytes& iso)
{
    auto path = dir / "written.bin";
    OrvelBINFile bin;
    EXPECT_TRUE(bin.Create(path.c_str()));
    EXPECT_EQ(bin.Write(iso.data(), iso.size()), iso.size());
    EXPECT_EQ(bin.Close(), 0);
    return ReadWholeFile(path);
}

// A small ISO 9660 image made by xorriso, with a file of text in it.
Bytes MakeIso(const TempDir& dir, const std::string& label)
{
    // Folder and image are named after the label, so several volumes can be made in one TempDir.
    auto tree = dir / ("tree_" + label);
    std::filesystem::create_directories(tree);
    std::string text;
    // The label in each line makes the volumes differ in content as well as in name. For "PEER"
    // the text comes to 43890 bytes, which spreads over 22 sectors.
    for (int i = 0; i < 3000; ++i)
        text += label + " line " + std::to_string(i) + "\n";
    WriteWholeFile(tree / "readme.txt", text);
    auto iso = dir / (label + ".iso");
    auto r = RunCommand("xorriso -as mkisofs -quiet -V " + label + " -o " + ShellQuote(iso.string()) + " " +
                        ShellQuote(tree.string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ReadWholeFile(iso);
}

// Two seconds of a tone from sox, as raw CD audio (150 sectors).
Bytes MakeAudio(const TempDir& dir)
{
    auto path = dir / "tone.raw";
    // Two seconds at 44100 samples, two channels and two bytes per sample are 352800 bytes,
    // exactly 150 * 2352. A second call in the same folder reuses the file name, which does no
    // harm as the bytes are returned.
    auto r = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(path.string()) +
                        " synth 2 sine 440");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ReadWholeFile(path);
}

void Append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Offsets count user data at 2048 bytes per sector, not bytes of the BIN file. A short read
// shortens the result, so callers can see it in the size.
Bytes ReadAt(OrvelFile& file, uint64_t offset, size_t length)
{
    Bytes out(length);
    file.Seek(static_cast<int64_t>(offset), 0);
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

std::string Msf(uint32_t frames)
{
    char text[16];
    // Decimal MM:SS:FF with 75 frames to the second: 12345 gives 2 minutes, 164 % 60 = 44 seconds
    // and 45 frames, "02:44:45".
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

}  // namespace

// A data track and an audio track with a pause (INDEX 00) in one BIN file:
// cd-info lists the same track starts as our track list, and bchunk's copy
// of track 1 is our user-data stream.
TEST(CueFile, TrackListAndDataAsCdInfoAndBchunkSeeThem)
{
    TempDir dir;
    const Bytes iso = MakeIso(dir, "PEER");
    Bytes bin = WrittenByOurBinWriter(dir, iso);
    const uint32_t dataSectors = uint32_t(bin.size() / 2352);
    // The tone goes in twice. The first 150 sectors become the pause from INDEX 00, the second 150
    // the track proper from INDEX 01.
    Append(bin, MakeAudio(dir));
    Append(bin, MakeAudio(dir));
    WriteWholeFile(dir / "disc.bin", bin.data(), bin.size());
    const std::string sheet = "FILE \"disc.bin\" BINARY\r\n"
                              "  TRACK 01 MODE2/2352\r\n"
                              "    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n"
                              "    FLAGS PRE\r\n"
                              "    INDEX 00 " + Msf(dataSectors) + "\r\n"
                              "    INDEX 01 " + Msf(dataSectors + 150) + "\r\n";
    WriteWholeFile(dir / "disc.cue", sheet);
    auto cue = (dir / "disc.cue").string();

    // The factory picks the class from the path and the test opens the file itself; the unique_ptr
    // keeps ownership while cueFile just points at the same object.
    std::unique_ptr<OrvelFile> opened(CreateImageFile(cue.c_str(), 0));
    auto* cueFile = dynamic_cast<OrvelCUEFile*>(opened.get());
    ASSERT_NE(cueFile, nullptr) << "the factory gives .cue paths to the cue-sheet reader";
    OrvelCUEFile& file = *cueFile;
    ASSERT_TRUE(file.Open(cue.c_str(), "rb"));
    ASSERT_EQ(file.Tracks().size(), 2u);
    EXPECT_EQ(file.Tracks()[0].IsoFound, 1);
    EXPECT_EQ(file.Tracks()[1].Start, dataSectors + 150);
    EXPECT_EQ(file.Tracks()[1].Flags, kCueFlagPre);
    EXPECT_EQ(file.NoSaveInPlace, 1);
    // Audio sectors count 2048 bytes like data sectors, so the 300 audio sectors, pause included,
    // add 300 * 2048.
    EXPECT_EQ(file.Size, (uint64_t(dataSectors) + 300) * 2048);

    auto info = RunCommand("cd-info --no-device-info --no-cddb -c " + ShellQuote(cue));
    ASSERT_EQ(info.exit_code, 0) << info.output;
    // Matches a row of track number, MSF, sector number and type, and captures the sector number
    // as group 2. The lookahead leaves out the lead-out row, which would otherwise count as a
    // third track.
    std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (?!leadout)\w+)");
    std::vector<uint32_t> starts;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            starts.push_back(uint32_t(std::stoul(m[2])));
    }
    ASSERT_EQ(starts.size(), 2u) << info.output;
    EXPECT_EQ(starts[0], file.Tracks()[0].Start);
    EXPECT_EQ(starts[1], file.Tracks()[1].Start);

    // Runs inside the folder because the files are named relatively and out01.iso is written to
    // the current directory.
    auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk disc.bin disc.cue out");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Bytes track1 = ReadWholeFile(dir / "out01.iso");
    ASSERT_GE(track1.size(), iso.size());
    // Compares over the full length of bchunk's track, which may be longer than the ISO; the next
    // line then checks the start against the ISO itself.
    EXPECT_EQ(DescribeDifference(ReadAt(file, 0, track1.size()), track1), "");
    EXPECT_EQ(DescribeDifference(ReadAt(file, 0, iso.size()), iso), "");

    // An audio sector reads as the first 2048 bytes of its raw sector.
    const uint64_t audio = dataSectors + 200;
    // This sector is 50 past INDEX 01 of track 2. The expected bytes begin right at the raw
    // sector's start, because audio has no sync or header to skip.
    EXPECT_EQ(DescribeDifference(ReadAt(file, audio * 2048, 2048),
                                 Bytes(bin.begin() + audio * 2352, bin.begin() + audio * 2352 + 2048)),
              "");
}

// A sheet written on Linux (LF line ends) naming its BIN by a relative path
// opens; so does a Windows one naming it with backslashes and other case.
TEST(CueFile, DataFileLookup)
{
    TempDir dir;
    const Bytes bin = MakeRawTrack(MakeIso(dir, "LOOKUP"), 1);
    std::filesystem::create_directories(dir / "Images" / "Sub");
    WriteWholeFile(dir / "Images" / "Sub" / "Disc One.bin", bin.data(), bin.size());
    struct Case {
        // Folder the sheet is written to. Relative names are looked up from there, so the same BIN
        // is reached by different names; the last case gives its full path.
        const char* sheetFolder;
        std::string name;
        // LF, CRLF and a bare CR all have to end a line.
        std::string lineEnd;
        bool opens;
    } cases[] = {
        {"", "Images/Sub/Disc One.bin", "\n", true},
        {"", "Images\\Sub\\Disc One.bin", "\r\n", true},
        {"", "IMAGES\\sub\\disc one.BIN", "\r", true},
        {"Images", "Sub/../Sub/DISC ONE.bin", "\n", true},
        {"Images/Sub", "disc one.bin", "\n", true},
        {"Images/Sub", "Disc Two.bin", "\n", false},
        {"", (dir / "Images" / "Sub" / "Disc One.bin").string(), "\n", true},
    };
    for (const Case& c : cases) {
        auto cue = dir / c.sheetFolder / "x.cue";
        WriteWholeFile(cue, "FILE \"" + c.name + "\" BINARY" + c.lineEnd + "TRACK 01 MODE1/2352" + c.lineEnd +
                                "INDEX 01 00:00:00" + c.lineEnd);
        OrvelCUEFile file;
        EXPECT_EQ(file.Open(cue.c_str(), "rb"), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(file.OpenStatus, kImageOk);
            // Asks whether both paths lead to the same file, so differences in spelling between
            // the sheet's name and the one on disk do not matter.
            EXPECT_TRUE(std::filesystem::equivalent(file.DataPath(), dir / "Images" / "Sub" / "Disc One.bin"))
                << c.name;
            // Sector 16 of an ISO 9660 volume starts with the primary volume descriptor: type 1,
            // then "CD001". Finding it there shows that the 16 bytes of sync and header were
            // skipped.
            EXPECT_EQ(ReadAt(file, 16 * 2048, 6), (Bytes{1, 'C', 'D', '0', '0', '1'})) << c.name;
        } else {
            EXPECT_EQ(file.OpenStatus, kImageCannotLoadFile) << c.name;
            EXPECT_FALSE(file.IsOpen());
        }
    }
    OrvelCUEFile file;
    EXPECT_FALSE(file.Open((dir / "none.cue").c_str(), "rb"));
    // A missing sheet has its own status, distinct from the kImageCannotLoadFile of a sheet whose
    // data file is missing.
    EXPECT_EQ(file.OpenStatus, kImageNotFound);
}

namespace {

// Two sessions, each a data track holding its own ISO 9660 volume: "ONE" in
// session 1, then an audio track, then "TWO" in session 2.
struct TwoSessions {
    // Held as a member so that the BIN and the sheet exist for as long as the disc object does.
    TempDir dir;
    Bytes bin;
    uint32_t secondStart = 0;
    std::string cue;

    // With false just the REM SESSION 02 line is left out; the BIN and the three tracks stay the
    // same, now in a single session.
    explicit TwoSessions(bool secondSession = true)
    {
        Append(bin, MakeRawTrack(MakeIso(dir, "ONE"), 1));
        // Each start is the BIN's length in sectors before the track is appended, so it has to be
        // taken ahead of the matching Append.
        const uint32_t audioStart = uint32_t(bin.size() / 2352);
        Append(bin, MakeAudio(dir));
        secondStart = uint32_t(bin.size() / 2352);
        Append(bin, MakeRawTrack(MakeIso(dir, "TWO"), 2));
        WriteWholeFile(dir / "ms.bin", bin.data(), bin.size());
        cue = (dir / "ms.cue").string();
        WriteWholeFile(cue, "FILE \"ms.bin\" BINARY\r\nREM SESSION 01\r\nTRACK 01 MODE1/2352\r\n"
                            "INDEX 01 00:00:00\r\nTRACK 02 AUDIO\r\nINDEX 01 " + Msf(audioStart) + "\r\n" +
                                std::string(secondSession ? "REM SESSION 02\r\n" : "") +
                                "TRACK 03 MODE2/2352\r\nINDEX 01 " + Msf(secondStart) + "\r\n");
    }

    std::string VolumeLabelAtSector16(OrvelFile& file)
    {
        Bytes pvd = ReadAt(file, 16 * 2048, 2048);
        // The volume label starts at byte 40 of the primary volume descriptor. Three characters
        // are enough for "ONE" and "TWO"; a short read gives an empty label.
        return pvd.size() == 2048 ? std::string(pvd.begin() + 40, pvd.begin() + 43) : "";
    }
};

struct CallbackLog {
    int calls = 0;
    int offered = 0;
    // Session to select; 0 leaves the offered one in place.
    int choose = 0;
    // Return value of the callback; 1 makes Open give up.
    int answer = 0;
};

int ChooseSession(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    // The test's log travels through CallbackUser, which has to be set before Open along with
    // Callback.
    auto* log = static_cast<CallbackLog*>(file->CallbackUser);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(argument, reinterpret_cast<uintptr_t>(file->RawFile));
    ++log->calls;
    // The value carries the offered session in and the chosen one out, so it is recorded before it
    // may be overwritten.
    log->offered = *value;
    if (log->choose)
        *value = log->choose;
    return log->answer;
}

}  // namespace

TEST(CueFile, SessionChoice)
{
    TwoSessions disc;
    {
        OrvelCUEFile file;  // no callback: the last session
        ASSERT_TRUE(file.Open(disc.cue.c_str(), "rb"));
        // The second volume's descriptors lie at sector secondStart + 16 of the BIN, yet the
        // stream shows them at sector 16, where a reader of ISO 9660 looks.
        EXPECT_EQ(disc.VolumeLabelAtSector16(file), "TWO");
        EXPECT_EQ(file.Tracks()[2].IsoFound, 1);
        // A volume has at least a primary descriptor and a terminator.
        ASSERT_GE(file.DescriptorCopies().size(), 2u);
        // Past the copies the data file is read again.
        const uint64_t after = 16 + file.DescriptorCopies().size();
        // Stream sector and BIN sector have the same number here, although the second session was
        // chosen. The sector belongs to the Mode 1 track of session 1, so its user data runs from
        // byte 16 to 16 + 2048 = 2064.
        EXPECT_EQ(DescribeDifference(ReadAt(file, after * 2048, 2048),
                                     Bytes(disc.bin.begin() + after * 2352 + 16, disc.bin.begin() + after * 2352 + 2064)),
                  "");
    }
    {
        CallbackLog log;
        log.choose = 1;
        OrvelCUEFile file;
        file.Callback = ChooseSession;
        file.CallbackUser = &log;
        ASSERT_TRUE(file.Open(disc.cue.c_str(), "rb"));
        EXPECT_EQ(log.calls, 1);
        // The last session is what the callback is offered; writing 1 over it brings up the first
        // volume.
        EXPECT_EQ(log.offered, 2);
        EXPECT_EQ(disc.VolumeLabelAtSector16(file), "ONE");
    }
    {
        CallbackLog log;
        log.answer = 1;
        OrvelCUEFile file;
        file.Callback = ChooseSession;
        file.CallbackUser = &log;
        EXPECT_FALSE(file.Open(disc.cue.c_str(), "rb"));
        // Tells a cancelled open apart from a failed one, as Open returns false for both.
        EXPECT_EQ(file.Cancelled, 1);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(CueFile, OneSessionNeverAsks)
{
    TwoSessions disc(false);
    CallbackLog log;
    OrvelCUEFile file;
    file.Callback = ChooseSession;
    file.CallbackUser = &log;
    ASSERT_TRUE(file.Open(disc.cue.c_str(), "rb"));
    EXPECT_EQ(log.calls, 0);
    // Track 3 still holds the volume "TWO", but without a second session the first track's volume
    // is the one shown.
    EXPECT_EQ(disc.VolumeLabelAtSector16(file), "ONE");
}

// One FILE per track: every track reads from its own file.  A track whose
// INDEX 01 lies outside its own file cannot be served and fails the open
// with a status saying so.
TEST(CueFile, OneFilePerTrack)
{
    TempDir dir;
    const Bytes data = MakeRawTrack(MakeIso(dir, "MULTI"), 1);
    const Bytes audio = MakeAudio(dir);
    Bytes audio2 = audio;
    // The same samples backwards, so that t3.bin has other content than t2.bin and a read from the
    // wrong file can be noticed.
    std::reverse(audio2.begin(), audio2.end());
    WriteWholeFile(dir / "t1.bin", data.data(), data.size());
    WriteWholeFile(dir / "t2.bin", audio.data(), audio.size());
    WriteWholeFile(dir / "t3.bin", audio2.data(), audio2.size());
    const uint32_t dataSectors = uint32_t(data.size() / 2352);
    auto cue = (dir / "m.cue").string();
    // Index times count from the start of their own file: INDEX 01 of track 2 is frame 10 of
    // t2.bin, not of the disc.
    WriteWholeFile(cue, "FILE \"t1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                        "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:10\n"
                        "FILE \"t3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
    OrvelCUEFile file;
    ASSERT_TRUE(file.Open(cue.c_str(), "rb"));
    ASSERT_EQ(file.DataFiles().size(), 3u);
    EXPECT_EQ(file.SectorCount(), dataSectors + 300u);
    EXPECT_EQ(file.Tracks()[1].Start, dataSectors + 10);
    // Track 3 follows the whole of t2.bin, so its start counts all 150 sectors and not just the
    // 140 after INDEX 01.
    EXPECT_EQ(file.Tracks()[2].Start, dataSectors + 150);
    // The seconds part of the start as MSF, taken from the sector number without adding the 150
    // frames of the usual lead.
    EXPECT_EQ(file.Tracks()[2].StartSecond, (dataSectors + 150) / 75 % 60);
    EXPECT_EQ(ReadAt(file, 16 * 2048, 6), (Bytes{1, 'C', 'D', '0', '0', '1'}));
    EXPECT_EQ(DescribeDifference(ReadAt(file, (dataSectors + 10) * 2048ull, 2048),
                                 Bytes(audio.begin() + 10 * 2352, audio.begin() + 10 * 2352 + 2048)),
              "");
    EXPECT_EQ(DescribeDifference(ReadAt(file, (dataSectors + 150) * 2048ull, 2048),
                                 Bytes(audio2.begin(), audio2.begin() + 2048)),
              "");
    // A read across the end of one file continues in the next.
    Bytes across = ReadAt(file, (dataSectors + 149) * 2048ull + 1000, 2048);
    ASSERT_EQ(across.size(), 2048u);
    // The read begins at byte 1000 of the last sector of t2.bin, which leaves 2048 - 1000 = 1048
    // bytes there; the other 1000 come from the start of t3.bin.
    EXPECT_TRUE(std::equal(across.begin(), across.begin() + 1048, audio.begin() + 149 * 2352 + 1000));
    EXPECT_TRUE(std::equal(across.begin() + 1048, across.end(), audio2.begin()));

    WriteWholeFile(cue, "FILE \"t1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                        "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n"
                        "FILE \"t3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
    // 00:02:00 is frame 150, while t2.bin has sectors 0 to 149, so the index lies one past its
    // end. The object is still open from before and must end up closed.
    EXPECT_FALSE(file.Open(cue.c_str(), "rb"));
    EXPECT_EQ(file.OpenStatus, kImageInvalidDiskFormat);
    EXPECT_FALSE(file.IsOpen());

    WriteWholeFile(cue, "FILE \"t1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                        "FILE \"t9.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    // Here t9.bin does not exist, which gives the status of a missing data file rather than that
    // of a bad layout.
    EXPECT_FALSE(file.Open(cue.c_str(), "rb"));
    EXPECT_EQ(file.OpenStatus, kImageCannotLoadFile);
}

TEST(CueFile, SeekReadAndWriteLimits)
{
    TempDir dir;
    const Bytes data = MakeRawTrack(MakeIso(dir, "LIMITS"), 1);
    WriteWholeFile(dir / "l.bin", data.data(), data.size());
    // Length of the stream: whole raw sectors at 2048 bytes each, with the two sectors before
    // track 1 included.
    const uint64_t end = data.size() / 2352 * 2048;
    auto cue = (dir / "l.cue").string();
    // Track 1 starts at sector 2: sectors 0 and 1 belong to no track.
    WriteWholeFile(cue, "FILE \"l.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:02\n");
    OrvelCUEFile file;
    ASSERT_TRUE(file.Open(cue.c_str(), "rb"));
    Bytes buf(4096);
    // The position is 0, in a sector without a track, so nothing is read even though the file has
    // bytes there.
    EXPECT_EQ(file.Read(buf.data(), buf.size()), 0u);
    // Seeking past the end succeeds and stops at the end instead of going beyond it.
    EXPECT_EQ(file.Seek(1000, 2), 0);
    EXPECT_EQ(file.Tell(), end);
    EXPECT_EQ(file.Read(buf.data(), buf.size()), 0u);
    file.Seek(-100, 2);
    EXPECT_EQ(file.Read(buf.data(), buf.size()), 100u);
    file.Seek(3000, 0);
    // A target before the start is refused with 1 and the position stays at 3000.
    EXPECT_EQ(file.Seek(-50, 0), 1);
    EXPECT_EQ(file.Tell(), 3000u);
    file.Seek(-100, 1);
    EXPECT_EQ(file.Tell(), 2900u);
    // An unknown origin is refused in the same way, again without moving.
    EXPECT_EQ(file.Seek(0, 7), 1);
    EXPECT_EQ(file.Tell(), 2900u);
    // Cue images are read-only here: Write takes no bytes and Create fails.
    EXPECT_EQ(file.Write(buf.data(), buf.size()), 0u);
    EXPECT_FALSE(file.Create((dir / "new.cue").c_str()));
    // Many sectors in one read, through the read-ahead window and across it.
    const uint64_t sectors = data.size() / 2352 - 2;
    // Starts at sector 2, the first one that belongs to the track, and takes the rest of the file
    // in one call.
    Bytes all = ReadAt(file, 2 * 2048, sectors * 2048);
    ASSERT_EQ(all.size(), sectors * 2048);
    // Samples one sector in 37 to keep the check short.
    for (uint64_t s = 0; s < sectors; s += 37) {
        // The index s counts from sector 2, so s = 37 stands for sector 39 of the BIN; the 16
        // skips sync and header.
        const uint8_t* raw = data.data() + (s + 2) * 2352 + 16;
        // Compares just the sectors after the descriptor copies, since those from 16 on may be
        // served from the copies and not from the data file.
        if (s + 2 >= 16 + file.DescriptorCopies().size()) {
            EXPECT_TRUE(std::equal(all.begin() + s * 2048, all.begin() + (s + 1) * 2048, raw)) << s;
        }
    }
}
