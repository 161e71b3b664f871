// The Video CD document burned track at once into the simulated drive: the
// write parameters, one READ TRACK INFORMATION, MODE SELECT, writes of 28
// blocks and a flush per track, the closed session; the disc exported from
// the drive equals the document's own BIN/CUE save outside the gaps the
// drive lays between tracks, and cd-info finds the tracks where the cue has
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "avdiscs/disc_burn.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "drives/sim/sim_disc.h"
#include "platform/file_time.h"
#include "tests/avdiscs/mpeg_peers.h"
#include "tests/drives/sim_fixture.h"

namespace orvel::test {
namespace {

constexpr size_t kRaw = 2352;

class FixedLink : public DiscBurnLink {
public:
    DiscBurnSettings BeginBurn() override { return settings; }
    DiscBurnSettings BeginErase() override { return settings; }
    // Cancel once that many blocks were written.
    bool CancelRequested() override { return cancelAfter >= 0 && blocks >= cancelAfter; }
    void SetRange(int32_t, int32_t maximum) override { ranges.push_back(maximum); }
    void SetStatus(const std::string& text, int32_t) override
    {
        statuses.push_back(text);
        if (text.rfind("Burning VCD", 0) == 0) ++blocks;
    }
    int blocks = 0;
    void SetStatusText(const std::string& text) override { notes.push_back(text); }
    DiscBurnSettings settings;
    int cancelAfter = -1;
    std::vector<int32_t> ranges;
    std::vector<std::string> statuses, notes;
};

// The burn and the save each date the ISO part: one pinned clock makes
// them agree.
orvel::platform::FileTime PinnedNow()
{
    return orvel::platform::FileTime{133'000'000'000'000'000ull};
}

class VideoCdBurnTest : public ::testing::Test {
protected:
    void TearDown() override { orvel::platform::SetClockForTests(nullptr); }

    TempDir dir;
    SimHandle drive;
    FixedLink link;
    std::unique_ptr<TOrvelVCDControl> doc;

    void SetUp() override
    {
        orvel::platform::SetClockForTests(PinnedNow);
        drive.disc().MakeBlank(orvel::sim::kCdR, 359849);
        link.settings.Drive = drive.get();
        link.settings.Allowed = 1;
        SetCDiFilesFolder("");
        doc = std::make_unique<TOrvelVCDControl>(2);
        for (int index : {0, 1}) {
            auto* source = new TOrvelMPEGSource;
            const auto file = PeerStreamFile(PeerStreams()[index]);
            ASSERT_EQ(0, source->OpenFile(file.c_str()));
            ASSERT_EQ(0, source->Scan());
            ASSERT_EQ(0, doc->AddSource(source));
        }
        std::filesystem::create_directories(dir / "work");
    }
};

TEST_F(VideoCdBurnTest, BurnsEachTrackAtOnceAndTheDiscEqualsTheSavedImageOutsideTheGaps)
{
    ASSERT_EQ(BurnVideoCdDisc(doc.get(), (dir / "work").string(), link), 0);
    EXPECT_EQ(link.statuses.back(), "Closing session now, please wait ...");
    EXPECT_EQ(doc->IsoPartFile, nullptr) << "work files closed";
    EXPECT_EQ(doc->SectorMapFile, nullptr);

    // Page 5: track at once, next session allowed, Mode 2 blocks of 2,332
    // bytes, pause 150.
    const auto page = drive.Commands(0x55).front()->dataOut;
    EXPECT_EQ(std::vector<uint8_t>({page[8], page[10], page[11], page[12], page[22], page[23]}),
              std::vector<uint8_t>({0x05, 0x01, 0xC4, 0x0D, 0x00, 0x96}));
    // Per track: READ TRACK INFORMATION, MODE SELECT, writes, SYNCHRONIZE
    // CACHE; then CLOSE SESSION and the eject.
    EXPECT_EQ(drive.Commands(0x52).size(), 3u);
    EXPECT_EQ(drive.Commands(0x35).size(), 3u);
    EXPECT_EQ(drive.Commands(0x5B).size(), 1u);
    const auto writes = drive.Commands(0x2A);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front()->length, 28u * 2332u);
    ASSERT_EQ(drive.disc().tracks.size(), 3u);

    ASSERT_EQ(0, doc->SaveImage((dir / "saved.cue").c_str(), nullptr, nullptr));
    std::string error;
    ASSERT_TRUE(drive.disc().ExportBinCue((dir / "disc.bin").string(), (dir / "disc.cue").string(), &error))
        << error;
    const auto burned = ReadWholeFile(dir / "disc.bin");
    const auto saved = ReadWholeFile(dir / "saved.bin");
    ASSERT_EQ(burned.size(), saved.size());
    // Blank the gaps of both (the drive lays its own there), then compare.
    auto masked = [&](std::vector<uint8_t> bytes) {
        for (size_t t = 1; t < drive.disc().tracks.size(); ++t) {
            const size_t start = size_t(drive.disc().tracks[t].start);
            std::fill(bytes.begin() + (start - 152) * kRaw, bytes.begin() + start * kRaw, 0);
        }
        return bytes;
    };
    EXPECT_EQ(DescribeDifference(masked(burned), masked(saved)), "");

    // cd-info reads the exported disc's tracks at the saved cue's starts.
    const auto cdInfo = RunCommand("cd-info --no-device-info --no-cddb --cue-file " +
                                   ShellQuote((dir / "disc.cue").string()) + " 2>&1");
    const auto savedInfo = RunCommand("cd-info --no-device-info --no-cddb --cue-file " +
                                      ShellQuote((dir / "saved.cue").string()) + " 2>&1");
    auto trackLines = [](const std::string& text) {
        std::string lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("XA") != std::string::npos && line.find(':') != std::string::npos) lines += line + "\n";
        return lines;
    };
    EXPECT_EQ(trackLines(cdInfo.output), trackLines(savedInfo.output)) << cdInfo.output;
    EXPECT_NE(trackLines(cdInfo.output), "");
}

TEST_F(VideoCdBurnTest, CancelStopsAfterABlockFlushesDoesNotCloseAndEjects)
{
    link.cancelAfter = 2;
    EXPECT_EQ(BurnVideoCdDisc(doc.get(), (dir / "work").string(), link), 1);
    EXPECT_EQ(drive.Commands(0x2A).size(), 2u);
    EXPECT_TRUE(drive.Commands(0x5B).empty());
    EXPECT_EQ(drive.Commands(0x35).size(), 1u);
    EXPECT_FALSE(drive.Commands(0x1B).empty());
    EXPECT_EQ(doc->IsoPartFile, nullptr);
}

TEST_F(VideoCdBurnTest, ATrackTheDriveWouldPlaceElsewhereIsNotWritten)
{
    // A disc that already holds a track: the drive's next writable address
    // is not where the ISO part must start.
    drive.disc().MakeBlank(orvel::sim::kCdR, 359849);
    drive.disc().tracks.push_back(orvel::sim::SimTrack{});
    drive.disc().tracks.back().length = 10;
    drive.disc().tracks.back().closed = true;
    drive.disc().openSession = true;
    EXPECT_EQ(BurnVideoCdDisc(doc.get(), (dir / "work").string(), link), 1);
    EXPECT_TRUE(drive.Commands(0x2A).empty());
}

}  // namespace
}  // namespace orvel::test
