// Recording commands against the simulated drive: profiles and features,
// formatting, the long-write retry, and whole recordings in track-at-once,
// session-at-once and random-access modes, checked from the drive's log and
// from the disc it ends up holding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// The 60-byte parameter list the burners send: 8-byte header and page 05h.
std::vector<uint8_t> WriteParameters(uint8_t writeType, uint8_t multiSession, uint8_t trackMode, uint8_t blockType)
{
    // 8 bytes of header, 2 of page header and 50 (32 hex) of page content make up the 60.
    std::vector<uint8_t> list(60, 0);
    uint8_t* page = &list[8];
    page[0] = 0x05;
    page[1] = 0x32;
    // 40 hex turns on buffer underrun protection; the low bits hold the write type, 1 for track at
    // once and 2 for session at once.
    page[2] = static_cast<uint8_t>(0x40 | writeType);
    // The session field takes the top two bits and the track mode the low ones: 3 and 4 give C4
    // hex, 0 and 4 give 04.
    page[3] = static_cast<uint8_t>(multiSession << 6 | trackMode);
    // 8 means data blocks of 2048 bytes and 0 raw blocks of 2352. The sizes later passed to
    // CDC_Write10 have to match the choice made here.
    page[4] = blockType;
    CdcPut16(page + 14, 150);
    return list;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // 2048 * 13 is a multiple of 256, so without the last term all 2048-byte blocks would be
    // equal. Adding i / 2048 shifts each block by one, and a block stored at the wrong address
    // shows up in a comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 2048);
    return bytes;
}

TEST(Profiles, DvdPlusRwIsTheOnlyCurrentOne)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdPlusRw, 2295104);
    _Array<_CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    ASSERT_EQ(CDC_GetProfiles(sim.get(), profiles, &current), 1);
    EXPECT_EQ(current, 0x1A);
    ASSERT_EQ(profiles.GetCount(), 9);
    // The loop shows that no other profile is flagged, and the sum that this one is flagged
    // exactly once.
    int flagged = 0;
    for (const _CDC_DEVICE_PROFILE& p : profiles) {
        flagged += p.current;
        if (p.current) {
            EXPECT_EQ(p.profile, 0x1A);
        }
    }
    EXPECT_EQ(flagged, 1);
    // 02 in byte 1 asks for a single feature, here number 0, the profile list.
    EXPECT_EQ(sim.Log()[0].substr(0, 29), "46 02 00 00 00 00 00 04 00 00");
}

TEST(CurrentFeatures, CopiesNoMoreThanTheAreaAndLeavesItAloneWhenAbsent)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdR, 2298496);
    uint8_t area[16];
    std::memset(area, 0xEE, sizeof area);
    // 2E hex is the CD mastering feature, which a DVD-R does not make current. The call answers 0,
    // so a caller can tell an absent feature from an empty one.
    EXPECT_EQ(CDC_GetCurrentFeatures(sim.get(), 0x2E, area, sizeof area), 0);
    for (uint8_t b : area) EXPECT_EQ(b, 0xEE);
    // The profile list descriptor is 4 + 36 bytes long; a 6-byte area gets 6.
    EXPECT_EQ(CDC_GetCurrentFeatures(sim.get(), 0x0000, area, 6), 1);
    // 36 is the descriptor's full additional length, nine profiles of 4 bytes, although only 2 of
    // those bytes were copied. It must not be taken for the number of bytes received.
    EXPECT_EQ(area[3], 36);
    EXPECT_EQ(area[6], 0xEE);
    EXPECT_EQ(CDC_GetCurrentFeatures(sim.get(), 0x002F, area, sizeof area), 1);
    EXPECT_EQ(area[1], 0x2F);
    sim.drive().faults.rejected.push_back(0x46);
    EXPECT_EQ(CDC_GetCurrentFeatures(sim.get(), 0x002F, area, sizeof area), 0);
}

TEST(Formatting, DvdPlusRwFormatsAndTakesRandomWrites)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdPlusRw, 100000);
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    ASSERT_EQ(CDC_ReadFormatCapacities(sim.get(), caps), 1);
    ASSERT_EQ(caps.GetCount(), 2);
    EXPECT_EQ(caps[0].descriptorType, 1);  // unformatted
    EXPECT_EQ(caps[1].formatType, 0x26);
    std::vector<uint8_t> block = Pattern(2048, 3);
    EXPECT_EQ(CDC_Write10(sim.get(), 5, 1, block.data(), 2048), 0);  // not formatted yet
    _CDC_FORMAT_CAPACITY_DESCRIPTOR format{caps[1].blocks, 0x26, 0, 0};
    ASSERT_EQ(CDC_FormatUnit(sim.get(), &format, 1), 1);
    auto sent = sim.Commands(0x04);
    ASSERT_EQ(sent.size(), 1u);
    // In the data, 08 is the length of the one descriptor that follows, 00 01 86 A0 is 100000
    // blocks, and 98 hex is format type 26 hex shifted left by two bits.
    EXPECT_EQ(sent[0]->Text(),
              "04 11 00 00 00 00 | out 12 | GOOD | 00 80 00 08 00 01 86 A0 98 00 00 00");
    EXPECT_EQ(CDC_Write10(sim.get(), 5, 1, block.data(), 2048), 1);
    uint8_t back[2048];
    EXPECT_EQ(CDC_Read10(sim.get(), 5, 1, back, 2048), 1);
    EXPECT_EQ(0, std::memcmp(back, block.data(), 2048));
    uint32_t last, length;
    ASSERT_EQ(CDC_ReadCapacity(sim.get(), &last, &length), 1);
    EXPECT_EQ(last, 99999u);
}

// FORMAT UNIT is judged by the drive's answer, as BLANK and the closing
// commands are: a refusal in the sense data is a failure, not a format.
TEST(Formatting, RefusalsInTheSenseDataAreFailures)
{
    // arrange puts the fault in place after the disc is made and before the command is sent. A
    // null answer leaves the log text unchecked.
    struct Case {
        const char* name;
        uint16_t profile;
        uint8_t formatType;
        void (*arrange)(SimDrive&);
        uint8_t expected;
        const char* answer;
    };
    // The log gives sense key, code and qualifier: 5/20/00 is an invalid operation code, 5/30/05 a
    // medium that does not suit the request.
    const Case cases[] = {
        {"accepted", kDvdPlusRw, 0x26, [](SimDrive&) {}, 1, "GOOD"},
        {"refused by the drive", kDvdPlusRw, 0x26, [](SimDrive& d) { d.faults.rejected.push_back(0x04); }, 0,
         "CHECK 5/20/00"},
        {"a format the medium has not", kDvdPlusRw, 0x00, [](SimDrive&) {}, 0, "CHECK 5/30/05"},
        {"quick grow of a blank DVD-RW", kDvdRwSequential, 0x13, [](SimDrive&) {}, 0, "CHECK 5/30/05"},
        {"lost at the transport", kDvdPlusRw, 0x26, [](SimDrive& d) { d.faults.transportErrors = 1; }, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHandle sim;
        sim.disc().MakeBlank(c.profile, 100000);
        c.arrange(sim.drive());
        _CDC_FORMAT_CAPACITY_DESCRIPTOR format{100000, c.formatType, 0, 0};
        EXPECT_EQ(CDC_FormatUnit(sim.get(), &format, 1), c.expected);
        auto sent = sim.Commands(0x04);
        // Each row leaves one FORMAT UNIT in the log, the lost one included: a failed format is
        // not sent again.
        ASSERT_EQ(sent.size(), 1u);
        if (c.answer != nullptr) {
            EXPECT_NE(sent[0]->Text().find(c.answer), std::string::npos) << sent[0]->Text();
        }
        // The disc's own flag has to agree with the result, so that a refused format also leaves
        // the medium unformatted.
        if (c.profile == kDvdPlusRw) {
            EXPECT_EQ(sim.disc().formatted, c.expected == 1);
        }
    }
}

TEST(Write10, RetriesLongWriteInProgressWithAPauseAndStopsAtOtherSense)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdR, 100000);
    std::vector<uint8_t> data = Pattern(32768, 1);
    // Two long-write answers and then success make three commands, with a pause before each
    // repeat. The 30 ms below is the floor for both pauses together.
    sim.drive().faults.longWrite = 2;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(CDC_Write10(sim.get(), 0, 16, data.data(), 32768), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    auto writes = sim.Commands(0x2A);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0]->Text(), "2A 00 00 00 00 00 00 00 10 00 | out 32768 | CHECK 2/04/08");
    EXPECT_EQ(writes[2]->Text(), "2A 00 00 00 00 00 00 00 10 00 | out 32768 | GOOD");
    sim.ClearLog();
    // The sense key is 2 here as well, the same as for a long write. The retry therefore has to
    // look at the additional code too, or this command would be sent again.
    sim.drive().trayOpen = true;  // NOT READY, medium not present
    EXPECT_EQ(CDC_Write10(sim.get(), 16, 16, data.data(), 32768), 0);
    EXPECT_EQ(sim.Commands(0x2A).size(), 1u);
    sim.drive().trayOpen = false;
    // RESERVE TRACK is retried in the same way: the first answer is the long write, the second the
    // real refusal, which ends the call with 0 after two commands.
    sim.drive().faults.longWrite = 1;
    EXPECT_EQ(CDC_ReserveTrack(sim.get(), 1000), 0);  // a track is open already
    EXPECT_EQ(sim.Commands(0x53).size(), 2u);
}

TEST(InvisibleTrack, BlankCdRReportsStartNextWritableAndFreeBlocks)
{
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    _CDC_TRACK_INFO info{};
    ASSERT_EQ(CDC_ReadInvisibleTrackInfo(sim.get(), &info), 1);
    EXPECT_EQ(info.trackNumber, 1);
    EXPECT_EQ(info.trackStart, 0u);
    EXPECT_EQ(info.nwaValid, 1);
    EXPECT_EQ(info.nextWritable, 0u);
    EXPECT_EQ(info.freeBlocks, 359849u);
    // Track number FF hex asks for the invisible track, and 40 hex gives the reply 64 bytes of
    // room.
    EXPECT_EQ(sim.Log()[0].substr(0, 29), "52 01 00 00 00 FF 00 00 40 00");
    // With sense data the record stays zero and the result is the transport's.
    sim.drive().faults.rejected.push_back(0x52);
    EXPECT_EQ(CDC_ReadInvisibleTrackInfo(sim.get(), &info), 1);
    // info still held the good answer of the first call, so the zeros show that it is cleared. As
    // the result is 1 both times, a caller has to check nwaValid before it uses the address.
    EXPECT_EQ(info.nwaValid, 0);
    EXPECT_EQ(info.freeBlocks, 0u);
}

TEST(MsfOfFrames, ThreeBytes)
{
    uint8_t a[3];
    // 4650 / 75 is 62 seconds, or 01:02:00. Unlike CDC_FramesToMsf, this form puts the minutes at
    // index 0.
    CDC_FramesToMsf3(a, 4650);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 0);
}

TEST(TrackAtOnce, DataTrackThenClosedSessionBecomesTheTableOfContents)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "source.iso", 150000);
    std::vector<uint8_t> image = ReadWholeFile(iso);
    uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    std::vector<uint8_t> page = WriteParameters(1, 0, 4, 8);
    ASSERT_EQ(CDC_ModeSelect10(sim.get(), 1, 0, page.data(), 60), 1);
    EXPECT_EQ(sim.Log()[0].substr(0, 48), "55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD | ");
    // Each write starts where the one before it ended, as the drive demands, and the last may be
    // shorter: 75 blocks would go out as 32, 32 and 11.
    for (uint32_t at = 0; at < blocks; at += 32) {
        uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(32, blocks - at));
        ASSERT_EQ(CDC_Write10(sim.get(), static_cast<int32_t>(at), n, &image[at * 2048], n * 2048u), 1);
    }
    // The drive refuses a write that is not at the next writable address.
    EXPECT_EQ(CDC_Write10(sim.get(), 5, 1, image.data(), 2048), 0);
    EXPECT_EQ(CDC_SynchronizeCache(sim.get()), 1);
    // The track is closed first and the session after it. The first call sends function 01 with
    // track 1, the second function 02 with the track number left at 0.
    EXPECT_EQ(CDC_CloseTrackSession(sim.get(), 0, 1, 0, 1), 1);
    EXPECT_EQ(CDC_CloseTrackSession(sim.get(), 0, 0, 1, 0), 1);
    auto closes = sim.Commands(0x5B);
    EXPECT_EQ(closes[0]->Text(), "5B 00 01 00 00 01 00 00 00 00 | out 0 | GOOD");
    EXPECT_EQ(closes[1]->Text(), "5B 00 02 00 00 00 00 00 00 00 | out 0 | GOOD");
    int8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    ASSERT_EQ(CDC_ReadToc(sim.get(), &first, &last, toc), 1);
    ASSERT_EQ(toc.GetCount(), 1);
    _CDC_DISC_INFO info{};
    ASSERT_EQ(CDC_ReadDiscInformation(sim.get(), &info), 1);
    EXPECT_EQ(info.discStatus, 2);  // no further session was asked for
    std::string error;
    ASSERT_TRUE(sim.disc().ExportIso((dir / "copy.iso").string(), &error)) << error;
    std::vector<uint8_t> copy = ReadWholeFile(dir / "copy.iso");
    EXPECT_EQ(DescribeDifference(image, copy), "");
    // isoinfo is an outside program and must be installed. It reads the volume name from the copy,
    // a check that does not depend on the simulator's own code.
    CommandResult check = RunCommand("isoinfo -d -i " + ShellQuote((dir / "copy.iso").string()));
    EXPECT_NE(check.output.find("ORVELTEST"), std::string::npos) << check.output;
}

TEST(TrackAtOnce, MultiSessionLeavesTheDiscAppendable)
{
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    // 3 in the session field lets another session follow. The test before this one passes 0 and
    // ends with a complete disc.
    std::vector<uint8_t> page = WriteParameters(1, 3, 4, 8);
    ASSERT_EQ(CDC_ModeSelect10(sim.get(), 1, 0, page.data(), 60), 1);
    std::vector<uint8_t> data = Pattern(20 * 2048, 5);
    ASSERT_EQ(CDC_Write10(sim.get(), 0, 20, data.data(), 20 * 2048), 1);
    CDC_CloseTrackSession(sim.get(), 0, 1, 0, 1);
    CDC_CloseTrackSession(sim.get(), 0, 0, 1, 0);
    _CDC_DISC_INFO info{};
    ASSERT_EQ(CDC_ReadDiscInformation(sim.get(), &info), 1);
    EXPECT_EQ(info.discStatus, 1);
    // The count of 2 takes in the new, still empty session, while the session information below
    // names 1.
    EXPECT_EQ(info.sessions, 2);
    _CDC_TRACK_INFO next{};
    ASSERT_EQ(CDC_ReadInvisibleTrackInfo(sim.get(), &next), 1);
    EXPECT_EQ(next.trackNumber, 2);
    // 6750 frames of lead-out, 4500 of lead-in and 150 of pre-gap make 11400, so the next session
    // can start at block 11420.
    EXPECT_EQ(next.nextWritable, 20u + 11400);  // lead-out, lead-in and pre-gap of the first session
    _bufferPtr<char> session = CDC_ReadSessionInfo(sim.get(), 0);
    ASSERT_EQ(session.GetSize(), 32);
    EXPECT_EQ(session[3], 1);  // the last complete session
}

TEST(SessionAtOnce, CueSheetPregapAndDataMakeTheSession)
{
    TempDir dir;
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    const uint32_t sectors = 40;
    // The pattern has no valid sync or header, so an equal result below shows that raw sectors are
    // kept and returned as written, not rebuilt.
    std::vector<uint8_t> raw = Pattern(sectors * 2352, 9);
    std::vector<uint8_t> page = WriteParameters(2, 0, 4, 0);
    ASSERT_EQ(CDC_ModeSelect10(sim.get(), 1, 0, page.data(), 60), 1);
    uint8_t leadOut[4] = {};
    // 40 + 150 = 190 frames puts the lead-out at 00:02:40, the 02 28 hex at the end of the sheet.
    CDC_FramesToMsf(leadOut, sectors + 150);
    // Each entry is 8 bytes: control and address, track, index, data form, a copy byte and the
    // time. The four entries are the lead-in, index 0 of track 1 at 00:00:00, its index 1 at
    // 00:02:00, and the lead-out as track AA.
    const uint8_t cue[32] = {0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0,    0x41, 0x01, 0x00, 0x11, 0, 0, 0, 0,
                             0x41, 0x01, 0x01, 0x11, 0, 0, 2, 0,    0x01, 0xAA, 0x01, 0x01, 0,
                             leadOut[1], leadOut[2], leadOut[3]};
    // The sheet is sent after the mode page, since the drive takes it only with the
    // session-at-once write type set.
    ASSERT_EQ(CDC_SendCueSheet(sim.get(), cue, sizeof cue), 1);
    EXPECT_EQ(sim.Commands(0x5D)[0]->Text(),
              "5D 00 00 00 00 00 00 00 20 00 | out 32 | GOOD | 41 00 00 14 00 00 00 00 41 01 00 11 00 00 00 00 "
              "41 01 01 11 00 00 02 00 01 AA 01 01 00 00 02 28");
    // The write-parameters page as the drive received it: session at once,
    // raw blocks, pause 150.
    EXPECT_EQ(sim.Commands(0x55)[0]->dataOut, page);
    std::vector<uint8_t> zeros(25 * 2352, 0);
    // Index 0 at time zero is block -150, so the pause is written before the data: six writes of
    // 25 sectors cover -150 to -1, and the program follows at 0.
    for (int at = -150; at < 0; at += 25)
        ASSERT_EQ(CDC_Write10(sim.get(), at, 25, zeros.data(), 25 * 2352), 1);
    ASSERT_EQ(CDC_Write10(sim.get(), 0, 20, raw.data(), 20 * 2352), 1);
    ASSERT_EQ(CDC_Write10(sim.get(), 20, 20, &raw[20 * 2352], 20 * 2352), 1);
    ASSERT_EQ(CDC_SynchronizeCache(sim.get()), 1);
    int8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    ASSERT_EQ(CDC_ReadToc(sim.get(), &first, &last, toc), 1);
    ASSERT_EQ(toc.GetCount(), 1);
    EXPECT_EQ(toc[0].start, 0u);
    std::vector<uint8_t> back(sectors * 2352);
    for (uint32_t at = 0; at < sectors; at += 20)
        ASSERT_EQ(CDC_ReadCD(sim.get(), at, 20, &back[at * 2352], 20 * 2352), 1);
    EXPECT_EQ(DescribeDifference(raw, back), "");
    std::string error;
    ASSERT_TRUE(sim.disc().ExportBinCue((dir / "disc.bin").string(), (dir / "disc.cue").string(), &error));
    EXPECT_EQ(DescribeDifference(raw, ReadWholeFile(dir / "disc.bin")), "");
    EXPECT_EQ(ReadWholeFile(dir / "disc.cue").size(), std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                                   "    INDEX 01 00:00:00\n").size());
}

TEST(SessionAtOnce, ACueSheetWithoutTheRightWriteTypeIsRefused)
{
    // No mode page is sent in this test, so the drive's starting write type applies.
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    const uint8_t cue[8] = {0x41, 0, 0, 0x14, 0, 0, 0, 0};
    EXPECT_EQ(CDC_SendCueSheet(sim.get(), cue, 8), 0);  // track at once is set
}

TEST(Blanking, RewritableCdBecomesEmptyPressedDiscRefuses)
{
    SimHandle sim;
    sim.disc().MakeBlank(kCdRw, 359849);
    std::vector<uint8_t> page = WriteParameters(1, 0, 4, 8);
    CDC_ModeSelect10(sim.get(), 1, 0, page.data(), 60);
    std::vector<uint8_t> data = Pattern(4 * 2048, 2);
    ASSERT_EQ(CDC_Write10(sim.get(), 0, 4, data.data(), data.size()), 1);
    // One call closes both the track and the session here, where the track-at-once tests use two.
    CDC_CloseTrackSession(sim.get(), 0, 1, 1, 1);
    // 0 sends 01 in byte 1, a minimal blank; the later call with 1 sends 11 hex, which adds the
    // immediate bit.
    ASSERT_EQ(CDC_Blank(sim.get(), 0), 1);
    EXPECT_EQ(sim.Commands(0xA1)[0]->Text(), "A1 01 00 00 00 00 00 00 00 00 00 00 | out 0 | GOOD");
    _CDC_DISC_INFO info{};
    ASSERT_EQ(CDC_ReadDiscInformation(sim.get(), &info), 1);
    EXPECT_EQ(info.discStatus, 0);
    EXPECT_EQ(info.erasable, 1);
    // The blank wrapper judges by the transport: the refusal is in the sense.
    sim.disc().MakeBlank(kCdR, 1000);
    sim.ClearLog();
    CDC_Blank(sim.get(), 1);
    EXPECT_EQ(sim.Log()[0], "A1 11 00 00 00 00 00 00 00 00 00 00 | out 0 | CHECK 5/30/05");
}

TEST(Streaming, PerformanceAndStreamingDescriptors)
{
    SimHandle sim;
    sim.disc().MakeBlank(kDvdPlusRw, 2295104);
    _CDC_PERFORMANCE_DESC perf{};
    ASSERT_EQ(CDC_GetPerformance(sim.get(), &perf), 1);
    EXPECT_EQ(perf.endLba, 2295104u);
    EXPECT_EQ(perf.writeSpeed, 11080u);
    // Bytes 8 and 9 leave room for 50 descriptors (32 hex), and 03 in byte 10 asks for write
    // speeds.
    EXPECT_EQ(sim.Log()[0].substr(0, 35), "AC 00 00 00 00 00 00 00 00 32 03 00");
    // After the options and the start come the end block, then a size and a time for reading and
    // the same for writing. With times of 1000 ms this asks for 11080 kB per second reading and
    // 1500 writing: 2B 48, 03 E8, 05 DC and 03 E8 in the data.
    _CDC_STREAMING_DESC s{0, 0, 2295104, 11080, 1000, 1500, 1000};
    ASSERT_EQ(CDC_SetStreaming(sim.get(), s), 1);
    EXPECT_EQ(sim.Log()[1],
              "B6 00 00 00 00 00 00 00 00 00 1C 00 | out 28 | GOOD | 00 00 00 00 00 00 00 00 00 23 05 40 00 00 2B "
              "48 00 00 03 E8 00 00 05 DC 00 00 03 E8");
}

struct FaultCase {
    const char* what;
    void (*inject)(SimFaults&);
};

class InjectedFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFaults, EveryFaultIsReportedAsAFailure)
{
    TempDir dir;
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(MakeIso(dir, "d.iso", 50000), kCdRom, &error));
    GetParam().inject(sim.drive().faults);
    uint8_t sector[2048];
    EXPECT_EQ(CDC_Read10(sim.get(), 16, 1, sector, 2048), 0) << GetParam().what;
}

// The faults are matched to the single read in the test: the medium error sits at block 16 and the
// opcodes are 28 hex, READ(10). If that read changes, these have to change with it.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaults,
    testing::Values(FaultCase{"medium error", [](SimFaults& f) { f.mediumErrors.push_back({16, 1}); }},
                    FaultCase{"not ready", [](SimFaults& f) { f.notReady = 1; }},
                    FaultCase{"unit attention", [](SimFaults& f) { f.unitAttention = 1; }},
                    FaultCase{"rejected opcode", [](SimFaults& f) { f.rejected.push_back(0x28); }},
                    FaultCase{"transport error", [](SimFaults& f) {
                                  f.transportErrors = 1;
                                  f.transportOpcode = 0x28;
                              }}));

TEST(SimulatedDriveState, SurvivesSaveAndLoadWithWrittenSectors)
{
    TempDir dir;
    std::string state = (dir / "drive.simdrive").string();
    SimDisc disc;
    disc.MakeBlank(kDvdR, 5000);
    std::string error;
    ASSERT_TRUE(CreateSimulatedDrive(state, disc, &error));
    std::vector<uint8_t> data = Pattern(16 * 2048, 4);
    {
        // The inner block ends the life of handle and device before the state file is opened
        // again, so what follows is checked on a drive loaded from disk.
        auto device = SimDevice::Open(state, &error);
        ASSERT_TRUE(device) << error;
        _CDC_HANDLE1 handle;
        handle.device = std::move(device);
        ASSERT_EQ(CDC_Write10(&handle, 0, 16, data.data(), data.size()), 1);
        ASSERT_EQ(CDC_CloseTrackSession(&handle, 0, 1, 1, 1), 1);
    }
    auto device = SimDevice::Open(state, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_TRUE(device->drive.disc.finalized);
    ASSERT_EQ(device->drive.disc.tracks.size(), 1u);
    EXPECT_EQ(device->drive.disc.tracks[0].length, 16u);
    uint8_t back[2048];
    // Block 3 differs from its neighbours in the pattern, so this also shows that the sectors came
    // back in their places.
    ASSERT_TRUE(device->drive.disc.ReadUser(3, back));
    EXPECT_EQ(0, std::memcmp(back, &data[3 * 2048], 2048));
    std::vector<uint8_t> log = ReadWholeFile(state + ".log");
    std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("2A 00 00 00 00 00 00 00 10 00 | out 32768 | GOOD\n"), std::string::npos) << text;
}

}  // namespace
