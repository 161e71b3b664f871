// The simulated drive writing 2,332-byte Mode 2 blocks track at once, as the
// Video CD burn sends them: what it records, where the next track starts,
// and the BIN/CUE it exports.
#include <gtest/gtest.h>

#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "imagefiles/raw_sector.h"
#include "tests/drives/sim_fixture.h"

namespace {

using orvel::sim::kCdR;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;

std::vector<uint8_t> Mode2Blocks(uint32_t count, bool form2, uint8_t fill)
{
    std::vector<uint8_t> blocks(size_t{count} * 2332, fill);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* subheader = &blocks[size_t{i} * 2332];
        const uint8_t sub[8] = {1, 1, uint8_t(form2 ? 0x64 : 0x08), 0, 1, 1, uint8_t(form2 ? 0x64 : 0x08), 0};
        std::copy(sub, sub + 8, subheader);
    }
    return blocks;
}

TEST(SimDriveTrackAtOnce, RecordsMode2SectorsAndLeavesTheGapBetweenTracks)
{
    orvel::test::SimHandle drive;
    drive.disc().MakeBlank(kCdR, 359849);
    std::vector<uint8_t> page(60, 0);
    const uint8_t params[] = {0x05, 0x32, 0x01, 0xC4, 0x0D};
    std::copy(params, params + 5, page.begin() + 8);
    page[23] = 0x96;
    ASSERT_TRUE(CDC_ModeSelect10(drive.get(), 1, 0, page.data(), 60));

    const auto form1 = Mode2Blocks(3, false, 0x11);
    ASSERT_TRUE(CDC_Write10(drive.get(), 0, 3, form1.data(), uint32_t(form1.size())));
    ASSERT_TRUE(CDC_SynchronizeCache(drive.get()));
    _CDC_TRACK_INFO next{};
    ASSERT_TRUE(CDC_ReadInvisibleTrackInfo(drive.get(), &next));
    EXPECT_EQ(next.nextWritable, 3u + 152u);

    const auto form2 = Mode2Blocks(2, true, 0x22);
    EXPECT_FALSE(CDC_Write10(drive.get(), 3, 2, form2.data(), uint32_t(form2.size())));
    ASSERT_TRUE(CDC_Write10(drive.get(), 155, 2, form2.data(), uint32_t(form2.size())));
    ASSERT_TRUE(CDC_SynchronizeCache(drive.get()));
    ASSERT_TRUE(CDC_CloseTrackSession(drive.get(), 0, 0, 1, 0));
    ASSERT_EQ(drive.disc().tracks.size(), 2u);
    EXPECT_EQ(drive.disc().tracks[1].start, 155);
    EXPECT_EQ(drive.disc().tracks[1].mode, 2);

    TempDir dir;
    std::string error;
    ASSERT_TRUE(drive.disc().ExportBinCue((dir / "d.bin").string(), (dir / "d.cue").string(), &error)) << error;
    const auto bin = ReadWholeFile(dir / "d.bin");
    ASSERT_EQ(bin.size(), (3u + 152u + 2u) * 2352u);
    // Each recorded sector is complete: its own EDC (and for Form 1 its
    // parity) computed again gives the same bytes.
    for (uint32_t lba : {0u, 2u, 155u, 156u}) {
        SCOPED_TRACE(lba);
        std::vector<uint8_t> sector(bin.begin() + lba * 2352, bin.begin() + (lba + 1) * 2352);
        EXPECT_TRUE(HasSectorSync(sector.data()));
        EXPECT_EQ(sector[15], 2);
        auto again = sector;
        ASSERT_TRUE(CompleteRawSector(again.data()));
        EXPECT_EQ(again, sector);
        EXPECT_EQ(sector[24], lba < 3 ? 0x11 : 0x22);
    }
    // The gap is empty Mode 2 sectors, and the cue puts track 2 where it lies.
    EXPECT_EQ(bin[3 * 2352 + 15], 2);
    EXPECT_EQ(bin[3 * 2352 + 24], 0);
    const auto cue = ReadWholeFile(dir / "d.cue");
    EXPECT_NE(std::string(cue.begin(), cue.end()).find("TRACK 02 MODE2/2352\n    INDEX 01 00:02:05"),
              std::string::npos);
}

}  // namespace
