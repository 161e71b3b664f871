// Compressing image files into UIF images and decompressing them back: every
// container comes back byte for byte (a cue sheet with its FILE line naming
// the restored data file), and the independent tools read what comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_decompress.h"
#include "imagefiles/uif_format.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_writer.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/imagefiles/uif_test_support.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
using namespace orvel::uif;
namespace fs = std::filesystem;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// Returns the bytes unchanged, so CR LF line ends remain visible in comparisons.
std::string Text(const fs::path& path)
{
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// An empty password means that the image is written without protection.
int Compress(const fs::path& source, const fs::path& target, const std::string& password = "")
{
    UIFCompressRequest request;
    request.SourcePath = source;
    request.TargetPath = target;
    request.UsePassword = !password.empty();
    request.Password = password;
    return CompressImageToUIF(request);
}

// Decompresses with a prompt that answers password (nothing asked when it is
// empty) and counts the copy steps.
struct Decompression {
    // Starts at -1 so that a result that was never set does not look like success, which is 0.
    int Result = -1;
    int CopyReports = 0;
    int Asked = 0;
};

Decompression Decompress(const fs::path& source, const fs::path& target, const std::string& password = "")
{
    Decompression out;
    UIFDecompressHooks hooks;
    hooks.Progress = [&](int phase, uint64_t, uint64_t) {
        // Adds 1 for a report from the copy phase and 0 for other phases, so the check before the
        // copy does not enter the count.
        out.CopyReports += phase == kUIFDecompressPhaseCopy;
        return true;
    };
    hooks.AskPassword = [&](int, std::string* text) {
        ++out.Asked;
        *text = password;
        // Returning false stands for a user who closes the prompt, which must be told apart from a
        // wrong password.
        return !password.empty();
    };
    out.Result = DecompressUIFImage(source, target, hooks);
    return out;
}

// Builds a descriptor block: the kind as four bytes, lowest first, then the data. A kind of 2
// would come out as 02 00 00 00.
std::string Blss(uint32_t kind, const std::string& data)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[size_t(i)] = char(kind >> (8 * i));
    return out + data;
}

// Lengths and bytes are given separately so that a case can claim more than it holds. Blss with
// empty data serves here as a plain 32-bit encoder. CcdBlock(3, 2, "ccdSS") has 17 bytes: kind,
// two lengths and five bytes of content.
std::string CcdBlock(uint32_t ccd, uint32_t sub, const std::string& bytes)
{
    std::string lengths = Blss(ccd, "") + Blss(sub, "");
    return Blss(kStoredCcdAndSub, lengths + bytes);
}

TEST(UIFDecompress, PlanOfEachContainer)
{
    const std::string cue = "FILE \"old name.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    // Type 8 needs no descriptor and restores to one ".iso"; type 9 takes its file names from the
    // descriptor's kind. The extension of the target is replaced in either case. Among the refused
    // blocks, lengths 3 and 3 ask for 6 of 5 bytes, and 0xFFFFFFFF plus 10 would wrap to 9 in 32
    // bits.
    struct Case {
        uint16_t type;
        bool hasBlss;
        std::string blss;
        std::string target;
        int result;
        std::string data;
        std::vector<std::string> sides;
    } cases[] = {
        {8, false, "", "/out/restored.iso", 0, "/out/restored.iso", {}},
        // Only the file name's last "." cuts; a folder's dot stays.
        {8, false, "", "/out.v2/restored", 0, "/out.v2/restored.iso", {}},
        {8, false, "", "/out/a.b.c", 0, "/out/a.b.iso", {}},
        {9, true, Blss(kStoredCueSheet, cue), "/out/restored.iso", 0, "/out/restored.bin", {"/out/restored.cue"}},
        {9, true, Blss(kStoredMds, "MEDIA DESCRIPTOR"), "/o/x", 0, "/o/x.mdf", {"/o/x.mds"}},
        {9, true, CcdBlock(3, 2, "ccdSS"), "/o/x.iso", 0, "/o/x.img", {"/o/x.ccd", "/o/x.sub"}},
        {9, true, CcdBlock(3, 0, "ccd"), "/o/x.iso", 0, "/o/x.img", {"/o/x.ccd"}},
        {9, true, Blss(kStoredNrg, ""), "/o/x.iso", 0, "/o/x.nrg", {}},
        // Lengths beyond the block, an unknown kind, no chunk, two FILE lines.
        {9, true, CcdBlock(3, 3, "ccdSS"), "/o/x.iso", 10, "", {}},
        {9, true, CcdBlock(0xFFFFFFFF, 10, "ccd"), "/o/x.iso", 10, "", {}},
        {9, true, Blss(3, "1234"), "/o/x.iso", 10, "", {}},
        {9, true, Blss(5, ""), "/o/x.iso", 10, "", {}},
        {9, true, "ab", "/o/x.iso", 10, "", {}},
        {9, false, "", "/o/x.iso", 10, "", {}},
        {9, true, Blss(kStoredCueSheet, cue + "FILE b.bin BINARY\n"), "/o/x.iso", 10, "", {}},
    };
    for (const Case& c : cases) {
        UIFRestorePlan plan;
        // A null pointer stands for an image without a descriptor block, which is different from a
        // block that is there but too short.
        EXPECT_EQ(PlanUIFRestore(c.type, c.hasBlss ? &c.blss : nullptr, c.target, plan), c.result) << c.target;
        // On failure the expected path and side files are empty, so a refused plan names nothing
        // that could be written.
        EXPECT_EQ(plan.DataPath, c.data) << c.target;
        std::vector<std::string> sides;
        for (const auto& side : plan.SideFiles) sides.push_back(side.first);
        EXPECT_EQ(sides, c.sides) << c.target;
    }
    UIFRestorePlan plan;
    const std::string block = CcdBlock(3, 2, "ccdSS");
    ASSERT_EQ(PlanUIFRestore(9, &block, "/o/x", plan), 0);
    // The side files keep a fixed order, the ccd text first and the subchannel data second, with
    // the content cut by the two lengths: 3 bytes, then 2.
    EXPECT_EQ(plan.SideFiles[0].second, "ccd");
    EXPECT_EQ(plan.SideFiles[1].second, "SS");
}

TEST(UIFDecompress, CueSheetNamesTheRestoredDataFile)
{
    // Just the name is exchanged. The case of the keywords, the indentation, the line ends and a
    // missing last newline stay as they were. The new name is quoted even where the old one was
    // not, since it contains a blank. A sheet must have exactly one FILE line.
    struct Case {
        std::string sheet;
        bool ok;
        std::string out;
    } cases[] = {
        {"FILE \"old.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\n", true, "FILE \"new 1.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\n"},
        {"REM x\n  file old.bin binary\nTRACK 01 AUDIO\n", true, "REM x\n  file \"new 1.bin\" binary\nTRACK 01 AUDIO\n"},
        {"FILE \"a b c.bin\" MOTOROLA", true, "FILE \"new 1.bin\" MOTOROLA"},
        {"TRACK 01 MODE1/2352\n", false, ""},
        {"FILE \"unclosed BINARY\n", false, ""},
        {"FILE a.bin BINARY\nFILE b.bin BINARY\n", false, ""},
        // FILENAME is not the FILE command.
        {"FILENAME x\nFILE a.bin BINARY\n", true, "FILENAME x\nFILE \"new 1.bin\" BINARY\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RenameCueSheetDataFile(c.sheet, "new 1.bin", out), c.ok) << c.sheet;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
    std::string out;
    // A name with a double quote in it cannot be put between quotes in a sheet, so it is refused.
    EXPECT_FALSE(RenameCueSheetDataFile("FILE a.bin BINARY\n", "quote\".bin", out));
}

TEST(UIFDecompress, ProposedNames)
{
    EXPECT_EQ(ProposedUIFTarget("/cd/disc.iso"), "/cd/disc.uif");
    // The dot belongs to the folder, so nothing is cut and the extension is added.
    EXPECT_EQ(ProposedUIFTarget("/cd.d/disc"), "/cd.d/disc.uif");
    EXPECT_TRUE(CompressesByDescriptor("/cd/game.cue"));
    // The extension is compared without regard to case.
    EXPECT_TRUE(CompressesByDescriptor("/cd/game.CCD"));
    EXPECT_TRUE(CompressesByDescriptor("/cd/game.mds"));
    EXPECT_TRUE(CompressesByDescriptor("/cd/game.nrg"));
    EXPECT_FALSE(CompressesByDescriptor("/cd/game.iso"));
}

// One and two copy steps either side of the step size, with and without a
// password.
TEST(UIFDecompress, StreamRoundTripBySize)
{
    TempDir dir;
    // A copy step is 262144 bytes. The largest case has 5243657 bytes, which is 20 whole steps and
    // 777 bytes over, so 21.
    struct Case {
        size_t size;
        std::string password;
        int steps;
    } cases[] = {{262144, "", 1},
                 {262145, "", 2},
                 {262145, "secret", 2},
                 {1, "", 1},
                 // Many runs, zero and data, decoded ahead on several threads
                 // and put out in order, the steps still whole.
                 {5 * 1048576 + 777, "secret", 21}};
    for (const Case& c : cases) {
        // The size is also the seed, so cases of different size hold different data.
        std::vector<uint8_t> data = MixedData(c.size, uint32_t(c.size));
        if (data.size() > 3000000)
            std::fill(data.begin() + 1000000, data.begin() + 3000000, 0);  // zero runs among the data
        WriteWholeFile(dir / "data.iso", data.data(), data.size());
        ASSERT_EQ(Compress(dir / "data.iso", dir / "data.uif", c.password), 0);
        // The extension ".x" is dropped: the result is looked for as out.iso below.
        Decompression d = Decompress(dir / "data.uif", dir / "out.x", c.password);
        EXPECT_EQ(d.Result, 0);
        // One report comes on top of the steps, so even the image of a single byte gives two.
        EXPECT_EQ(d.CopyReports, 1 + c.steps) << c.size;
        // The first answer is right, so the prompt appears once; an image without a password does
        // not ask.
        EXPECT_EQ(d.Asked, c.password.empty() ? 0 : 1);
        EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "out.iso"), data), "");
    }
}

TEST(UIFDecompress, FailuresAndTheirCodes)
{
    TempDir dir;
    std::vector<uint8_t> data = MixedData(300000, 5);
    WriteWholeFile(dir / "data.iso", data.data(), data.size());
    ASSERT_EQ(Compress(dir / "data.iso", dir / "locked.uif", "right"), 0);
    ASSERT_EQ(Compress(dir / "data.iso", dir / "plain.uif"), 0);

    EXPECT_EQ(Decompress(dir / "data.iso", dir / "o").Result, kUIFDecompressNotUIF);
    // A cancelled prompt, and three wrong answers.
    Decompression cancelled = Decompress(dir / "locked.uif", dir / "o");
    // Giving up at the prompt has its own code and does not count as a failed opening.
    EXPECT_EQ(cancelled.Result, kUIFDecompressNoPassword);
    // The hook repeats the same wrong answer, so the limit of three prompts is what ends the loop.
    Decompression wrong = Decompress(dir / "locked.uif", dir / "o", "wrong");
    EXPECT_EQ(wrong.Result, kUIFDecompressOpenFailed);
    EXPECT_EQ(wrong.Asked, 3);
    EXPECT_FALSE(fs::exists(dir / "o.iso"));

    // One changed byte fails the digest before anything is written.
    std::vector<uint8_t> uif = ReadWholeFile(dir / "plain.uif");
    // Flipping a single bit is enough, and the image still has its full length.
    uif[100] ^= 1;
    WriteWholeFile(dir / "changed.uif", uif.data(), uif.size());
    EXPECT_EQ(Decompress(dir / "changed.uif", dir / "c").Result, kUIFDecompressVerifyFailed);
    EXPECT_FALSE(fs::exists(dir / "c.iso"));

    // A target that cannot be created, and one that is the source itself.
    WriteWholeFile(dir / "file", "x");
    // A regular file stands where the folder should be, so the target cannot be created, even by
    // root.
    EXPECT_EQ(Decompress(dir / "plain.uif", dir / "file" / "o").Result, kUIFDecompressCannotCreate);
    fs::copy_file(dir / "plain.uif", dir / "self.iso");
    const std::vector<uint8_t> before = ReadWholeFile(dir / "self.iso");
    // The target self.x becomes self.iso, which is the source. The clash shows only after the
    // extension has been replaced, so the check must use the final name. The bytes are compared
    // afterwards to show that the source was not truncated.
    EXPECT_EQ(Decompress(dir / "self.iso", dir / "self.x").Result, kUIFDecompressCannotCreate);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "self.iso"), before), "");

    // Stopping the copy and stopping the check.
    UIFDecompressHooks hooks;
    // Lets the whole check pass and the copy begin, then refuses at the first report with bytes
    // done.
    hooks.Progress = [](int phase, uint64_t done, uint64_t) { return phase == 0 || done == 0; };
    EXPECT_EQ(DecompressUIFImage(dir / "plain.uif", dir / "stop", hooks), kUIFDecompressCancelled);
    // Refusing the first report stops the check itself, and this gives the code of a failed check
    // and not the one for a cancelled copy.
    hooks.Progress = [](int, uint64_t, uint64_t) { return false; };
    EXPECT_EQ(DecompressUIFImage(dir / "plain.uif", dir / "stop", hooks), kUIFDecompressVerifyFailed);
}

TEST(UIFCompress, FailuresAndTheirCodes)
{
    TempDir dir;
    std::vector<uint8_t> data = MixedData(70000, 9);
    WriteWholeFile(dir / "data.iso", data.data(), data.size());
    WriteWholeFile(dir / "file", "x");
    EXPECT_EQ(Compress(dir / "missing.iso", dir / "o.uif"), kUIFCompressCannotOpenSource);
    EXPECT_EQ(Compress(dir / "data.iso", dir / "file" / "o.uif"), kUIFCompressCannotCreateTarget);
    // The source itself, also through another name, is refused untouched.
    fs::create_hard_link(dir / "data.iso", dir / "link.uif");
    // A hard link is the same file under an unrelated name, so comparing paths would not find it.
    // Creating the target would empty the source.
    EXPECT_EQ(Compress(dir / "data.iso", dir / "link.uif"), kUIFCompressCannotCreateTarget);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "data.iso"), data), "");

    UIFCompressRequest request;
    request.SourcePath = dir / "data.iso";
    request.TargetPath = dir / "stop.uif";
    // Agrees to reports with nothing done and stops at the first real progress.
    request.Progress = [](uint64_t, uint64_t done, int32_t) { return done == 0; };
    EXPECT_EQ(CompressImageToUIF(request), kUIFErrorCancelled);
    // A 40-character password protects with its first 31.
    const std::string longPassword = "0123456789012345678901234567890123456789";
    ASSERT_EQ(Compress(dir / "data.iso", dir / "long.uif", longPassword), 0);
    // The first 31 characters open an image made with all 40, so the last 9 add nothing to the
    // protection.
    EXPECT_EQ(Decompress(dir / "long.uif", dir / "long", longPassword.substr(0, 31)).Result, 0);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "long.iso"), data), "");
}

// Gives each test a temporary folder, an ISO image and a disc with that image as data track and an
// audio track behind it. A test writes one container from these, calls Run to pack and unpack it,
// then compares what lies in "out" with the source files.
class UIFRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso = MakeIsoImage(dir.path(), "ROUND", 5);
        disc.Tracks.push_back(DataTrack(iso, 0));
        disc.Tracks.push_back(AudioTrack(60, 150, 3));
        // Restored files go to a folder of their own, so that listing it shows exactly what the
        // decompression wrote.
        fs::create_directory(dir / "out");
    }
    // An ASSERT in here leaves Run but not the test that called it, so the checks after the call
    // still run and may report further failures.
    void Run(const fs::path& source)
    {
        ASSERT_EQ(Compress(source, dir / "packed.uif"), 0);
        uint16_t type = 0;
        ASSERT_TRUE(IsUIFImage((dir / "packed.uif").c_str(), &type));
        // A plain ISO is stored as type 8, and the containers with a descriptor as type 9.
        EXPECT_EQ(type, source.extension() == ".iso" ? 8 : 9);
        // The target is named ".iso" for each container, which leaves it to the stored type to
        // choose the real extensions.
        ASSERT_EQ(Decompress(dir / "packed.uif", dir / "out" / "restored.iso").Result, 0);
    }
    void ExpectSame(const fs::path& a, const fs::path& b)
    {
        EXPECT_EQ(DescribeDifference(ReadWholeFile(a), ReadWholeFile(b)), "") << b;
    }
    std::vector<std::string> Outputs()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    std::vector<uint8_t> iso;
    Disc disc;
};

TEST_F(UIFRoundTrip, Iso)
{
    WriteWholeFile(dir / "disc.iso", iso.data(), iso.size());
    Run(dir / "disc.iso");
    ExpectSame(dir / "disc.iso", dir / "out" / "restored.iso");
    EXPECT_EQ(RunCommand("isoinfo -d -i " + Q(dir / "out" / "restored.iso")).exit_code, 0);
}

// A data track and sox's audio in one BIN: the restored pair opens in our
// reader and bchunk cuts the same tracks from it as from the source.
TEST_F(UIFRoundTrip, BinCueWithAudio)
{
    // Two seconds of 16-bit stereo at 44100 Hz are 352800 bytes, exactly 150 sectors of 2352, so
    // the audio track ends on a sector border.
    auto tone = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + Q(dir / "tone.raw") +
                           " synth 2 sine 440");
    ASSERT_EQ(tone.exit_code, 0) << tone.output;
    std::vector<uint8_t> bin;
    for (const auto& sector : disc.Tracks[0].Raw) bin.insert(bin.end(), sector.begin(), sector.end());
    const size_t audioStart = bin.size() / 2352;
    std::vector<uint8_t> audio = ReadWholeFile(dir / "tone.raw");
    bin.insert(bin.end(), audio.begin(), audio.end());
    WriteWholeFile(dir / "game disc.bin", bin.data(), bin.size());
    // Cue sheets count 75 frames to the second. A start at sector 200 would be 0 minutes, 2
    // seconds and 50 frames, written 00:02:50.
    const std::string minutes = std::to_string(audioStart / 75 / 60), seconds = std::to_string(audioStart / 75 % 60),
                      frames = std::to_string(audioStart % 75);
    auto two = [](const std::string& v) { return v.size() < 2 ? "0" + v : v; };
    const std::string sheet = "FILE \"game disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n    INDEX 01 " + two(minutes) + ":" + two(seconds) + ":" +
                              two(frames) + "\r\n";
    WriteWholeFile(dir / "game disc.cue", sheet);
    Run(dir / "game disc.cue");
    // The listing has to come before bchunk runs, as that puts its own files in the same folder.
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"restored.bin", "restored.cue"}));
    ExpectSame(dir / "game disc.bin", dir / "out" / "restored.bin");
    std::string restoredSheet = sheet;
    // The name starts after the six characters of FILE, blank and quote, and "game disc.bin" is 13
    // characters long.
    restoredSheet.replace(6, 13, "restored.bin");
    EXPECT_EQ(Text(dir / "out" / "restored.cue"), restoredSheet);

    std::unique_ptr<OrvelFile> reader(CreateImageFile((dir / "out" / "restored.cue").c_str(), 0));
    ASSERT_TRUE(reader->Open((dir / "out" / "restored.cue").c_str(), "rb"));
    std::vector<uint8_t> first(iso.size());
    // The BIN holds raw sectors of 2352 bytes, but the reader delivers the user data of the first
    // track, which must equal the ISO it was made from.
    ASSERT_EQ(reader->Read(first.data(), first.size()), first.size());
    EXPECT_EQ(DescribeDifference(first, iso), "");

    auto a = RunCommand("cd " + Q(dir.path()) + " && bchunk -w 'game disc.bin' 'game disc.cue' src");
    auto b = RunCommand("cd " + Q(dir / "out") + " && bchunk -w restored.bin restored.cue out");
    ASSERT_EQ(a.exit_code, 0) << a.output;
    ASSERT_EQ(b.exit_code, 0) << b.output;
    ExpectSame(dir / "src02.wav", dir / "out" / "out02.wav");
    ExpectSame(dir / "src01.iso", dir / "out" / "out01.iso");
    // The samples bchunk cut are sox's.
    std::vector<uint8_t> wav = ReadWholeFile(dir / "out" / "out02.wav");
    // A WAV header as written here takes 44 bytes. The size is asserted first because the
    // iterators below would otherwise run past the end.
    ASSERT_GE(wav.size(), 44 + audio.size());
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 44 + long(audio.size())), audio),
              "");
}

// A sheet whose own path is longer than a Windows path field (260 bytes),
// and a sheet naming its BIN in a subfolder with a backslash: both compress
// from the sheet's path, keep the whole paths in the stored descriptor, and
// come back byte for byte.
TEST_F(UIFRoundTrip, CueSheetsInLongPathsAndSubfolders)
{
    std::vector<uint8_t> bin;
    for (const auto& sector : disc.Tracks[0].Raw) bin.insert(bin.end(), sector.begin(), sector.end());
    // The path grows by folders of 60 characters, since a single name may not exceed 255 bytes on
    // common Linux file systems.
    fs::path deep = dir.path();
    while (deep.string().size() < 300) deep /= std::string(60, 'd');
    struct Case {
        const char* what;
        fs::path sheet;
        std::string fileName;  // as the FILE line gives it
        fs::path data;
    } cases[] = {
        {"a path of 300 bytes and more", deep / "disc.cue", "disc.bin", deep / "disc.bin"},
        {"a backslash in the FILE name", dir / "slash.cue", "sub\\x.bin", dir / "sub" / "x.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.data.parent_path());
        WriteWholeFile(c.data, bin.data(), bin.size());
        WriteWholeFile(c.sheet, "FILE \"" + c.fileName + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
        fs::remove(dir / "packed.uif");
        ASSERT_EQ(Compress(c.sheet, dir / "packed.uif"), 0);

        OrvelUIFFile packed;
        ASSERT_TRUE(packed.Open((dir / "packed.uif").c_str(), "rb"));
        _bufferPtr<char> block;
        // Looks into the packed image itself, because a shortened path in the descriptor would not
        // show in the restored files.
        ASSERT_TRUE(packed.ReadBlock(kTagDescriptor, block));
        StoredDescriptorView view;
        ASSERT_TRUE(CheckStoredDescriptor(std::vector<uint8_t>(block.GetData(), block.GetData() + block.GetSize()),
                                          &view));
        // The stored path is the file that was really found: for "sub\\x.bin" it is the one in the
        // folder sub, with the separator of this system.
        EXPECT_EQ(view.DataPath, c.data.string());
        EXPECT_EQ(view.SourcePath, c.sheet.string());
        packed.Close();

        // Both cases restore to the same names, so a leftover from the first could pass for the
        // result of the second.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        ASSERT_EQ(Decompress(dir / "packed.uif", dir / "out" / "restored.iso").Result, 0);
        ExpectSame(c.data, dir / "out" / "restored.bin");
    }
}

// No subchannel data: no ".sub" comes back.
TEST_F(UIFRoundTrip, CcdWithoutSub)
{
    WriteCcdImage(dir / "disc.ccd", disc);
    Run(dir / "disc.ccd");
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"restored.ccd", "restored.img"}));
    ExpectSame(dir / "disc.ccd", dir / "out" / "restored.ccd");
    ExpectSame(dir / "disc.img", dir / "out" / "restored.img");
}

TEST_F(UIFRoundTrip, CcdWithSub)
{
    WriteCcdImage(dir / "disc.ccd", disc);
    // Subchannel data takes 96 bytes a sector, so this is 40 sectors or 3840 bytes.
    std::vector<uint8_t> sub = MixedData(96 * 40, 2);
    WriteWholeFile(dir / "disc.sub", sub.data(), sub.size());
    Run(dir / "disc.ccd");
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"restored.ccd", "restored.img", "restored.sub"}));
    ExpectSame(dir / "disc.sub", dir / "out" / "restored.sub");
}

// Sets made on systems that ignore case name their files in any case: every
// file beside the describing one is kept and comes back, as the readers find
// it.  (The subchannel file was once looked for only as "<name>.sub", and
// the set compressed "successfully" without it.)
TEST_F(UIFRoundTrip, SidecarsWhoseNamesDifferInCase)
{
    struct Case {
        const char* what;
        fs::path source;
        // The order matters: the first entry is the data file, and for a CCD set the second is the
        // subchannel file.
        std::vector<std::pair<std::string, std::string>> sidecars;  // written name, restored name
    } cases[] = {
        {"CCD with .IMG and .SUB", dir / "game.ccd", {{"game.IMG", "restored.img"}, {"game.SUB", "restored.sub"}}},
        {"CCD with .Sub", dir / "tune.ccd", {{"tune.img", "restored.img"}, {"tune.Sub", "restored.sub"}}},
        {"MDS with .MDF", dir / "film.mds", {{"film.MDF", "restored.mdf"}}},
    };
    Disc data;
    data.Tracks.push_back(DataTrack(iso, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.source.extension() == ".ccd") {
            WriteCcdImage(c.source, disc);
            // The fixture writes its data file in lower case, so it is renamed to the spelling
            // under test. For "tune.img" the two names are equal and nothing changes.
            fs::rename(fs::path(c.source).replace_extension(".img"), dir / c.sidecars[0].first);
            std::vector<uint8_t> sub = MixedData(17952, 5);  // 187 sectors of 96 bytes
            WriteWholeFile(dir / c.sidecars[1].first, sub.data(), sub.size());
        } else {
            WriteMdsImage(c.source, data, 2352);
            fs::rename(fs::path(c.source).replace_extension(".mdf"), dir / c.sidecars[0].first);
        }
        fs::remove(dir / "packed.uif");
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        Run(c.source);
        for (const auto& [written, restored] : c.sidecars) {
            // Existence is asserted first, so a lost file is named as such and not seen as a
            // difference in content.
            ASSERT_TRUE(fs::exists(dir / "out" / restored)) << restored;
            ExpectSame(dir / written, dir / "out" / restored);
        }
    }
}

// A subchannel file that is there but does not read (here a folder under its
// name, as a read error cannot be made by file modes under root) fails the
// compression: an image that said "done" without it could never be
// restored as it was.
TEST_F(UIFRoundTrip, SubchannelThatDoesNotReadFailsTheCompression)
{
    WriteCcdImage(dir / "disc.ccd", disc);
    // The folder's name is in upper case, so it must also be found without regard to case before
    // it can fail to read.
    fs::create_directory(dir / "disc.SUB");
    EXPECT_EQ(Compress(dir / "disc.ccd", dir / "packed.uif"), kUIFErrorSource);
}

TEST_F(UIFRoundTrip, MdsMdf)
{
    Disc data;
    data.Tracks.push_back(DataTrack(iso, 0));
    WriteMdsImage(dir / "disc.mds", data, 2352);
    Run(dir / "disc.mds");
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"restored.mdf", "restored.mds"}));
    ExpectSame(dir / "disc.mds", dir / "out" / "restored.mds");
    ExpectSame(dir / "disc.mdf", dir / "out" / "restored.mdf");
    auto run = RunCommand("mdf2iso " + Q(dir / "out" / "restored.mdf") + " " + Q(dir / "peer.iso"));
    std::vector<uint8_t> peer = ReadWholeFile(dir / "peer.iso");
    // The tool may write more than the ISO holds, so the surplus is cut. Taking the smaller size
    // keeps a short result short, so that it still shows as a difference and is not filled with
    // zeros.
    peer.resize(std::min(peer.size(), iso.size()));
    EXPECT_EQ(DescribeDifference(peer, iso), "") << run.output;
}

TEST_F(UIFRoundTrip, Nrg)
{
    WriteNrgImage(dir / "disc.nrg", disc);
    Run(dir / "disc.nrg");
    // An NRG file carries its own description, so nothing is written beside it.
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"restored.nrg"}));
    ExpectSame(dir / "disc.nrg", dir / "out" / "restored.nrg");
    auto run = RunCommand("iat " + Q(dir / "out" / "restored.nrg") + " " + Q(dir / "peer.iso"));
    std::vector<uint8_t> peer = ReadWholeFile(dir / "peer.iso");
    // The disc also has an audio track, so the comparison is limited to the length of the ISO in
    // the first track.
    peer.resize(std::min(peer.size(), iso.size()));
    EXPECT_EQ(DescribeDifference(peer, iso), "") << run.output;
}

// A describing file that cannot be created fails: it is not skipped.
TEST_F(UIFRoundTrip, SideFileThatCannotBeCreated)
{
    WriteCcdImage(dir / "disc.ccd", disc);
    ASSERT_EQ(Compress(dir / "disc.ccd", dir / "packed.uif"), 0);
    // A folder under the side file's name keeps it from being created, even by root.
    fs::create_directory(dir / "out" / "restored.ccd");
    EXPECT_EQ(Decompress(dir / "packed.uif", dir / "out" / "restored.iso").Result, kUIFDecompressCannotCreate);
    // The failure must not leave a data file behind that looks like a finished restore.
    EXPECT_FALSE(fs::exists(dir / "out" / "restored.img"));
}

}  // namespace
