// The raw drive file over the simulated drive: sizes, partial-sector reads,
// the READ(10) fallback with real EDC/ECC, failed reads, and writes to a
// random-writable disc.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_commands/cdc_request.h"
#include "drive_commands/drive_list.h"
#include "imagefiles/edc_ecc.h"
#include "imagefiles/raw_cd.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Every test starts from the same ISO loaded as a CD-ROM. image_ keeps its bytes as the reference
// for the user data that the raw reads return.
class RawCd : public testing::Test {
protected:
    void SetUp() override
    {
        iso_ = MakeIso(dir_, "disc.iso", 200000);
        image_ = ReadWholeFile(iso_);
        std::string error;
        ASSERT_TRUE(sim_.disc().LoadIso(iso_, kCdRom, &error)) << error;
    }
    // The open count belongs to the drive layer and outlives the fixture, so it is reset to keep
    // one test's count out of the next.
    void TearDown() override { CDC_Layer().openCount = 0; }
    uint32_t Blocks() const { return static_cast<uint32_t>(image_.size() / 2048); }

    TempDir dir_;
    std::string iso_;
    std::vector<uint8_t> image_;
    SimHandle sim_;
};

TEST_F(RawCd, SizeCountsTheLastBlockAndReadsUseTheLargestTransfer)
{
    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(sim_.get(), 65536));
    EXPECT_EQ(file.Size(), uint64_t{Blocks()} * 2352);
    EXPECT_TRUE(file.UsesReadCd());
    EXPECT_FALSE(file.RandomWritable());
    // Commands sent while attaching are dropped, so the log below holds only what Read sends.
    sim_.ClearLog();
    std::vector<uint8_t> all(file.Size());
    ASSERT_EQ(file.Read(all.data(), 1, all.size()), all.size());
    // 27 raw sectors fit into 65536 bytes: one READ CD per 27 sectors.
    auto reads = sim_.Commands(0xBE);
    // Adding 26 before dividing rounds up: 100 blocks would give 126 / 27 = 4 commands, the last
    // one for the 19 blocks left over.
    EXPECT_EQ(reads.size(), (Blocks() + 26) / 27);
    EXPECT_EQ(reads[0]->length, 27u * 2352);
    for (uint32_t lba = 0; lba < Blocks(); ++lba)
        ASSERT_EQ(0, std::memcmp(&all[size_t{lba} * 2352 + 16], &image_[size_t{lba} * 2048], 2048)) << lba;
    EXPECT_EQ(file.Read(all.data(), 1, 10), 0u);  // at the end
}

TEST_F(RawCd, PartialSectorsOnBothSides)
{
    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(sim_.get(), 65536));
    std::vector<uint8_t> all(file.Size());
    ASSERT_EQ(file.Read(all.data(), 1, all.size()), all.size());
    // Bytes 2300 to 2399 are the last 52 of sector 0 and the first 48 of sector 1, so neither
    // sector is copied whole.
    ASSERT_EQ(file.Seek(2300, 0), 0);
    uint8_t part[100];
    ASSERT_EQ(file.Read(part, 1, 100), 100u);
    EXPECT_EQ(0, std::memcmp(part, &all[2300], 100));
    EXPECT_EQ(file.Tell(), 2400);
    // Seeks are clamped to the disc.
    file.Seek(-5, 0);
    EXPECT_EQ(file.Tell(), 0);
    file.Seek(10, 2);
    EXPECT_EQ(file.Tell(), static_cast<int64_t>(file.Size()));
    // This position is 10 bytes before the last sector. Of the 5000 bytes asked for only those 10
    // and the 2352 of the last sector exist, which gives 2362.
    file.Seek(-2352 - 10, 2);
    std::vector<uint8_t> tail(5000);
    EXPECT_EQ(file.Read(tail.data(), 1, tail.size()), 2362u);
    EXPECT_EQ(0, std::memcmp(tail.data(), &all[all.size() - 2362], 2362));
}

TEST_F(RawCd, WithoutReadCdSectorsAreBuiltFromReadTenWithRealEdcAndEcc)
{
    sim_.drive().readCdFeature = false;
    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(sim_.get(), 65536));
    EXPECT_FALSE(file.UsesReadCd());
    std::vector<uint8_t> sectors(3 * 2352);
    // Read returns bytes, not items: three items of 2352 give 7056.
    ASSERT_EQ(file.Read(sectors.data(), 2352, 3), sectors.size());
    EXPECT_TRUE(sim_.Commands(0xBE).empty());
    // Bytes 12 to 14 are the sector's address as minute, second and frame. Block 0 lies 150 frames
    // into the disc, hence 00:02:00, and byte 15 is the mode.
    EXPECT_EQ(sectors[12], 0x00);
    EXPECT_EQ(sectors[13], 0x02);
    EXPECT_EQ(sectors[14], 0x00);
    EXPECT_EQ(sectors[15], 1);
    // The same sector as the drive's own READ CD gives it.
    std::vector<uint8_t> drive(2352);
    ASSERT_TRUE(sim_.disc().ReadRaw(2, drive.data()));
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(sectors.begin() + 2 * 2352, sectors.end()), drive), "");
    // In Mode 1 the EDC covers sync, header and user data, 12 + 4 + 2048 = 2064 bytes, and is
    // stored right behind them with its low byte first.
    uint32_t edc = ComputeEdc(sectors.data(), 2064);
    EXPECT_EQ(sectors[2064], static_cast<uint8_t>(edc));
    EXPECT_EQ(sectors[2067], static_cast<uint8_t>(edc >> 24));
}

TEST_F(RawCd, AnUnreadableSectorStopsTheReadAndIsNamed)
{
    sim_.drive().faults.mediumErrors.push_back({30, 1});
    for (bool readCd : {true, false}) {
        sim_.drive().readCdFeature = readCd;
        OrvelRAWCD file;
        ASSERT_TRUE(file.Attach(sim_.get(), 65536));
        std::vector<uint8_t> data(40 * 2352);
        // With READ CD the runs are 27 sectors long, so block 30 falls into the second run, which
        // starts at 27. Blocks 27 to 29 must still be delivered even though the run as a whole
        // fails.
        EXPECT_EQ(file.Read(data.data(), 1, data.size()), 30u * 2352) << readCd;
        EXPECT_EQ(file.FailedBlock(), 30) << readCd;
        EXPECT_EQ(file.Tell(), 30 * 2352);
        // Nothing made up for it: a second read starting there fails at once.
        EXPECT_EQ(file.Read(data.data(), 1, 2352), 0u);
        file.Close();
    }
}

// A data sector the drive's READ CD gives up on but its READ(10) reads: the
// run around it is read again sector by sector, that sector with READ(10),
// and the drive file goes on past it with the sector the disc holds.
TEST_F(RawCd, ASectorOnlyReadTenDeliversIsBuiltFromItsUserData)
{
    sim_.drive().faults.readCdErrors.push_back({30, 1});
    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(sim_.get(), 65536));
    ASSERT_TRUE(file.UsesReadCd());
    sim_.ClearLog();
    std::vector<uint8_t> data(40 * 2352);
    ASSERT_EQ(file.Read(data.data(), 1, data.size()), data.size());
    EXPECT_EQ(file.FailedBlock(), -1);
    std::vector<uint8_t> drive(2352);
    // Whole raw sectors are compared, so the rebuilt sector 30 must match in its sync, header, EDC
    // and ECC too, not only in its user data.
    for (uint32_t lba = 0; lba < 40; ++lba) {
        ASSERT_TRUE(sim_.disc().ReadRaw(static_cast<int32_t>(lba), drive.data()));
        ASSERT_EQ(DescribeDifference(std::vector<uint8_t>(&data[lba * 2352], &data[(lba + 1) * 2352]), drive), "")
            << lba;
    }
    auto tens = sim_.Commands(0x28);
    ASSERT_EQ(tens.size(), 1u) << "only the sector READ CD refused";
    // Bytes 2 to 5 of a READ(10) command hold the block address.
    EXPECT_EQ(CdcGet32(&tens[0]->cdb[2]), 30u);
}

TEST(RawCdWrite, RandomWritableDiscTakesRunsOfTheLargestTransfer)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdPlusRw, 10000);
    // The disc counts as random-writable only once it is formatted; the next test leaves this out
    // and its writes are refused.
    sim.disc().formatted = true;
    sim.disc().tracks.assign(1, SimTrack{});
    sim.disc().tracks[0].length = 10000;
    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(sim.get(), 65536));
    ASSERT_TRUE(file.RandomWritable());
    std::vector<uint8_t> data(40 * 2048, 0x5A);
    sim.ClearLog();
    // 65536 bytes hold 32 sectors of 2048, so 40 sectors go out as 32 from block 100 (hex 64) and
    // 8 from block 132 (hex 84).
    EXPECT_EQ(RawCDWriteSectors(&file, 100, 40, data.data(), 1), 40u);
    auto writes = sim.Commands(0x2A);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0]->Text(), "2A 00 00 00 00 64 00 00 20 00 | out 65536 | GOOD");
    EXPECT_EQ(writes[1]->Text(), "2A 00 00 00 00 84 00 00 08 00 | out 16384 | GOOD");
    EXPECT_EQ(sim.Commands(0xB6).size(), 1u);  // streaming set first
    // A failed write is reported with the sectors that reached the disc.
    sim.drive().faults.mediumErrors.push_back({150, 1});
    // Success is counted by whole transfers. The first one covers blocks 120 to 151 and includes
    // the bad block 150, so the result is 0 despite the good blocks before it.
    EXPECT_EQ(RawCDWriteSectors(&file, 120, 40, data.data(), 0), 0u);
    // Starting at 118, the first transfer ends at block 149 and succeeds. The second starts on the
    // bad block, which leaves 32.
    EXPECT_EQ(RawCDWriteSectors(&file, 150 - 32, 40, data.data(), 0), 32u);
    EXPECT_EQ(RawCDWriteSectors(&file, 200, 40, data.data(), 0), 40u);
    file.Close();
}

TEST(RawCdWrite, DiscsThatAreNotRandomWritableTakeNothing)
{
    for (uint16_t profile : {uint16_t{kDvdRom}, uint16_t{kDvdPlusRw}}) {
        SimHandle sim;
        sim.disc().MakeBlank(profile, 10000);  // a DVD+RW here is not formatted
        OrvelRAWCD file;
        ASSERT_TRUE(file.Attach(sim.get(), 65536));
        std::vector<uint8_t> data(2048);
        EXPECT_EQ(RawCDWriteSectors(&file, 0, 1, data.data(), 0), 0u);
        // The refusal comes before any WRITE(10) is sent, so it does not rely on the drive
        // rejecting the command.
        EXPECT_TRUE(sim.Commands(0x2A).empty());
        file.Close();
    }
}

TEST(RawCdAttach, RefusesNoDriveAndATransferBelowOneSector)
{
    SimHandle sim;
    OrvelRAWCD file;
    EXPECT_FALSE(file.Attach(nullptr, 65536));
    // A transfer must hold one raw sector of 2352 bytes, so 2048 is too small although it would
    // hold a sector's user data.
    EXPECT_FALSE(file.Attach(sim.get(), 2048));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open("/dev/sr0", "rb"));
    EXPECT_EQ(file.Write("x", 1, 1), 0u);
}

TEST(DriveHelpers, TocRawTrackInformationAndFeatures)
{
    TempDir dir;
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(MakeIso(dir, "d.iso", 10000), kCdRom, &error));
    uint8_t toc[64];
    ASSERT_TRUE(CDC_ReadTocRaw(sim.get(), 0x10, 1, toc, sizeof toc));  // format is masked to 0
    EXPECT_EQ(toc[3], 1);
    // Ten command bytes print as 29 characters. The format in byte 2 is 0, byte 6 is the starting
    // track 1, and bytes 7 and 8 give the buffer size, hex 40 for 64.
    EXPECT_EQ(sim.Log()[0].substr(0, 29), "43 00 00 00 00 00 01 00 40 00");
    _CDC_TRACK_INFO info{};
    ASSERT_TRUE(CDC_ReadTrackInformation(sim.get(), 1, 1, &info));
    EXPECT_EQ(info.trackNumber, 1);
    EXPECT_EQ(info.trackSize, sim.disc().tracks[0].length);
    // A true result does not mean that the track exists: when the drive answers with sense data
    // the record is zeroed, so a caller has to look at trackNumber.
    EXPECT_TRUE(CDC_ReadTrackInformation(sim.get(), 7, 1, &info));  // sense: true, record zero
    EXPECT_EQ(info.trackNumber, 0);
    uint8_t raw[36];
    EXPECT_TRUE(CDC_ReadTrackInformationRaw(sim.get(), 1, 1, raw, sizeof raw));
    EXPECT_EQ(raw[2], 1);
    EXPECT_TRUE(CDC_HasReadCDFeature(sim.get()));
    EXPECT_FALSE(CDC_IsFeatureCurrent(sim.get(), 0x0020));
    // A transport error gives false, in contrast to the sense answer above, which gives true.
    sim.drive().faults.transportErrors = 1;
    EXPECT_FALSE(CDC_ReadTrackInformationRaw(sim.get(), 1, 1, raw, sizeof raw));
}

}  // namespace
