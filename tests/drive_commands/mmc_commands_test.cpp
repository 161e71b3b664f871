// Status and reading commands against the simulated drive: the bytes sent
// (from its log) and the records parsed from its answers.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_commands/mmc_commands.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Fixture for the tests that read a pressed disc. Each test gets its own directory, image and
// simulated drive, so a fault or an open tray left by one test cannot reach the next.
class ReadingCommands : public testing::Test {
protected:
    void SetUp() override
    {
        iso_ = MakeIso(dir_, "disc.iso", 300000);
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // empty drive.
        ASSERT_TRUE(sim_.disc().LoadIso(iso_, kCdRom, &error)) << error;
        blocks_ = static_cast<uint32_t>(ReadWholeFile(iso_).size() / 2048);
    }
    TempDir dir_;
    std::string iso_;
    uint32_t blocks_ = 0;
    SimHandle sim_;
};

TEST_F(ReadingCommands, TestUnitReadyTellsReadyFromNotReady)
{
    // 9 is neither of the two answers, so finding it again later shows that nothing was written.
    uint8_t ready = 9;
    EXPECT_EQ(CDC_TestUnitReady(sim_.get(), &ready), 1);
    EXPECT_EQ(ready, 1);
    // An open tray is still an answered question: the call returns 1 and the flag alone turns 0.
    sim_.drive().trayOpen = true;
    EXPECT_EQ(CDC_TestUnitReady(sim_.get(), &ready), 1);
    EXPECT_EQ(ready, 0);
    // Any other rejection is a failure and leaves the answer alone.
    sim_.drive().trayOpen = false;
    sim_.drive().faults.rejected.push_back(0x00);
    ready = 9;
    EXPECT_EQ(CDC_TestUnitReady(sim_.get(), &ready), 0);
    EXPECT_EQ(ready, 9);
    sim_.drive().faults.rejected.clear();
    sim_.drive().faults.transportErrors = 1;
    EXPECT_EQ(CDC_TestUnitReady(sim_.get(), &ready), 0);
}

TEST_F(ReadingCommands, StartStopSendsEjectOrLoad)
{
    EXPECT_EQ(CDC_StartStopUnit(sim_.get(), 1), 1);
    EXPECT_EQ(CDC_StartStopUnit(sim_.get(), 0), 1);
    // Of these arguments only 1 ejects: it puts 02 in byte 4, the load/eject bit alone. Both 0 and
    // 5 give 03, which adds the start bit and so loads.
    EXPECT_EQ(CDC_StartStopUnit(sim_.get(), 5), 1);
    std::vector<std::string> log = sim_.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "1B 00 00 00 02 00 | out 0 | GOOD");
    EXPECT_EQ(log[1], "1B 00 00 00 03 00 | out 0 | GOOD");
    EXPECT_EQ(log[2], "1B 00 00 00 03 00 | out 0 | GOOD");
}

TEST_F(ReadingCommands, CapacityTocAndDiscInformationAgreeWithTheImage)
{
    uint32_t last = 0, length = 0;
    ASSERT_EQ(CDC_ReadCapacity(sim_.get(), &last, &length), 1);
    EXPECT_EQ(last, blocks_ - 1);
    EXPECT_EQ(length, 2048u);

    int8_t first = 1, lastTrack = 0;
    _Array<_CDC_TOC_DESC> toc;
    // The call makes two passes, one for block addresses and one with the time bit set (02 in byte
    // 1), and joins them in one record. Start is 0 while msf reads 00:02:00, because disc time
    // runs 150 frames ahead of the block address.
    ASSERT_EQ(CDC_ReadToc(sim_.get(), &first, &lastTrack, toc), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(lastTrack, 1);
    ASSERT_EQ(toc.GetCount(), 1);
    EXPECT_EQ(toc[0].adr, 1);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[0].start, 0u);
    EXPECT_EQ(toc[0].msf[1], 0);
    EXPECT_EQ(toc[0].msf[2], 2);
    EXPECT_EQ(toc[0].msf[3], 0);
    auto tocs = sim_.Commands(0x43);
    ASSERT_EQ(tocs.size(), 2u);
    EXPECT_EQ(tocs[0]->Text().substr(0, 29), "43 00 00 00 00 00 01 00 C8 00");
    EXPECT_EQ(tocs[1]->Text().substr(0, 29), "43 02 00 00 00 00 01 00 C8 00");

    _CDC_DISC_INFO info{};
    ASSERT_EQ(CDC_ReadDiscInformation(sim_.get(), &info), 1);
    EXPECT_EQ(info.discStatus, 2);
    EXPECT_EQ(info.lastTrackLastSession, 1);
    EXPECT_EQ(info.sessions, 1);
}

TEST_F(ReadingCommands, ReadsAreCutToTheBuffer)
{
    std::vector<uint8_t> buffer(23520);
    // 16 blocks are asked for but 4096 bytes hold two, so the command goes out for 2. Block 16 is
    // the primary volume descriptor, whose signature starts at byte 1.
    EXPECT_EQ(CDC_Read10(sim_.get(), 16, 16, buffer.data(), 4096), 1);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 1, "CD001", 5));
    EXPECT_EQ(CDC_Read10(sim_.get(), 16, 16, buffer.data(), 1000), 1);  // nothing sent
    // Raw sectors take 2352 bytes, so 23520 bytes cut the 50 asked for to 10, the 0A in the
    // command.
    EXPECT_EQ(CDC_ReadCD(sim_.get(), 0, 50, buffer.data(), 23520), 1);
    std::vector<std::string> log = sim_.Log();
    // Three calls returned 1 but two commands were sent, so a result of 1 alone does not prove
    // that data arrived.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "28 00 00 00 00 10 00 00 02 00 | in 4096 | GOOD");
    EXPECT_EQ(log[1], "BE 00 00 00 00 00 00 00 0A F8 00 00 | in 23520 | GOOD");
    // The raw sector carries sync, the BCD header of LBA 0 and the data.
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(0, std::memcmp(buffer.data(), sync, 12));
    EXPECT_EQ(buffer[12], 0x00);
    EXPECT_EQ(buffer[13], 0x02);
    EXPECT_EQ(buffer[14], 0x00);
    EXPECT_EQ(buffer[15], 1);
    std::vector<uint8_t> image = ReadWholeFile(iso_);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 16 * 0 + 16, image.data(), 2048));
}

TEST_F(ReadingCommands, ReadHeaderGivesTheDataMode)
{
    uint8_t mode = 9;
    EXPECT_EQ(CDC_ReadHeader(sim_.get(), 16, &mode), 1);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(sim_.Log()[0].substr(0, 35), "44 00 00 00 00 10 00 04 00 00 00 00");
}

TEST_F(ReadingCommands, CapabilitiesAndWriteSpeeds)
{
    _CDC_CAPABILITIES caps{};
    ASSERT_EQ(CDC_ReadCapabilities(sim_.get(), &caps), 1);
    EXPECT_EQ(caps.writeCdR, 1);
    EXPECT_EQ(caps.readDvdRom, 0);  // only the full form fills the DVD flags
    EXPECT_EQ(caps.maxWriteSpeed, 11080);
    _Array<_CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_EQ(CDC_GetWriteSpeeds(sim_.get(), &caps, speeds), 1);
    EXPECT_EQ(caps.readDvdRom, 1);
    ASSERT_EQ(speeds.GetCount(), 4);
    EXPECT_EQ(speeds[0].writeSpeed, 11080);
    EXPECT_EQ(speeds[3].writeSpeed, 2770);
}

// Replies fed straight to the parser through a drive that answers with a
// fixed page: block descriptors move the page, and the descriptor count is
// bounded.
class FixedReplyDevice : public CdcDevice {
public:
    std::vector<uint8_t> reply;
    bool Execute(_CDC_REQUEST& request) override
    {
        // The copy stops at the smaller of the two sizes. A short reply leaves the rest of the
        // caller's buffer as it was, which is how a truncated answer is played.
        std::memcpy(request.buffer, reply.data(), std::min<size_t>(reply.size(), request.transferLength));
        request.status = 1;
        return true;
    }
};

TEST(CapabilitiesPage, BlockDescriptorsAndDescriptorCountsAreHonoured)
{
    auto device = std::make_unique<FixedReplyDevice>();
    // The handle takes ownership below; this plain pointer stays usable while the handle lives, so
    // the reply can be changed between calls.
    FixedReplyDevice* fixed = device.get();
    _CDC_HANDLE1 handle;
    handle.device = std::move(device);
    // The layer's state is global and the status wrappers send nothing while ready is 0, so a
    // handle built by hand needs it set.
    CDC_Layer().ready = 256;
    fixed->reply.assign(256, 0);
    fixed->reply[1] = 254;  // mode data length: the whole area
    fixed->reply[7] = 8;    // 8 bytes of block descriptors: the page starts at 16
    uint8_t* page = &fixed->reply[16];
    page[0] = 0x2A;
    page[1] = 20;
    page[3] = 0x01;
    CdcPut16(page + 18, 1765);
    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_EQ(CDC_GetWriteSpeeds(&handle, &caps, speeds), 1);
    EXPECT_EQ(caps.maxWriteSpeed, 1765);
    EXPECT_EQ(speeds.GetCount(), 0);  // page length 20: no descriptors
    // With the page length out of the way, the end of the area is the limit: descriptors start at
    // 16 + 32 = 48, and the 208 bytes left hold 52 of 4 bytes each.
    page[1] = 0xFF;
    CdcPut16(page + 30, 60);
    ASSERT_EQ(CDC_GetWriteSpeeds(&handle, &caps, speeds), 1);
    // 60 announced, at most 55 taken, and none read past the 256-byte area.
    EXPECT_EQ(speeds.GetCount(), (256 - 16 - 32) / 4);
    // 8 + 248 = 256, so the page would start exactly at the end of the area.
    fixed->reply[7] = 0xF8;  // block descriptors past the area
    EXPECT_EQ(CDC_ReadCapabilities(&handle, &caps), 0);
}

// Every length a page 2A reply gives (mode data length, block descriptor
// length, page length, descriptor count) is held against the bytes the drive
// returned; a page near the end of the area reads nothing past it.
TEST(CapabilitiesPage, FieldsAreReadOnlyWhereTheReplyReachesThem)
{
    struct Case {
        const char* what;
        uint32_t modeDataLength;
        uint32_t pageAt;
        uint8_t pageLength;
        uint8_t result;
        uint16_t maxWriteSpeed;
        int descriptors;
    };
    // The fourth row has 50 bytes after the 2 length bytes, so the data ends at 52; the page
    // starts at 8 and its descriptors at 40, which leaves 12 bytes or 3 descriptors. In the fifth
    // the page is 2 + 38 = 40 bytes long, 8 more than its 32-byte fixed part, or 2 descriptors.
    const Case cases[] = {
        {"page 22 bytes from the end: no count", 254, 234, 0xFF, 1, 1765, 0},
        {"page 16 bytes from the end: read speeds only", 254, 240, 0xFF, 1, 0, 0},
        {"page 12 bytes from the end: refused", 254, 244, 0xFF, 0, 0, 0},
        {"mode data length ends the descriptors", 6 + 32 + 4 * 3, 8, 0xFF, 1, 1765, 3},
        {"page length ends the descriptors", 254, 8, 30 + 4 * 2, 1, 1765, 2},
        {"mode data length short of the page", 6 + 10, 8, 0xFF, 0, 0, 0},
        {"no mode data", 0, 8, 0xFF, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_unique<FixedReplyDevice>();
        std::vector<uint8_t>& reply = device->reply;
        // The filler reaches the caller's buffer only if the command asks for more than 256 bytes;
        // a maximum speed read from it would come out as EEEE hex instead of 0.
        reply.assign(256 + 64, 0xEE);  // bytes past the area the drive would have sent
        std::fill(reply.begin(), reply.begin() + 256, 0);
        CdcPut16(&reply[0], c.modeDataLength);
        CdcPut16(&reply[6], c.pageAt - 8);
        uint8_t* page = &reply[c.pageAt];
        page[0] = 0x2A;
        page[1] = c.pageLength;
        page[3] = 0x01;  // writes CD-R
        // Speeds are written only where they fit: in a page at 234 the last one ends at byte 255,
        // in a page at 240 the first would end at 259 and is left out.
        for (uint32_t i = 18; i < 22 && c.pageAt + i + 1 < 256; i += 2) CdcPut16(page + i, 1765);
        if (c.pageAt + 32 <= 256) CdcPut16(page + 30, 50);
        for (uint32_t at = c.pageAt + 32; at + 4 <= 256; at += 4) CdcPut16(&reply[at + 2], 2770);
        _CDC_HANDLE1 handle;
        handle.device = std::move(device);
        CDC_Layer().ready = 256;
        _CDC_CAPABILITIES caps{};
        _Array<_CDC_WRITE_SPEED_DESC> speeds;
        ASSERT_EQ(CDC_GetWriteSpeeds(&handle, &caps, speeds), c.result);
        // The short form must accept and refuse the same pages. It is handed the same caps, so the
        // speed checked below is the one standing after both calls.
        EXPECT_EQ(CDC_ReadCapabilities(&handle, &caps), c.result);
        if (c.result == 0) continue;
        EXPECT_EQ(caps.maxWriteSpeed, c.maxWriteSpeed);
        ASSERT_EQ(speeds.GetCount(), c.descriptors);
        for (int i = 0; i < c.descriptors; ++i) EXPECT_EQ(speeds[i].writeSpeed, 2770);
    }
}

TEST(TocOf99Tracks, IsFetchedWholeWithALargerArea)
{
    TempDir dir;
    std::vector<uint8_t> bin(2352u * 99 * 2, 0);
    WriteWholeFile(dir / "disc.bin", bin.data(), bin.size());
    std::string cue = "FILE \"disc.bin\" BINARY\n";
    for (int t = 1; t <= 99; ++t) {
        // Two sectors per track: frame 2 * (t - 1).
        char line[80];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 00:%02d:%02d\n", t, (2 * (t - 1)) / 75,
                      (2 * (t - 1)) % 75);
        cue += line;
    }
    WriteWholeFile(dir / "disc.cue", cue);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadBinCue((dir / "disc.cue").string(), kCdRom, &error)) << error;
    int8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    ASSERT_EQ(CDC_ReadToc(sim.get(), &first, &last, toc), 1);
    EXPECT_EQ(last, 99);
    ASSERT_EQ(toc.GetCount(), 99);
    EXPECT_EQ(toc[98].track, 99);
    EXPECT_EQ(toc[98].start, 196u);
    EXPECT_EQ(toc[98].msf[2], 4);  // 196 + 150 = 346 frames = 00:04:46
    EXPECT_EQ(toc[98].msf[3], 46);
    // 4 + 100 * 8 bytes: the first 200-byte area was too small; the M:S:F
    // pass starts with the grown area.
    auto tocs = sim.Commands(0x43);
    ASSERT_EQ(tocs.size(), 3u);
    EXPECT_EQ(tocs[1]->cdb[7], 0x03);
    EXPECT_EQ(tocs[1]->cdb[8], 0x24);

    _bufferPtr<char> full = CDC_ReadFullToc(sim.get(), 1);
    // 99 tracks and the three lead-in entries A0, A1 and A2 make 102 entries of 11 bytes after a
    // 4-byte header, 1126 bytes. The length field leaves out its own two bytes and says 1124.
    ASSERT_EQ(full.GetSize(), 4 + 11 * 102);
    EXPECT_EQ(CdcGet16(reinterpret_cast<uint8_t*>(full.GetData())), 2u + 11 * 102);
}

TEST(TocReply, DescriptorsAreBoundedByTheBytesReturned)
{
    // A drive that claims tracks 1 to 90 but returns a header alone.
    auto device = std::make_unique<FixedReplyDevice>();
    // The length of 2 covers just the two track numbers, so the descriptors for 1 to 90 have no
    // bytes behind them. The call still returns 1, and the empty list is what tells the caller.
    device->reply = {0x00, 0x02, 1, 90};
    _CDC_HANDLE1 handle;
    handle.device = std::move(device);
    CDC_Layer().ready = 256;
    int8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    EXPECT_EQ(CDC_ReadToc(&handle, &first, &last, toc), 1);
    EXPECT_EQ(toc.GetCount(), 0);
}

TEST(MsfRoutines, FramesAndCarries)
{
    uint8_t a[4] = {};
    // 4500 is 60 * 75, so the result is 01:00:00 with no 150-frame offset added. The time starts
    // at element 1.
    CDC_FramesToMsf(a, 4500);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 0);
    struct Case {
        uint8_t m, s, f, em, es, ef;
    } cases[] = {{0, 0, 0, 0, 0, 1}, {0, 0, 2, 0, 0, 3}, {0, 0, 74, 0, 1, 0}, {0, 59, 74, 1, 0, 0}};
    // The last row carries twice: frame 74 + 1 wraps to 0 and adds a second, then 59 + 1 wraps to
    // 0 and adds a minute.
    for (const Case& c : cases) {
        uint8_t msf[4] = {0, c.m, c.s, c.f};
        CDC_AddFramesToMsf(msf, 1);
        EXPECT_EQ(msf[1], c.em);
        EXPECT_EQ(msf[2], c.es);
        EXPECT_EQ(msf[3], c.ef);
    }
}

TEST(LayerNotStarted, StatusWrappersSendNothing)
{
    SimHandle sim;
    CDC_Layer().ready = 0;
    uint8_t ready = 0;
    uint32_t last, length;
    EXPECT_EQ(CDC_TestUnitReady(sim.get(), &ready), 0);
    EXPECT_EQ(CDC_ReadCapacity(sim.get(), &last, &length), 0);
    EXPECT_TRUE(sim.Log().empty());
    // The state outlives this test, so it is put back for tests that run later in the same
    // process.
    CDC_Layer().ready = 256;
}

}  // namespace
