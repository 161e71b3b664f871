// The CCD, MDS and NRG readers against independent tools: ccd2iso, mdf2iso,
// iat and cd-info read the same fixtures, and the user data and track tables
// must agree with what the raw multi-track reader serves.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "imagefiles/ccd_image_file.h"
#include "imagefiles/mds_image_file.h"
#include "imagefiles/nrg_image_file.h"
#include "imagefiles/raw_image.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// The user data of one track as the raw reader serves it, every sector
// checked for an intact sync, EDC and ECC on the way.
std::vector<uint8_t> TrackUserData(OrvelRAWImage& image, uint32_t lba, uint32_t count)
{
    std::vector<uint8_t> user;
    std::vector<uint8_t> raw(2352);
    for (uint32_t i = 0; i < count; ++i) {
        image.Seek(int64_t(lba + i) * 2352, 0);
        EXPECT_EQ(image.Read(raw.data(), 1, raw.size()), raw.size());
        EXPECT_TRUE(SectorIsIntact(raw.data())) << "LBA " << lba + i;
        EXPECT_EQ(HeaderFrame(raw.data()), lba + i + 150);
        const size_t offset = raw[15] == 2 ? 24 : 16;
        user.insert(user.end(), raw.begin() + offset, raw.begin() + offset + 2048);
    }
    return user;
}

struct TrackRow {
    uint32_t lba;
    bool data;
};

// The track starts of the loaded descriptor, and its lead-out as track 170.
std::map<int, TrackRow> OurTrackTable(const OrvelRAWImage& image)
{
    DescriptorSummary summary;
    EXPECT_EQ(CheckDescriptor(image.Descriptor().data(), image.Descriptor().size(), summary), kImageOk);
    std::map<int, TrackRow> rows;
    for (const _ORVEL_TRACK_STRUCTURE& e : summary.Entries)
        if (IsTrackPoint(e.Point))
            rows[e.Point] = {uint32_t(e.StartFrame) - 150, IsDataTrack(e)};
    rows[170] = {summary.LeadOutFrame - 150, false};
    return rows;
}

class MultiTrackPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso = MakeIsoImage(dir.path(), "MULTI", 6);
        disc.Tracks.push_back(DataTrack(iso, 0));
        disc.Tracks.push_back(AudioTrack(120, 150, 7));
    }

    OrvelRAWImage& Load(ImageError (*build)(const char*, CdImageDescriptor&), const std::filesystem::path& path)
    {
        CdImageDescriptor descriptor;
        EXPECT_EQ(build(path.c_str(), descriptor), kImageOk) << path;
        EXPECT_TRUE(image.LoadDescriptor(std::move(descriptor))) << path;
        return image;
    }

    std::vector<uint8_t> Prefix(const std::filesystem::path& path, size_t bytes)
    {
        std::vector<uint8_t> all = ReadWholeFile(path);
        if (all.size() > bytes)
            all.resize(bytes);
        return all;
    }

    TempDir dir;
    std::vector<uint8_t> iso;
    Disc disc;
    OrvelRAWImage image;
    uint32_t IsoSectors() const { return uint32_t(iso.size() / 2048); }
};

TEST_F(MultiTrackPeers, CcdAgreesWithCcd2iso)
{
    WriteCcdImage(dir / "disc.ccd", disc);
    Load(BuildCcdDescriptor, dir / "disc.ccd");
    std::vector<uint8_t> ours = TrackUserData(image, 0, IsoSectors());
    EXPECT_EQ(DescribeDifference(ours, iso), "");
    // ccd2iso converts the data sectors and stops at the audio track.
    CommandResult run = RunCommand("ccd2iso " + ShellQuote((dir / "disc.img").string()) + " " +
                                   ShellQuote((dir / "peer.iso").string()));
    EXPECT_EQ(DescribeDifference(ours, Prefix(dir / "peer.iso", ours.size())), "") << run.output;
    // Track 2 starts after its pregap of 150, and the pregap reads as zeros.
    std::map<int, TrackRow> rows = OurTrackTable(image);
    EXPECT_EQ(rows[2].lba, IsoSectors() + 150);
    std::vector<uint8_t> frame(2352);
    image.Seek(int64_t(IsoSectors()) * 2352, 0);
    ASSERT_EQ(image.Read(frame.data(), 1, frame.size()), frame.size());
    EXPECT_EQ(frame, std::vector<uint8_t>(2352, 0));
    image.Seek(int64_t(rows[2].lba) * 2352, 0);
    ASSERT_EQ(image.Read(frame.data(), 1, frame.size()), frame.size());
    EXPECT_EQ(frame, AudioSector(0, 7));
}

TEST_F(MultiTrackPeers, MdsWithRawSectorsAgreesWithMdf2isoAndIat)
{
    Disc data;
    data.Tracks.push_back(DataTrack(iso, 0));
    WriteMdsImage(dir / "raw.mds", data, 2352);
    Load(BuildMdsDescriptor, dir / "raw.mds");
    std::vector<uint8_t> ours = TrackUserData(image, 0, IsoSectors());
    EXPECT_EQ(DescribeDifference(ours, iso), "");
    CommandResult run = RunCommand("mdf2iso " + ShellQuote((dir / "raw.mdf").string()) + " " +
                                   ShellQuote((dir / "mdf2iso.iso").string()));
    EXPECT_EQ(DescribeDifference(ours, Prefix(dir / "mdf2iso.iso", ours.size())), "") << run.output;
    run = RunCommand("iat " + ShellQuote((dir / "raw.mdf").string()) + " " + ShellQuote((dir / "iat.iso").string()));
    EXPECT_EQ(DescribeDifference(ours, Prefix(dir / "iat.iso", ours.size())), "") << run.output;
}

TEST_F(MultiTrackPeers, MdsWithUserDataOnlyIsAnIsoToMdf2iso)
{
    // 2048-byte sectors: mdf2iso takes the data file for an ISO as it stands;
    // we serve complete raw sectors whose user data is that ISO.
    WriteMdsImage(dir / "cooked.mds", disc, 2048);
    Load(BuildMdsDescriptor, dir / "cooked.mds");
    std::vector<uint8_t> ours = TrackUserData(image, 0, IsoSectors());
    EXPECT_EQ(DescribeDifference(ours, Prefix(dir / "cooked.mdf", ours.size())), "");
    CommandResult run = RunCommand("mdf2iso " + ShellQuote((dir / "cooked.mdf").string()) + " " +
                                   ShellQuote((dir / "out.iso").string()));
    EXPECT_NE(run.output.find("already ISO9660"), std::string::npos) << run.output;
    EXPECT_EQ(OurTrackTable(image)[2].lba, IsoSectors() + 150);
}

TEST_F(MultiTrackPeers, NrgAgreesWithCdInfoAndIat)
{
    WriteNrgImage(dir / "disc.nrg", disc);
    Load(BuildNrgDescriptor, dir / "disc.nrg");
    std::vector<uint8_t> ours = TrackUserData(image, 0, IsoSectors());
    EXPECT_EQ(DescribeDifference(ours, iso), "");
    CommandResult run =
        RunCommand("iat " + ShellQuote((dir / "disc.nrg").string()) + " " + ShellQuote((dir / "iat.iso").string()));
    EXPECT_EQ(DescribeDifference(ours, Prefix(dir / "iat.iso", ours.size())), "") << run.output;

    // cd-info's track list: number, MSF, LSN, type.
    run = RunCommand("cd-info --no-device-info --no-header -N " + ShellQuote((dir / "disc.nrg").string()));
    std::map<int, TrackRow> peer;
    const std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s+(\w+))");
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            peer[std::stoi(m[1])] = {uint32_t(std::stoul(m[2])), m[3] == "data"};
    }
    std::map<int, TrackRow> rows = OurTrackTable(image);
    ASSERT_EQ(peer.size(), rows.size()) << run.output;
    for (const auto& [track, ourRow] : rows)
        EXPECT_EQ(peer[track].lba, ourRow.lba) << "track " << track << "\n" << run.output;
    EXPECT_TRUE(peer[1].data);
    EXPECT_EQ(rows[2].lba, IsoSectors() + 150);
    EXPECT_FALSE(rows[2].data);
}

}  // namespace
