// The disc in a drive as an image, against the simulated drive: the layout
// from the full TOC of a CD and from the track information of a DVD, the
// user-data stream, and writing back to a DVD+RW.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "drive_commands/drive_list.h"
#include "imagefiles/raw_cd_image_file.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// The length must not exceed the size of the vector, because the end iterator is computed from it
// without a check.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The result is cut to what Read returned, so a short read shows up as a shorter vector in the
// comparisons instead of as trailing zeros.
std::vector<uint8_t> ReadAt(OrvelFile& file, uint64_t offset, size_t length)
{
    std::vector<uint8_t> out(length);
    file.Seek(static_cast<int64_t>(offset), 0);
    out.resize(file.Read(out.data(), length));
    return out;
}

// One drive and disc combination. The profile decides what kind of disc the ISO is loaded as, and
// the two flags switch off drive abilities, so each case makes ReadDisc get the layout in another
// way while the expected result stays the same.
struct LayoutCase {
    const char* name;
    uint16_t profile;
    bool readCd;
    bool trackInformation = true;  // false: the drive rejects READ TRACK INFORMATION
};

class DiscAsImage : public testing::TestWithParam<LayoutCase> {};

// Whatever commands the drive supports, ReadDisc must arrive at the same single Mode 1 track, the
// same user data and a valid descriptor. The faults are set before ReadDisc, since the layout is
// read there.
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
    // The descriptor is parsed back with CheckDescriptor instead of being compared as bytes, so
    // the test depends on its entries and not on its exact encoding.
    const std::vector<uint8_t>& bytes = file.RawImage()->Descriptor();
    ASSERT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageOk);
    std::vector<uint8_t> points;
    for (const _ORVEL_TRACK_STRUCTURE& e : summary.Entries) points.push_back(e.Point);
    EXPECT_EQ(points, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 1}));
    // The entries A0, A1 and A2 come first, so index 3 is track 1. Its length counts sectors,
    // hence the division of the ISO's size by 2048.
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

// The same file object is used for all three refusals, so a failed ReadDisc must also leave it fit
// for another attempt.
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
    // The copy is taken before track 1 is moved, so it keeps the other fields of a valid track.
    // Track 2 then covers sectors 5 to 8 and track 1 sectors 100 to 119: the numbers rise while
    // the starts fall, and ReadDisc has to refuse that.
    SimTrack second = sim.disc().tracks[0];
    second.number = 2;
    second.start = 5;
    second.length = 4;
    sim.disc().tracks[0].start = 100;
    sim.disc().tracks[0].length = 20;
    sim.disc().tracks.push_back(second);
    EXPECT_FALSE(file.ReadDisc(sim.get(), 65536)) << "track 2 starting before track 1";
}

// The vector "expected" models the disc: each write to the file is repeated on it, and at the end
// both the stream and the simulated disc are compared with it.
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

    // The pattern repeats every 7 bytes, which does not divide 2048, so data put down one sector
    // off would not match by chance.
    std::vector<uint8_t> patch(3000);
    for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>(0xA0 + i % 7);
    // Bytes 1000 to 3999 cover the last 1048 bytes of sector 0 and the first 1952 of sector 1.
    // Neither sector is written whole, so the old bytes around the patch have to be kept in both.
    file.Seek(1000, 0);
    EXPECT_EQ(file.Write(patch.data(), patch.size()), patch.size());
    EXPECT_EQ(file.Tell(), 4000u);
    std::memcpy(&expected[1000], patch.data(), patch.size());

    // Whole sectors, and one of the volume descriptors the stream serves
    // from its own copies.
    std::vector<uint8_t> pvd(&expected[16 * 2048], &expected[17 * 2048]);
    // In an ISO 9660 primary volume descriptor the volume identifier starts at byte 40. The twelve
    // letters replace only the front of that 32-byte field.
    std::memcpy(&pvd[40], "CHANGEDLABEL", 12);
    file.Seek(16 * 2048, 0);
    EXPECT_EQ(file.Write(pvd.data(), pvd.size()), pvd.size());
    std::memcpy(&expected[16 * 2048], pvd.data(), pvd.size());

    // Twenty sectors take in both the patched sectors 0 and 1 and the changed descriptor in sector
    // 16, all of which were read once before the writes.
    EXPECT_EQ(DescribeDifference(ReadAt(file, 0, 20 * 2048), Slice(expected, 20 * 2048)), "");
    std::vector<uint8_t> sector(2048);
    // This goes to the simulated disc directly, past the file and its caches, and so proves that
    // the patch reached the medium.
    ASSERT_TRUE(sim.disc().ReadUser(0, sector.data()));
    EXPECT_EQ(DescribeDifference(sector, std::vector<uint8_t>(&expected[0], &expected[2048])), "");
}

// A CD-RW is rewritable, but not in place by single sectors here: Write takes zero bytes although
// the disc was read without trouble.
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

// Past the recorded data of a DVD+RW the stream goes on to the disc's end, so
// that an image saved in place can grow there: writes land where they were
// aimed, a part sector keeps what an earlier write put there, and nothing is
// aimed past the disc's end.  Other discs end where their data ends.
TEST(DiscAsImageWrite, ADvdPlusRwTakesWritesPastItsRecordedDataUpToItsEnd)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kDvdPlusRw, &error)) << error;
    OrvelRawCDImageFile file;
    ASSERT_TRUE(file.ReadDisc(sim.get(), 65536));
    EXPECT_EQ(file.NoSaveInPlace, 0);
    // Here "end" is the byte length of the recorded data. The offsets below are relative to it,
    // and as it is a multiple of 2048, end + 3000 lies 952 bytes into the second sector behind the
    // data.
    const uint64_t end = file.SectorCount() * 2048;
    ASSERT_EQ(end, ReadWholeFile(iso).size());

    ASSERT_EQ(file.Seek(static_cast<int64_t>(end + 3000), 0), 0);
    EXPECT_EQ(file.Tell(), end + 3000);
    uint8_t probe[16];
    EXPECT_EQ(file.Read(probe, sizeof probe), 0u) << "nothing recorded there yet";
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(file.Write(data.data(), data.size()), data.size());
    EXPECT_EQ(file.Tell(), end + 8000);
    const std::vector<uint8_t> patch = {0xDE, 0xAD};
    // Offset end + 2148 is in the same sector as the start of the first write at end + 3000.
    // Writing these two bytes means merging them into that sector, and a merge that took the
    // sector as still empty would wipe out what the first write put there.
    ASSERT_EQ(file.Seek(static_cast<int64_t>(end + 2048 + 100), 0), 0);
    ASSERT_EQ(file.Write(patch.data(), patch.size()), patch.size());

    // The first write fills bytes 3000 to 7999, so it touches sectors 1, 2 and 3 of these four.
    // The unwritten bytes around it are expected to be zero.
    std::vector<uint8_t> expected(4 * 2048, 0);
    std::memcpy(&expected[3000], data.data(), data.size());
    std::memcpy(&expected[2048 + 100], patch.data(), patch.size());
    std::vector<uint8_t> onDisc(4 * 2048, 0);
    const int32_t first = static_cast<int32_t>(end / 2048);
    // Sector 0 behind the data was never written, so the loop starts at 1 and leaves that sector
    // zero in both vectors.
    for (int32_t i = 1; i < 4; ++i)
        ASSERT_TRUE(sim.disc().ReadUser(first + i, &onDisc[size_t(i) * 2048])) << i;
    EXPECT_EQ(DescribeDifference(onDisc, expected), "");

    const uint64_t discBytes = uint64_t{sim.disc().capacity} * 2048;
    ASSERT_EQ(file.Seek(static_cast<int64_t>(discBytes), 0), 0);
    // The disc's end itself is a valid position, but one byte more is refused with 1 and the
    // position stays where it was.
    EXPECT_EQ(file.Seek(static_cast<int64_t>(discBytes + 1), 0), 1);
    EXPECT_EQ(file.Tell(), discBytes);
    // Seeking from the end still counts from the recorded data found by ReadDisc, not from the
    // disc's end and not from the writes made since.
    ASSERT_EQ(file.Seek(0, 2), 0);
    EXPECT_EQ(file.Tell(), end);

    SimHandle cd;
    ASSERT_TRUE(cd.disc().LoadIso(iso, kCdRw, &error)) << error;
    OrvelRawCDImageFile cdFile;
    ASSERT_TRUE(cdFile.ReadDisc(cd.get(), 65536));
    EXPECT_EQ(cdFile.NoSaveInPlace, 1);
    // On a CD the same seek succeeds but is clamped to the end of the data, unlike the refusal
    // past the end of a DVD+RW.
    ASSERT_EQ(cdFile.Seek(static_cast<int64_t>(end + 3000), 0), 0);
    EXPECT_EQ(cdFile.Tell(), end);
}

// Through the drive list by its drive path: a mode that writes opens only a
// disc that takes writes in place.
TEST(DiscAsImageWrite, AWritingOpenNeedsARandomWritableDisc)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    struct Case {
        uint16_t profile;
        bool writable;
    } cases[] = {{kDvdPlusRw, true}, {kDvdRom, false}, {kCdRw, false}};
    for (const Case& c : cases) {
        SimDisc disc;
        std::string error;
        ASSERT_TRUE(disc.LoadIso(iso, c.profile, &error)) << error;
        const std::string state = (dir.path() / ("drive" + std::to_string(c.profile) + ".state")).string();
        ASSERT_TRUE(CreateSimulatedDrive(state, disc, &error)) << error;
        // The path of the state file goes into the environment before CDC_Initialize, and each
        // profile has its own state file, so no case sees the disc of another.
        setenv(kSimDrivesVariable, state.c_str(), 1);
        CDC_Initialize();
        CDC_ReleaseDrives();
        const std::string path = "?*\\" + state;
        {
            // The inner block destroys the file before the drive layer is released and shut down
            // below.
            OrvelRawCDImageFile file;
            EXPECT_TRUE(file.Open(path.c_str(), "rb")) << c.profile;
            // The second open reuses the object that is open for reading. When it is refused, the
            // earlier drive must not remain attached, which the null DriveFile below checks.
            EXPECT_EQ(file.Open(path.c_str(), "rb+"), c.writable) << c.profile;
            if (!c.writable) {
                EXPECT_EQ(file.OpenStatus, kImageCannotWrite);
                EXPECT_EQ(file.DriveFile(), nullptr);
                EXPECT_EQ(file.NoSaveInPlace, 1);
            }
        }
        while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
        CDC_Shutdown();
        unsetenv(kSimDrivesVariable);
    }
}

// A two-session CD: the first session's lead-out and the second one's
// lead-in belong to no track, and no drive reads them.  The raw stream reads
// them as zeros and goes on into the second session; a sector of a track that
// cannot be read still ends the read and is reported.
TEST(DiscAsImageRaw, TheGapBetweenSessionsReadsAsZerosAndABadTrackSectorStillStops)
{
    TempDir dir;
    std::string one = MakeIso(dir, "one.iso", 60000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(one, kCdR, &error)) << error;
    // The disc is left open so that a second session can be appended, and NextWritable is asked
    // before that, while it still tells where the session's track will start.
    sim.disc().finalized = false;
    const uint32_t second = static_cast<uint32_t>(sim.disc().NextWritable());
    std::string two = MakeIso(dir, "two.iso", 30000);
    ASSERT_TRUE(sim.disc().AppendIsoSession(two, &error)) << error;
    sim.disc().finalized = true;
    const std::vector<uint8_t> first = ReadWholeFile(one);
    const std::vector<uint8_t> later = ReadWholeFile(two);
    const uint32_t firstBlocks = static_cast<uint32_t>(first.size() / 2048);
    const uint32_t laterBlocks = static_cast<uint32_t>(later.size() / 2048);
    ASSERT_GT(second, firstBlocks + 2);

    OrvelRawCDImageFile file;
    ASSERT_TRUE(file.ReadDisc(sim.get(), 65536));
    OrvelRAWImage* raw = file.RawImage();
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->Size(), uint64_t{second + laterBlocks} * 2352);
    std::vector<uint8_t> all(raw->Size());
    ASSERT_EQ(raw->Seek(0, 0), 0);
    // One read spans the first session, the gap and the second session, so stopping at the gap
    // would give a short count.
    ASSERT_EQ(raw->Read(all.data(), 1, all.size()), all.size());
    EXPECT_EQ(raw->ReadStatus(), kImageOk);
    // The user data of a raw Mode 1 sector follows 12 sync and 4 header bytes. For sector 1 that
    // is bytes 2368 to 4415 of the stream.
    auto user = [&all](uint32_t lba) {
        return std::vector<uint8_t>(&all[size_t{lba} * 2352 + 16], &all[size_t{lba} * 2352 + 16 + 2048]);
    };
    auto slice = [](const std::vector<uint8_t>& bytes, uint32_t sector) {
        return std::vector<uint8_t>(&bytes[size_t{sector} * 2048], &bytes[size_t{sector + 1} * 2048]);
    };
    for (uint32_t lba : {0u, 16u, firstBlocks - 1})
        EXPECT_EQ(DescribeDifference(user(lba), slice(first, lba)), "") << lba;
    // The second session's ISO is compared from its own sector 0, which lies at sector "second" of
    // the disc.
    for (uint32_t lba : {0u, 16u, laterBlocks - 1})
        EXPECT_EQ(DescribeDifference(user(second + lba), slice(later, lba)), "") << second + lba;
    const std::vector<uint8_t> gap(&all[size_t{firstBlocks} * 2352], &all[size_t{second} * 2352]);
    EXPECT_EQ(DescribeDifference(gap, std::vector<uint8_t>(gap.size(), 0)), "");

    sim.drive().faults.mediumErrors.push_back({static_cast<int32_t>(second + 20), 1});
    // The read above may have left good copies of these sectors in the cache, and they would hide
    // the fault added afterwards.
    raw->ForgetCachedSectors();
    ASSERT_EQ(raw->Seek(0, 0), 0);
    // The count includes the whole gap and 20 sectors of the second session: the zeros are given
    // only for sectors outside the tracks, not for one that fails inside a track.
    EXPECT_EQ(raw->Read(all.data(), 1, all.size()), size_t{second + 20} * 2352);
    EXPECT_EQ(raw->ReadStatus(), kImageReadFailed);
}

}  // namespace
