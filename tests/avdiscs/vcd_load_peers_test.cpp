// Video CD images made by vcdimager, reloaded: the type is recognised, the
// tracks read from the image's sectors carry their streams' fields, times
// and access points, and avdisc_tool vcd-load writes each track as a
// RIFF/CDXA file holding the stream byte for byte, then only empty margins.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/avdiscs/mpeg_peers.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// One image to build and what loading it must report. vcdimagerType goes to vcdimager's -t option,
// while type is the value detection must return. Each entry of streams becomes one track, so {0,
// 0} gives two tracks with the same content.
struct ImageCase {
    const char* name;
    const char* vcdimagerType;
    uint8_t type;
    std::vector<int> streams;  // indexes into PeerStreams()
};

// Builds a fresh image in a temporary directory before each test. paths keeps the source streams
// in the order given to vcdimager, so paths[i] belongs to track i. A failed ASSERT in SetUp keeps
// the test body from running, so the bodies can rely on cue and paths.
class VcdImagePeers : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override
    {
        const ImageCase& c = GetParam();
        std::string files;
        for (int index : c.streams) {
            const std::filesystem::path file = PeerStreamFile(PeerStreams()[index]);
            ASSERT_FALSE(file.empty());
            paths.push_back(file);
            files += " " + Q(file);
        }
        cue = dir / "disc.cue";
        // The cd makes the bare names disc.cue and disc.bin land in dir. 2>&1 brings vcdimager's
        // error text into the output printed on failure.
        const CommandResult made =
            RunCommand("cd " + Q(dir.path()) + " && vcdimager -t " + c.vcdimagerType + " -c disc.cue -b disc.bin" +
                       files + " 2>&1");
        ASSERT_EQ(0, made.exit_code) << made.output;
    }

    TempDir dir;
    std::vector<std::filesystem::path> paths;
    std::filesystem::path cue;
};

// Each byte is widened before its shift, so a top byte of 0x80 or more can't overflow a signed
// int. The bytes 30 09 00 00 give 0x30 + 0x900 = 2352. The caller must have four readable bytes at
// p.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Scans each source stream as a plain file and takes the result as the expected value for the
// track read from the image, so no size, duration or access point is written into the test.
TEST_P(VcdImagePeers, ReloadedTracksMatchTheirStreams)
{
    const ImageCase& c = GetParam();
    {
        // The block ends this control's life before LoadImage opens the same cue below.
        OrvelISOControl plain;
        ASSERT_EQ(0, plain.OpenImage(cue.c_str(), false, nullptr, nullptr));
        uint8_t type = 0;
        ASSERT_TRUE(IsVideoCDImage(&plain, &type));
        EXPECT_EQ(c.type, type);
    }
    TOrvelVCDControl doc;
    ASSERT_EQ(0, doc.LoadImage(cue.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(c.type, doc.Type);
    ASSERT_EQ(paths.size(), doc.Tracks.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].filename().string());
        TOrvelMPEGSource original;
        ASSERT_EQ(0, original.OpenFile(paths[i].c_str()));
        ASSERT_EQ(0, original.Scan());
        const TOrvelMPEGSource& track = *doc.Tracks[i];
        EXPECT_TRUE(track.IsSectorSource());
        EXPECT_EQ(original.Width, track.Width);
        EXPECT_EQ(original.Height, track.Height);
        EXPECT_EQ(original.FrameRate, track.FrameRate);
        EXPECT_EQ(original.VideoFormat, track.VideoFormat);
        EXPECT_EQ(original.MpegVersion, track.MpegVersion);
        EXPECT_EQ(original.AudioLayout, track.AudioLayout);
        EXPECT_DOUBLE_EQ(original.Duration, track.Duration);
        // The loop below indexes both lists with one counter, and lead reads element 0 of each, so
        // equal sizes and a first element must be settled here.
        ASSERT_EQ(original.AccessPoints.size(), track.AccessPoints.size());
        ASSERT_FALSE(track.AccessPoints.empty());
        // The track file begins with its front margin: every pack index
        // moves by the same number of sectors.
        const uint32_t lead = track.AccessPoints[0].PackIndex - original.AccessPoints[0].PackIndex;
        // Entry 0 matches by the way lead is computed; the later entries show that the shift is
        // constant. Times must agree without a shift.
        for (size_t k = 0; k < track.AccessPoints.size(); ++k) {
            EXPECT_EQ(original.AccessPoints[k].PackIndex + lead, track.AccessPoints[k].PackIndex);
            EXPECT_DOUBLE_EQ(original.AccessPoints[k].Time, track.AccessPoints[k].Time);
        }
        // The track counts its lead sectors and may have a rear margin as well, hence a lower
        // bound and not equality.
        EXPECT_GE(track.PackCount, original.PackCount + static_cast<int>(lead));
        EXPECT_EQ(static_cast<int>(track.SectorCount), track.PackCount);
    }

    // The tree is the document's own: generated files replaced the image's.
    OrvelISONodeTree* folder = doc.TrackFolder();
    ASSERT_NE(nullptr, folder);
    EXPECT_EQ(paths.size(), folder->Children.size());
}

TEST_P(VcdImagePeers, AvdiscToolWritesEachTrackAsCdxa)
{
    const ImageCase& c = GetParam();
    TempDir out;
    const CommandResult run =
        RunCommand(std::string(ORVEL_AVDISC_TOOL_PATH) + " vcd-load " + Q(cue) + " " + Q(out.path()));
    ASSERT_EQ(0, run.exit_code) << run.output;
    // The newline in the searched text ends the number, so Tracks=1 would not be found inside
    // Tracks=12.
    EXPECT_NE(std::string::npos, run.output.find("Type=" + std::to_string(c.type) + "\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Tracks=" + std::to_string(paths.size()) + "\n")) << run.output;
    for (size_t i = 0; i < paths.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "AVSEQ%02zu.mpg", i + 1);
        SCOPED_TRACE(name);
        const Bytes written = ReadWholeFile(out / name);
        // Guards the header reads at offsets 4 and 40.
        ASSERT_GE(written.size(), 44u);
        EXPECT_EQ(0, std::memcmp(written.data(), "RIFF", 4));
        const uint32_t dataBytes = Le32(written.data() + 40);
        // The RIFF size leaves out the first 8 bytes of the file: 44 + dataBytes - 8 = dataBytes +
        // 36.
        EXPECT_EQ(dataBytes + 36, Le32(written.data() + 4));
        ASSERT_EQ(44u + dataBytes, written.size());
        ASSERT_EQ(0u, dataBytes % 2352);

        const Bytes stream = ReadWholeFile(paths[i]);
        const size_t sectors = dataBytes / 2352;
        // Guards the comparison below, which reads stream.size() bytes from user.
        ASSERT_GE(sectors * 2324, stream.size());
        Bytes user;
        for (size_t s = 0; s < sectors; ++s) {
            // A raw Form 2 sector is 12 sync, 4 header and 8 subheader bytes, 2,324 bytes of user
            // data and 4 checksum bytes, 2,352 in all. Sector 1's user data thus begins at 44 +
            // 2352 + 24 = 2420.
            const uint8_t* data = written.data() + 44 + s * 2352 + 24;
            user.insert(user.end(), data, data + 2324);
        }
        // The stream has to begin in the first written sector, so a front margin carried over from
        // the image would fail here.
        EXPECT_EQ("", DescribeDifference(stream.data(), stream.size(), user.data(), stream.size()));
        for (size_t k = stream.size(); k < user.size(); ++k)
            ASSERT_EQ(0, user[k]) << "byte " << k << " of the margins";

        // Our reader takes the written file back as the same track.
        TOrvelMPEGSource again;
        ASSERT_EQ(0, again.OpenFile((out / name).c_str()));
        EXPECT_TRUE(again.IsSectorSource());
        ASSERT_EQ(0, again.Scan());
        TOrvelMPEGSource original;
        ASSERT_EQ(0, original.OpenFile(paths[i].c_str()));
        ASSERT_EQ(0, original.Scan());
        // Margin sectors count as packs too, so the count is compared with the file's sectors and
        // not with original.PackCount.
        EXPECT_EQ(static_cast<int>(sectors), again.PackCount);
        EXPECT_EQ(original.AccessPoints.size(), again.AccessPoints.size());
        EXPECT_DOUBLE_EQ(original.Duration, again.Duration);
    }
}

// The last argument names each run after its case, as in
// Types/VcdImagePeers.ReloadedTracksMatchTheirStreams/svcd. GoogleTest accepts only letters,
// digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Types, VcdImagePeers,
                         ::testing::Values(ImageCase{"vcd11", "vcd11", kVcdType11, {1}},
                                           ImageCase{"vcd2", "vcd2", kVcdType20, {0, 0}},
                                           ImageCase{"svcd", "svcd", kVcdTypeSvcd, {2}}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// A VCD folder whose INFO.VCD starts with VIDEO_CD is not enough on an ordinary ISO image:
// detection must say no and LoadImage must return 1.
TEST(IsVideoCDImage, PlainImagesAreNoVideoCD)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "src" / "VCD");
    // 8 + 2040 bytes fill exactly one 2,048-byte sector.
    WriteWholeFile(dir / "src" / "VCD" / "INFO.VCD", std::string("VIDEO_CD") + std::string(2040, '\0'));
    const CommandResult made =
        RunCommand("xorriso -as mkisofs -quiet -o " + Q(dir / "plain.iso") + " " + Q(dir / "src") + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;
    OrvelISOControl plain;
    ASSERT_EQ(0, plain.OpenImage((dir / "plain.iso").c_str(), false, nullptr, nullptr));
    uint8_t type = 0;
    EXPECT_FALSE(IsVideoCDImage(&plain, &type));
    TOrvelVCDControl doc;
    EXPECT_EQ(1, doc.LoadImage((dir / "plain.iso").c_str(), false, nullptr, nullptr));
}

}  // namespace

namespace {

// Renames the directory record of name in a raw image (same length), as a
// damaged or hand-edited disc would carry it.
void RenameRecord(const std::filesystem::path& image, const std::string& from, const std::string& to)
{
    Bytes bytes = ReadWholeFile(image);
    // Built from iterators, the string keeps the image's zero bytes, so an offset found in it is
    // also an offset into bytes. Only the first match is renamed.
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    std::memcpy(bytes.data() + at, to.data(), to.size());
    WriteBytes(image, bytes);
}

// Callback for LoadImage in the reload test. The request arrives as a pointer held in an integer,
// and its window value is only compared, never followed. The callback scans the sources itself and
// returns 0.
int ScanEverySource(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(kVcdRescanEvent, event);
    EXPECT_EQ(nullptr, value);
    auto* request = reinterpret_cast<VCDRescanRequest*>(argument);
    EXPECT_EQ(reinterpret_cast<void*>(0x1234), request->Window);
    EXPECT_NE(nullptr, request->Document);
    for (TOrvelMPEGSource* source : *request->Sources)
        EXPECT_EQ(0, source->Scan());
    return 0;
}

// Of three tracks the second is renamed, so the third is still in the image under its proper name.
// One loaded track therefore shows that loading stops at the gap instead of skipping it.
TEST(TOrvelVCDControl, ReloadStopsAtTheFirstMissingTrackFileAndKeepsTheImageCDiFiles)
{
    TempDir dir;
    const std::filesystem::path stream = PeerStreamFile(PeerStreams()[0]);
    ASSERT_FALSE(stream.empty());
    // 13,616 bytes are six 2,048-byte sectors and 1,328 bytes more, so reading the file back also
    // covers a partly filled last sector.
    Bytes font(13616);
    // Mixing in the high byte makes the 256-byte blocks differ: byte 0 is 0 and byte 256 is 1. A
    // repeated or swapped sector would show.
    for (size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<uint8_t>(i ^ (i >> 8));
    WriteBytes(dir / "font.bin", font);
    const CommandResult made = RunCommand("cd " + Q(dir.path()) +
                                          " && vcdimager -t vcd2 --add-file=font.bin,CDI/CDI_TEXT.FNT -c disc.cue "
                                          "-b disc.bin " + Q(stream) + " " + Q(stream) + " " + Q(stream) + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;
    RenameRecord(dir / "disc.bin", "AVSEQ02.DAT;1", "AVSEQX2.DAT;1");

    TOrvelVCDControl doc;
    ASSERT_EQ(0, doc.LoadImage((dir / "disc.cue").c_str(), false, ScanEverySource, reinterpret_cast<void*>(0x1234)));
    EXPECT_EQ(kVcdType20, doc.Type);
    ASSERT_EQ(1u, doc.Tracks.size());
    EXPECT_EQ(152, doc.Tracks[0]->TrackStart);

    // The cast needs CDI to be a folder. A missing one stays null through the cast and is caught
    // by the assertion after it.
    auto* cdi = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("CDI"));
    ASSERT_NE(nullptr, cdi);
    OrvelISONodeObject* kept = cdi->FindChild("CDI_TEXT.FNT");
    ASSERT_NE(nullptr, kept);
    Bytes got(font.size());
    ASSERT_EQ(0, OrvelISONodeFile::ReadData(kept, got.data(), 0, static_cast<uint32_t>(got.size())));
    EXPECT_EQ("", DescribeDifference(font, got));
    OrvelISONodeObject* config = cdi->FindChild("CDI_VCD.CFG");
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(193u, config->Size);
    EXPECT_TRUE(config->Flags & kNodeSystemObject);
}

}  // namespace

namespace {

// The data length of a track file's record decides its sector count: in
// 2,048-byte units when it divides, else in 2,324-byte units; never past the
// image's end.
TEST(TOrvelMPEGSource, OpenNodeCountsSectorsFromTheRecordWithinTheImage)
{
    const std::filesystem::path stream = PeerStreamFile(PeerStreams()[0]);
    ASSERT_FALSE(stream.empty());
    struct Case {
        uint32_t length;
        int64_t sectors;  // -1: up to the image's end
    };
    // 223 * 2048 = 456704 divides by 2,048 and gives 223. 200 * 2324 = 464800 does not, so it
    // counts 200 units of 2,324. 0xFFFFF800 also divides, but its 2,097,151 sectors run past the
    // image and are cut at its end.
    for (const Case& c : {Case{223 * 2048, 223}, Case{200 * 2324, 200}, Case{0xFFFFF800u, -1}}) {
        SCOPED_TRACE(c.length);
        TempDir dir;
        const CommandResult made = RunCommand("cd " + Q(dir.path()) + " && vcdimager -t vcd2 -c disc.cue -b disc.bin " +
                                              Q(stream) + " 2>&1");
        ASSERT_EQ(0, made.exit_code) << made.output;
        Bytes bytes = ReadWholeFile(dir / "disc.bin");
        const std::string text(bytes.begin(), bytes.end());
        const size_t name = text.find("AVSEQ01.DAT;1");
        ASSERT_NE(std::string::npos, name);
        // In an ISO 9660 directory record the name starts at byte 33, the first sector's number is
        // at byte 2 and the data length at byte 10.
        uint8_t* record = bytes.data() + name - 33;
        const uint32_t start = Le32(record + 2);
        // The length is stored twice, low byte first at 10 to 13 and high byte first at 14 to 17.
        // For 456704, which is 0x0006F800, these become 00 F8 06 00 and 00 06 F8 00.
        for (int i = 0; i < 4; ++i) {
            record[10 + i] = static_cast<uint8_t>(c.length >> (8 * i));
            record[17 - i] = static_cast<uint8_t>(c.length >> (8 * i));
        }
        WriteBytes(dir / "disc.bin", bytes);
        TOrvelVCDControl doc;
        ASSERT_EQ(0, doc.LoadImage((dir / "disc.cue").c_str(), false, nullptr, nullptr));
        ASSERT_EQ(1u, doc.Tracks.size());
        // The image holds bytes.size() / 2352 raw sectors; those from start onwards are the most a
        // track can have.
        const int64_t want = c.sectors >= 0 ? c.sectors : int64_t(bytes.size() / 2352) - start;
        EXPECT_EQ(want, doc.Tracks[0]->SectorCount);
        EXPECT_EQ(want, doc.Tracks[0]->PackCount);
    }
}

}  // namespace
