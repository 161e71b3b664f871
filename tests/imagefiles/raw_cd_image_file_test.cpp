// The disc in a drive as an image, against the simulated drive: the layout
// from the full TOC of a CD and from the track information of a DVD, the
// user-data stream, and writing back to a DVD+RW.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imagefiles/raw_cd_image_file.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> ReadAt(OrvelFile& file, uint64_t offset, size_t length)
{
    std::vector<uint8_t> out(length);
    file.Seek(static_cast<int64_t>(offset), 0);
    out.resize(file.Read(out.data(), length));
    return out;
}

struct LayoutCase {
    const char* name;
    uint16_t profile;
    bool readCd;
    bool trackInformation = true;  // false: the drive rejects READ TRACK INFORMATION
};

class DiscAsImage : public testing::TestWithParam<LayoutCase> {};

TEST_P(DiscAsImage, ServesTheDataTrackOfTheDisc)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 250000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, c.profile, &error)) << error;
    sim.drive().readCdFeature = c.readCd;
    if (!c.trackInformation)
        sim.drive().faults.rejected = {0x52};
    OrvelRawCDImageFile file;
    ASSERT_TRUE(file.ReadDisc(sim.get(), 65536));
    ASSERT_NE(file.DriveFile(), nullptr);
    std::vector<uint8_t> source = ReadWholeFile(iso);
    EXPECT_EQ(DescribeDifference(ReadAt(file, 0, source.size()), source), "");
    ASSERT_EQ(file.Tracks().size(), 1u);
    EXPECT_EQ(file.Tracks()[0].Mode, kCueMode1);

    DescriptorSummary summary;
    const std::vector<uint8_t>& bytes = file.RawImage()->Descriptor();
    ASSERT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageOk);
    std::vector<uint8_t> points;
    for (const _ORVEL_TRACK_STRUCTURE& e : summary.Entries) points.push_back(e.Point);
    EXPECT_EQ(points, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 1}));
    EXPECT_EQ(summary.Entries[3].Length, source.size() / 2048);
    file.Close();
    EXPECT_EQ(file.DriveFile(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DiscAsImage,
                         testing::Values(LayoutCase{"FullTocOfACd", kCdRom, true},
                                         LayoutCase{"TrackInformationOfADvd", kDvdRom, false},
                                         LayoutCase{"CdWithoutReadCd", kCdRom, false},
                                         LayoutCase{"PlainTocOfADriveWithoutTrackInformation", kCdRom, false, false}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(DiscAsImageFailures, NoDriveABlankDiscAndFallingStartsAreRefused)
{
    OrvelRawCDImageFile file;
    EXPECT_FALSE(file.ReadDisc(nullptr, 65536));

    SimHandle blank;
    blank.disc().MakeBlank(kCdR, 300000);
    EXPECT_FALSE(file.ReadDisc(blank.get(), 65536));

    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kDvdRom, &error)) << error;
    SimTrack second = sim.disc().tracks[0];
    second.number = 2;
    second.start = 5;
    second.length = 4;
    sim.disc().tracks[0].start = 100;
    sim.disc().tracks[0].length = 20;
    sim.disc().tracks.push_back(second);
    EXPECT_FALSE(file.ReadDisc(sim.get(), 65536)) << "track 2 starting before track 1";
}

TEST(DiscAsImageWrite, ADvdPlusRwTakesUserDataAndNoStaleCopyIsServed)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 250000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kDvdPlusRw, &error)) << error;
    OrvelRawCDImageFile file;
    ASSERT_TRUE(file.ReadDisc(sim.get(), 65536)) << testing::PrintToString(sim.Log());
    std::vector<uint8_t> expected = ReadWholeFile(iso);
    // Reading first fills the caches the write must not leave stale.
    ASSERT_EQ(ReadAt(file, 0, 20 * 2048).size(), 20u * 2048);

    std::vector<uint8_t> patch(3000);
    for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>(0xA0 + i % 7);
    file.Seek(1000, 0);
    EXPECT_EQ(file.Write(patch.data(), patch.size()), patch.size());
    EXPECT_EQ(file.Tell(), 4000u);
    std::memcpy(&expected[1000], patch.data(), patch.size());

    // Whole sectors, and one of the volume descriptors the stream serves
    // from its own copies.
    std::vector<uint8_t> pvd(&expected[16 * 2048], &expected[17 * 2048]);
    std::memcpy(&pvd[40], "CHANGEDLABEL", 12);
    file.Seek(16 * 2048, 0);
    EXPECT_EQ(file.Write(pvd.data(), pvd.size()), pvd.size());
    std::memcpy(&expected[16 * 2048], pvd.data(), pvd.size());

    EXPECT_EQ(DescribeDifference(ReadAt(file, 0, 20 * 2048), Slice(expected, 20 * 2048)), "");
    std::vector<uint8_t> sector(2048);
    ASSERT_TRUE(sim.disc().ReadUser(0, sector.data()));
    EXPECT_EQ(DescribeDifference(sector, std::vector<uint8_t>(&expected[0], &expected[2048])), "");
}

TEST(DiscAsImageWrite, NothingIsWrittenToACd)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRw, &error)) << error;
    OrvelRawCDImageFile file;
    ASSERT_TRUE(file.ReadDisc(sim.get(), 65536));
    uint8_t data[2048] = {1};
    EXPECT_EQ(file.Write(data, sizeof data), 0u);
}

}  // namespace
