// OrvelTrackMpegFile: the user data of a run of raw Form 2 sectors as one
// stream, skipping the 28 bytes between sectors, bounded by the file.
#include <gtest/gtest.h>

#include <numeric>

#include "avdiscs/vcd_track_file.h"
#include "imagefiles/raw_file.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

struct TenSectors {
    TempDir dir;
    Bytes user;
    OrvelRAWFile* raw = nullptr;
    TenSectors()
    {
        user.resize(10 * 2324);
        for (size_t i = 0; i < user.size(); ++i)
            user[i] = static_cast<uint8_t>(i * 31 + i / 2324);
        // Two sectors of something else before the run.
        const Bytes sectors = Join({Bytes(2 * 2352, 0xEE), Form2Sectors(user, 2)});
        WriteBytes(dir / "image.bin", sectors);
        raw = RawFileOpen((dir / "image.bin").c_str(), "rb");
    }
    ~TenSectors() { RawFileClose(raw); }
};

TEST(OrvelTrackMpegFile, ReadsUserDataAcrossSectorBoundaries)
{
    TenSectors image;
    ASSERT_NE(nullptr, image.raw);
    OrvelTrackMpegFile track;
    ASSERT_TRUE(track.AttachImageTrack(image.raw, 2, 10));
    EXPECT_EQ(23240u, track.Size);
    ASSERT_EQ(0, track.Seek(2300, 0));
    Bytes got(100);
    ASSERT_EQ(100u, track.Read(got.data(), got.size()));
    EXPECT_EQ("", DescribeDifference(Bytes(image.user.begin() + 2300, image.user.begin() + 2400), got));
    EXPECT_EQ(2400u, track.Tell());

    ASSERT_EQ(0, track.Seek(0, 2));
    EXPECT_EQ(23240u, track.Tell());
    EXPECT_EQ(0u, track.Read(got.data(), got.size()));
    EXPECT_NE(0, track.Seek(0, 7));
    EXPECT_EQ(23240u, track.Tell());

    // ReadAt leaves the raw file where the other reader had it.
    ASSERT_EQ(0, image.raw->Seek(1234, 0));
    uint64_t position = 2324 * 9 + 2320;
    Bytes tail(50);
    EXPECT_EQ(4u, track.ReadAt(&position, tail.data(), tail.size()));
    EXPECT_EQ(23240u, position);
    EXPECT_EQ(1234, image.raw->Tell());

    // Closing forgets the file without closing it.
    track.Close();
    EXPECT_TRUE(image.raw->IsOpen());
}

TEST(OrvelTrackMpegFile, ARunMustLieInTheFile)
{
    TenSectors image;
    OrvelTrackMpegFile track;
    EXPECT_TRUE(track.AttachImageTrack(image.raw, 0, 12));
    EXPECT_FALSE(track.AttachImageTrack(image.raw, 0, 13));
    EXPECT_FALSE(track.AttachImageTrack(image.raw, 12, 1));
    EXPECT_FALSE(track.AttachImageTrack(image.raw, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_FALSE(track.AttachDatFile(image.raw, 100, 12));
    EXPECT_TRUE(track.AttachDatFile(image.raw, 2352, 11));
    EXPECT_EQ(0u, track.Read(nullptr, 0));
}

}  // namespace
