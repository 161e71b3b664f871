/*
 * Loads small disc images from hand-built track tables and checks that they read as one continuous
 * stream of 2352-byte raw sectors, however the data file stores them. Track and LeadOut make the
 * table entries, Describe packs them into a descriptor with the data file's path, and
 * LoadDescriptor must succeed before the reads. Expected sectors come from pattern generators
 * keyed by sector number, so a sector served from the wrong place does not match. Both ways in are
 * covered: the stream calls Seek, Read and Tell, and ReadCD, which is stricter about what it
 * serves.
 */
#include "imagefiles/raw_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/imagefiles/cd_sectors.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Builds one track entry. Control 4 marks a data track and 0 an audio track, giving 0x14 and 0x10
// in AdrControl. Stride is the distance between sectors in the data file and may exceed
// sectorBytes, as when 96 bytes of sub-channel follow each sector.
_ORVEL_TRACK_STRUCTURE Track(uint8_t point, uint8_t control, uint32_t lba, uint32_t length, uint8_t mode,
                             uint32_t sectorBytes, uint32_t stride, uint64_t fileOffset, uint32_t pregap = 150)
{
    _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(1);
    e.AdrControl = uint8_t(0x10 | control);
    e.Point = point;
    // Disc addresses run 150 frames ahead of sector numbers, so LBA 0 is stored as 00:02:00.
    SetEntryPMsf(e, lba + 150);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(SetStoredLayout(e, mode, sectorBytes));
    e.Stride = stride;
    e.Length = length;
    e.FileOffset = fileOffset;
    e.Pregap = pregap;
    return e;
}

// The lead-out stands at the first sector past the last track, so its lba sets the image's length:
// LeadOut(300) gives sectors 0 to 299.
_ORVEL_TRACK_STRUCTURE LeadOut(uint32_t lba)
{
    _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(1);
    e.AdrControl = 0x14;
    e.Point = kPointLeadOut;
    SetEntryPMsf(e, lba + 150);
    return e;
}

// Leaves OpenFile unset, so the image has to open the data file by the path inside the descriptor.
// The file must therefore exist before the load.
CdImageDescriptor Describe(const std::filesystem::path& data, std::vector<_ORVEL_TRACK_STRUCTURE> entries)
{
    CdImageDescriptor d;
    d.Bytes = BuildDescriptorBytes(data.string(), "source", entries);
    return d;
}

// The result is cut to what Read delivered, so its size shows a short read. The call also moves
// the image's stream position.
std::vector<uint8_t> ReadAll(OrvelRAWImage& image, uint64_t offset, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    image.Seek(int64_t(offset), 0);
    out.resize(image.Read(out.data(), 1, bytes));
    return out;
}

// Track 1: Mode 1 stored as 2048-byte user data, LBA 0..99.  Track 2: audio
// with a pregap of 150, starting at LBA 250.
class TwoTrackImage : public ::testing::Test {
protected:
    // The data file holds 100 * 2048 = 204800 bytes of user data and then 50 audio sectors. The
    // 150 pregap sectors between them are not stored, so sector numbers and file offsets part ways
    // at LBA 100.
    void SetUp() override
    {
        std::vector<uint8_t> file;
        for (uint32_t lba = 0; lba < 100; ++lba) {
            auto user = PatternUserData(lba, 1);
            file.insert(file.end(), user.begin(), user.end());
        }
        audioOffset = file.size();
        for (uint32_t lba = 250; lba < 300; ++lba) {
            auto audio = AudioSector(lba, 2);
            file.insert(file.end(), audio.begin(), audio.end());
        }
        WriteWholeFile(dir / "image.dat", file.data(), file.size());
    }

    // The second pregap sets how far track 2 reaches back from LBA 250: 150 meets track 1 at LBA
    // 100, while 100 begins at 150 and leaves 50 sectors in no track. Relies on audioOffset, which
    // SetUp fills in.
    std::vector<_ORVEL_TRACK_STRUCTURE> Entries(uint32_t pregap2 = 150)
    {
        return {Track(1, 4, 0, 100, 1, 2048, 2048, 0), Track(2, 0, 250, 50, 15, 2352, 2352, audioOffset, pregap2),
                LeadOut(300)};
    }

    TempDir dir;
    uint64_t audioOffset = 0;
};

TEST_F(TwoTrackImage, UserDataOnlyTrackReadsAsCompleteRawSectors)
{
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries())));
    // The size counts sectors on the disc, pregap included, at the full 2352 bytes each; the data
    // file itself is less than half as long.
    EXPECT_EQ(image.Size(), 300u * 2352);
    // Sequential 2048-byte reads, as the user-data stream does them.
    std::vector<uint8_t> raw;
    image.Seek(0, 0);
    // Reads of 2048 bytes do not line up with 2352-byte sectors, so most of them start in
    // mid-sector and many cross into the next. The 115th and last one runs 320 bytes into the
    // pregap, which is why raw ends up longer than 100 sectors.
    while (raw.size() < 100 * 2352) {
        uint8_t piece[2048];
        ASSERT_EQ(image.Read(piece, 1, sizeof piece), sizeof piece);
        raw.insert(raw.end(), piece, piece + sizeof piece);
    }
    for (uint32_t lba = 0; lba < 100; ++lba) {
        const uint8_t* sector = raw.data() + lba * 2352;
        ASSERT_TRUE(SectorIsIntact(sector)) << lba;
        // The data file has no headers, so the address must be worked out from the sector's place
        // in the track.
        EXPECT_EQ(HeaderFrame(sector), lba + 150);
        EXPECT_EQ(sector[15], 1);
        EXPECT_EQ(0, std::memcmp(sector + 16, PatternUserData(lba, 1).data(), 2048)) << lba;
    }
}

TEST_F(TwoTrackImage, PregapReadsAsZerosAndTrackStartAsData)
{
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries())));
    EXPECT_EQ(ReadAll(image, 250 * 2352, 2352), AudioSector(250, 2));
    // The first pregap sector, which has no bytes in the data file. Serving the file's next bytes
    // here would give audio.
    EXPECT_EQ(ReadAll(image, 100 * 2352, 2352), std::vector<uint8_t>(2352, 0));
    EXPECT_EQ(ReadAll(image, 299 * 2352, 2352), AudioSector(299, 2));
    // LBA 300 is the lead-out, so the stream ends there with an empty read.
    EXPECT_EQ(ReadAll(image, 300 * 2352, 10).size(), 0u);
}

// A gap within one session that neither track 1 nor track 2's pregap holds:
// READ CD refuses it, as a drive would, but the raw stream shows it as the
// zeros a disc holds there, whole, and goes on into the next track.
TEST_F(TwoTrackImage, GapBetweenTracksReadsAsZeros)
{
    // A pregap of 100 leaves LBA 100..149 outside every track.
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries(100))));
    std::vector<uint8_t> buffer(2352);
    uint32_t done = 7;
    size_t bytes = 7;
    EXPECT_FALSE(image.ReadCD(120, 1, buffer.data(), buffer.size(), &done, &bytes, kSelectWholeSector, 0));

    // The read-ahead from LBA 95 runs into the gap; the sectors asked for are
    // still served, without the 16-sector run dragging them to zeros.
    std::vector<uint8_t> lastOfTrack1 = ReadAll(image, 95 * 2352, 5 * 2352);
    ASSERT_EQ(lastOfTrack1.size(), 5u * 2352);
    EXPECT_TRUE(SectorIsIntact(lastOfTrack1.data() + 4 * 2352));
    EXPECT_EQ(image.ReadStatus(), kImageOk);

    // A read from the last sector of track 1 across the gap and the pregap
    // into track 2 comes back whole.
    image.Seek(99 * 2352, 0);
    // 152 sectors are 1 of track 1, 50 of gap, 100 of pregap and 1 of track 2. The 0xEE fill
    // proves that the zeros were written by the read and were not there before.
    std::vector<uint8_t> across(152 * 2352, 0xEE);
    EXPECT_EQ(image.Read(across.data(), 1, across.size()), across.size());
    EXPECT_EQ(image.ReadStatus(), kImageOk);
    // 99 + 152 = 251, so the position moves on by the sectors filled with zeros as well.
    EXPECT_EQ(image.Tell(), 251 * 2352);
    EXPECT_TRUE(SectorIsIntact(across.data()));
    // LBA 100..149 the gap, 150..249 the pregap.
    EXPECT_EQ(std::vector<uint8_t>(across.begin() + 2352, across.end() - 2352), std::vector<uint8_t>(150 * 2352, 0));
    EXPECT_EQ(std::vector<uint8_t>(across.end() - 2352, across.end()), AudioSector(250, 2));
}

TEST_F(TwoTrackImage, TruncatedDataFileGivesShortReadNotZeros)
{
    // Leaves ten whole audio sectors and 100 bytes of the eleventh. The load still succeeds; the
    // loss shows only when the missing part is read.
    std::filesystem::resize_file(dir / "image.dat", audioOffset + 10 * 2352 + 100);
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries())));
    // The 100 stray bytes are dropped, so the read ends on a sector boundary: 10 * 2352 bytes out
    // of the 20 sectors asked for.
    EXPECT_EQ(ReadAll(image, 250 * 2352, 20 * 2352).size(), 10u * 2352);
    // The status is what tells lost data from the normal end of the image, since both give a short
    // read.
    EXPECT_EQ(image.ReadStatus(), kImageReadFailed);
}

TEST_F(TwoTrackImage, ReadCdChecksTypesAndPartsAndBufferRoom)
{
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries())));
    // 294 is the size of the C2 error bits that may follow a sector, so there is room for three
    // sectors with them.
    std::vector<uint8_t> buffer(3 * (2352 + 294));
    uint32_t done;
    size_t bytes;
    struct Case {
        uint32_t sector;
        uint8_t selection;
        int type;
        bool ok;
        size_t bytes;
    };
    // The byte count follows the parts selected: header and user data are 4 + 2048 = 2052. Audio
    // has no such parts, so a selection there returns the whole 2352-byte frame. A type other than
    // the sector's own, or no part at all, is refused.
    const Case cases[] = {
        {0, kSelectWholeSector, kSectorMode1, true, 2352},
        {0, kSelectUserData, kSectorAny, true, 2048},
        {0, kSelectHeader | kSelectUserData, kSectorAny, true, 2052},
        {0, kSelectUserData | 0x02, kSectorAny, true, 2048 + 294},  // C2 error bits
        {0, kSelectWholeSector, kSectorCdda, false, 0},
        {0, kSelectWholeSector, kSectorMode2Form1, false, 0},
        {0, 0, kSectorAny, false, 0},
        {250, kSelectUserData, kSectorCdda, true, 2352},  // audio: the whole frame
        {250, kSelectWholeSector, kSectorMode1, false, 0},
        {120, kSelectSync | kSelectHeader, kSectorAny, true, 2352},  // audio pregap
        {50 + 400, kSelectWholeSector, kSectorAny, false, 0},        // past the end
    };
    for (const Case& c : cases) {
        bool ok = image.ReadCD(c.sector, 1, buffer.data(), buffer.size(), &done, &bytes, c.selection, c.type);
        EXPECT_EQ(ok, c.ok) << c.sector << " " << int(c.selection) << " " << c.type;
        if (ok) {
            // The count is compared only after a success, as the test expects nothing of it after
            // a refusal.
            EXPECT_EQ(bytes, c.bytes) << c.sector << " " << int(c.selection);
        }
    }
    // A buffer too small for the first part: success with nothing done.
    EXPECT_TRUE(image.ReadCD(0, 2, buffer.data(), 11, &done, &bytes, kSelectWholeSector, 0));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(bytes, 0u);
    // Room for one and a half sectors: one done.
    EXPECT_TRUE(image.ReadCD(0, 2, buffer.data(), 3000, &done, &bytes, kSelectWholeSector, 0));
    // 3000 bytes hold one sector of 2352 with 648 to spare. Only whole sectors count as done, and
    // running out of room is still a success.
    EXPECT_EQ(done, 1u);
}

TEST_F(TwoTrackImage, DescriptorCopyHasStartFramesAndStreamSeeksClamp)
{
    OrvelRAWImage image;
    // An image cannot be opened by a plain file name and mode as its base class can;
    // LoadDescriptor is the way in.
    EXPECT_FALSE(image.Open("x", "rb"));
    EXPECT_FALSE(image.IsOpen());
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "image.dat", Entries())));
    EXPECT_TRUE(image.IsOpen());
    _CD_IMAGE_DESCRIPTOR header;
    ReadDescriptorHeader(image.Descriptor().data(), header);
    _ORVEL_TRACK_STRUCTURE second;
    // Entries lie one after another from EntriesOffset, so one entry size further on is track 2.
    ReadTrackEntry(image.Descriptor().data() + header.EntriesOffset + kTrackEntrySize, second);
    // LBA 250 + 150 = 400.
    EXPECT_EQ(second.StartFrame, 400);
    // Unlike the plain file, which refuses such a seek and stays put, the image clamps it to the
    // start and reports success.
    EXPECT_EQ(image.Seek(-5, 0), 0);
    EXPECT_EQ(image.Tell(), 0);
    // Ten bytes past the end clamp to the end, so Tell equals Size.
    image.Seek(10, 2);
    EXPECT_EQ(uint64_t(image.Tell()), image.Size());
    EXPECT_EQ(image.Write("x", 1, 1), 0u);
    image.Close();
    EXPECT_FALSE(image.IsOpen());
    // Closing drops the descriptor too, so anything needed from it must be copied before that.
    EXPECT_TRUE(image.Descriptor().empty());
}

TEST(OrvelRAWImage, MissingDataFileFailsTheLoad)
{
    TempDir dir;
    OrvelRAWImage image;
    // A single Mode 1 track and a lead-out load well in other tests, so the missing data file is
    // the cause of this refusal.
    EXPECT_FALSE(image.LoadDescriptor(Describe(dir / "absent.img", {Track(1, 4, 0, 10, 1, 2352, 2352, 0), LeadOut(10)})));
    CdImageDescriptor none;
    none.Bytes = BuildDescriptorBytes("", "", {Track(1, 4, 0, 10, 1, 2352, 2352, 0), LeadOut(10)});
    EXPECT_FALSE(image.LoadDescriptor(std::move(none)));  // no path and no open file
    EXPECT_FALSE(image.IsOpen());
}

// Counts the container reads, to show that sequential reading goes to the
// container once per run of sectors.
class CountingFile : public OrvelRAWFile {
public:
    // Counts calls and not bytes, including any that come back short.
    size_t Read(void* buffer, size_t elementSize, size_t count) override
    {
        ++reads;
        return OrvelRAWFile::Read(buffer, elementSize, count);
    }
    int reads = 0;
};

TEST(OrvelRAWImage, StoredLayoutsServeIntactSectors)
{
    // The same three Mode 2 Form 1 and three Mode 1 sectors in four stored
    // forms; every form must read back as the complete raw sectors.
    TempDir dir;
    // The vectors are filled side by side from the same user data, so the cases differ only in how
    // a sector is stored.
    std::vector<uint8_t> mode2Raw, mode2Bare, mode1Raw, subchannel;
    std::vector<std::vector<uint8_t>> expectM2, expectM1;
    for (uint32_t lba = 0; lba < 3; ++lba) {
        auto user = PatternUserData(lba, 9);
        auto m2 = Mode2Form1Sector(lba + 150, user.data());
        expectM2.push_back(m2);
        mode2Raw.insert(mode2Raw.end(), m2.begin(), m2.end());
        mode2Bare.insert(mode2Bare.end(), m2.begin() + 16, m2.end());  // 2336: sub-header on
        auto m1 = Mode1Sector(lba + 150, user.data());
        expectM1.push_back(m1);
        mode1Raw.insert(mode1Raw.end(), m1.begin(), m1.end());
        // The 0xCC bytes stand for sub-channel data between sectors. One of them in the output
        // would mean that the stride was taken for the sector size.
        subchannel.insert(subchannel.end(), m1.begin(), m1.end());
        subchannel.insert(subchannel.end(), 96, 0xCC);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t>* file;
        uint8_t mode;
        uint32_t bytes, stride;
        std::vector<std::vector<uint8_t>>* expect;
    };
    const Case cases[] = {
        {"mode 2 raw", &mode2Raw, 2, 2352, 2352, &expectM2},
        {"mode 2 without sync and header", &mode2Bare, 2, 2336, 2336, &expectM2},
        {"mode 1 raw", &mode1Raw, 1, 2352, 2352, &expectM1},
        {"mode 1 with sub-channel", &subchannel, 1, 2352, 2448, &expectM1},
    };
    for (const Case& c : cases) {
        // Each case replaces the data file; the image of the previous case has been destroyed by
        // then.
        WriteWholeFile(dir / "t.dat", c.file->data(), c.file->size());
        OrvelRAWImage image;
        ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "t.dat", {Track(1, 4, 0, 3, c.mode, c.bytes, c.stride, 0),
                                                                   LeadOut(3)})))
            << c.name;
        // For the 2336-byte form, the sync and header have to be rebuilt from the sector number to
        // match the full 2352 bytes.
        for (uint32_t lba = 0; lba < 3; ++lba)
            EXPECT_EQ(DescribeDifference(ReadAll(image, lba * 2352, 2352), (*c.expect)[lba]), "") << c.name << lba;
        std::vector<uint8_t> buffer(2352);
        uint32_t done;
        size_t got;
        const int type = c.mode == 2 ? kSectorMode2Form1 : kSectorMode1;
        EXPECT_TRUE(image.ReadCD(1, 1, buffer.data(), buffer.size(), &done, &got, kSelectWholeSector, type)) << c.name;
        // Asking for Mode 1 in a Mode 2 track must fail, though the same sector was just served
        // under its own type.
        if (c.mode == 2) {
            EXPECT_FALSE(image.ReadCD(1, 1, buffer.data(), buffer.size(), &done, &got, kSelectWholeSector,
                                      kSectorMode1));
        }
    }
}

TEST(OrvelRAWImage, SequentialReadsGoToTheContainerOncePerRun)
{
    TempDir dir;
    std::vector<uint8_t> file;
    for (uint32_t lba = 0; lba < 64; ++lba) {
        auto raw = Mode1Sector(lba + 150, PatternUserData(lba, 3).data());
        file.insert(file.end(), raw.begin(), raw.end());
    }
    WriteWholeFile(dir / "t.img", file.data(), file.size());
    auto counting = std::make_unique<CountingFile>();
    ASSERT_TRUE(counting->Open((dir / "t.img").c_str(), "rb"));
    // The image takes over the file object, so this plain pointer is the only way left to read the
    // counter. It stays valid while the image holds the file.
    CountingFile* counter = counting.get();
    CdImageDescriptor d;
    d.Bytes = BuildDescriptorBytes("", "", {Track(1, 4, 0, 64, 1, 2352, 2352, 0), LeadOut(64)});
    d.OpenFile = std::move(counting);
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(std::move(d)));
    uint8_t user[2048];
    for (uint32_t lba = 0; lba < 16; ++lba) {
        // Skips the 12 sync and 4 header bytes to ask for user data alone, leaving a gap between
        // one request and the next.
        image.Seek(int64_t(lba) * 2352 + 16, 0);
        ASSERT_EQ(image.Read(user, 1, sizeof user), sizeof user);
        EXPECT_EQ(0, std::memcmp(user, PatternUserData(lba, 3).data(), 2048));
    }
    // The counter runs from before the load, so container reads made while loading would count
    // here as well.
    EXPECT_EQ(counter->reads, 16);  // one run of 16 sectors served all 16 requests
}

TEST(OrvelRAWImage, ImagesOfFourGibibytesReadTheirLastSectors)
{
    // A sparse data file of user data only, so the raw stream passes 4 GiB.
    TempDir dir;
    // The first 2^21 sectors of 2048 bytes fill exactly 4 GiB, so the 40 extra ones lie past that
    // mark in the data file too.
    const uint32_t sectors = (uint32_t(1) << 21) + 40;
    {
        // Creates an empty file, because resize_file only works on one that exists.
        std::ofstream f(dir / "big.iso", std::ios::binary);
    }
    std::filesystem::resize_file(dir / "big.iso", uint64_t(sectors) * 2048);
    OrvelRAWImage image;
    ASSERT_TRUE(image.LoadDescriptor(Describe(dir / "big.iso", {Track(1, 4, 0, sectors, 1, 2048, 2048, 0),
                                                                  LeadOut(sectors)})));
    ASSERT_GT(image.Size(), uint64_t(4) << 30);
    // The sectors 1, 5 and 17 from the end all have file offsets beyond 32 bits. The last of them
    // lies more than one 16-sector run before the end.
    for (uint32_t back : {1u, 5u, 17u}) {
        std::vector<uint8_t> raw = ReadAll(image, image.Size() - uint64_t(back) * 2352, 2352);
        ASSERT_EQ(raw.size(), 2352u) << back;
        EXPECT_TRUE(SectorIsIntact(raw.data())) << back;
        // Two BCD digits of minutes: the header's minutes count on modulo 100.
        EXPECT_EQ(HeaderFrame(raw.data()), (sectors - back + 150) % (100 * 4500));
    }
}

}  // namespace
