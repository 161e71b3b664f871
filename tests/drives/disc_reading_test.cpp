// Making image files from a disc in the simulated drive: ISO, BIN/CUE, NRG,
// UIF and the boot image, checked against the sources and read back by
// bchunk, cd-info, iat and our own readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "drives/cd_read_thread.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/image_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/drives/disc_fixtures.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Clamps the start first and then the length, so a request past the end gives a shorter or empty
// vector instead of iterators outside the data. Slice(wav, 44, wav.size()) therefore means
// everything after byte 44, and a truncated output shows up as a difference in the comparison.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t length)
{
    from = std::min(from, bytes.size());
    length = std::min(length, bytes.size() - from);
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// Rewinds first, so the result doesn't depend on where Open left the position. The vector shrinks
// to the count Read returned, which turns a short read into a difference in length.
std::vector<uint8_t> ReadStream(OrvelFile* file, uint64_t bytes)
{
    std::vector<uint8_t> out(bytes);
    file->Seek(0, 0);
    out.resize(file->Read(out.data(), out.size()));
    return out;
}

struct IsoCase {
    // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    uint16_t profile;
};

class IsoFromDisc : public testing::TestWithParam<IsoCase> {};

TEST_P(IsoFromDisc, EqualsTheSourceImage)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 700000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, GetParam().profile, &error)) << error;
    CdReadSettings settings;
    RecordingObserver observer;
    std::string out = (dir.path() / "out.iso").string();
    // Modal result 1 goes with kCdReadOk here, while the failing jobs below end with 2. The
    // ErrorCode tells which failure it was.
    EXPECT_EQ(RunJob(sim, settings, kCdReadIso, out, &observer), 1);
    EXPECT_EQ(settings.ErrorCode, kCdReadOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out), ReadWholeFile(iso)), "");
    ASSERT_FALSE(observer.calls.empty());
    EXPECT_EQ(observer.calls.back().position, observer.calls.back().maximum);
    // The whole percents from 0 to 100 are 101 values. The bound of 102 leaves room for one more
    // call, such as the one SetRange makes when the maximum changes.
    EXPECT_LE(observer.calls.size(), 102u) << "one gauge update per whole percent at most";
}

INSTANTIATE_TEST_SUITE_P(Media, IsoFromDisc,
                         testing::Values(IsoCase{"CD", kCdRom}, IsoCase{"DVD", kDvdRom}),
                         [](const testing::TestParamInfo<IsoCase>& info) { return info.param.name; });

TEST(DiscReading, WithoutAVolumeDescriptorTheWholeDiscIsCopiedWithItsLastBlock)
{
    TempDir dir;
    std::vector<uint8_t> bytes(40 * 2048);
    // The pattern must not look like a volume descriptor in block 16. Byte 32769 is 1 * 13 + 5 =
    // 18 modulo 256, where an ISO 9660 descriptor has the letter C (67), so the size can't come
    // from a descriptor.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    WriteWholeFile(dir.path() / "plain.bin", bytes.data(), bytes.size());
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso((dir.path() / "plain.bin").string(), kCdRom, &error)) << error;
    CdReadSettings settings;
    std::string out = (dir.path() / "out.iso").string();
    RunJob(sim, settings, kCdReadIso, out, nullptr);
    EXPECT_EQ(settings.ErrorCode, kCdReadOk);
    // For 40 blocks READ CAPACITY answers 39, the address of the last block. A copy that took this
    // as the count would end at 39 * 2048 = 79872 bytes instead of 81920.
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out), bytes), "") << "the capacity names the last block, not the count";
}

TEST(DiscReading, UnreadableBlocksAreRetriedAloneZeroFilledAndReported)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 300000);
    for (int format : {kCdReadIso, kCdReadBinCue, kCdReadNrg}) {
        // A new drive for each format, so the log counted below holds the commands of one job
        // alone.
        SimHandle sim;
        std::string error;
        ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
        // Three blocks from 40 on, that is 40, 41 and 42. This gives the three lost sectors and
        // the zeroed range from 40 * 2048 up to 43 * 2048.
        sim.drive().faults.mediumErrors = {{40, 3}};
        CdReadSettings settings;
        std::string out = (dir.path() / ("out" + std::to_string(format))).string();
        EXPECT_EQ(RunJob(sim, settings, format, out, nullptr), 2) << format;
        EXPECT_EQ(settings.ErrorCode, kCdReadSectorsLost) << format;
        EXPECT_EQ(settings.LostSectors, 3u) << format;
        // The ISO output has the source's layout of 2048 bytes a block, so it can be compared byte
        // for byte. The BIN and NRG outputs hold 2352-byte sectors, so for them the result codes
        // and the lost count are checked.
        if (format != kCdReadIso)
            continue;
        std::vector<uint8_t> expected = ReadWholeFile(iso);
        std::fill(expected.begin() + 40 * 2048, expected.begin() + 43 * 2048, 0);
        EXPECT_EQ(DescribeDifference(ReadWholeFile(out), expected), "") << "only the bad blocks are zeros";
        // Each bad block is asked for a bounded number of times.
        size_t reads = 0;
        // 0x28 is READ(10), with the block address in bytes 2 to 5 and the block count in bytes 7
        // and 8. Requests for block 41 alone are counted; a longer read that merely covers it is
        // not.
        for (const SimLogEntry& entry : sim.drive().log)
            if (entry.cdb[0] == 0x28 && CdcGet32(&entry.cdb[2]) == 41 && CdcGet16(&entry.cdb[7]) == 1) ++reads;
        EXPECT_EQ(reads, 2u);
    }
}

// A two-session CD: the second session made by xorriso to follow the first.
struct TwoSessions {
    std::string first, second;
    // The disc address at which the second session begins, in blocks of 2048 bytes.
    int32_t secondStart = 0;
};

// Failures are reported with EXPECT because ASSERT returns without a value, which a function with
// a result doesn't allow. The caller therefore gets the struct even when a step failed.
TwoSessions LoadTwoSessions(const TempDir& dir, SimDisc& disc)
{
    TwoSessions t;
    t.first = MakeIso(dir, "one.iso", 100000);
    std::string error;
    EXPECT_TRUE(disc.LoadIso(t.first, kCdR, &error)) << error;
    disc.finalized = false;
    // Has to be asked before the append: xorriso needs the number to lay out the second image, and
    // after AppendIsoSession the next writable block would no longer be the start of that session.
    t.secondStart = disc.NextWritable();
    std::filesystem::create_directories(dir.path() / "tree2");
    std::string text = "second session\n";
    WriteWholeFile(dir.path() / "tree2" / "later.txt", text.data(), text.size());
    t.second = (dir.path() / "two.iso").string();
    // -C gives the start of the last session (0) and of the new one, and -M names the earlier
    // image to merge. The block addresses in two.iso thus count from the start of the disc, not
    // from the start of the file.
    CommandResult r = RunCommand("xorriso -as mkisofs -quiet -C 0," + std::to_string(t.secondStart) + " -M " +
                                 ShellQuote(t.first) + " -o " + ShellQuote(t.second) + " " +
                                 ShellQuote((dir.path() / "tree2").string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(disc.AppendIsoSession(t.second, &error)) << error;
    return t;
}

TEST(DiscReading, TheChosenSecondSessionGivesAnImageOfItsTree)
{
    TempDir dir;
    SimHandle sim;
    TwoSessions t = LoadTwoSessions(dir, sim.disc());
    CdReadSettings settings;
    // The answer is an index from zero, so 1 picks the second of the two offered tracks.
    RecordingObserver chooser(1);
    std::string out = (dir.path() / "out.iso").string();
    EXPECT_EQ(RunJob(sim, settings, kCdReadIso, out, &chooser), 1);
    EXPECT_EQ(settings.ErrorCode, kCdReadOk);
    EXPECT_EQ(chooser.offered, 2);
    std::vector<uint8_t> image = ReadWholeFile(out);
    std::vector<uint8_t> second = ReadWholeFile(t.second);
    // The second session's addresses count from block 0 of the disc, so the image keeps the
    // secondStart blocks ahead of it. Without them each file address in its tree would point too
    // far into the image.
    EXPECT_EQ(image.size(), size_t(t.secondStart) * 2048 + second.size()) << "ends at the disc's end";
    // Readers of ISO 9660 look for the volume descriptor in block 16. The one found there must be
    // the second session's, although on the disc that descriptor lies at secondStart + 16;
    // otherwise the image would open with the first session's tree.
    EXPECT_EQ(DescribeDifference(Slice(image, 16 * 2048, 2048), Slice(second, 16 * 2048, 2048)), "");

    OrvelISOControl document;
    ASSERT_EQ(document.OpenImage(out.c_str(), false, nullptr, nullptr), 0);
    ASSERT_NE(document.RootFolder, nullptr);
    // later.txt was put into tree2 alone, so finding it shows that the second session's directory
    // was opened and not the first one's.
    EXPECT_NE(document.RootFolder->FindChild("later.txt"), nullptr);
    EXPECT_NE(document.RootFolder->FindChild("data.bin"), nullptr) << "xorriso carried the first session's file";
}

TEST(DiscReading, CancelledChooserAndCancelledCopyEndAsCancels)
{
    TempDir dir;
    SimHandle sim;
    LoadTwoSessions(dir, sim.disc());
    CdReadSettings settings;
    RecordingObserver refuse(-1);
    std::string out = (dir.path() / "none.iso").string();
    // A cancel ends with the same modal result 1 as a finished job. Callers have to look at
    // Cancelled to tell the two apart.
    EXPECT_EQ(RunJob(sim, settings, kCdReadIso, out, &refuse), 1);
    EXPECT_TRUE(settings.Cancelled.load());
    EXPECT_FALSE(std::filesystem::exists(out)) << "no file before a track was chosen";

    std::string iso = MakeIso(dir, "big.iso", 1500000);
    SimHandle single;
    std::string error;
    ASSERT_TRUE(single.disc().LoadIso(iso, kCdRom, &error)) << error;
    CdReadSettings halfway;
    RecordingObserver observer;
    // The observer needs the very settings object the job runs with, since it cancels by setting
    // that object's Cancelled flag from inside ShowProgress. The position 200 has to lie well
    // before the end of the gauge, or the copy would finish first.
    observer.settings = &halfway;
    observer.cancelAt = 200;
    std::string partial = (dir.path() / "partial.iso").string();
    EXPECT_EQ(RunJob(single, halfway, kCdReadIso, partial, &observer), 1);
    EXPECT_EQ(halfway.ErrorCode, kCdReadOk);
    // file_size throws when the file is missing, so this line also checks that the partial output
    // stays on disk after the cancel.
    EXPECT_LT(std::filesystem::file_size(partial), std::filesystem::file_size(iso)) << "stopped early, file kept";
}

TEST(DiscReading, TrackStartsThatFallAreRefused)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 300000);
    for (int format : {kCdReadIso, kCdReadBinCue, kCdReadNrg, kCdReadUif}) {
        SimHandle sim;
        std::string error;
        ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
        // Copied before track 1 is altered, so the new track keeps the fields of a valid data
        // track and differs in number, start and length.
        SimTrack second = sim.disc().tracks[0];
        second.number = 2;
        second.start = 5;
        second.length = 10;
        // Track 1 now starts at block 100 and track 2 at block 5. A length taken as the next start
        // minus the own start would be 5 - 100 = -95, or 4294967201 as an unsigned 32-bit number,
        // so the table has to be refused before such a length is used.
        sim.disc().tracks[0].start = 100;
        sim.disc().tracks[0].length = 20;
        sim.disc().tracks.push_back(second);
        CdReadSettings settings;
        // Answers with a track instead of cancelling, so a refusal can't be mistaken for a chooser
        // that was closed.
        RecordingObserver chooser(1);
        std::string out = (dir.path() / "out").string();
        EXPECT_EQ(RunJob(sim, settings, format, out, &chooser), 2) << format;
        EXPECT_EQ(settings.ErrorCode, kCdReadNoTrackInfo) << format;
    }
}

TEST(DiscReading, DataAndAudioToBinCueAgreeWithBchunkAndCdInfo)
{
    TempDir dir;
    SimHandle sim;
    MixedDisc m = LoadMixedDisc(dir, sim.disc());
    CdReadSettings settings;
    std::string bin = (dir.path() / "disc.bin").string();
    EXPECT_EQ(RunJob(sim, settings, kCdReadBinCue, bin, nullptr), 1);
    ASSERT_EQ(settings.ErrorCode, kCdReadOk);
    std::vector<uint8_t> raw = ReadWholeFile(bin);
    // Data sectors are written raw as well, so both tracks take 2352 bytes a sector, although the
    // source of track 1 has 2048 bytes a block.
    EXPECT_EQ(raw.size(), size_t(m.isoBlocks + m.toneBlocks) * 2352);

    std::vector<uint8_t> cueText = ReadWholeFile(dir.path() / "disc.cue");
    std::string cue(cueText.begin(), cueText.end());
    char index2[32];
    // Minutes, seconds and frames, at 75 frames a second and 4500 a minute: 200 blocks give
    // 00:02:50. The two-second offset of disc addresses is not added, because an INDEX counts from
    // the start of the BIN file.
    std::snprintf(index2, sizeof index2, "%02u:%02u:%02u", m.isoBlocks / 4500, m.isoBlocks / 75 % 60,
                  m.isoBlocks % 75);
    EXPECT_EQ(cue, std::string("FILE \"disc.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 MODE1/2352\r\n") +
                       "      INDEX 01 00:00:00\r\n   TRACK 02 AUDIO\r\n      INDEX 01 " + index2 + "\r\n");

    // Run inside the directory because the sheet names disc.bin without a path.
    CommandResult r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk -w disc.bin disc.cue part 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "part01.iso"), ReadWholeFile(m.iso)), "");
    std::vector<uint8_t> wav = ReadWholeFile(dir.path() / "part02.wav");
    ASSERT_GT(wav.size(), 44u);
    // The WAV header takes 44 bytes. The samples after it are 16-bit little-endian stereo like the
    // tone, so they compare without conversion.
    EXPECT_EQ(DescribeDifference(Slice(wav, 44, wav.size()), ReadWholeFile(m.tone)), "");

    r = RunCommand("cd-info --no-device-info --no-header --no-cddb -q --cue-file " +
                   ShellQuote((dir.path() / "disc.cue").string()) + " 2>&1");
    // Captures the track number, the start sector and the track type. The time between the first
    // two is matched but not captured, as the sector number can be compared with isoBlocks
    // directly.
    std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s+(\w+))");
    std::map<int, uint32_t> starts;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) starts[std::stoi(match[1])] = uint32_t(std::stoul(match[2]));
    }
    EXPECT_EQ(starts[1], 0u) << r.output;
    EXPECT_EQ(starts[2], m.isoBlocks) << r.output;
}

TEST(DiscReading, AnOutputThatTakesNoDataIsAFailure)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    for (int format : {kCdReadIso, kCdReadNrg}) {
        SimHandle sim;
        std::string error;
        ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
        CdReadSettings settings;
        // On Linux /dev/full can be opened for writing, but the writes fail for lack of space. The
        // error thus belongs to writing and not to creating the file, and with buffered output it
        // may first appear on a flush or close.
        EXPECT_EQ(RunJob(sim, settings, format, "/dev/full", nullptr), 2) << format;
        EXPECT_EQ(settings.ErrorCode, kCdReadWriteFailed) << format;
    }
}

TEST(DiscReading, ACuePathEqualToTheImagePathIsRefusedBeforeWriting)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
    CdReadSettings settings;
    // The sheet's path is the output path with the extension .cue, as disc.bin gave disc.cue
    // above. For x.cue both would be the same file, and the sheet would overwrite the image.
    std::string out = (dir.path() / "x.cue").string();
    EXPECT_EQ(RunJob(sim, settings, kCdReadBinCue, out, nullptr), 2);
    EXPECT_EQ(settings.ErrorCode, kCdReadCannotCreate);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(DiscReading, DataAndAudioToNrgReadBackInOurReaderAndIat)
{
    TempDir dir;
    SimHandle sim;
    MixedDisc m = LoadMixedDisc(dir, sim.disc());
    CdReadSettings settings;
    std::string nrg = (dir.path() / "disc.nrg").string();
    EXPECT_EQ(RunJob(sim, settings, kCdReadNrg, nrg, nullptr), 1);
    ASSERT_EQ(settings.ErrorCode, kCdReadOk);
    std::vector<uint8_t> bytes = ReadWholeFile(nrg);
    // Strictly greater, because the NRG format keeps its track description behind the sector data.
    ASSERT_GT(bytes.size(), size_t(150 + m.isoBlocks + m.toneBlocks) * 2352);
    // The file opens with 150 sectors of pregap ahead of track 1, so the tone starts at sector 150
    // + isoBlocks, with 2352 bytes a sector.
    EXPECT_EQ(DescribeDifference(Slice(bytes, size_t(150 + m.isoBlocks) * 2352, size_t(m.toneBlocks) * 2352),
                                 ReadWholeFile(m.tone)),
              "");

    std::unique_ptr<OrvelFile> file(CreateImageFile(nrg.c_str(), 0));
    ASSERT_TRUE(file->Open(nrg.c_str(), "rb")) << file->OpenStatus;
    auto* image = dynamic_cast<OrvelImageFile*>(file.get());
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> iso = ReadWholeFile(m.iso);
    // Our reader must skip the pregap and the sector headers: its stream starts with user data of
    // block 0 and matches the 2048-byte blocks of the source.
    EXPECT_EQ(DescribeDifference(ReadStream(file.get(), iso.size()), iso), "");
    ASSERT_EQ(image->Tracks().size(), 2u);
    // Counted from the first sector of track 1, so the 150 sectors of pregap in the file are not
    // part of it.
    EXPECT_EQ(image->Tracks()[1].Start, m.isoBlocks);

    CommandResult r = RunCommand("iat " + ShellQuote(nrg) + " " + ShellQuote((dir.path() / "iat.iso").string()) +
                                 " 2>&1");
    EXPECT_EQ(DescribeDifference(Slice(ReadWholeFile(dir.path() / "iat.iso"), 0, iso.size()), iso), "") << r.output;
}

TEST(DiscReading, AudioWithoutReadCdIsRefusedForNrgAndUif)
{
    TempDir dir;
    for (int format : {kCdReadNrg, kCdReadUif}) {
        SimHandle sim;
        LoadMixedDisc(dir, sim.disc());
        // Without READ CD the drive has no command for the audio sectors. The job has to find this
        // out before it creates the output, which the check for a missing file confirms.
        sim.drive().readCdFeature = false;
        CdReadSettings settings;
        std::string out = (dir.path() / ("out" + std::to_string(format))).string();
        EXPECT_EQ(RunJob(sim, settings, format, out, nullptr), 2) << format;
        EXPECT_EQ(settings.ErrorCode, kCdReadNoAudioRead) << format;
        EXPECT_FALSE(std::filesystem::exists(out)) << format;
    }
}

TEST(DiscReading, UifOfADataDiscRoundTripsThroughOurReader)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 500000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
    CdReadSettings settings;
    std::string out = (dir.path() / "disc.uif").string();
    EXPECT_EQ(RunJob(sim, settings, kCdReadUif, out, nullptr), 1);
    ASSERT_EQ(settings.ErrorCode, kCdReadOk);
    ASSERT_EQ(settings.UifError, 0);
    std::unique_ptr<OrvelFile> file(CreateImageFile(out.c_str(), 0));
    ASSERT_TRUE(file->Open(out.c_str(), "rb")) << file->OpenStatus;
    std::vector<uint8_t> source = ReadWholeFile(iso);
    // Asks for 4096 bytes more than the source has, so a stream that runs on past the disc's last
    // block would show as a difference too.
    EXPECT_EQ(DescribeDifference(ReadStream(file.get(), source.size() + 4096), source), "");
}

// Also when the drive refuses READ CAPACITY: the disc's end then comes from
// the last lead-out of its table of contents, never an empty image passed
// off as a copy.
TEST(DiscReading, UifOfADataAndAudioDiscRoundTripsThroughOurReader)
{
    struct Case {
        const char* name;
        bool refuseCapacity;
    };
    for (const Case& c : {Case{"capacity answered", false}, Case{"capacity refused", true}}) {
        SCOPED_TRACE(c.name);
        // A directory for each case, since both use the same file names. Output left by the first
        // case can't make the second one pass.
        TempDir dir;
        SimHandle sim;
        MixedDisc m = LoadMixedDisc(dir, sim.disc());
        // 0x25 is the opcode of READ CAPACITY(10). With it rejected, the end must still come out
        // as isoBlocks + toneBlocks, or the audio track would be cut or lost.
        if (c.refuseCapacity) sim.drive().faults.rejected.push_back(0x25);
        CdReadSettings settings;
        std::string out = (dir.path() / "mixed.uif").string();
        EXPECT_EQ(RunJob(sim, settings, kCdReadUif, out, nullptr), 1);
        ASSERT_EQ(settings.ErrorCode, kCdReadOk);
        ASSERT_EQ(settings.UifError, 0);

        std::unique_ptr<OrvelFile> file(CreateImageFile(out.c_str(), 0));
        ASSERT_TRUE(file->Open(out.c_str(), "rb")) << file->OpenStatus;
        auto* image = dynamic_cast<OrvelImageFile*>(file.get());
        ASSERT_NE(image, nullptr) << "a multi-track UIF image";
        ASSERT_EQ(image->Tracks().size(), 2u);
        EXPECT_EQ(image->Tracks()[1].Start, m.isoBlocks);
        std::vector<uint8_t> iso = ReadWholeFile(m.iso);
        EXPECT_EQ(DescribeDifference(ReadStream(file.get(), iso.size()), iso), "");
        // The audio track's raw sectors.
        OrvelRAWImage* raw = image->RawImage();
        ASSERT_NE(raw, nullptr);
        std::vector<uint8_t> audio(size_t(m.toneBlocks) * 2352);
        // The raw view has 2352 bytes a sector for the data track too, so the tone starts at
        // isoBlocks * 2352. Read takes an item size and a count like fread; with items of one byte
        // the result is a byte count.
        raw->Seek(int64_t(m.isoBlocks) * 2352, 0);
        audio.resize(raw->Read(audio.data(), 1, audio.size()));
        EXPECT_EQ(DescribeDifference(audio, ReadWholeFile(m.tone)), "");

        // The console program extracts the data track's file from it.
        CommandResult x = RunCommand(ShellQuote(ORVEL_VREL_PATH) + " " + ShellQuote(out) + " -x " +
                                     ShellQuote((dir.path() / "back").string()) + " 2>&1");
        EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "back" / "data.bin"),
                                     ReadWholeFile(dir.path() / "tree" / "data.bin")),
                  "")
            << x.output;
    }
}

struct BootCase {
    const char* name;
    size_t size;
    const char* options;
    // The ErrorCode the export should end with; the output is compared with the boot file when
    // this is kCdReadOk.
    int32_t error;
};

class BootExport : public testing::TestWithParam<BootCase> {};

TEST_P(BootExport, GivesTheOriginalBootFile)
{
    const BootCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree");
    std::vector<uint8_t> boot(c.size);
    // 512 * 31 is a multiple of 256, so without the second term all 512-byte sectors would be
    // alike. With it byte 0 is 0 and byte 512 is 1, and a skipped or repeated sector is noticed.
    for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<uint8_t>(i * 31 + i / 512);
    WriteWholeFile(dir.path() / "tree" / "boot.img", boot.data(), boot.size());
    std::string iso = (dir.path() / "boot.iso").string();
    std::string options = c.options;
    CommandResult r = RunCommand("xorriso -as mkisofs -quiet " + options + " -o " + ShellQuote(iso) + " " +
                                 ShellQuote((dir.path() / "tree").string()) + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
    CdReadSettings settings;
    std::string out = (dir.path() / "out.bif").string();
    // Mode 2 exports the boot image, while the default mode 1 of the other tests copies the disc.
    RunJob(sim, settings, kCdReadIso, out, nullptr, 2);
    EXPECT_EQ(settings.ErrorCode, c.error);
    if (c.error == kCdReadOk) {
        EXPECT_EQ(DescribeDifference(ReadWholeFile(out), boot), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BootExport,
    testing::Values(BootCase{"NoEmulation", 4096, "-b boot.img -no-emul-boot -boot-load-size 8", kCdReadOk},
                    BootCase{"Floppy144", 1474560, "-b boot.img", kCdReadOk},
                    BootCase{"NotBootable", 4096, "", kCdReadNoBootVolume}),
    [](const testing::TestParamInfo<BootCase>& info) { return info.param.name; });

TEST(DiscReadingProgress, TheGaugeMovesOnlyOnWholePercents)
{
    CdReadSettings settings;
    RecordingObserver observer;
    // The job is not started; its gauge methods are called directly on the test's thread, so no
    // drive is needed.
    TCDReadThread job(settings, 1, &observer);
    job.SetRange(0, 100);
    EXPECT_EQ(observer.calls.size(), 0u) << "same maximum, nothing shown yet";
    job.SetRange(0, 1000);
    EXPECT_EQ(observer.calls.size(), 1u);
    // 5 of 1000 is half a percent and still counts as 0, so nothing is shown. 10 of 1000 is the
    // first whole percent and gives the second call.
    job.SetPosition(5);
    EXPECT_EQ(observer.calls.size(), 1u);
    job.SetPosition(10);
    EXPECT_EQ(observer.calls.size(), 2u);
    job.SetRange(0, 0);
    job.SetPosition(7);  // a volume of no sectors must not divide by zero
    // Both numbers are above the largest signed 32-bit value, and the position times 100 doesn't
    // fit in 32 bits. The percentage needs wider arithmetic, and the observer must still get the
    // position unchanged.
    job.SetProgress(4000000000u, 0, 3999999999u);
    EXPECT_EQ(observer.calls.back().position, 3999999999u);
}

}  // namespace
