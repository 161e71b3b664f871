// TOrvelMPEGSource on small hand-built streams: the fields a scan keeps, the
// streams it refuses, the RIFF/CDXA form, the per-pack services, and headers
// cut off at a buffer's end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "avdiscs/mpeg_source.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// The sequence header's frame rate code for 25 frames a second.
constexpr int kRate25 = 3;

// Puts the parts into one video packet, so their start codes follow one another directly in its
// payload. The packet carries no time stamp; times can come only from the GOP and picture headers.
Bytes Video(const std::vector<Bytes>& parts)
{
    return Packet(0xE0, Join(parts));
}

// Pack 0: sequence, GOP 0:00:00, I-picture, P-picture; pack 1: audio 0xC0;
// pack 2: sequence, GOP 0:00:01, I-picture.
Bytes ThreePackStream()
{
    // The 0x55 filler stands in for picture data and holds no 00 00 01, so a search for start
    // codes finds just the headers placed here.
    return Join({
        Pack({Video({SequenceHeader(352, 288, kRate25), GopHeader(0, 0, 0, 0), PictureHeader(0, 1), Bytes(40, 0x55),
                     PictureHeader(1, 2), Bytes(40, 0x55)})}),
        Pack({Packet(0xC0, Bytes(100, 0x33))}),
        Pack({Video({SequenceHeader(352, 288, kRate25), GopHeader(0, 0, 1, 0), PictureHeader(0, 1), Bytes(40, 0x55)})}),
    });
}

// Writes the bytes to a file, opens it and scans it, keeping both statuses for the test to check.
// dir is declared before source, so source is destroyed first, while its folder still exists. scan
// stays -1 when the open fails.
struct ScannedFile {
    TempDir dir;
    TOrvelMPEGSource source;
    int open = -1;
    int scan = -1;
    explicit ScannedFile(const Bytes& bytes)
    {
        WriteBytes(dir / "in.mpg", bytes);
        open = source.OpenFile((dir / "in.mpg").c_str());
        scan = open == 0 ? source.Scan() : -1;
    }
};

TEST(TOrvelMPEGSource, ScanKeepsPictureFormatAudioTimesAndAccessPoints)
{
    ScannedFile file(ThreePackStream());
    ASSERT_EQ(0, file.open);
    ASSERT_EQ(0, file.scan);
    const TOrvelMPEGSource& s = file.source;
    EXPECT_EQ(1, s.Scanned);
    EXPECT_EQ(3, s.PackCount);
    EXPECT_EQ(352, s.Width);
    EXPECT_EQ(288, s.Height);
    EXPECT_EQ(25.0, s.FrameRate);
    EXPECT_EQ(1.0, s.AspectRatio);
    // The header holds 2875 in units of 400 bit/s: 2875 * 400 = 1,150,000.
    EXPECT_EQ(1150000, s.BitRate);
    EXPECT_EQ(20 * 16384, s.VbvBufferSize);
    EXPECT_EQ(1, s.MpegVersion);
    EXPECT_EQ(1, s.VideoFormat);
    EXPECT_EQ(1, s.AudioLayout);
    // The last picture has temporal reference 0 in the GOP coded 0:00:01, so it starts at 1 + 0/25
    // = 1.0 s. Its own length is not added.
    EXPECT_DOUBLE_EQ(1.0, s.Duration);
    ASSERT_EQ(2u, s.AccessPoints.size());
    EXPECT_EQ(0u, s.AccessPoints[0].PackIndex);
    EXPECT_DOUBLE_EQ(0.0, s.AccessPoints[0].Time);
    // Pack 1 holds audio alone, yet it counts in the numbering, so the second I-picture is in pack
    // 2.
    EXPECT_EQ(2u, s.AccessPoints[1].PackIndex);
    EXPECT_DOUBLE_EQ(1.0, s.AccessPoints[1].Time);
    EXPECT_EQ("00:01.00", s.FormatDuration());
}

TEST(TOrvelMPEGSource, StreamsOfTheEdgeScanAsTheyShould)
{
    struct Case {
        const char* what;
        Bytes bytes;
        int status;
        int packs;
        int version;
    };
    const Bytes mpeg2AudioOnly = Join({Pack({Packet(0xC0, Bytes(50, 1))}, 2), Pack({Packet(0xC0, Bytes(50, 1))}, 2)});
    // The zero file is 7,072 bytes: three whole packs and 100 bytes over, which count as a fourth.
    // The elementary stream begins with a sequence header instead of a pack header and is refused.
    // Without video, version 2 can come only from the form of the pack header.
    const Case cases[] = {
        {"zero file", Bytes(3 * 2324 + 100, 0), 0, 4, 0},
        // Not one pack: no track can be made of it.
        {"empty file", Bytes{}, 3, 0, 0},
        {"elementary video stream", Join({SequenceHeader(352, 288, kRate25), Bytes(3000, 0x11)}), 3, 0, 0},
        {"MPEG-2 packs without video", mpeg2AudioOnly, 0, 2, 2},
        {"garbage where the next pack should start",
         Join({Pack({Packet(0xC0, Bytes(50, 1))}), Bytes(2324, 0x11)}), 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedFile file(c.bytes);
        ASSERT_EQ(0, file.open);
        EXPECT_EQ(c.status, file.scan);
        // A refused stream must not be marked as scanned; its packs and version columns are not
        // compared.
        if (c.status != 0) {
            EXPECT_EQ(0, file.source.Scanned);
            continue;
        }
        EXPECT_EQ(c.packs, file.source.PackCount);
        EXPECT_EQ(c.version, file.source.MpegVersion);
        // None of the accepted cases holds a picture, so there is nothing to enter at and nothing
        // to time.
        EXPECT_TRUE(file.source.AccessPoints.empty());
        EXPECT_EQ(0.0, file.source.Duration);
    }
}

TEST(TOrvelMPEGSource, AudioLayoutAndVideoFormatTables)
{
    // seen[i] tells whether audio stream 0xC0 + i occurs in the file.
    struct Audio {
        uint8_t seen[3];
        uint8_t layout;
    };
    // Layouts 1 to 3 need 0xC0, alone or with exactly one of the other two. Every other
    // combination, all three streams included, gives 0.
    for (const Audio& a : {Audio{{0, 0, 0}, 0}, Audio{{1, 0, 0}, 1}, Audio{{1, 1, 0}, 2}, Audio{{1, 0, 1}, 3},
                           Audio{{0, 1, 0}, 0}, Audio{{1, 1, 1}, 0}, Audio{{0, 0, 1}, 0}})
        EXPECT_EQ(a.layout, AudioLayoutOf(a.seen)) << int(a.seen[0]) << int(a.seen[1]) << int(a.seen[2]);
    EXPECT_EQ(2, FindVideoFormat(352, 240, 29.97));
    // 30 must not pass for 29.97: the size fits format 2, but the rate does not.
    EXPECT_EQ(0, FindVideoFormat(352, 240, 30));
    EXPECT_EQ(3, FindVideoFormat(352, 240, 23.976));
    EXPECT_EQ(1, FindVideoFormat(352, 288, 25));
    EXPECT_EQ(4, FindVideoFormat(480, 576, 25));
    EXPECT_EQ(5, FindVideoFormat(480, 480, 29.97));

    // The stream's flags reach the layout: 0xC0 and 0xC2 without 0xC1.
    ScannedFile file(Join({Pack({Packet(0xC0, Bytes(10, 1))}), Pack({Packet(0xC2, Bytes(10, 1))})}));
    ASSERT_EQ(0, file.scan);
    EXPECT_EQ(3, file.source.AudioLayout);
}

TEST(TOrvelMPEGSource, RiffCdxaFileIsReadAsItsSectors)
{
    const Bytes packs = ThreePackStream();
    {
        // Form 2 sectors, and a data chunk with half a sector more.
        Bytes riff = CdxaFile(Form2Sectors(packs));
        // CdxaFile has already written a data size of 3 * 2352 = 7,056, so these bytes lie beyond
        // it. They are also fewer than 2,352 and could not make a fourth sector.
        riff.insert(riff.end(), 1000, 0x77);
        ScannedFile file(riff);
        ASSERT_EQ(0, file.open);
        EXPECT_TRUE(file.source.IsSectorSource());
        EXPECT_EQ(3u, file.source.SectorCount);
        ASSERT_EQ(0, file.scan);
        EXPECT_EQ(3, file.source.PackCount);
        ASSERT_EQ(2u, file.source.AccessPoints.size());
        EXPECT_EQ(2u, file.source.AccessPoints[1].PackIndex);
        uint64_t position = 0;
        uint32_t length = 0;
        uint8_t subheader[8] = {};
        ASSERT_EQ(0, file.source.LocateSector(2, &position, &length, subheader));
        // The position is that of the user data, not of the sector: 44 bytes of RIFF headers, two
        // sectors, then 24 bytes of sync, address and subheaders, 4,772 in all.
        EXPECT_EQ(44u + 2 * 2352 + 24, position);
        EXPECT_EQ(2324u, length);
        // The submode byte that Form2Sectors wrote, which shows that the subheader comes from the
        // file.
        EXPECT_EQ(0x62, subheader[2]);
        EXPECT_EQ(-1, file.source.LocateSector(3, &position, &length, subheader));
        PackKind kind;
        // ClassifyPacket serves plain files and refuses a sector source, even for an index in
        // range. LocateSector does the reverse, as the pack kind test checks.
        EXPECT_EQ(-1, file.source.ClassifyPacket(0, &position, &length, &kind));
    }
    {
        // A data chunk shorter than a sector holds no pack.
        ScannedFile file(CdxaFile(Bytes(1000, 0)));
        ASSERT_EQ(0, file.open);
        EXPECT_EQ(3, file.scan);
        EXPECT_EQ(0, file.source.Scanned);
    }
    {
        // Without the Form 2 bit the file is a plain one, and no stream.
        ScannedFile file(CdxaFile(Form2Sectors(packs), 0x0D55));
        ASSERT_EQ(0, file.open);
        EXPECT_TRUE(file.source.IsPlain());
        // Read as a plain file it starts with "RIFF" where a pack header is wanted, so the scan
        // refuses it although the open succeeded.
        EXPECT_EQ(3, file.scan);
    }
    {
        // A format size that runs past the file leaves it a plain file.
        Bytes riff = CdxaFile(Form2Sectors(packs));
        // The size is little-endian and byte 19 stays 0, so it becomes 0x00FFFFFF, far more than
        // this file holds.
        riff[16] = 0xFF;
        riff[17] = 0xFF;
        riff[18] = 0xFF;
        ScannedFile file(riff);
        ASSERT_EQ(0, file.open);
        EXPECT_TRUE(file.source.IsPlain());
    }
}

// At namespace scope because the callback is a static function of a local struct and cannot reach
// the test's local variables.
bool stopAtEnd = true;

TEST(TOrvelMPEGSource, ProgressCallbackStopsTheScanAndASecondScanReadsNothing)
{
    struct Counter {
        static int Answer(TOrvelVCDObject* self, int event, intptr_t total, intptr_t done)
        {
            auto* calls = static_cast<std::vector<int>*>(self->UserData);
            EXPECT_EQ(kMpegScanProgress, event);
            calls->push_back(static_cast<int>(done));
            // A non-zero answer stops the scan. This gives 1 at the final report only, when done
            // has reached total after at least one earlier call, so the test covers a stop at the
            // last possible moment.
            return done == total && calls->size() > 1 && stopAtEnd ? 1 : 0;
        }
    };
    TempDir dir;
    WriteBytes(dir / "in.mpg", ThreePackStream());
    TOrvelMPEGSource source;
    std::vector<int> calls;
    source.Callback = Counter::Answer;
    source.UserData = &calls;
    ASSERT_EQ(0, source.OpenFile((dir / "in.mpg").c_str()));
    stopAtEnd = true;
    EXPECT_EQ(kMpegStopped, source.Scan());
    // A scan stopped at its very end still counts as not done, so the next call has to read the
    // file again.
    EXPECT_EQ(0, source.Scanned);
    EXPECT_EQ((std::vector<int>{0, 3 * 2324}), calls);

    stopAtEnd = false;
    calls.clear();
    ASSERT_EQ(0, source.Scan());
    // Drops the reports of the scan that did the reading, so any call found below must come from
    // the repeated one.
    calls.clear();
    EXPECT_EQ(0, source.Scan());
    EXPECT_TRUE(calls.empty());
}

TEST(TOrvelMPEGSource, HeadersCutOffAtTheBufferEndAreNotReadPast)
{
    // A sequence header whose fields are cut off by the end of its packet,
    // then a whole one with an intra matrix; then a frame rate code of 0,
    // by which no time is ever divided.
    Bytes cut = SequenceHeader(720, 576, kRate25);
    // Seven bytes are the start code and three bytes of fields: the 12-bit width and height are
    // whole, but the aspect and rate codes are gone. The sizes expected below show that 720 x 576
    // must not be kept from such a header.
    cut.resize(7);
    ScannedFile file(Join({
        Pack({Video({GopHeader(0, 0, 0, 0), cut})}),
        Pack({Video({SequenceHeader(352, 240, 1, true), GopHeader(0, 0, 0, 0), PictureHeader(3, 1)})}),
    }));
    ASSERT_EQ(0, file.scan);
    EXPECT_EQ(352, file.source.Width);
    EXPECT_EQ(240, file.source.Height);
    // Rate code 1 is 23.976, which makes 352 x 240 format 3 and shows that the rate was read
    // correctly from the header with the matrix.
    EXPECT_EQ(3, file.source.VideoFormat);

    // The time code gives 2 seconds and 5 pictures, and the picture is number 7. Turning pictures
    // into seconds would divide by the rate of 0, so the times must come out as 0 and stay finite.
    ScannedFile noRate(Pack({Video({SequenceHeader(352, 288, 0), GopHeader(0, 0, 2, 5), PictureHeader(7, 1)})}));
    ASSERT_EQ(0, noRate.scan);
    EXPECT_EQ(0.0, noRate.source.FrameRate);
    EXPECT_TRUE(std::isfinite(noRate.source.Duration));
    ASSERT_EQ(1u, noRate.source.AccessPoints.size());
    EXPECT_EQ(0.0, noRate.source.AccessPoints[0].Time);
    EXPECT_EQ("00:00.00", noRate.source.FormatDuration());
}

TEST(TOrvelMPEGSource, APacketRunningPastTheReadIsSteppedOver)
{
    // A 3,000-byte pack (its video packet runs past the 2,324-byte read),
    // then an ordinary pack: two packs.
    Bytes big = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83};
    // 12 bytes of pack header, 6 of packet header and 2,982 of payload make 3,000. The next pack
    // is found only by following the packet's length, since the read ends inside the payload.
    big = Join({big, Packet(0xE0, Bytes(3000 - 12 - 6, 0x44))});
    ScannedFile file(Join({big, Pack({Packet(0xC1, Bytes(10, 1))})}));
    ASSERT_EQ(0, file.scan);
    EXPECT_EQ(2, file.source.PackCount);
    uint64_t position = 0;
    uint32_t length = 0;
    PackKind kind;
    ASSERT_EQ(0, file.source.ClassifyPacket(1, &position, &length, &kind));
    // The second pack lies at 3,000, not at 1 * 2324, so a position cannot be worked out from the
    // index alone.
    EXPECT_EQ(3000u, position);
    EXPECT_EQ(2324u, length);
}

TEST(TOrvelMPEGSource, ClassifyPacketTellsEachPackKind)
{
    const Bytes padding = Packet(0xBE, Bytes(20, 0xFF));
    // The end code is four bytes with no length field, and Pack sets a padding packet behind it.
    // It must be noticed between packets without changing the pack's kind.
    Bytes endPack = Pack({Packet(0xC0, Bytes(10, 1)), Packet(0xC2, Bytes(10, 1)), Bytes{0, 0, 1, 0xB9}});
    ScannedFile file(Join({
        Pack({Video({PictureHeader(0, 2)})}),
        endPack,
        Bytes(2324, 0),
        Pack({Packet(0xBD, Bytes(10, 1))}),
        Pack({Packet(0xBB, Bytes(6, 0xFF)), padding}),
    }));
    ASSERT_EQ(0, file.scan);
    ASSERT_EQ(5, file.source.PackCount);
    struct Want {
        uint8_t kind;
        uint8_t audio[3];
        uint8_t endCode;
    };
    // One row for each pack in file order. The audio flags stand for 0xC0, 0xC1 and 0xC2, so the
    // second pack gives {1, 0, 1}.
    const Want wants[] = {{kPackVideo, {0, 0, 0}, 0}, {kPackAudio, {1, 0, 1}, 1}, {kPackEmpty, {0, 0, 0}, 0},
                          {kPackPrivate, {0, 0, 0}, 0}, {kPackSystem, {0, 0, 0}, 0}};
    // Backwards as well as forwards: the cache must not send a lower index
    // to a later pack.
    for (uint32_t index : {0u, 1u, 2u, 3u, 4u, 1u, 0u, 4u}) {
        SCOPED_TRACE(index);
        uint64_t position = 0;
        uint32_t length = 0;
        PackKind kind;
        ASSERT_EQ(0, file.source.ClassifyPacket(index, &position, &length, &kind));
        EXPECT_EQ(index * 2324ull, position);
        EXPECT_EQ(2324u, length);
        EXPECT_EQ(wants[index].kind, kind.Kind);
        EXPECT_EQ(0, std::memcmp(wants[index].audio, kind.AudioStream, 3));
        EXPECT_EQ(wants[index].endCode, kind.EndCode);
    }
    uint64_t position = 0;
    uint32_t length = 0;
    PackKind kind;
    // Index 5 equals PackCount and is the first one out of range.
    EXPECT_EQ(-1, file.source.ClassifyPacket(5, &position, &length, &kind));
    uint8_t subheader[8];
    EXPECT_EQ(-1, file.source.LocateSector(0, &position, &length, subheader));
}

TEST(TOrvelMPEGSource, OpenAndScanFailures)
{
    TOrvelMPEGSource source;
    EXPECT_EQ(kMpegNoSource, source.Scan());
    EXPECT_EQ(kMpegCannotOpen, source.OpenFile("/nonexistent/file.mpg"));
    // A failed open leaves the source as it was before, with nothing to scan.
    EXPECT_EQ(kMpegNoSource, source.Scan());
    // The arguments are the data, a bit offset from the top of the first byte, and a bit count. In
    // 5A 5F, eight bits from bit 4 are the low half of 5A and the high half of 5F, which is A5.
    EXPECT_EQ(0x5A5u, ReadBitsMSB(Bytes{0x5A, 0x5F}.data(), 0, 12));
    EXPECT_EQ(0xA5u, ReadBitsMSB(Bytes{0x5A, 0x5F}.data(), 4, 8));
    EXPECT_EQ(0x5A5Fu, ReadBitsMSB(Bytes{0x5A, 0x5F}.data(), 0, 16));
}

}  // namespace
