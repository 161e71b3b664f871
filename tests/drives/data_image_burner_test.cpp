// Burning a data image into the simulated drive: CD track at once and the
// four DVD families, read back from the disc; the command sequence each
// sends; capacity checks before anything is written; faults the drive
// injects ending in a reported failure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive_commands/write_parameters.h"
#include "drives/burn_settings.h"
#include "drives/data_image_burner.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using orvel::test::SimHandle;
using orvel::test::TempDir;

namespace {

// Counts the commands BurnObserver reports and can cancel after some.
class Recorder : public BurnObserver {
public:
    bool Cancelled() override { return cancelAfter >= 0 && progressCalls >= cancelAfter; }
    void Begin(uint32_t total) override { begun = total; }
    void Progress(uint32_t done, uint32_t, ISOFileCache*) override
    {
        ++progressCalls;
        last = done;
    }
    void Closing(uint32_t) override
    {
        closed = true;
        if (onClosing) onClosing();
    }
    std::function<void()> onClosing;
    int cancelAfter = -1;
    int progressCalls = 0;
    uint32_t begun = 0, last = 0;
    bool closed = false;
};

struct Burned {
    int status = -1;
    uint32_t blocks = 0;
};

std::unique_ptr<OrvelFile> OpenImage(const std::string& path)
{
    std::unique_ptr<OrvelFile> file(CreateImageFile(path.c_str(), 0));
    EXPECT_TRUE(file && file->Open(path.c_str(), "rb"));
    return file;
}

BurnSettings TestSettings()
{
    BurnSettings s;
    s.DvdPlusRClosePauseMs = 0;
    return s;
}

// The user data of the disc's first count blocks.
std::vector<uint8_t> DiscData(const SimDisc& disc, uint32_t count)
{
    std::vector<uint8_t> out(size_t{count} * 2048);
    for (uint32_t i = 0; i < count; ++i)
        if (!disc.ReadUser(int32_t(i), out.data() + size_t{i} * 2048)) ADD_FAILURE() << "block " << i << " unreadable";
    return out;
}

std::vector<uint8_t> CloseFunctions(SimHandle& sim)
{
    std::vector<uint8_t> functions;
    for (const auto* entry : sim.Commands(0x5B)) functions.push_back(entry->cdb[2]);
    return functions;
}

class DataBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso_ = orvel::test::MakeIso(dir_, "image.iso", 300000);
        image_ = orvel::test::ReadWholeFile(iso_);
        blocks_ = uint32_t(image_.size() / 2048);
    }
    Burned Burn(uint16_t profile, uint32_t capacity, BurnSettings settings = TestSettings(), Recorder* seen = nullptr)
    {
        sim_.disc().MakeBlank(profile, capacity);
        sim_.ClearLog();
        auto source = OpenImage(iso_);
        Recorder local;
        DataImageBurner burner(sim_.get(), settings, seen ? *seen : local, source.get());
        Burned b;
        b.status = burner.Burn();
        b.blocks = burner.Blocks();
        return b;
    }
    TempDir dir_;
    std::string iso_;
    std::vector<uint8_t> image_;
    uint32_t blocks_ = 0;
    SimHandle sim_;
};

}  // namespace

TEST(WriteParametersPage, VariableBytesPerRoutine)
{
    struct Case {
        WritePageKind kind;
        bool mode1, finalize, test;
        uint8_t b10, b11, b12, b13, b58;
    } cases[] = {
        {WritePageKind::CdTrackAtOnce, true, false, false, 0x01, 0xC4, 8, 0, 0},
        {WritePageKind::CdTrackAtOnce, false, true, true, 0x11, 0x04, 10, 0, 0x08},
        {WritePageKind::DvdSessionAtOnce, true, false, false, 0x02, 0xC4, 8, 0, 0},
        {WritePageKind::DvdIncremental, true, true, false, 0x60, 0x05, 8, 16, 0},
        {WritePageKind::DvdIncremental, false, false, false, 0x60, 0xC5, 10, 16, 0x08},
    };
    for (const Case& c : cases) {
        auto page = BuildWriteParametersPage(DataWritePage(c.kind, c.mode1, c.finalize, c.test));
        EXPECT_EQ(page[8], 0x05);
        EXPECT_EQ(page[9], 0x32);
        EXPECT_EQ(page[10], c.b10);
        EXPECT_EQ(page[11], c.b11);
        EXPECT_EQ(page[12], c.b12);
        EXPECT_EQ(page[13], c.b13);
        EXPECT_EQ(page[22], 0x00);
        EXPECT_EQ(page[23], 0x96);  // pause 150
        EXPECT_EQ(page[58], c.b58);
    }
    auto raw = BuildWriteParametersPage(RawSessionPage(0x04, false));
    EXPECT_EQ(raw[10], 0x42);
    EXPECT_EQ(raw[11], 0x04);
    EXPECT_EQ(raw[12], 0);
}

TEST_F(DataBurn, CdTrackAtOnceWritesTheImageAndClosesTheSession)
{
    Burned b = Burn(kCdR, 359849);
    ASSERT_EQ(b.status, kBurnOk);
    std::vector<uint8_t> disc = DiscData(sim_.disc(), blocks_);
    EXPECT_TRUE(disc == image_) << orvel::test::DescribeDifference(disc, image_);
    ASSERT_EQ(sim_.disc().tracks.size(), 1u);
    EXPECT_EQ(sim_.disc().tracks[0].length, blocks_);
    EXPECT_TRUE(sim_.disc().tracks[0].closed);
    EXPECT_FALSE(sim_.disc().finalized);  // multi-session 11b: the disc stays open
    // The page (twice: before writing and before closing), the speed, the
    // writes, the cache flush and one session close.
    auto pages = sim_.Commands(0x55);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->dataOut[10], 0x01);
    EXPECT_EQ(pages[0]->dataOut[11], 0xC4);
    EXPECT_EQ(sim_.Commands(0xBB).size(), 1u);
    EXPECT_EQ(sim_.Commands(0x2A).size(), (blocks_ + 31) / 32);
    EXPECT_EQ(sim_.Commands(0x35).size(), 1u);
    EXPECT_EQ(CloseFunctions(sim_), std::vector<uint8_t>{0x02});
}

TEST_F(DataBurn, DvdFamiliesWriteThePaddedRecordingAndCloseAsTheyShould)
{
    struct Case {
        uint16_t profile;
        uint32_t written;  // blocks that reach the disc
        std::vector<uint8_t> closes;
        bool streaming, format;
    } cases[] = {
        {kDvdPlusR, PaddedDvdTotal(blocks_, 160), {0x01, 0x02}, true, false},
        {kDvdR, PaddedDvdTotal(blocks_, 160), {0x01, 0x02}, true, false},
        {kDvdRwSequential, PaddedDvdTotal(blocks_, 160), {0x02}, true, true},
        {kDvdPlusRw, blocks_, {0x02}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Burned b = Burn(c.profile, 20000);
        ASSERT_EQ(b.status, kBurnOk);
        std::vector<uint8_t> expected = image_;
        expected.resize(size_t{c.written} * 2048, 0);
        std::vector<uint8_t> disc = DiscData(sim_.disc(), c.written);
        EXPECT_TRUE(disc == expected) << orvel::test::DescribeDifference(disc, expected);
        EXPECT_EQ(CloseFunctions(sim_), c.closes);
        EXPECT_EQ(sim_.Commands(0xB6).size(), c.streaming ? 1u : 0u);
        EXPECT_EQ(sim_.Commands(0x04).size(), c.format ? 1u : 0u);
        EXPECT_TRUE(sim_.Commands(0xBB).empty());  // no CD speed on DVD
        uint32_t sent = 0;
        for (const auto* w : sim_.Commands(0x2A)) {
            uint32_t count = CdcGet16(w->cdb.data() + 7);
            if (c.profile != kDvdPlusRw) {
                EXPECT_EQ(count % 16, 0u);
            }
            sent += count;
        }
        EXPECT_EQ(sent, c.written);
    }
}

TEST_F(DataBurn, PaddedTotalMustFitBeforeAnythingIsWritten)
{
    // Room for the image and its 150-block run-out, but not for the padded
    // recording: refused before the first write, so no write-once disc is
    // left unclosed at its end.
    BurnSettings console = TestSettings();
    console.DvdPadding = 4096;
    for (uint16_t profile : {uint16_t(kDvdPlusR), uint16_t(kDvdR)}) {
        SCOPED_TRACE(profile);
        Burned b = Burn(profile, blocks_ + 200, console);
        EXPECT_EQ(b.status, kBurnDiscTooSmall);
        EXPECT_TRUE(sim_.Commands(0x2A).empty());
    }
    // A CD whose last possible lead-out start comes right behind the image
    // (frame blocks + 150): no room for the 150-block run-out.
    Burned cd = Burn(kCdR, blocks_);
    EXPECT_EQ(cd.status, kBurnDiscTooSmall);
    EXPECT_TRUE(sim_.Commands(0x2A).empty());
}

TEST_F(DataBurn, InjectedFaultsEndInAReportedFailure)
{
    // A medium error part-way: the loop stops, nothing is closed.
    sim_.drive().faults.mediumErrors.push_back({64, 1});
    Burned medium = Burn(kCdR, 359849);
    EXPECT_EQ(medium.status, kBurnFailed);
    EXPECT_TRUE(CloseFunctions(sim_).empty());
    sim_.drive().faults = SimFaults{};

    // A drive not ready when the burn begins.
    sim_.drive().faults.notReady = 3;
    EXPECT_EQ(Burn(kCdR, 359849).status, kBurnFailed);
    sim_.drive().faults = SimFaults{};

    // A refused close: the data is there, but the burn is not reported done.
    sim_.drive().faults.rejected.push_back(0x5B);
    EXPECT_EQ(Burn(kCdR, 359849).status, kBurnFailed);
    sim_.drive().faults = SimFaults{};

    // A refused cache flush after the data.
    sim_.drive().faults.rejected.push_back(0x35);
    EXPECT_EQ(Burn(kDvdR, 20000).status, kBurnFailed);
    EXPECT_TRUE(CloseFunctions(sim_).empty());
    sim_.drive().faults = SimFaults{};

    // A drive busy with a long write for a few commands is waited for.
    sim_.drive().faults.longWrite = 3;
    EXPECT_EQ(Burn(kCdR, 359849).status, kBurnOk);
}

TEST_F(DataBurn, RepeatedPageRefusedStillClosesTheSession)
{
    // The drive refuses the page sent again before closing: the session is
    // closed all the same, and the close decides the outcome.
    Recorder seen;
    seen.onClosing = [this] { sim_.drive().faults.rejected.push_back(0x55); };
    Burned b = Burn(kCdR, 359849, TestSettings(), &seen);
    EXPECT_EQ(b.status, kBurnOk);
    EXPECT_EQ(CloseFunctions(sim_), std::vector<uint8_t>{0x02});
    EXPECT_TRUE(sim_.disc().tracks.at(0).closed);
    sim_.drive().faults = SimFaults{};
}

TEST_F(DataBurn, CancelStopsBeforeTheNextCommandAndClosesNothing)
{
    Recorder seen;
    seen.cancelAfter = 2;
    Burned b = Burn(kCdR, 359849, TestSettings(), &seen);
    EXPECT_EQ(b.status, kBurnFailed);
    EXPECT_EQ(sim_.Commands(0x2A).size(), 2u);
    EXPECT_TRUE(CloseFunctions(sim_).empty());
    EXPECT_FALSE(seen.closed);
}

TEST_F(DataBurn, SmallTransfersStillMoveWholeBlocksAndEccUnits)
{
    BurnSettings s = TestSettings();
    s.MaxTransfer = 16384;
    ASSERT_EQ(Burn(kCdR, 359849, s).status, kBurnOk);
    EXPECT_EQ(CdcGet16(sim_.Commands(0x2A)[0]->cdb.data() + 7), 8u);
    ASSERT_EQ(Burn(kDvdR, 20000, s).status, kBurnOk);
    EXPECT_EQ(CdcGet16(sim_.Commands(0x2A)[0]->cdb.data() + 7), 16u);
    s.MaxTransfer = 1024;  // below one block: nothing can be written
    EXPECT_EQ(Burn(kCdR, 359849, s).status, kBurnFailed);
    EXPECT_TRUE(sim_.Commands(0x2A).empty());
}
