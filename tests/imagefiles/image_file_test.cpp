/*
 * Exercises OrvelImageFile, which presents a CD image of several tracks or sessions as one stream
 * of 2048-byte sectors. Most tests write raw 2352-byte sectors to a data file, describe them with
 * entries made by Point and Track, and pass that to LoadDescriptor before reading back through
 * StreamSector. The two-session fixture adds the question of which session's volume is shown,
 * settled by a callback or by default. The last test reaches the class through the factory, with
 * CCD, MDS and NRG containers.
 */
#include "imagefiles/image_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/ccd_image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/mds_image_file.h"
#include "imagefiles/nrg_image_file.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Positions are disc frames, 75 to the second. Points 0xA0 and 0xA1 carry the first and last track
// number in the minute field, so callers pass 4500 (01:00:00) for track 1 and 9000 for track 2.
// Point 0xA2 carries the start of the lead-out.
_ORVEL_TRACK_STRUCTURE Point(uint8_t session, uint8_t adrControl, uint8_t point, uint32_t frames)
{
    _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(session);
    e.AdrControl = adrControl;
    e.Point = point;
    SetEntryPMsf(e, frames);
    return e;
}

_ORVEL_TRACK_STRUCTURE Track(uint8_t session, uint8_t point, uint32_t lba, uint32_t length, uint64_t offset,
                             uint8_t mode = 1, uint8_t control = 4)
{
    // The high nibble is ADR 1 and the low one the control bits, 4 for data and 0 for audio,
    // giving 0x14 or 0x10. Adding 150 turns an LBA into a disc address, so LBA 0 becomes 00:02:00.
    _ORVEL_TRACK_STRUCTURE e = Point(session, uint8_t(0x10 | control), point, lba + 150);
    EXPECT_TRUE(SetStoredLayout(e, mode, 2352));
    e.Length = length;
    e.FileOffset = offset;
    return e;
}

std::vector<uint8_t> StreamSector(OrvelFile& file, uint64_t sector)
{
    std::vector<uint8_t> out(2048);
    EXPECT_EQ(file.Seek(int64_t(sector) * 2048, 0), 0);
    // Shrinking to the count read makes a short read show up as a length mismatch in the caller's
    // comparison.
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

// The volume identifier is the 32 bytes at offset 40, padded with blanks, which is why callers
// search it with find. A short sector gives an empty string, and that search then fails the test.
std::string VolumeId(const std::vector<uint8_t>& pvd)
{
    return pvd.size() >= 72 ? std::string(pvd.begin() + 40, pvd.begin() + 72) : std::string();
}

// Two sessions, each a data track holding its own ISO 9660 volume.
class TwoSessionImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = MakeIsoImage(dir.path(), "FIRST", 2);
        second = MakeIsoImage(dir.path(), "SECOND", 3);
        n1 = uint32_t(first.size() / 2048);
        n2 = uint32_t(second.size() / 2048);
        std::vector<uint8_t> raw = Mode1Track(first, 150);
        // The 150 sectors between the sessions are stored as zeros, so file offsets follow LBAs.
        // With n1 = 100 the second track would start at LBA 250, disc address 400 and byte 250 *
        // 2352 = 588000.
        raw.insert(raw.end(), size_t(150) * 2352, 0);
        std::vector<uint8_t> more = Mode1Track(second, 150 + n1 + 150);
        raw.insert(raw.end(), more.begin(), more.end());
        WriteWholeFile(dir / "disc.img", raw.data(), raw.size());
    }

    CdImageDescriptor Descriptor()
    {
        // Built afresh on each call, since a test may load twice. The track of session 2 must stay
        // last of the eight entries: DescriptorIsHandedOutWhole reads it by index 7.
        CdImageDescriptor d;
        d.Bytes = BuildDescriptorBytes((dir / "disc.img").string(), "",
                                       {Point(1, 0x14, 0xA0, 4500), Point(1, 0x14, 0xA1, 4500),
                                        Point(1, 0x14, 0xA2, 150 + n1), Track(1, 1, 0, n1, 0),
                                        Point(2, 0x14, 0xA0, 2 * 4500), Point(2, 0x14, 0xA1, 2 * 4500),
                                        Point(2, 0x14, 0xA2, 150 + n1 + 150 + n2),
                                        Track(2, 2, n1 + 150, n2, uint64_t(n1 + 150) * 2352)});
        return d;
    }

    TempDir dir;
    std::vector<uint8_t> first, second;
    uint32_t n1 = 0, n2 = 0;
};

// Records what the image asks and answers with choice, or stops the load by returning 1 when
// cancel is set. The callback is a static function, so it finds its object through CallbackUser.
struct Chooser {
    static int Answer(OrvelFile* file, int event, uintptr_t argument, int* value)
    {
        auto* self = static_cast<Chooser*>(file->CallbackUser);
        ++self->calls;
        self->event = event;
        self->argument = argument;
        // The offered value has to be saved before the answer overwrites it through the same
        // pointer.
        self->offered = *value;
        *value = self->choice;
        return self->cancel ? 1 : 0;
    }
    int calls = 0, event = 0, offered = 0, choice = 1;
    uintptr_t argument = 0;
    bool cancel = false;
};

TEST_F(TwoSessionImage, WithoutCallbackTheLastSessionIsServed)
{
    OrvelImageFile image;
    ASSERT_TRUE(image.LoadDescriptor(Descriptor()));
    // Sector 16 lies inside the first track, yet the last session's volume descriptor must be
    // returned there, because that is where an ISO 9660 reader looks for it.
    EXPECT_NE(VolumeId(StreamSector(image, 16)).find("SECOND"), std::string::npos);
    ASSERT_EQ(image.Tracks().size(), 2u);
    EXPECT_EQ(image.Tracks()[1].Session, 2);
    EXPECT_EQ(image.Tracks()[1].Start, n1 + 150);
    EXPECT_EQ(image.Tracks()[1].Mode, kCueMode1);
    EXPECT_EQ(image.Tracks()[1].IsoFound, 1);
    // Start is an LBA, while StartMinute comes from the disc address 150 frames later; hence n1 +
    // 300, divided by the 4500 frames of a minute.
    EXPECT_EQ(image.Tracks()[1].StartMinute, (n1 + 300) / 4500);
    // Sectors past the copies come from the data file again.
    EXPECT_EQ(DescribeDifference(StreamSector(image, n1 + 150 + 40), std::vector<uint8_t>(second.begin() + 40 * 2048,
                                                                                          second.begin() + 41 * 2048)),
              "");
}

TEST_F(TwoSessionImage, CallbackChoosesOrCancels)
{
    Chooser chooser;
    OrvelImageFile image;
    image.Callback = Chooser::Answer;
    image.CallbackUser = &chooser;
    ASSERT_TRUE(image.LoadDescriptor(Descriptor()));
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.event, 1);
    // The value offered is the last session, the same one that is served without a callback; the
    // answer 1 overrides it.
    EXPECT_EQ(chooser.offered, 2);
    EXPECT_EQ(chooser.argument, reinterpret_cast<uintptr_t>(image.RawImage()));
    EXPECT_NE(VolumeId(StreamSector(image, 16)).find("FIRST"), std::string::npos);

    chooser.cancel = true;
    // A cancelled reload drops the earlier descriptor as well, so its size goes back to 0.
    EXPECT_FALSE(image.LoadDescriptor(Descriptor()));
    EXPECT_EQ(image.Cancelled, 1);
    EXPECT_EQ(image.GetDescriptorSize(), 0u);
    image.Close();
    EXPECT_FALSE(image.IsOpen());
}

TEST_F(TwoSessionImage, DescriptorIsHandedOutWhole)
{
    OrvelImageFile image;
    EXPECT_EQ(image.GetDescriptorSize(), 0u);
    // The caller states the buffer's size in its first four bytes, here 8 on a little-endian host.
    // Nothing is loaded yet, so the call must fail.
    uint8_t probe[8] = {8};
    EXPECT_FALSE(image.GetDescriptor(probe));
    ASSERT_TRUE(image.LoadDescriptor(Descriptor()));
    const uint32_t size = image.GetDescriptorSize();
    ASSERT_GT(size, 64u);
    std::vector<uint8_t> buffer(size, 0xAB);
    // A buffer one byte too small must be refused without a partial copy; the 0xAB at byte 10
    // shows that nothing was written there.
    const uint32_t shortBy1 = size - 1;
    std::memcpy(buffer.data(), &shortBy1, 4);
    EXPECT_FALSE(image.GetDescriptor(buffer.data()));
    EXPECT_EQ(buffer[10], 0xAB);
    std::memcpy(buffer.data(), &size, 4);
    ASSERT_TRUE(image.GetDescriptor(buffer.data()));
    _CD_IMAGE_DESCRIPTOR header;
    ReadDescriptorHeader(buffer.data(), header);
    EXPECT_EQ(header.TotalSize, size);
    EXPECT_EQ(header.OpenFileField, 0u);
    _ORVEL_TRACK_STRUCTURE last;
    ReadTrackEntry(buffer.data() + header.EntriesOffset + 7 * kTrackEntrySize, last);
    EXPECT_EQ(uint32_t(last.StartFrame), n1 + 300);  // filled in by the load
}

TEST(OrvelImageFile, AudioOnlyAndUnknownModeTracks)
{
    TempDir dir;
    std::vector<uint8_t> raw;
    for (uint32_t lba = 0; lba < 40; ++lba) {
        auto a = AudioSector(lba, 3);
        raw.insert(raw.end(), a.begin(), a.end());
    }
    WriteWholeFile(dir / "a.img", raw.data(), raw.size());
    OrvelImageFile image;
    // Both descriptors in this test use the same data file and mode 15; the control bits decide
    // between audio here and MODE0 below.
    CdImageDescriptor d;
    d.Bytes = BuildDescriptorBytes((dir / "a.img").string(), "",
                                   {Track(1, 1, 0, 40, 0, 15, 0), Point(1, 0x10, 0xA2, 190)});
    ASSERT_TRUE(image.LoadDescriptor(std::move(d)));
    EXPECT_EQ(image.Tracks()[0].Mode, kCueAudio);
    EXPECT_TRUE(image.DescriptorCopies().empty());
    std::vector<uint8_t> audio = AudioSector(16, 3);
    // Sector 16 is where a descriptor copy would cover the track. For audio the first 2048 of the
    // 2352 stored bytes must come through instead.
    EXPECT_EQ(StreamSector(image, 16), std::vector<uint8_t>(audio.begin(), audio.begin() + 2048));

    // A data track of mode 15 is MODE0: listed, but never tested for ISO 9660.
    CdImageDescriptor data;
    data.Bytes = BuildDescriptorBytes((dir / "a.img").string(), "",
                                      {Track(1, 1, 0, 40, 0, 15, 4), Point(1, 0x14, 0xA2, 190)});
    ASSERT_TRUE(image.LoadDescriptor(std::move(data)));
    EXPECT_EQ(image.Tracks()[0].Mode, kCueMode0);
    EXPECT_EQ(image.Tracks()[0].IsoFound, 0);

    EXPECT_FALSE(image.LoadDescriptor(CdImageDescriptor()));
    EXPECT_FALSE(image.Open((dir / "a.img").c_str(), "rb"));
}

// One session whose track 1 ends 20 sectors before track 2's pregap of 10
// (an MDS or NRG image may say so): the user-data stream reads across the
// gap whole, zeros where no track is, and on into track 2.
TEST(OrvelImageFile, GapBetweenTracksOfOneSessionReadsAsZeros)
{
    TempDir dir;
    const uint32_t n1 = 40, gap = 20, pregap = 10, n2 = 8;
    std::vector<uint8_t> user1, user2;
    for (uint32_t lba = 0; lba < n1; ++lba) {
        auto u = PatternUserData(lba, 1);
        user1.insert(user1.end(), u.begin(), u.end());
    }
    // Track 1 covers LBA 0 to 39, the gap 40 to 59 and the pregap 60 to 69, so track 2 starts at
    // 70.
    const uint32_t start2 = n1 + gap + pregap;
    for (uint32_t lba = start2; lba < start2 + n2; ++lba) {
        auto u = PatternUserData(lba, 2);
        user2.insert(user2.end(), u.begin(), u.end());
    }
    std::vector<uint8_t> raw = Mode1Track(user1, 150);
    std::vector<uint8_t> more = Mode1Track(user2, 150 + start2);
    raw.insert(raw.end(), more.begin(), more.end());
    WriteWholeFile(dir / "gap.img", raw.data(), raw.size());

    // The data file leaves out the gap and the pregap, so track 2 lies at byte 40 * 2352 = 94080
    // although its LBA is 70.
    _ORVEL_TRACK_STRUCTURE second = Track(1, 2, start2, n2, uint64_t(n1) * 2352);
    second.Pregap = pregap;
    CdImageDescriptor d;
    d.Bytes = BuildDescriptorBytes((dir / "gap.img").string(), "",
                                   {Point(1, 0x14, 0xA0, 4500), Point(1, 0x14, 0xA1, 2 * 4500),
                                    Point(1, 0x14, 0xA2, 150 + start2 + n2), Track(1, 1, 0, n1, 0), second});
    OrvelImageFile image;
    ASSERT_TRUE(image.LoadDescriptor(std::move(d)));

    // From the last sector of track 1 to the first of track 2 in one read.
    const uint32_t from = n1 - 1, count = start2 - from + 1;
    std::vector<uint8_t> got(size_t(count) * 2048, 0xEE);
    ASSERT_EQ(image.Seek(int64_t(from) * 2048, 0), 0);
    ASSERT_EQ(image.Read(got.data(), got.size()), got.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2048), PatternUserData(from, 1));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2048, got.end() - 2048),
              std::vector<uint8_t>(size_t(gap + pregap) * 2048, 0));
    EXPECT_EQ(std::vector<uint8_t>(got.end() - 2048, got.end()), PatternUserData(start2, 2));
    // A sector in the gap, asked for alone.
    EXPECT_EQ(StreamSector(image, n1 + 5), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(StreamSector(image, start2 + n2 - 1), PatternUserData(start2 + n2 - 1, 2));
}

TEST(OrvelImageFile, FactoryOpensEachContainer)
{
    TempDir dir;
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "BOXED", 3);
    Disc disc;
    disc.Tracks.push_back(DataTrack(iso, 0));
    disc.Tracks.push_back(AudioTrack(30, 150, 1));
    WriteCcdImage(dir / "a.ccd", disc);
    WriteMdsImage(dir / "b.mds", disc, 2352);
    WriteMdsImage(dir / "c.mds", disc, 2048);
    WriteNrgImage(dir / "d.nrg", disc);
    // The two MDS images differ in the last argument, 2352 against 2048, but all four containers
    // must yield the same stream.
    for (const char* name : {"a.ccd", "b.mds", "c.mds", "d.nrg"}) {
        std::unique_ptr<OrvelFile> file(CreateImageFile((dir / name).c_str(), 0));
        ASSERT_NE(dynamic_cast<OrvelImageFile*>(file.get()), nullptr) << name;
        ASSERT_TRUE(file->Open((dir / name).c_str(), "rb")) << name << " " << file->OpenStatus;
        EXPECT_EQ(file->NoSaveInPlace, 1);
        std::vector<uint8_t> stream(iso.size());
        file->Seek(0, 0);
        ASSERT_EQ(file->Read(stream.data(), stream.size()), stream.size()) << name;
        EXPECT_EQ(DescribeDifference(stream, iso), "") << name;
    }
    // Bad containers fail with a status, not a crash.
    WriteWholeFile(dir / "bad.ccd", std::string("[Disc]\r\nTocEntries=1\r\n"));
    WriteWholeFile(dir / "bad.mds", std::string("MEDIA DESCRIPTOR"));
    WriteWholeFile(dir / "bad.nrg", std::string("NER5"));
    // bad.ccd announces an entry it does not hold, bad.mds and bad.nrg end after their opening
    // tag, and missing.ccd is never written.
    for (const char* name : {"bad.ccd", "bad.mds", "bad.nrg", "missing.ccd"}) {
        std::unique_ptr<OrvelFile> file(CreateImageFile((dir / name).c_str(), 0));
        EXPECT_FALSE(file->Open((dir / name).c_str(), "rb")) << name;
        EXPECT_NE(file->OpenStatus, 0) << name;
        EXPECT_FALSE(file->IsOpen());
    }
}

}  // namespace
