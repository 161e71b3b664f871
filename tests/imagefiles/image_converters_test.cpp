// The Tools converters, run through orvel_convert as the program runs them,
// checked with independent readers (bchunk, cd-info, iat, ccd2iso, mdf2iso,
// nrg2iso, fsck.fat, mtools).
#include "imagefiles/image_converters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/convert_output.h"
#include "imagefiles/orvel_file.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

// Runs the real program through the shell, so both paths are quoted while kind is passed as it
// stands. The exit code is handed back unchanged and compared with the image status codes, which
// ties these tests to the program exiting with that status. Pass output to get what the run
// printed, or leave it null to drop it.
int Convert(const std::string& kind, const fs::path& source, const fs::path& target, std::string* output = nullptr)
{
    CommandResult run = RunCommand(std::string(ORVEL_CONVERT_PATH) + " " + kind + " " + ShellQuote(source.string()) +
                                   " " + ShellQuote(target.string()));
    if (output != nullptr)
        *output = run.output;
    return run.exit_code;
}

// Clamps instead of failing: a start past the end gives an empty result, and a length that runs
// over is cut. Callers lean on this when they pass a whole file's size with offset 32768 to mean
// "the rest".
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t length)
{
    // Clamped before length, because bytes.size() - from would wrap around to a huge value if from
    // were still past the end.
    from = std::min(from, bytes.size());
    length = std::min(length, bytes.size() - from);
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + length);
}

// For peer tools that must succeed. ASSERT_EQ cannot be used in a function that returns a value,
// so a failed command is recorded and the caller carries on with whatever output there was.
std::string Shell(const std::string& command)
{
    CommandResult run = RunCommand(command);
    EXPECT_EQ(run.exit_code, 0) << command << "\n" << run.output;
    return run.output;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class Converters : public ::testing::Test {
protected:
    TempDir dir;
};

}  // namespace

TEST_F(Converters, IsoToBinGivesAMode1BinThatPeersReadBack)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "TOBIN", 4);
    const fs::path bin = dir / "out.bin";
    ASSERT_EQ(Convert("iso2bin", dir / "TOBIN.iso", bin), kImageOk);
    std::vector<uint8_t> raw = ReadWholeFile(bin);
    // Each 2048-byte sector of user data becomes a raw one of 2352 bytes, with sync, header, EDC
    // and parity around it.
    ASSERT_EQ(raw.size(), iso.size() / 2048 * 2352);
    // Bytes 12 to 15 of a raw sector are minute, second and frame in BCD, then the mode. Disc
    // addresses start after a two-second lead of 150 frames, so sector 0 reads 00:02:00 mode 1,
    // and sector 75, one second later, reads 00:03:00.
    EXPECT_EQ(Slice(raw, 12, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x01}));
    EXPECT_EQ(Slice(raw, 75 * 2352 + 12, 4), (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x01}));
    EXPECT_TRUE(SectorIsIntact(raw.data() + 20 * 2352));
    // The sheet names the BIN by the path as it was given, folders included.
    EXPECT_EQ(ReadWholeFile(dir / "out.cue"),
              ReadWholeFile((WriteWholeFile(dir / "want.cue", "FILE \"" + bin.string() +
                                                                   "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                                                   "    INDEX 01 00:00:00\r\n"),
                             dir / "want.cue")));
    // bchunk takes r as a base name and adds the track number, hence r01.iso below.
    Shell("cd " + ShellQuote(dir.path().string()) + " && bchunk out.bin out.cue r");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "r01.iso"), iso), "");
    std::string info = Shell("cd-info --no-device-info --no-disc-mode --cue-file " + ShellQuote((dir / "out.cue").string()));
    EXPECT_NE(info.find("CD-ROM Track List (1 - 1)"), std::string::npos) << info;
    EXPECT_NE(info.find("1: 00:02:00  000000 data"), std::string::npos) << info;
}

TEST_F(Converters, ManyBatchesGiveTheSectorsOneLoopLaysOut)
{
    // Several batches with a short last one: every sector's address, EDC and
    // parity must come out as laid one by one, whichever thread built it.
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "MANY", 4);
    // The first 40 sectors keep the real image, whose descriptor at sector 16 iso2bin needs to
    // accept the file.
    iso.resize(2501 * 2048);
    // i * 131 repeats every 256 bytes, so alone it would make all the filled sectors alike. Adding
    // the sector number shifts every byte by one from one sector to the next, so batches written
    // in the wrong order show up as a difference.
    for (size_t i = 40 * 2048; i < iso.size(); ++i) iso[i] = uint8_t(i * 131 + i / 2048);
    WriteWholeFile(dir / "MANY.iso", iso.data(), iso.size());
    std::vector<uint8_t> want(2501 * 2352);
    Mode1SectorWriter sectors;
    // Next is given no address, so the writer counts sectors itself and must be fed them in disc
    // order, starting from the first.
    for (size_t i = 0; i < 2501; ++i) sectors.Next(iso.data() + i * 2048, 2048, want.data() + i * 2352);
    ASSERT_EQ(Convert("iso2bin", dir / "MANY.iso", dir / "many.bin"), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "many.bin"), want), "");
    ASSERT_EQ(Convert("any2bin", dir / "MANY.iso", dir / "any.bin"), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "any.bin"), want), "");
    // And back: the user data of every sector, after an empty system area.
    ASSERT_EQ(Convert("bin2iso", dir / "many.bin", dir / "back.iso"), kImageOk);
    std::vector<uint8_t> back = ReadWholeFile(dir / "back.iso");
    ASSERT_EQ(back.size(), iso.size());
    // 32768 is 16 sectors of 2048 bytes, the system area, which bin2iso does not carry over.
    EXPECT_EQ(DescribeDifference(Slice(back, 32768, iso.size()), Slice(iso, 32768, iso.size())), "");
}

// Three ways to fail with the same code: a file that ends exactly where the descriptor would
// begin, one that is a byte short of whole sectors, and one of the right size holding zeros.
// Neither BIN nor sheet may be left behind.
TEST_F(Converters, IsoToBinRefusesWhatIsNoIsoAndCreatesNothing)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "SRC", 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"system-area-only", std::vector<uint8_t>(iso.begin(), iso.begin() + 32768)},
        {"unaligned", std::vector<uint8_t>(iso.begin(), iso.end() - 1)},
        {"no-descriptor", std::vector<uint8_t>(iso.size(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(dir / "src.iso", c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Convert("iso2bin", dir / "src.iso", dir / (std::string(c.name) + ".bin")), kImageTooSmall);
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".bin")));
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".cue")));
    }
    EXPECT_EQ(Convert("iso2bin", dir / "missing.iso", dir / "x.bin"), kImageNotFound);
}

TEST_F(Converters, BinToIsoStartsWithAnEmptySystemAreaAndCopiesFromTheDescriptor)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "BACK", 3);
    // Boot code in the system area must not come across.
    std::memset(iso.data(), 0xEB, 4096);
    WriteWholeFile(dir / "boot.iso", iso.data(), iso.size());
    ASSERT_EQ(Convert("iso2bin", dir / "boot.iso", dir / "boot.bin"), kImageOk);
    ASSERT_EQ(Convert("bin2iso", dir / "boot.bin", dir / "back.iso"), kImageOk);
    std::vector<uint8_t> back = ReadWholeFile(dir / "back.iso");
    ASSERT_EQ(back.size(), iso.size());
    EXPECT_EQ(Slice(back, 0, 32768), std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(DescribeDifference(Slice(back, 32768, back.size()), Slice(iso, 32768, iso.size())), "");

    // A boot record ahead of the primary descriptor: not an image we convert.
    std::vector<uint8_t> bootFirst = iso;
    // Byte 32768 is the type of the first volume descriptor, 1 for primary and 0 for a boot
    // record. The rest of the descriptor stays valid, so the refusal below can come from the type
    // alone.
    bootFirst[32768] = 0;
    WriteWholeFile(dir / "bootfirst.iso", bootFirst.data(), bootFirst.size());
    std::vector<uint8_t> raw = Mode1Track(bootFirst, 150);
    WriteWholeFile(dir / "bootfirst.bin", raw.data(), raw.size());
    EXPECT_EQ(Convert("bin2iso", dir / "bootfirst.bin", dir / "bf.iso"), kImageWrongKind);
    // 40 sectors reach well past sector 16, so this is refused for having no descriptor there and
    // not for being too short.
    std::vector<uint8_t> none(2352 * 40, 0);
    WriteWholeFile(dir / "none.bin", none.data(), none.size());
    EXPECT_EQ(Convert("bin2iso", dir / "none.bin", dir / "none.iso"), kImageWrongKind);
}

// Covers Mode 2 sectors, which a Video CD uses. Their user data starts 24 bytes into the raw
// sector, after a subheader, and not at 16 as in Mode 1.
TEST_F(Converters, BinToIsoOfAVideoCdAgreesWithIat)
{
    Shell("cd " + ShellQuote(dir.path().string()) +
        " && ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=352x240:rate=30 -f lavfi"
        " -i sine=duration=2 -target ntsc-vcd clip.mpg && vcdimager -q -t vcd2 -c vcd.cue -b vcd.bin clip.mpg");
    ASSERT_EQ(Convert("bin2iso", dir / "vcd.bin", dir / "ours.iso"), kImageOk);
    Shell("iat " + ShellQuote((dir / "vcd.bin").string()) + " " + ShellQuote((dir / "iat.iso").string()));
    std::vector<uint8_t> ours = ReadWholeFile(dir / "ours.iso"), peer = ReadWholeFile(dir / "iat.iso");
    // iat keeps the source's system area; ours is empty by design.
    ASSERT_GE(peer.size(), 32768u);
    // The size check above keeps the subtraction from wrapping. Our side is cut to the peer's
    // length, so extra sectors at our end would not fail the test, but missing ones would.
    EXPECT_EQ(DescribeDifference(Slice(ours, 32768, peer.size() - 32768), Slice(peer, 32768, peer.size())), "");
}

TEST_F(Converters, AnyToIsoAgreesWithThePeersOfEachContainer)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "ANY", 5);
    Disc disc;
    disc.Tracks.push_back(DataTrack(iso, 0));
    WriteCcdImage(dir / "disc.ccd", disc);
    WriteMdsImage(dir / "disc.mds", disc, 2352);
    struct Case {
        const char* source;
        std::string peer;
    } cases[] = {
        {"disc.ccd", "ccd2iso disc.img peer.iso"},
        {"disc.mds", "mdf2iso disc.mdf peer.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Without this, a peer that wrote nothing in the second pass would be judged by the file
        // left from the first.
        fs::remove(dir / "peer.iso");
        ASSERT_EQ(Convert("any2iso", dir / c.source, dir / "ours.iso"), kImageOk);
        std::string said = Shell("cd " + ShellQuote(dir.path().string()) + " && " + c.peer);
        ASSERT_TRUE(fs::exists(dir / "peer.iso")) << said;
        std::vector<uint8_t> ours = ReadWholeFile(dir / "ours.iso");
        EXPECT_EQ(DescribeDifference(ours, iso), "");
        // The peer may write more than we do, so only its first ours.size() bytes are compared.
        // Our own length is already fixed by the exact match with iso above.
        EXPECT_EQ(DescribeDifference(Slice(ReadWholeFile(dir / "peer.iso"), 0, ours.size()), ours), "");
    }
}

TEST_F(Converters, AnyToIsoPadsTheLastSectorAndAnyToBinReadsBackThroughBchunk)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "PAD", 2);
    std::vector<uint8_t> odd = iso;
    // Non-zero filler, so the 100 real bytes can be told from the padding after them.
    odd.resize(odd.size() + 100, 0x5A);
    WriteWholeFile(dir / "odd.iso", odd.data(), odd.size());
    ASSERT_EQ(Convert("any2iso", dir / "odd.iso", dir / "padded.iso"), kImageOk);
    std::vector<uint8_t> padded = ReadWholeFile(dir / "padded.iso");
    // Growing the vector again keeps the 100 bytes of 0x5A and adds 1948 zeros, which is what the
    // last sector must hold.
    odd.resize(iso.size() + 2048, 0);
    EXPECT_EQ(DescribeDifference(padded, odd), "");

    ASSERT_EQ(Convert("any2bin", dir / "PAD.iso", dir / "pad.bin"), kImageOk);
    Shell("cd " + ShellQuote(dir.path().string()) + " && bchunk pad.bin pad.cue r");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "r01.iso"), iso), "");
}

TEST_F(Converters, AFullDiskFailsAndNothingIsWrittenOverAnInput)
{
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "FULL", 2);
    // On Linux every write to /dev/full fails with "no space left on device", which gives a full
    // disk without filling one.
    EXPECT_EQ(Convert("any2iso", dir / "FULL.iso", "/dev/full"), kImageDiskFull);
    EXPECT_EQ(Convert("iso2bin", dir / "FULL.iso", "/dev/full"), kImageDiskFull);
    ASSERT_EQ(Convert("iso2bin", dir / "FULL.iso", dir / "full.bin"), kImageOk);
    EXPECT_EQ(Convert("bin2iso", dir / "full.bin", "/dev/full"), kImageDiskFull);

    // The output is the source, its data file or, for a BIN, its sheet's path.
    fs::create_hard_link(dir / "FULL.iso", dir / "alias.iso");
    // The two names differ but lead to the same file, so comparing paths as text would not catch
    // this.
    EXPECT_EQ(Convert("any2iso", dir / "FULL.iso", dir / "alias.iso"), kImageTargetIsSource);
    // The source here is the sheet written by the iso2bin run above. The file at risk is the BIN
    // it names, not the sheet itself.
    EXPECT_EQ(Convert("any2iso", dir / "full.cue", dir / "full.bin"), kImageTargetIsSource);
    EXPECT_EQ(Convert("any2bin", dir / "full.bin", dir / "full.bin"), kImageTargetIsSource);
    fs::copy_file(dir / "FULL.iso", dir / "named.cue");
    // The BIN's own path is harmless, but its sheet would be named.cue, which is the source. The
    // refusal has to come before the BIN is created, as the next check shows.
    EXPECT_EQ(Convert("iso2bin", dir / "named.cue", dir / "named.bin"), kImageTargetIsSource);
    EXPECT_FALSE(fs::exists(dir / "named.bin"));
    EXPECT_EQ(Convert("bin2iso", dir / "full.bin", dir / "full.bin"), kImageTargetIsSource);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "FULL.iso"), iso), "");
    EXPECT_EQ(ReadWholeFile(dir / "full.bin").size(), iso.size() / 2048 * 2352);
}

TEST(CuePathFor, ReplacesOnlyTheNamesExtension)
{
    // The cases pin down what counts as an extension: the last dot of the file name only, in any
    // letter case. A dot in a folder name does not count, a trailing dot is replaced, and a
    // leading dot belongs to the name, so .bin becomes .bin.cue.
    struct Case {
        const char* bin;
        const char* cue;
    } cases[] = {
        {"/x/disc.bin", "/x/disc.cue"},
        {"/x/disc.image.BIN", "/x/disc.image.cue"},
        {"/x/disc", "/x/disc.cue"},
        {"/x.d/disc", "/x.d/disc.cue"},
        {"disc.", "disc.cue"},
        {"/x/.bin", "/x/.bin.cue"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CuePathFor(c.bin), c.cue) << c.bin;
}

namespace {

// A 1.44 MB FAT floppy made and filled by the Debian tools.
std::vector<uint8_t> MakeFloppyImage(const fs::path& dir)
{
    WriteWholeFile(dir / "readme.txt", std::string(5000, 'r'));
    WriteWholeFile(dir / "data.bin", std::string(200000, 'd'));
    // mkfs.fat counts in 1 KiB blocks, so 1440 gives 1474560 bytes. The && makes a failure of
    // either tool reach the exit code that Shell checks.
    Shell("mkfs.fat -C -n FLOPPY " + ShellQuote((dir / "fat.img").string()) + " 1440 >/dev/null && mcopy -i " +
        ShellQuote((dir / "fat.img").string()) + " " + ShellQuote((dir / "readme.txt").string()) + " " +
        ShellQuote((dir / "data.bin").string()) + " ::/");
    return ReadWholeFile(dir / "fat.img");
}

}  // namespace

TEST_F(Converters, FloppyWriteAndReadBackGiveTheSameCleanDisk)
{
    std::vector<uint8_t> image = MakeFloppyImage(dir.path());
    ASSERT_EQ(image.size(), 1474560u);
    // A plain file plays the drive. It is filled with a non-zero byte so that sectors the write
    // skipped, even ones that are zero in the image, would differ in the copy.
    std::vector<uint8_t> blank(1474560, 0xF6);
    WriteWholeFile(dir / "disk", blank.data(), blank.size());
    ASSERT_EQ(Convert("floppy-write", dir / "fat.img", dir / "disk"), kImageOk);
    ASSERT_EQ(Convert("floppy-read", dir / "disk", dir / "copy.img"), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "copy.img"), image), "");
    Shell("fsck.fat -n " + ShellQuote((dir / "copy.img").string()));
    std::string listing = Shell("mdir -i " + ShellQuote((dir / "copy.img").string()) + " ::/");
    // mdir pads the name to eight columns and puts a space before the extension, hence five spaces
    // after "data".
    EXPECT_NE(listing.find("data     bin"), std::string::npos) << listing;
}

TEST_F(Converters, FloppyFaults)
{
    std::vector<uint8_t> image(1474560, 0x11);
    WriteWholeFile(dir / "big.img", image.data(), image.size());
    std::vector<uint8_t> small(1228800, 0x22);
    WriteWholeFile(dir / "small", small.data(), small.size());
    // A 1.44 MB image onto a 1.2 MB disk: refused before anything is written.
    orvel::platform::FakeFloppyDevice disk((dir / "small").string());
    EXPECT_EQ(FloppyWrite(disk, (dir / "big.img").string(), {}), kImageInvalidDiskFormat);
    // The image has 2880 sectors of 512 bytes and the disk 2400. Sizes must be compared up front,
    // or the first 2400 sectors would be overwritten before the misfit showed.
    EXPECT_EQ(disk.SectorsWritten(), 0u);
    EXPECT_EQ(ReadWholeFile(dir / "small"), small);

    orvel::platform::FakeFloppyDevice empty((dir / "small").string());
    empty.SetNoMedium(true);
    EXPECT_EQ(FloppyRead(empty, (dir / "x.img").string(), {}), kImageNoDisc);
    // big.img would not fit this disk either, so the missing medium has to be reported ahead of
    // the size.
    EXPECT_EQ(FloppyWrite(empty, (dir / "big.img").string(), {}), kImageNoDisc);
    EXPECT_FALSE(fs::exists(dir / "x.img"));

    orvel::platform::FakeFloppyDevice odd((dir / "small").string());
    odd.SetUnknownSize(true);
    EXPECT_EQ(FloppyRead(odd, (dir / "x.img").string(), {}), kImageInvalidDiskFormat);

    orvel::platform::FakeFloppyDevice bad((dir / "small").string());
    bad.AddBadSector(100);
    EXPECT_EQ(FloppyRead(bad, (dir / "x.img").string(), {}), kImageReadFailed);
    // Sectors 0 to 99 were read before the bad one and stay in the file, 51200 bytes. A failed
    // read leaves its partial image behind.
    EXPECT_EQ(ReadWholeFile(dir / "x.img").size(), 100u * 512);
    EXPECT_EQ(FloppyRead(bad, (dir / "no-such-folder" / "x.img").string(), {}), kFloppyImageFileFailed);
    EXPECT_EQ(FloppyWrite(bad, (dir / "missing.img").string(), {}), kFloppyImageFileFailed);
    // The Linux drive side: a drive path that does not exist cannot be opened.
    EXPECT_EQ(FloppyReadDrive((dir / "fd9").string(), (dir / "y.img").string(), {}), kImageFailed);
}

TEST_F(Converters, CancelStopsBeforeTheNextStepAndLeavesNoCueSheet)
{
    // Large enough that the converter cannot have taken every sector in
    // hand before the first report asks it to stop.
    std::vector<uint8_t> iso = MakeIsoImage(dir.path(), "STOP", 6);
    iso.resize(16000 * 2048);
    WriteWholeFile(dir / "STOP.iso", iso.data(), iso.size());
    std::atomic<bool> cancel{false};
    ConvertObserver observer;
    uint64_t maximum = 0, last = 0;
    observer.Range = [&](uint64_t m) { maximum = m; };
    // Cancels from inside the first report, so the stop falls at a known point of the run. This
    // needs the observer, which is why IsoToBin is called directly here and not through the
    // program.
    observer.Position = [&](uint64_t p) {
        last = p;
        cancel = true;
    };
    observer.Cancel = &cancel;
    // Cancelling is no error: the result is kImageOk, so the code alone does not tell a stopped
    // run from a finished one.
    EXPECT_EQ(IsoToBin((dir / "STOP.iso").string(), (dir / "stop.bin").string(), observer), kImageOk);
    EXPECT_GT(maximum, 0u);
    EXPECT_LT(last, maximum);
    EXPECT_FALSE(fs::exists(dir / "stop.cue"));
    // Position counts sectors, and the BIN must end exactly at the last one reported, with no
    // batch written after the stop.
    EXPECT_EQ(fs::file_size(dir / "stop.bin"), last * 2352);
}

namespace {

// An image whose reads come up short partway, as a data file that shrank or
// a disk that failed under the reader would.
class ShortImage : public OrvelFile {
public:
    size_t Read(void* buffer, size_t length) override
    {
        // Serves 6244 bytes in all, then 0 for every later call. Asked for 20480 it gives 6244.
        // served_ never passes the total, so the subtraction cannot wrap. The count is not reset,
        // so a used image cannot be pumped again.
        const size_t n = std::min<size_t>(length, 3 * 2048 + 100 - served_);
        std::memset(buffer, 0x33, n);
        served_ += n;
        return n;
    }

private:
    size_t served_ = 0;
};

}  // namespace

TEST(PumpUserData, AShortReadBeforeTheEndFailsAndNoSheetFollows)
{
    TempDir dir;
    for (bool asBin : {false, true}) {
        SCOPED_TRACE(asBin);
        ShortImage image;
        ConvertOutput out;
        ASSERT_EQ(out.Create((dir / "out").string()), kImageOk);
        // Ten sectors are promised, 20480 bytes, but the image runs dry inside the fourth.
        EXPECT_EQ(PumpUserData(image, 10 * 2048, asBin, out, {}), kImageReadFailed);
    }
    // The last sector of an unaligned source is short by design.
    ShortImage image;
    ConvertOutput out;
    ASSERT_EQ(out.Create((dir / "out").string()), kImageOk);
    // The same 6244 bytes, now announced as the full length. The last 100 are padded to a whole
    // sector, which makes four sectors or 8192 bytes.
    EXPECT_EQ(PumpUserData(image, 3 * 2048 + 100, false, out, {}), kImageOk);
    EXPECT_EQ(out.Written(), 4u * 2048);
}

TEST(PumpUserData, APlainFileGivesItsStreamPaddedOrFailsWhenWholeSectorsAreMissing)
{
    // Read straight from the file by offset: the stream's size rules, not
    // the file's.  Enough sectors that buffers are used again by the last
    // batch, so stale bytes in it would show.
    TempDir dir;
    constexpr size_t kWhole = 1000 * 2048;
    std::vector<uint8_t> file(kWhole + 200);
    // Neighbouring sectors differ in every byte, so data left in a reused buffer cannot pass for
    // the right data.
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + i / 2048 + 1);
    // The stream ends 100 bytes into sector 1000. A longer file must not leak its further bytes
    // into the padding, and a file with 50 of those 100 bytes still counts as complete. Once whole
    // sectors are absent the pump must fail.
    struct Case {
        const char* name;
        size_t fileBytes;
        uint64_t streamBytes;
        int code;
    } cases[] = {
        {"file-longer-than-stream", kWhole + 200, kWhole + 100, kImageOk},
        {"file-ends-inside-last-sector", kWhole + 50, kWhole + 100, kImageOk},
        {"whole-sectors-missing", kWhole - 2048, kWhole + 100, kImageReadFailed},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir / "src", file.data(), c.fileBytes);
        // Expected data stops at whichever ends first, file or stream: 2048100 bytes in the first
        // case, 2048050 in the second. The resize then fills up to 1001 sectors with zeros.
        std::vector<uint8_t> data(file.begin(), file.begin() + std::min<size_t>(c.fileBytes, c.streamBytes));
        data.resize(1001 * 2048, 0);
        std::vector<uint8_t> raw(1001 * 2352);
        Mode1SectorWriter sectors;
        for (size_t i = 0; i < 1001; ++i) sectors.Next(data.data() + i * 2048, 2048, raw.data() + i * 2352);
        for (bool asBin : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " asBin " << asBin);
            OrvelFile image;
            ASSERT_TRUE(image.Open((dir / "src").c_str(), "rb"));
            ConvertOutput out;
            ASSERT_EQ(out.Create((dir / "out").string()), kImageOk);
            ASSERT_EQ(PumpUserData(image, c.streamBytes, asBin, out, {}), c.code);
            // Closed before the file is read back, so that nothing is still held in a buffer. It
            // must succeed after a failed pump too, since there the fault lay in the source and
            // not in the output.
            ASSERT_EQ(out.Close(), kImageOk);
            if (c.code == kImageOk) {
                EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "out"), asBin ? raw : data), "");
            }
        }
    }
}
