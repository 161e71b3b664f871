// Saving Video CD documents as BIN/CUE: the images are read back by the
// Debian Video CD and CD readers (vcd-info, cd-info, vcdxrip), and the
// sectors, subheaders and layout cases are checked on our own output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "avdiscs/vcd_control_files.h"
#include "core/status_codes.h"
#include "imagefiles/edc_ecc.h"
#include "imagetree/iso_node_tree.h"
#include "tests/avdiscs/mpeg_peers.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Within a raw sector the address is at byte 12, the mode at 15, the two subheader copies at 16
// and 20, and the data start at 24. The offsets in the helpers follow from this.
constexpr size_t kRaw = 2352;

// Standard error is folded into the output, so a failed assertion prints the tool's own message.
CommandResult Tool(const std::string& args) { return RunCommand(std::string(ORVEL_AVDISC_TOOL_PATH) + " " + args + " 2>&1"); }

std::filesystem::path Stream(int index)
{
    // The tests rely on the order of PeerStreams: 0 is the PAL and 1 the NTSC Video CD stream, 2
    // the Super Video CD one.
    const std::filesystem::path file = PeerStreamFile(PeerStreams()[index]);
    EXPECT_FALSE(file.empty());
    return file;
}

// A document of the type holding the files as tracks; null (with the
// failure recorded) when a file does not scan.
std::unique_ptr<TOrvelVCDControl> Document(uint8_t type, const std::vector<std::filesystem::path>& files)
{
    SetCDiFilesFolder("");
    auto doc = std::make_unique<TOrvelVCDControl>(type);
    for (const auto& file : files) {
        // The document takes the source over in AddSource, so nothing here deletes it.
        auto* source = new TOrvelMPEGSource;
        EXPECT_EQ(0, source->OpenFile(file.c_str())) << file;
        EXPECT_EQ(0, source->Scan()) << file;
        EXPECT_EQ(0, doc->AddSource(source)) << file;
    }
    return doc;
}

std::string Text(const std::filesystem::path& path)
{
    // The bytes are taken unconverted, so the carriage returns of a cue sheet take part in the
    // comparison.
    const Bytes bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Whether a work folder of this program is left in folder.
bool HasWorkFolder(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("OrvelISO_", 0) == 0)
            return true;
    return false;
}

// This points into bin, which must outlive it, and s is not checked against the image's length.
const uint8_t* Sector(const Bytes& bin, uint32_t s) { return bin.data() + size_t{s} * kRaw; }

// The four bytes are file number, channel, submode and coding, and they are compared in that order
// throughout.
Bytes Subheader(const Bytes& bin, uint32_t s) { return Bytes(Sector(bin, s) + 16, Sector(bin, s) + 20); }

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Whether a raw Mode 2 sector carries its header, both subheader copies and
// the EDC (and for Form 1 the parity) that its bytes give.
::testing::AssertionResult SoundSector(const Bytes& bin, uint32_t s)
{
    Bytes raw(Sector(bin, s), Sector(bin, s) + kRaw);
    // The subheader is stored twice, and the copies have to be equal.
    if (raw[15] != 2 || std::memcmp(raw.data() + 16, raw.data() + 20, 4) != 0)
        return ::testing::AssertionFailure() << "sector " << s << ": header or subheader copies";
    Bytes msf(3);
    // Sector 0 has the address 00:02:00, hence the 150.
    FramesToBcdMsf(s + 150, msf.data());
    if (!std::equal(msf.begin(), msf.end(), raw.begin() + 12))
        return ::testing::AssertionFailure() << "sector " << s << ": address";
    // Bit 0x20 of the submode marks Form 2: 0x20, 0x60 and 0x62 have it, and such sectors carry no
    // parity.
    if (raw[18] & 0x20) {
        // The checksum covers the 8 subheader bytes and 2324 data bytes, 2332 from byte 16, and is
        // stored right behind them at 2348.
        if (Le32(raw.data() + 2348) != ComputeEdc(raw.data() + 16, 2332))
            return ::testing::AssertionFailure() << "sector " << s << ": Form 2 EDC";
        return ::testing::AssertionSuccess();
    }
    Bytes sealed = raw;
    // Parity of a Form 1 sector is computed with the address and mode taken as zero. Without this
    // step no correct sector would match.
    std::memset(sealed.data() + 12, 0, 4);
    // The order matters: the Q parity also covers the P parity bytes, so P has to be in place
    // first.
    ComputeEccP(sealed.data() + 12);
    ComputeEccQ(sealed.data() + 12);
    // For Form 1 the checksum covers 8 + 2048 bytes and sits at 2072. The parity fills the rest
    // from 2076, so the copy is compared from there on.
    if (Le32(raw.data() + 2072) != ComputeEdc(raw.data() + 16, 2056) ||
        !std::equal(raw.begin() + 2076, raw.end(), sealed.begin() + 2076))
        return ::testing::AssertionFailure() << "sector " << s << ": Form 1 EDC or ECC";
    return ::testing::AssertionSuccess();
}

// An address as vcd-info prints it.
std::string Lsn(uint32_t sector)
{
    char text[16];
    // The number is padded to six places: 452 becomes "LSN    452".
    std::snprintf(text, sizeof text, "LSN %6u", sector);
    return text;
}

std::string LineWith(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    // An absent key gives an empty line, in which the caller's search then fails as it should.
    if (at == std::string::npos)
        return {};
    // When the key is in the first line rfind gives npos, and npos + 1 wraps to 0, the start of
    // the text.
    const size_t start = text.rfind('\n', at) + 1;
    // For a last line without a newline the length becomes huge, and substr cuts it at the end of
    // the text.
    return text.substr(start, text.find('\n', at) - start);
}

std::string VcdInfo(const std::filesystem::path& cue)
{
    const CommandResult info = RunCommand("vcd-info --no-banner --cue-file " + Q(cue) + " 2>&1");
    EXPECT_EQ(0, info.exit_code) << info.output;
    return info.output;
}

// Runs vcdxrip in a folder of its own and compares each ripped stream with
// its source byte for byte.
void ExpectRippedStreams(const std::filesystem::path& cue, const std::vector<std::filesystem::path>& sources)
{
    TempDir rip;
    // The ripper writes into its current folder, so the command changes to a fresh one first.
    // Q(cue) must still resolve from there.
    const CommandResult ripped = RunCommand("cd " + Q(rip.path()) + " && vcdxrip --cue-file " + Q(cue) + " 2>&1");
    // A failing ASSERT leaves this helper and not the test that called it.
    ASSERT_EQ(0, ripped.exit_code) << ripped.output;
    for (size_t i = 0; i < sources.size(); ++i) {
        char name[32];
        // Ripped files are numbered from 1, so sources must be given in track order.
        std::snprintf(name, sizeof name, "avseq%02zu.mpg", i + 1);
        EXPECT_EQ("", DescribeDifference(ReadWholeFile(sources[i]), ReadWholeFile(rip / name))) << name;
    }
}

std::string Cue(const std::string& bin, const std::vector<uint32_t>& starts)
{
    // Track 1 is the ISO part and starts at 0, so starts holds the tracks from 2 on, and an empty
    // list gives a sheet with one track.
    std::string text = "FILE \"" + bin + "\" BINARY\r\n   TRACK 01 MODE2/2352\r\n      INDEX 01 00:00:00\r\n";
    for (size_t i = 0; i < starts.size(); ++i) {
        char lines[96];
        std::snprintf(lines, sizeof lines, "   TRACK %02zu MODE2/2352\r\n      INDEX 01 %02u:%02u:%02u\r\n", i + 2,
                      starts[i] / 4500, starts[i] / 75 % 60, starts[i] % 75);
        text += lines;
    }
    return text;
}

struct Event {
    int event;
    std::string text;
};

struct Recorder {
    // Events are kept in order, so the last one shows where a save ended.
    std::vector<Event> events;
    int stopAt = -1;  // answer 1 to the first event 6 whose text begins "Writing"
    std::filesystem::path watch;  // a folder where the work folder must exist meanwhile
    bool workFolderSeen = false;
    static int Answer(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t)
    {
        auto* self = static_cast<Recorder*>(user);
        // The work folder exists only while a save runs, so it has to be looked for from inside
        // the callback.
        if (!self->watch.empty() && HasWorkFolder(self->watch))
            self->workFolderSeen = true;
        // The first argument is taken as a text pointer for event 6 alone; for other events it
        // must not be followed. The text is copied into the record.
        std::string text = event == 6 ? reinterpret_cast<const char*>(static_cast<uintptr_t>(a)) : "";
        self->events.push_back({event, text});
        // Answering 1 asks the save to stop. With stopAt at -1 the recorder lets the save run to
        // its end.
        return self->stopAt == event && text.rfind("Writing", 0) == 0 ? 1 : 0;
    }
};

}  // namespace

TEST(TOrvelVCDControlSave, VideoCD20OfAPalAndAnNtscStreamReadsBackInEveryPeer)
{
    TempDir dir;
    const auto pal = Stream(0), ntsc = Stream(1);
    // The image is written by the command-line tool in a process of its own. The document made
    // below supplies the pack counts for the expected numbers.
    const CommandResult made = Tool("vcd 2 " + Q(dir / "disc.cue") + " " + Q(pal) + " " + Q(ntsc));
    ASSERT_EQ(0, made.exit_code) << made.output;
    auto doc = Document(kVcdType20, {pal, ntsc});
    const int packs1 = doc->Tracks[0]->PackCount, packs2 = doc->Tracks[1]->PackCount;
    // 300 sectors of ISO part and a pregap of 152 give 452. The second start adds the first
    // track's margins and packs and another pregap.
    const uint32_t start1 = 452, start2 = 452 + 30 + packs1 + 45 + 152;

    EXPECT_EQ(Cue("disc.bin", {start1, start2}), Text(dir / "disc.cue"));
    const std::string info = VcdInfo(dir / "disc.cue");
    EXPECT_NE(std::string::npos, info.find("VCD 2.0 detected")) << info;
    // The flags are printed with the first track's bit leftmost, so this is PAL followed by NTSC.
    EXPECT_NE(std::string::npos, info.find("pal flags: 10000000 00000000")) << info;
    EXPECT_NE(std::string::npos, LineWith(info, "ENTRY[00]").find(Lsn(452))) << info;
    EXPECT_NE(std::string::npos, LineWith(info, "ENTRY[01]").find(Lsn(start2))) << info;
    // The second list lies 16 bytes into the play list file, which is 2 in units of 8.
    EXPECT_NE(std::string::npos, info.find("next: LID[2] @0x0002")) << info;
    EXPECT_NE(std::string::npos, info.find("play-item[0]: SEQUENCE[1]")) << info;
    // The track files point at their tracks: front margin and packs.
    EXPECT_NE(std::string::npos, LineWith(info, "AVSEQ01.DAT").find("[LSN    452]")) << info;
    // In the image's directory the size counts the front margin along with the packs, at 2048
    // bytes a sector.
    EXPECT_NE(std::string::npos, LineWith(info, "AVSEQ01.DAT").find(std::to_string((packs1 + 30) * 2048))) << info;
    EXPECT_NE(std::string::npos, LineWith(info, "AVSEQ02.DAT").find("[fn 02]")) << info;

    const CommandResult cd = RunCommand("cd-info --no-device-info --no-header --cue-file " + Q(dir / "disc.cue") + " 2>&1");
    EXPECT_NE(std::string::npos, cd.output.find("Video CD")) << cd.output;
    // This reader prints the address with the 150 added, 602 or 00:08:02, next to the plain sector
    // 452.
    EXPECT_NE(std::string::npos, cd.output.find("  2: 00:08:02  000452 XA")) << cd.output;
    EXPECT_NE(std::string::npos, cd.output.find("  1: 00:02:00  000000 XA")) << cd.output;
    EXPECT_NE(std::string::npos, LineWith(cd.output, "  3: ").find(std::to_string(start2))) << cd.output;
    // The ripped files equal the sources byte for byte, so margins and sector framing have left no
    // trace in the streams.
    ExpectRippedStreams(dir / "disc.cue", {pal, ntsc});

    const Bytes bin = ReadWholeFile(dir / "disc.bin");
    // The BIN ends with the second track's rear margin, with nothing after it.
    ASSERT_EQ(size_t{start2 + 30 + packs2 + 45} * kRaw, bin.size());
    // Sector 16 is the volume descriptor. Its data begin at byte 24, so 1048 is offset 1024 within
    // it.
    EXPECT_EQ(0, std::memcmp(Sector(bin, 16) + 1048, "CD-XA001", 8));
    // The sectors are picked at the seams: the ISO part's last, both sides of the first track's
    // start, its first and last pack, and the last one before the second track.
    for (uint32_t s : {16u, 150u, 151u, 299u, 300u, 451u, 452u, start1 + 30, start1 + 30 + packs1 - 1, start2 - 1})
        EXPECT_TRUE(SoundSector(bin, s));
    // A pregap sector belongs to no file, so its file number is 0. Margins carry the number of
    // their track and channel 0.
    EXPECT_EQ((Bytes{0, 0, 0x20, 0}), Subheader(bin, 300));
    EXPECT_EQ((Bytes{1, 0, 0x60, 0}), Subheader(bin, start1));
    EXPECT_EQ((Bytes{1, 0, 0x60, 0}), Subheader(bin, start1 + 30 + packs1));  // rear margin
    EXPECT_EQ((Bytes{2, 0, 0x60, 0}), Subheader(bin, start2));
    int video = 0, audio = 0;
    for (int p = 0; p < packs1; ++p) {
        const Bytes sub = Subheader(bin, start1 + 30 + p);
        // The last pack has bit 0 of its submode set, which turns 0x62 into 0x63 or 0x64 into
        // 0x65.
        const bool last = p + 1 == packs1;
        if (sub == Bytes{1, 1, static_cast<uint8_t>(0x62 | last), 0x0F})
            ++video;
        else if (sub == Bytes{1, 1, static_cast<uint8_t>(0x64 | last), 0x7F})
            ++audio;
        else
            ADD_FAILURE() << "pack " << p << " has subheader " << int(sub[0]) << " " << int(sub[1]) << " "
                          << int(sub[2]) << " " << int(sub[3]);
    }
    // The loop would also pass on a stream with a single kind of pack, so both kinds have to have
    // been seen.
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
    EXPECT_EQ(1, Subheader(bin, start1 + 30 + packs1 - 1)[2] & 1);
}

TEST(TOrvelVCDControlSave, VideoCD11AndSuperVideoCDReadBack)
{
    TempDir dir;
    const CommandResult one = Tool("vcd 1 " + Q(dir / "v11.cue") + " " + Q(Stream(0)));
    ASSERT_EQ(0, one.exit_code) << one.output;
    const std::string v11 = VcdInfo(dir / "v11.cue");
    EXPECT_NE(std::string::npos, v11.find("VCD 1.1 detected")) << v11;
    const Bytes bin11 = ReadWholeFile(dir / "v11.bin");
    // INFO.VCD lies at sector 150. Its name and the version bytes 1, 1 are read past the 24 bytes
    // of sector header.
    EXPECT_EQ((Bytes{'V', 'I', 'D', 'E', 'O', '_', 'C', 'D', 1, 1}), Bytes(Sector(bin11, 150) + 24, Sector(bin11, 150) + 34));
    EXPECT_EQ(Bytes(2048 - 30, 0), Bytes(Sector(bin11, 150) + 24 + 30, Sector(bin11, 150) + 24 + 2048));
    EXPECT_EQ(std::string::npos, v11.find("LOT.VCD")) << v11;

    const auto svcdStream = Stream(2);
    const CommandResult three = Tool("vcd 3 " + Q(dir / "svcd.cue") + " " + Q(svcdStream));
    ASSERT_EQ(0, three.exit_code) << three.output;
    const std::string sv = VcdInfo(dir / "svcd.cue");
    EXPECT_NE(std::string::npos, sv.find("SVCD detected")) << sv;
    EXPECT_NE(std::string::npos, sv.find("video: PAL stream")) << sv;
    ExpectRippedStreams(dir / "svcd.cue", {svcdStream});

    // The scan of the same stream supplies the duration and access points that the tool's image is
    // measured against.
    auto doc = Document(kVcdTypeSvcd, {svcdStream});
    const TOrvelMPEGSource* track = doc->Tracks[0];
    // Two points a second, rounded up, so a part of a half second still gets one.
    const int points = static_cast<int>(std::ceil(2 * track->Duration));
    EXPECT_NE(std::string::npos, sv.find("scanpoints: " + std::to_string(points))) << sv;
    char playing[16];
    // The minutes are written as a fixed 00, so the stream has to be shorter than a minute. The
    // fraction becomes whole frames, rounded down.
    std::snprintf(playing, sizeof playing, "00:%02d:%02d", int(track->Duration),
                  int((track->Duration - std::floor(track->Duration)) * 75));
    EXPECT_NE(std::string::npos, LineWith(sv, "track[00]").find(playing)) << sv;

    // Every search point is the pack of an access point; SCANDATA.DAT holds
    // the same points for the only track.
    const Bytes bin = ReadWholeFile(dir / "svcd.bin");
    // The ;1 of the directory listing picks the line that gives the file's sector.
    const std::string searchLine = LineWith(sv, "SEARCH.DAT;1");
    const std::string scanLine = LineWith(sv, "SCANDATA.DAT;1");
    const uint32_t searchAt = std::stoul(searchLine.substr(searchLine.find("LSN") + 3));
    const uint32_t scanAt = std::stoul(scanLine.substr(scanLine.find("LSN") + 3));
    // The content is read straight on from the first sector, so it has to fit in its 2048 data
    // bytes. With 13 bytes of header that allows 678 points.
    const uint8_t* search = Sector(bin, searchAt) + 24;
    const uint8_t* scan = Sector(bin, scanAt) + 24;
    ASSERT_EQ(points, search[10] << 8 | search[11]);
    for (int k = 0; k < points; ++k) {
        const uint8_t* msf = search + 13 + 3 * k;
        auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
        // The stored address is decoded from BCD, and the 150 is taken off to get back to a sector
        // of the BIN.
        const int lsn = bcd(msf[0]) * 4500 + bcd(msf[1]) * 75 + bcd(msf[2]) - 150;
        // This type has no front margin, so pack 0 is at the track's start, 452.
        const int pack = lsn - 452;
        bool found = false;
        for (const _aps_data& point : track->AccessPoints)
            found = found || int(point.PackIndex) == pack;
        EXPECT_TRUE(found) << "search point " << k << " at pack " << pack;
        // With one track the scan table begins at 18 + 6 = 24. The track's clock and the disc's
        // are the same here, so the two tables must agree point for point.
        EXPECT_EQ(0, std::memcmp(msf, scan + 18 + 6 + 3 * k, 3)) << k;
    }
    for (int p = 0; p < track->PackCount; ++p) {
        const Bytes sub = Subheader(bin, 452 + p);
        EXPECT_EQ(1, sub[0]) << p;
        EXPECT_EQ(0x80, sub[3]) << p;
    }
}

TEST(TOrvelVCDControlSave, EveryKindOfPackGetsItsSubheaderAndOneSector)
{
    TempDir dir;
    std::vector<Bytes> packs = {
        Pack({Packet(0xE0, Bytes(20, 1))}),
        Pack({Packet(0xC0, Bytes(20, 2))}),
        Pack({Packet(0xC1, Bytes(20, 3))}),
        Pack({Packet(0xC2, Bytes(20, 4))}),
        Pack({Packet(0xBD, Bytes(20, 5))}),
        Pack({Packet(0xBE, Bytes(20, 6))}),
        Bytes(2324, 0),
        Pack({Packet(0xBF, Bytes(20, 7))}),  // a private stream 2: no kind of the table
    };
    Bytes last = Pack({Packet(0xE0, Bytes(20, 8))});
    // 1000 bytes still count as a pack, so the scan below must give nine and not eight.
    last.resize(1000);  // a short last pack: its sector's data end in zeros
    packs.push_back(last);
    WriteBytes(dir / "kinds.mpg", Join(packs));
    struct Want {
        uint8_t channel, submode, coding;
    };
    // Both 0xC1 and 0xC2 go to channel 2. Padding, zeros and the kind outside the table share
    // channel 0 with submode 0x60. The last pack is video, 0x62, with the end bit added.
    const Want want[] = {{1, 0x62, 0x0F}, {1, 0x64, 0x7F}, {2, 0x64, 0x7F}, {2, 0x64, 0x7F}, {2, 0x62, 0x0F},
                         {0, 0x60, 0},    {0, 0x60, 0},    {0, 0x60, 0},    {1, 0x63, 0x0F}};
    // Both types are saved under the same name, so the second pass also replaces the files of the
    // first.
    for (uint8_t type : {kVcdType20, kVcdTypeSvcd}) {
        auto doc = Document(type, {dir / "kinds.mpg"});
        ASSERT_EQ(9, doc->Tracks[0]->PackCount);
        ASSERT_EQ(0, doc->SaveImage((dir / "kinds.cue").c_str(), nullptr, nullptr));
        const Bytes bin = ReadWholeFile(dir / "kinds.bin");
        // The first pack is at 482 with a front margin of 30 and at 452 without one.
        const uint32_t first = 452 + doc->FrontMargin;
        for (int p = 0; p < 9; ++p) {
            const Bytes sub = Subheader(bin, first + p);
            const bool svcd = type == kVcdTypeSvcd;
            // Super Video CD keeps the channel and submode of the table but has 0x80 as the coding
            // of every pack, even the empty one.
            EXPECT_EQ((Bytes{uint8_t(svcd ? 1 : 1), want[p].channel, want[p].submode, uint8_t(svcd ? 0x80 : want[p].coding)}),
                      sub)
                << "type " << int(type) << " pack " << p;
            EXPECT_TRUE(SoundSector(bin, first + p));
            // The last pack is compared up to its own length, and its zero filling is checked
            // after the loop.
            const size_t length = p == 8 ? 1000 : 2324;
            EXPECT_EQ(0, std::memcmp(Sector(bin, first + p) + 24, packs[p].data(), length)) << p;
        }
        EXPECT_EQ(Bytes(2324 - 1000, 0), Bytes(Sector(bin, first + 8) + 24 + 1000, Sector(bin, first + 8) + 24 + 2324));
        EXPECT_EQ(static_cast<size_t>(300 + doc->TrackAreaSize) * kRaw, bin.size());
    }
}

TEST(TOrvelVCDControlSave, LayoutCasesOfTheDisc)
{
    TempDir dir;
    auto empty = Document(kVcdType20, {});
    ASSERT_EQ(0, empty->SaveImage((dir / "empty.cue").c_str(), nullptr, nullptr));
    // The ISO part is filled up to 300 sectors even when no track follows.
    EXPECT_EQ(300u * kRaw, std::filesystem::file_size(dir / "empty.bin"));
    EXPECT_EQ(Cue("empty.bin", {}), Text(dir / "empty.cue"));

    // The disc must stay under 80 minutes.
    const uint32_t used = empty->UsedSectors;
    // The size is set by hand, which reaches the limit without gigabytes of streams. 80 x 60 x 75
    // is 360,000 sectors, and 359,999 is the most that passes.
    empty->TrackAreaSize = 360000 - 300 - 1;
    EXPECT_EQ(0, empty->PrepareImage(dir.path().c_str()));
    EXPECT_EQ(359999u, empty->TotalSectors);
    // A successful PrepareImage leaves its work files open, so they are closed before the next
    // call.
    empty->CloseTempFiles();
    empty->TrackAreaSize = 360000 - 300;
    EXPECT_EQ(kVcdSaveFailed, empty->PrepareImage(dir.path().c_str()));
    // A refused preparation must leave nothing behind: no open ISO part and the sector count as it
    // was.
    EXPECT_EQ(nullptr, empty->IsoPartFile);
    EXPECT_EQ(used, empty->UsedSectors);
    empty->TrackAreaSize = 0;

    // An ISO part past 300 sectors moves the track area behind it.
    WriteBytes(dir / "big.dat", Bytes(700 * 2048, 0x5A));
    auto big = Document(kVcdType20, {Stream(0)});
    OrvelISONodeObject* added = nullptr;
    ASSERT_EQ(0, big->RootFolder->AddDiskItem((dir / "big.dat").c_str(), &added));
    const uint32_t usedBefore = big->UsedSectors;
    ASSERT_EQ(0, big->PrepareImage(dir.path().c_str()));
    // Preparing computes a layout for the image but leaves the document's own count alone, so
    // repeated saves do not drift.
    EXPECT_EQ(usedBefore, big->UsedSectors);
    EXPECT_GT(big->TrackAreaStart, 700u);
    EXPECT_EQ(big->TrackAreaStart + big->TrackAreaSize, big->TotalSectors);
    // The drive's sectors are the BIN's from byte 16, without the EDC of the
    // track area.
    Bytes drive(2332 * 2), image(2336 * 2);
    // Pregap and front margin come before the packs, so this is the pack with index 5.
    const uint32_t pack = big->TrackAreaStart + 152 + 30 + 5;
    // Two sectors are read because the second shows the spacing: 2332 bytes apart in one form,
    // 2336 in the other, the difference being the 4-byte checksum.
    ASSERT_EQ(2u, big->ReadSectors2332(pack, drive.data(), 2));
    ASSERT_EQ(2u, big->ReadSector2336(pack, image.data(), 2));
    EXPECT_EQ(Bytes(image.begin() + 2336, image.begin() + 2336 + 2332), Bytes(drive.begin() + 2332, drive.end()));
    ASSERT_EQ(1u, big->ReadSectors2332(150, drive.data(), 1));
    // The 8 subheader bytes come first, then the data.
    EXPECT_EQ(0, std::memcmp(drive.data() + 8, "VIDEO_CD", 8));
    // A read across the end is cut to the sectors that exist, and the result is their number.
    EXPECT_EQ(1u, big->ReadSector2336(big->TotalSectors - 1, image.data(), 2));
    big->CloseTempFiles();
    // Sectors can be read between PrepareImage and CloseTempFiles; afterwards a read gives none.
    EXPECT_EQ(0u, big->ReadSector2336(0, image.data(), 1));

    ASSERT_EQ(0, big->SaveImage((dir / "big.cue").c_str(), nullptr, nullptr));
    const std::string info = VcdInfo(dir / "big.cue");
    EXPECT_NE(std::string::npos, info.find("VCD 2.0 detected")) << info;
    EXPECT_NE(std::string::npos, LineWith(info, "ENTRY[00]").find(Lsn(big->TrackAreaStart + 152)))
        << info;
    ExpectRippedStreams(dir / "big.cue", {Stream(0)});
}

TEST(TOrvelVCDControlSave, AStopThroughTheCallbackLeavesNoWorkFolder)
{
    TempDir dir, temp;
    auto doc = Document(kVcdType20, {Stream(0), Stream(1)});
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned. From
    // here on saved tells just whether the variable was set.
    const std::string keep = saved ? saved : "";
    // The work folder is placed by TMPDIR, so a private folder makes anything left behind visible.
    setenv("TMPDIR", temp.path().c_str(), 1);
    Recorder recorder;
    recorder.stopAt = 6;
    recorder.watch = temp.path();
    EXPECT_EQ(kVcdSaveStopped, doc->SaveImage((dir / "stop.cue").c_str(), Recorder::Answer, &recorder));
    EXPECT_FALSE(HasWorkFolder(temp.path()));
    EXPECT_FALSE(std::filesystem::exists(dir / "stop.cue"));
    ASSERT_FALSE(recorder.events.empty());
    // The stop takes effect at once: the text that was answered with 1 is the last event recorded.
    EXPECT_EQ("Writing 'pal-vcd.mpg' track", recorder.events.back().text);
    // The callback is dropped after the save, so the document does not keep a pointer to a
    // recorder that is about to go.
    EXPECT_EQ(nullptr, doc->Callback);
    // Without this, the check for a missing work folder would also pass if none had ever been made
    // there.
    EXPECT_TRUE(recorder.workFolderSeen);

    Recorder full;
    // The same document is saved again, so a stop has to leave it usable.
    ASSERT_EQ(0, doc->SaveImage((dir / "full.cue").c_str(), Recorder::Answer, &full));
    EXPECT_FALSE(HasWorkFolder(temp.path()));
    bool saving = false, preparing = false;
    for (const Event& e : full.events) {
        saving = saving || e.text == "Saving VCD image file ...";
        preparing = preparing || e.text == "Preparing data";
    }
    EXPECT_TRUE(saving);
    EXPECT_TRUE(preparing);
    // Other tests in this process use the variable too, so it is put back, or removed if it was
    // not set before.
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(TOrvelVCDControlSave, AReloadedImageSavedAgainKeepsItsStreamsAndNeverOverwritesItself)
{
    TempDir dir;
    const auto pal = Stream(0), ntsc = Stream(1);
    ASSERT_EQ(0, Tool("vcd 2 " + Q(dir / "first.cue") + " " + Q(pal) + " " + Q(ntsc)).exit_code);
    TOrvelVCDControl reloaded;
    ASSERT_EQ(0, reloaded.LoadImage((dir / "first.cue").c_str(), false, nullptr, nullptr));
    ASSERT_EQ(2u, reloaded.Tracks.size());
    const auto firstBin = ReadWholeFile(dir / "first.bin");
    // The tracks of a loaded image are read from its BIN while saving, so writing over that BIN
    // would destroy the source.
    EXPECT_EQ(kImageTargetIsSource, reloaded.SaveImage((dir / "first.cue").c_str(), nullptr, nullptr));
    std::filesystem::create_directory(dir / "other");
    // The cue's name and folder differ here, and the BIN reaches the source through a link. The
    // check therefore has to follow links and not compare paths.
    std::filesystem::create_symlink(dir / "first.bin", dir / "other" / "again.bin");
    EXPECT_EQ(kImageTargetIsSource, reloaded.SaveImage((dir / "other" / "again.cue").c_str(), nullptr, nullptr));
    // A refusal must come before the BIN is opened for writing, which would already have emptied
    // it.
    EXPECT_EQ(firstBin, ReadWholeFile(dir / "first.bin"));

    ASSERT_EQ(0, reloaded.SaveImage((dir / "second.cue").c_str(), nullptr, nullptr));
    EXPECT_NE(std::string::npos, VcdInfo(dir / "second.cue").find("VCD 2.0 detected"));
    // The second image is compared with the first sources, so a loss in either the load or the
    // save would show.
    ExpectRippedStreams(dir / "second.cue", {pal, ntsc});
}

TEST(TOrvelVCDControlSave, AShortWriteOfTheBinOrASourceThatShrankIsReported)
{
    TempDir dir;
    auto doc = Document(kVcdType20, {Stream(0)});
    // On Linux every write to /dev/full fails for lack of space, which imitates a full disk.
    std::filesystem::create_symlink("/dev/full", dir / "full.bin");
    EXPECT_EQ(kImageCannotWrite, doc->SaveImage((dir / "full.cue").c_str(), nullptr, nullptr));
    // No cue sheet may be left that names a BIN which was not completed.
    EXPECT_FALSE(std::filesystem::exists(dir / "full.cue"));

    // A track whose file lost its end after the scan: its packs cannot be
    // found again, and the save fails rather than writing a short track.
    std::filesystem::copy_file(Stream(0), dir / "shrinks.mpg");
    auto shrunk = Document(kVcdType20, {dir / "shrinks.mpg"});
    // The cut comes after Document has scanned the file, so the pack count is that of the whole
    // stream while ten packs are left.
    std::filesystem::resize_file(dir / "shrinks.mpg", 10 * 2324);
    EXPECT_EQ(kVcdSaveFailed, shrunk->SaveImage((dir / "shrunk.cue").c_str(), nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir / "shrunk.cue"));
}

TEST(TOrvelVCDControlSave, TheBinTakesTheCueNameWithoutItsExtensionOnly)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "my.discs");
    auto doc = Document(kVcdType11, {});
    // The dot belongs to the folder, so the name has no extension to replace. The cue sheet is
    // written under exactly the name given.
    ASSERT_EQ(0, doc->SaveImage((dir / "my.discs" / "disc").c_str(), nullptr, nullptr));
    EXPECT_TRUE(std::filesystem::exists(dir / "my.discs" / "disc.bin"));
    EXPECT_EQ(Cue("disc.bin", {}), Text(dir / "my.discs" / "disc"));
    // Just the last extension is taken off, so the earlier dot and the words behind it stay in the
    // BIN's name.
    ASSERT_EQ(0, doc->SaveImage((dir / "my.discs" / "Mr. Blue.cue").c_str(), nullptr, nullptr));
    EXPECT_TRUE(std::filesystem::exists(dir / "my.discs" / "Mr. Blue.bin"));
}
