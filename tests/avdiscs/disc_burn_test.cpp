// The audio CD document burned session at once into the simulated drive: the
// cue sheet and pregap the drive receives, the disc that results (compared
// with the document's own BIN/CUE save and read back by bchunk), test writes,
// full discs, failures and Cancel; and erasing a CD-RW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_track.h"
#include "avdiscs/disc_burn.h"
#include "drive_commands/mmc_recording.h"
#include "drives/sim/sim_disc.h"
#include "tests/avdiscs/audio_fixtures.h"
#include "tests/drives/sim_fixture.h"

namespace orvel::test {
namespace {

using orvel::sim::kCdR;
using orvel::sim::kCdRw;

constexpr size_t kSector = 2352;

// The dialog's side, scripted: fixed settings, a cancel that can come after
// a number of status lines, and the status lines it was shown.
class ScriptedLink : public DiscBurnLink {
public:
    DiscBurnSettings BeginBurn() override { return settings; }
    DiscBurnSettings BeginErase() override { return settings; }
    bool CancelRequested() override { return cancelAfter >= 0 && int(statuses.size()) >= cancelAfter; }
    void SetRange(int32_t minimum, int32_t maximum) override { range = {minimum, maximum}; }
    void SetStatus(const std::string& text, int32_t) override { statuses.push_back(text); }

    DiscBurnSettings settings;
    int cancelAfter = -1;
    std::pair<int32_t, int32_t> range{0, 0};
    std::vector<std::string> statuses;
};

class AudioBurnTest : public ::testing::Test {
protected:
    TempDir dir;
    SimHandle drive;
    ScriptedLink link;
    TOrvelAudioControl document;
    std::vector<std::vector<uint8_t>> pcm;

    // A fresh disc in the closed tray (every burn ejects the disc it wrote).
    void Insert(uint16_t profile, uint32_t capacity = 359849)
    {
        drive.disc().MakeBlank(profile, capacity);
        drive.drive().trayOpen = false;
    }

    void SetUp() override
    {
        Insert(kCdR);
        link.settings.Drive = drive.get();
        link.settings.Allowed = 1;
        link.settings.BurnProof = 1;
    }

    // Tracks of the given audio sectors each (150 of silence follow each).
    void AddTracks(const std::vector<uint32_t>& sectors)
    {
        for (size_t i = 0; i < sectors.size(); ++i) {
            pcm.push_back(PatternPcm(sectors[i] * kSector, unsigned(i + 7)));
            auto path = dir / ("track" + std::to_string(i) + ".wav");
            WriteCdWav(path, pcm.back());
            ASSERT_EQ(document.AppendFile(path.c_str()), 0);
        }
    }

    std::vector<uint8_t> SentCueSheet()
    {
        auto sent = drive.Commands(0x5D);
        return sent.size() == 1 ? sent[0]->dataOut : std::vector<uint8_t>();
    }
};

std::vector<uint8_t> Hex(std::initializer_list<int> bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(AudioBurnTest, BurnsTheDocumentAsItsOwnBinCueSaveHoldsIt)
{
    AddTracks({10000, 5000});
    ASSERT_EQ(document.TotalSectors, 15300u);
    ASSERT_EQ(BurnAudioDisc(&document, link), 0);

    EXPECT_EQ(SentCueSheet(),
              Hex({0x01, 0x00, 0x00, 0x01, 0, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0, 0x00, 0x00, 0x00,
                   0x01, 0x01, 0x01, 0x00, 0, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0, 0x02, 0x11, 0x19,
                   0x01, 0x02, 0x01, 0x00, 0, 0x02, 0x11, 0x19, 0x01, 0xAA, 0x01, 0x01, 0, 0x03, 0x1A, 0x00}));
    // Page 5: session at once with buffer-underrun protection, raw audio,
    // pause 150.
    auto pages = drive.Commands(0x55);
    ASSERT_FALSE(pages.empty());
    const std::vector<uint8_t>& page = pages[0]->dataOut;
    ASSERT_EQ(page.size(), 60u);
    EXPECT_EQ(Hex({page[8], page[9], page[10], page[11], page[12], page[22], page[23]}),
              Hex({0x05, 0x32, 0x42, 0x04, 0x00, 0x00, 0x96}));
    // The pregap: five writes of 27 and one of 15 from -150, then the audio
    // from 0 in writes of 27.
    auto writes = drive.Commands(0x2A);
    std::vector<std::pair<int32_t, int>> starts;
    for (size_t i = 0; i < 7; ++i)
        starts.push_back({int32_t(CdcGet32(&writes[i]->cdb[2])), CdcGet16(&writes[i]->cdb[7])});
    EXPECT_EQ(starts, (std::vector<std::pair<int32_t, int>>{
                          {-150, 27}, {-123, 27}, {-96, 27}, {-69, 27}, {-42, 27}, {-15, 15}, {0, 27}}));
    EXPECT_EQ(link.range, std::make_pair(0, 15300));
    EXPECT_EQ(link.statuses.back(), "Close Session ...");

    ASSERT_EQ(document.SaveBinCue((dir / "saved.cue").c_str(), nullptr, nullptr), 0);
    std::string error;
    ASSERT_TRUE(drive.disc().ExportBinCue((dir / "disc.bin").string(), (dir / "disc.cue").string(), &error))
        << error;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "disc.bin"), ReadWholeFile(dir / "saved.bin")), "");

    // bchunk gives each track's PCM back, followed by its silence.
    RunOk("cd " + ShellQuote(dir.path().string()) + " && bchunk -w disc.bin disc.cue out 2>&1");
    for (size_t i = 0; i < pcm.size(); ++i) {
        SCOPED_TRACE(i);
        auto wav = WavData(dir / ("out0" + std::to_string(i + 1) + ".wav"));
        ASSERT_GE(wav.size(), pcm[i].size());
        EXPECT_EQ(DescribeDifference(Slice(wav, 0, pcm[i].size()), pcm[i]), "");
    }
}

TEST_F(AudioBurnTest, BurnProofOffClearsTheUnderrunBitAndATestWriteLeavesTheDiscBlank)
{
    AddTracks({300});
    link.settings.BurnProof = 0;
    link.settings.TestWrite = 1;
    ASSERT_EQ(BurnAudioDisc(&document, link), 0);
    EXPECT_EQ(drive.Commands(0x55)[0]->dataOut[10], 0x12);
    EXPECT_TRUE(drive.disc().tracks.empty());
    EXPECT_TRUE(drive.disc().written.empty());
}

// The disc fits sectors + 150 below its last possible lead-out start.
TEST_F(AudioBurnTest, ADocumentThatDoesNotFitEndsWith24BeforeWriting)
{
    AddTracks({150});  // 300 sectors with its silence
    for (const auto& [capacity, expected] : std::vector<std::pair<uint32_t, int>>{{300, 24}, {301, 0}}) {
        SCOPED_TRACE(capacity);
        Insert(kCdR, capacity);
        drive.ClearLog();
        EXPECT_EQ(BurnAudioDisc(&document, link), expected);
        EXPECT_EQ(drive.Commands(0x2A).empty(), expected != 0);
        // Ejected after every attempt.
        ASSERT_FALSE(drive.Commands(0x1B).empty());
    }
    EXPECT_EQ(DiscCapacityFrames(79, 59, 74), 359999u);
}

TEST_F(AudioBurnTest, FailuresAndCancelEndTheBurn)
{
    AddTracks({1000});
    {
        SCOPED_TRACE("cancel after the second block");
        link.cancelAfter = 3;  // the "0 / n" line and two blocks
        EXPECT_EQ(BurnAudioDisc(&document, link), 1);
        EXPECT_EQ(drive.Commands(0x2A).size(), 6u + 2u);
        EXPECT_EQ(drive.Commands(0x35).size(), 1u);
        link.cancelAfter = -1;
    }
    {
        SCOPED_TRACE("medium error");
        Insert(kCdR, 359849);
        drive.drive().faults.mediumErrors.push_back({100, 1});
        EXPECT_EQ(BurnAudioDisc(&document, link), 1);
        drive.drive().faults.mediumErrors.clear();
    }
    {
        SCOPED_TRACE("a refused MODE SELECT");
        Insert(kCdR, 359849);
        drive.drive().faults.rejected.push_back(0x55);
        drive.ClearLog();
        EXPECT_EQ(BurnAudioDisc(&document, link), 1);
        EXPECT_TRUE(drive.Commands(0x2A).empty());
        drive.drive().faults.rejected.clear();
    }
    {
        SCOPED_TRACE("a long write in progress is waited out");
        Insert(kCdR, 359849);
        drive.drive().faults.longWrite = 3;
        EXPECT_EQ(BurnAudioDisc(&document, link), 0);
    }
    {
        SCOPED_TRACE("a source gone before the burn");
        Insert(kCdR, 359849);
        std::filesystem::remove(dir / "track0.wav");
        EXPECT_EQ(BurnAudioDisc(&document, link), 5);
    }
    {
        SCOPED_TRACE("burning no longer allowed when the worker checks again");
        link.settings.Allowed = 0;
        drive.ClearLog();
        EXPECT_EQ(BurnAudioDisc(&document, link), 1);
        EXPECT_TRUE(drive.Commands(0x2A).empty());
    }
}

TEST_F(AudioBurnTest, SeventyTracksGiveSixtyThreeCueEntriesEndingAtTheWholeLength)
{
    AddTracks(std::vector<uint32_t>(63, 10));
    const uint32_t before = document.TotalSectors;
    // A 64th track cannot be added to a file document; an image can hold
    // more, so lengthen the document as a loaded image would.
    for (int i = 0; i < 7; ++i) {
        auto* extra = new TOrvelAudioTrack(&document);
        extra->Length = 10;
        extra->Pregap = 0;
        document.Tracks.push_back(extra);
        document.TotalSectors += 10;
    }
    const auto sheet = AudioCueSheet(document);
    EXPECT_EQ(sheet.size(), (1 + 63 * 2 + 1) * 8u);
    EXPECT_EQ(sheet[sheet.size() - 8 + 1], 0xAA);
    // The lead-out follows all 70 tracks: the last seven play as part of
    // track 63.
    EXPECT_EQ(before + 70, document.TotalSectors);
    uint8_t leadOut[3];
    CDC_FramesToMsf3(leadOut, document.TotalSectors + 150);
    EXPECT_EQ(Hex({sheet[sheet.size() - 3], sheet[sheet.size() - 2], sheet[sheet.size() - 1]}),
              Hex({leadOut[0], leadOut[1], leadOut[2]}));
}

TEST_F(AudioBurnTest, EraseBlanksACdRwAndReportsARefusedBlank)
{
    AddTracks({150});
    Insert(kCdRw, 359849);
    ASSERT_EQ(BurnAudioDisc(&document, link), 0);
    ASSERT_FALSE(drive.disc().tracks.empty());
    drive.drive().trayOpen = false;
    EXPECT_EQ(EraseCdDisc(link), 0);
    EXPECT_TRUE(drive.disc().tracks.empty());

    Insert(kCdR, 359849);  // a CD-R cannot be blanked
    EXPECT_EQ(EraseCdDisc(link), 1);
    link.settings.Allowed = 0;
    drive.ClearLog();
    EXPECT_EQ(EraseCdDisc(link), 0);
    EXPECT_TRUE(drive.Commands(0xA1).empty());
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

// The console verbs over a simulated drive kept in a state file, as separate
// processes see it: burn, export, erase.
TEST(AvdiscToolBurnVerbs, BurnAudioExportAndEraseACdRw)
{
    TempDir dir;
    SoxSine(dir / "a.wav", "1.5", 44100, 2, 16, 440);
    const std::string tool = ShellQuote(AvdiscTool());
    const std::string state = ShellQuote((dir / "drive.state").string());
    const std::string sim = "ORVEL_SIM_DRIVES=" + state + " ";
    const std::string wav = ShellQuote((dir / "a.wav").string());
    RunOk(tool + " sim-blank " + state + " cd-rw 2>&1");
    RunOk(sim + tool + " burn-audio " + wav + " 2>&1");
    RunOk(tool + " sim-export " + state + " " + ShellQuote((dir / "disc.bin").string()) + " " +
          ShellQuote((dir / "disc.cue").string()) + " 2>&1");
    RunOk(tool + " audio " + ShellQuote((dir / "saved.cue").string()) + " " + wav + " 2>&1");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "disc.bin"), ReadWholeFile(dir / "saved.bin")), "");
    RunOk(sim + tool + " erase 2>&1");
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.Load((dir / "drive.state").string(), &error)) << error;
    EXPECT_TRUE(disc.tracks.empty());
}

}  // namespace
}  // namespace orvel::test
