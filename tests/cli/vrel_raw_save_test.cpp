// Raw 2352-byte images saved in place by vrel, whatever their name: every
// sector of the result is checked against ECMA-130 by the tests' own EDC and
// parity reader, and the user data, cut out by bchunk, is read by xorriso.
// Raw images whose sectors cannot be completed, the data file of a CCD set,
// and an Apple hybrid where the file has no place for the system area are
// refused before a byte is written.
#include <gtest/gtest.h>

#include <cstdio>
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
    // Placed after big.bin, wholly past the old end: a plain image would
    // take it straight from its file, a raw track must make sectors of it.
    const std::string more = Pattern(1300 * 1024 + 5, 7);
    WriteWholeFile(dir / "more.bin", more);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        const fs::path work = dir / ("work_" + std::to_string(c.mode) + "_" + c.name);
        fs::create_directories(work);
        const fs::path image = work / c.name;
        const std::vector<uint8_t> raw = Ecma130Track(iso, c.mode);
        WriteWholeFile(image, raw.data(), raw.size());
        fs::copy_file(dir / "big.bin", work / "big.bin");
        fs::copy_file(dir / "more.bin", work / "more.bin");

        auto result = RunVrelOnImage(image, "-a big.bin -a more.bin");
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::vector<uint8_t> after = ReadWholeFile(image);
        ASSERT_EQ(after.size() % kRaw, 0u);
        ASSERT_GT(after.size(), raw.size());  // the added file did not fit into the image as it was
        std::string fault;
        EXPECT_EQ(Ecma130UnsoundSectors(after, &fault), 0u) << fault;

        const std::map<std::string, std::string> expected = {
            {"big.bin", big}, {"more.bin", more}, {"readme.txt", "read me\n"}, {"docs/notes.dat", Pattern(30000, 1)}};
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

namespace {

// What osirrox extracts: files by path with their contents, folders as
// "path/" with none.
std::map<std::string, std::string> TreeOf(const fs::path& iso, const fs::path& out)
{
    std::map<std::string, std::string> tree = FilesOf(iso, out);
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_directory())
            tree[fs::relative(entry.path(), out).string() + "/"] = "";
    return tree;
}

// A small image that vrel itself made from one 30 KB file: 41 sectors.
std::vector<uint8_t> VrelIso(const TempDir& dir)
{
    const fs::path folder = dir / "vrel_made";
    fs::create_directories(folder);
    WriteWholeFile(folder / "f1.dat", Pattern(30 * 1024, 3));
    const auto made = RunVrelOnImage(folder / "new.iso", "-a f1.dat");
    EXPECT_EQ(made.exit_code, 1) << made.output;
    return ReadWholeFile(folder / "new.iso");
}

// A cue sheet line's address of a sector count.
std::string Msf(size_t sectors)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

}  // namespace

// A save that puts structures past the old end of a raw track (the UDF
// anchors at 256 and 512, a new file behind a UDF volume) leaves sectors
// between them that nothing is written to: those too are whole sectors of
// the track, with their own address and zero user data.
TEST(VrelRawSave, SectorsBetweenTheOldAndTheNewEndAreWhole)
{
    TempDir dir;
    const std::vector<uint8_t> small = VrelIso(dir);
    fs::create_directories(dir / "udf_src" / "sub");
    WriteWholeFile(dir / "udf_src" / "a.txt", Pattern(5000, 4));
    WriteWholeFile(dir / "udf_src" / "sub" / "b.txt", Pattern(9000, 5));
    MustRunCommand("genisoimage -quiet -R -J -udf -o " + Q(dir / "udf.iso") + " " + Q(dir / "udf_src"));
    const std::vector<uint8_t> udf = ReadWholeFile(dir / "udf.iso");
    const std::string big = Pattern(200 * 1024, 6);
    struct Case {
        const char* name;
        int mode;
        const std::vector<uint8_t>* user;
        const char* commands;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"w.bin", 1, &small, "-au", {{"f1.dat", Pattern(30 * 1024, 3)}}},
        {"w.raw", 2, &small, "-au", {{"f1.dat", Pattern(30 * 1024, 3)}}},
        {"u.img", 1, &udf, "-a big.dat",
         {{"a.txt", Pattern(5000, 4)}, {"sub/b.txt", Pattern(9000, 5)}, {"big.dat", big}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commands);
        const fs::path work = dir / (std::string("work_") + c.name);
        fs::create_directories(work);
        WriteWholeFile(work / "big.dat", big);
        const fs::path image = work / c.name;
        const std::vector<uint8_t> raw = Ecma130Track(*c.user, c.mode);
        WriteWholeFile(image, raw.data(), raw.size());

        const auto result = RunVrelOnImage(image, c.commands);
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::vector<uint8_t> after = ReadWholeFile(image);
        ASSERT_EQ(after.size() % kRaw, 0u);
        EXPECT_GT(after.size(), raw.size());
        std::string fault;
        EXPECT_EQ(Ecma130UnsoundSectors(after, &fault), 0u) << fault;
        const fs::path user = UserDataByBchunk(image, c.mode);
        EXPECT_TRUE(FilesOf(user, work / "out") == c.files);
        const auto udfinfo = RunCommand("udfinfo " + Q(user) + " 2>&1");
        EXPECT_EQ(udfinfo.exit_code, 0) << udfinfo.output;
    }
}

// A raw track's file is longer than the stream of user data it holds; a
// save that measured the stream by the file wrote new structures into
// sectors it took for old ones and was refused.
TEST(VrelRawSave, EditsOfASmallRawTrackSucceed)
{
    TempDir dir;
    const std::vector<uint8_t> small = VrelIso(dir);
    ASSERT_EQ(small.size(), 41 * kUser);
    const std::string f1 = Pattern(30 * 1024, 3), f2 = Pattern(5 * 1024, 7);
    struct Case {
        const char* name;
        int mode;
        const char* commands;
        std::map<std::string, std::string> tree;
    } cases[] = {
        {"w.bin", 1, "-a f2.dat", {{"f1.dat", f1}, {"f2.dat", f2}}},
        {"w.bin", 1, "-c NEWDIR", {{"f1.dat", f1}, {"NEWDIR/", ""}}},
        {"w.img", 2, "-a f2.dat", {{"f1.dat", f1}, {"f2.dat", f2}}},
        {"w.img", 2, "-c NEWDIR", {{"f1.dat", f1}, {"NEWDIR/", ""}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commands);
        const fs::path work = dir / ("work" + std::to_string(n++));
        fs::create_directories(work);
        WriteWholeFile(work / "f2.dat", f2);
        const fs::path image = work / c.name;
        const std::vector<uint8_t> raw = Ecma130Track(small, c.mode);
        WriteWholeFile(image, raw.data(), raw.size());

        const auto result = RunVrelOnImage(image, c.commands);
        ASSERT_EQ(result.exit_code, 1) << result.output;
        std::string fault;
        EXPECT_EQ(Ecma130UnsoundSectors(ReadWholeFile(image), &fault), 0u) << fault;
        EXPECT_TRUE(TreeOf(UserDataByBchunk(image, c.mode), work / "out") == c.tree);
    }
}

// The data file of a disc whose cue sheet lays an audio track behind the
// data track in the same file: growing the data track in place would write
// over the audio.  The save is refused before anything is written.  A cue
// sheet that gives the file only its one track does not stand in the way.
TEST(VrelRawSave, DataTrackWithAudioBehindItInItsFileIsNotSavedInPlace)
{
    TempDir dir;
    const std::vector<uint8_t> small = VrelIso(dir);
    const size_t dataSectors = small.size() / kUser;
    std::vector<uint8_t> audio(300 * kRaw);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 7 + i / kRaw);
    struct Case {
        const char* name;
        const char* dataMode;  // as the cue sheet names it
        bool withAudio;
    } cases[] = {
        {"mixed.bin", "MODE1/2352", true},
        {"m2.img", "MODE2/2352", true},
        {"plain.img", "MODE1/2048", true},
        {"alone.bin", "MODE1/2352", false},
    };
    WriteWholeFile(dir / "big.dat", Pattern(200 * 1024, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mode = c.dataMode;
        std::vector<uint8_t> bytes = mode == "MODE1/2048" ? small : Ecma130Track(small, mode == "MODE2/2352" ? 2 : 1);
        std::string sheet = "FILE \"" + std::string(c.name) + "\" BINARY\n  TRACK 01 " + mode +
                            "\n    INDEX 01 00:00:00\n";
        if (c.withAudio) {
            bytes.insert(bytes.end(), audio.begin(), audio.end());
            sheet += "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(dataSectors) + "\n";
        }
        const fs::path image = dir / c.name;
        WriteWholeFile(image, bytes.data(), bytes.size());
        WriteWholeFile(fs::path(image).replace_extension(".cue"), sheet);

        const auto result = RunVrelOnImage(image, "-a big.dat");
        if (c.withAudio) {
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_NE(result.output.find(kCannotSaveInPlace), std::string::npos) << result.output;
            EXPECT_EQ(DescribeDifference(ReadWholeFile(image), bytes), "");
        } else {
            EXPECT_EQ(result.exit_code, 1) << result.output;
            std::string fault;
            EXPECT_EQ(Ecma130UnsoundSectors(ReadWholeFile(image), &fault), 0u) << fault;
        }
    }
}

// A new image under a name that opens as a raw BIN is written as a raw
// track (Mode 2 Form 1, every sector whole), so that vrel opens and edits
// it again.  An Apple hybrid, which needs sectors 0-15, is refused before
// the file exists.
TEST(VrelRawSave, NewImageNamedBinIsARawTrackThatOpensAgain)
{
    TempDir dir;
    const std::string f1 = Pattern(30 * 1024, 3), f2 = Pattern(5 * 1024, 7);
    WriteWholeFile(dir / "f1.dat", f1);
    WriteWholeFile(dir / "f2.dat", f2);
    for (const char* name : {"new.bin", "UPPER.BIN"}) {
        SCOPED_TRACE(name);
        const fs::path image = dir / name;
        auto result = RunVrelOnImage(image, "-a f1.dat");
        ASSERT_EQ(result.exit_code, 1) << result.output;
        std::string fault;
        const std::vector<uint8_t> made = ReadWholeFile(image);
        ASSERT_EQ(made.size() % kRaw, 0u);
        EXPECT_EQ(Ecma130UnsoundSectors(made, &fault), 0u) << fault;

        result = RunVrelOnImage(image, "-a f2.dat");
        ASSERT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(Ecma130UnsoundSectors(ReadWholeFile(image), &fault), 0u) << fault;
        const fs::path peer = dir / (std::string("peer_") + name);
        fs::create_directories(peer);
        fs::copy_file(image, peer / "track.bin");
        EXPECT_TRUE(FilesOf(UserDataByBchunk(peer / "track.bin", 2), peer / "out") ==
                    (std::map<std::string, std::string>{{"f1.dat", f1}, {"f2.dat", f2}}));
    }

    const auto refused = RunVrelOnImage(dir / "apple.bin", "-ah -a f1.dat");
    EXPECT_EQ(refused.exit_code, 0) << refused.output;
    EXPECT_NE(refused.output.find("Can't write CD image file!"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir / "apple.bin"));
}

// UDF switched off on a raw track: the anchors near the end of the old
// image go too.  The end is that of the user data, not of the longer file
// (on a track of some thousand sectors the file's length, taken for the
// stream's, points the search for them hundreds of sectors past the end).
TEST(VrelRawSave, UDFSwitchedOffOnARawTrackLeavesNoAnchorBehind)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "large.dat", Pattern(8 * 1024 * 1024, 9));
    MustRunCommand("genisoimage -quiet -R -J -udf -o " + Q(dir / "udf.iso") + " " + Q(dir / "src"));
    const std::vector<uint8_t> raw = Ecma130Track(ReadWholeFile(dir / "udf.iso"), 1);
    const fs::path image = dir / "large.bin";
    WriteWholeFile(image, raw.data(), raw.size());

    const auto result = RunVrelOnImage(image, "-ru");
    ASSERT_EQ(result.exit_code, 1) << result.output;
    std::string fault;
    EXPECT_EQ(Ecma130UnsoundSectors(ReadWholeFile(image), &fault), 0u) << fault;
    const fs::path user = UserDataByBchunk(image, 1);
    const std::vector<uint8_t> bytes = ReadWholeFile(user);
    // An anchor volume descriptor pointer: tag 2, its checksum, its own place.
    std::string anchors;
    for (size_t at = 0; at + kUser <= bytes.size(); at += kUser) {
        const uint8_t* tag = bytes.data() + at;
        uint8_t sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4)
                sum = static_cast<uint8_t>(sum + tag[i]);
        const uint32_t place = tag[12] | tag[13] << 8 | tag[14] << 16 | uint32_t{tag[15]} << 24;
        if (tag[0] == 2 && tag[1] == 0 && sum == tag[4] && place == at / kUser)
            anchors += " " + std::to_string(at / kUser);
    }
    EXPECT_EQ(anchors, "") << "anchors left in these sectors";
    EXPECT_EQ(FilesOf(user, dir / "out").count("large.dat"), 1u);
}
