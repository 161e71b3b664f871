// Raw 2352-byte images saved in place by vrel, whatever their name: every
// sector of the result is checked against ECMA-130 by the tests' own EDC and
// parity reader, and the user data, cut out by bchunk, is read by xorriso.
// Raw images whose sectors cannot be completed, the data file of a CCD set,
// and an Apple hybrid where the file has no place for the system area are
// refused before a byte is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::Ecma130Track;
using orvel::test::Ecma130UnsoundSectors;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;
using orvel::test::MustRunCommand;

namespace {

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;
const char kCannotSaveInPlace[] =
    "error - 'This kind of image file can't be saved in place, please save it as a new file!'";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    return data;
}

// A small ISO made by xorriso, as the user data of the raw images.
std::vector<uint8_t> SmallIso(const TempDir& dir)
{
    fs::create_directories(dir / "src" / "docs");
    WriteWholeFile(dir / "src" / "readme.txt", std::string("read me\n"));
    WriteWholeFile(dir / "src" / "docs" / "notes.dat", Pattern(30000, 1));
    MustRunCommand("xorriso -as mkisofs -quiet -R -J -V RAWDISC -o " + Q(dir / "small.iso") + " " + Q(dir / "src"));
    return ReadWholeFile(dir / "small.iso");
}

// The user data of a raw track as bchunk cuts it out (a Mode 2 track may
// come with its 8-byte sub-headers and its EDC and parity: those are cut
// away here).
fs::path UserDataByBchunk(const fs::path& raw, int mode)
{
    const fs::path folder = raw.parent_path();
    WriteWholeFile(folder / "peer.cue", "FILE \"" + raw.filename().string() + "\" BINARY\n  TRACK 01 MODE" +
                                            std::to_string(mode) + "/2352\n    INDEX 01 00:00:00\n");
    MustRunCommand("cd " + Q(folder) + " && bchunk " + Q(raw.filename()) + " peer.cue peer");
    const fs::path cut = folder / "peer01.iso";
    std::vector<uint8_t> bytes = ReadWholeFile(cut);
    const size_t sectors = fs::file_size(raw) / kRaw;
    if (bytes.size() == sectors * 2336) {
        std::vector<uint8_t> user;
        for (size_t s = 0; s < sectors; ++s)
            user.insert(user.end(), bytes.begin() + static_cast<long>(s * 2336 + 8),
                        bytes.begin() + static_cast<long>(s * 2336 + 8 + kUser));
        WriteWholeFile(cut, user.data(), user.size());
    }
    return cut;
}

// The files of an image as osirrox extracts them, by path.
std::map<std::string, std::string> FilesOf(const fs::path& iso, const fs::path& out)
{
    fs::remove_all(out);
    MustRunCommand("osirrox -indev " + Q(iso) + " -extract / " + Q(out));
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
        files[fs::relative(entry.path(), out).string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

}  // namespace

TEST(VrelRawSave, RawTracksUnderEveryNameGetCompleteSectors)
{
    struct Case {
        const char* name;
        int mode;
    } cases[] = {
        {"disc.img", 1}, {"disc.raw", 1}, {"disc.img", 2}, {"disc.raw", 2}, {"disc.bin", 1}, {"disc.bin", 2},
    };
    TempDir dir;
    const std::vector<uint8_t> iso = SmallIso(dir);
    const std::string big = Pattern(1024 * 1024, 2);
    WriteWholeFile(dir / "big.bin", big);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        const fs::path work = dir / ("work_" + std::to_string(c.mode) + "_" + c.name);
        fs::create_directories(work);
        const fs::path image = work / c.name;
        const std::vector<uint8_t> raw = Ecma130Track(iso, c.mode);
        WriteWholeFile(image, raw.data(), raw.size());
        fs::copy_file(dir / "big.bin", work / "big.bin");

        auto result = RunVrelOnImage(image, "-a big.bin");
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::vector<uint8_t> after = ReadWholeFile(image);
        ASSERT_EQ(after.size() % kRaw, 0u);
        ASSERT_GT(after.size(), raw.size());  // the added file did not fit into the image as it was
        std::string fault;
        EXPECT_EQ(Ecma130UnsoundSectors(after, &fault), 0u) << fault;

        const std::map<std::string, std::string> expected = {
            {"big.bin", big}, {"readme.txt", "read me\n"}, {"docs/notes.dat", Pattern(30000, 1)}};
        EXPECT_TRUE(FilesOf(UserDataByBchunk(image, c.mode), work / "out") == expected);
    }
}

// Saving in place into a file whose written sectors would stay broken or
// whose neighbours describe it is refused, and the file stays as it was.
TEST(VrelRawSave, RawImagesThatCannotTakeSectorsBackAreLeftUntouched)
{
    TempDir dir;
    const std::vector<uint8_t> iso = SmallIso(dir);
    const std::vector<uint8_t> mode1 = Ecma130Track(iso, 1);
    std::vector<uint8_t> behindHeader(512, 0x20);
    behindHeader.insert(behindHeader.end(), mode1.begin(), mode1.end());
    // Mode 2 without sync and header: sub-header, data, EDC and parity.
    std::vector<uint8_t> stride2336;
    const std::vector<uint8_t> mode2 = Ecma130Track(iso, 2);
    for (size_t at = 0; at < mode2.size(); at += kRaw)
        stride2336.insert(stride2336.end(), mode2.begin() + static_cast<long>(at + 16),
                          mode2.begin() + static_cast<long>(at + kRaw));
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool cloneCdSet;
    } cases[] = {
        {"the .img of a CCD set", &mode1, true},
        {"a raw track behind another program's header", &behindHeader, false},
        {"Mode 2 sectors without sync and header", &stride2336, false},
    };
    WriteWholeFile(dir / "add.txt", std::string("added\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = dir / "disc.img";
        WriteWholeFile(image, c.bytes->data(), c.bytes->size());
        fs::remove(dir / "disc.ccd");
        if (c.cloneCdSet) {
            WriteWholeFile(dir / "disc.ccd", std::string("[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\n"));
            WriteWholeFile(dir / "disc.sub", std::string(96 * (c.bytes->size() / kRaw), '\0'));
        }
        auto result = RunVrelOnImage(image, "-a add.txt");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(kCannotSaveInPlace), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), *c.bytes), "");
    }
}

// An Apple hybrid puts its partition map and the start of its volume into
// sectors 0-15.  Raw tracks, generic images and ISO files without a system
// area have no place for them there: the save is refused untouched rather
// than reporting a volume it never wrote.  A plain ISO file gets the volume.
TEST(VrelRawSave, AppleHybridInPlaceNeedsAPlaceForTheSystemArea)
{
    TempDir dir;
    const std::vector<uint8_t> iso = SmallIso(dir);
    const std::vector<uint8_t> raw = Ecma130Track(iso, 1);
    const std::vector<uint8_t> noSystemArea(iso.begin() + 16 * kUser, iso.end());
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        const char* commands;
    } cases[] = {
        {"disc.bin", &raw, "-ah"},
        {"disc.img", &raw, "-ah+"},
        {"plain.img", &iso, "-ah"},
        {"shifted.iso", &noSystemArea, "-ah"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / c.name;
        WriteWholeFile(image, c.bytes->data(), c.bytes->size());
        auto result = RunVrelOnImage(image, c.commands);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(kCannotSaveInPlace), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), *c.bytes), "");
    }

    const fs::path plain = dir / "plain.iso";
    fs::copy_file(dir / "small.iso", plain);
    auto result = RunVrelOnImage(plain, "-ah");
    ASSERT_EQ(result.exit_code, 1) << result.output;
    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    const std::string mounted = MustRunCommand(env + "hmount " + Q(plain));
    const std::string listing = MustRunCommand(env + "hls -a");
    MustRunCommand(env + "humount");
    EXPECT_NE(mounted.find("Volume name is"), std::string::npos) << mounted;
    EXPECT_NE(listing.find("readme.txt"), std::string::npos) << listing;
}
