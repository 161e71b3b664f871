// Every way of saving, judged by readers we did not write.  Each case takes a
// source image made by an independent writer (xorriso or genisoimage),
// applies one edit and saves it, in place through vrel as a user does or to
// a new file through the document, and then asks xorriso (Rock Ridge and
// Joliet trees, file contents, boot images), isoinfo, 7-Zip, udfinfo and the
// hfsutils what the result holds.  A save to a new file must leave its
// source byte-identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "cli/image_edit_commands.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/installer_checks.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::PatternBytes;
using orvel::test::ReadTree;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteTestFiles;
using orvel::test::WriteWholeFile;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path: contents

// What a source kind holds besides its ISO 9660 and Rock Ridge trees.
// kAudioBehind: the data track of a file whose cue sheet lays an audio
// track behind it; it cannot grow in place and is saved to new files only.
// kPartitionBehind: an EFI partition appended behind the volume, named by
// the MBR's second entry; kTrackBehind: audio sectors behind the data track
// that no cue sheet of the file's name describes.  Saved in place, both
// stay byte for byte, and what needs their room is refused.
enum Has : unsigned {
    kJoliet = 1, kUDF = 2, kHFS = 4, kBoot = 8, kRawMode1 = 16, kRawMode2 = 32, kAudioBehind = 64, kSessions = 128,
    kNoRockRidge = 256, kPartitionBehind = 512, kTrackBehind = 1024,
    // The tree's names are ISO 9660 ones (no Joliet or Rock Ridge); the
    // Apple volume keeps its own, in their own case.
    kISO9660Names = 2048,
    // Mac files with resource forks (genisoimage --macbin): ISO 9660 lists
    // each fork as an associated file before its file.
    kMacBinary = 4096,
    // An installer laid out as Debian's: isohybrid MBR, GPT, BIOS and UEFI
    // El Torito; its tables must still agree with the volume after a save.
    kInstaller = 8192,
    // 1000 zero bytes behind the volume: the file ends in part of a sector,
    // whose bytes are free.
    kShortTail = 16384
};
constexpr unsigned kDataBehind = kPartitionBehind | kTrackBehind;
constexpr unsigned kRaw = kRawMode1 | kRawMode2;

struct SourceKind {
    const char* name;
    unsigned has;
    const char* imageName;  // raw tracks go under names other than .bin too
    // Writes the files into src and makes image from them.
    std::function<void(const fs::path& src, const fs::path& image)> make;
    // Writes the files that lie beside the copy of the image that is edited.
    std::function<void(const fs::path& work)> beside = nullptr;
    // The edits a save in place refuses: they need room that only the data
    // behind the volume could give.
    std::set<std::string> refusedInPlace = {};
    // The edits a save in place refuses because a partition table is in the
    // way: they write into the system area that holds it, or into sectors
    // its entries point at.
    std::set<std::string> refusedForPartitionTable = {};
    // Judges the Apple volume in place of the look for every file's name
    // there: for a source whose volumes hold different files, or whose Mac
    // files have Mac names of their own.
    std::function<void(const fs::path& image, const std::map<std::string, std::string>& expected,
                       const fs::path& scratch)>
        judgeApple = nullptr;
};

struct Edit {
    const char* name;
    std::string vrelArgs;   // run in the folder that holds the files it adds
    unsigned adds = 0;      // file systems it switches on
    unsigned removes = 0;   // file systems it switches off
    std::function<void(Tree& expected)> apply;
};

enum class Mode { InPlace, NewFile };

const std::string kAdded = PatternBytes(70000, 77);

Tree CommonFiles()
{
    return {
        {"readme.txt", PatternBytes(1000, 1)},
        {"victim.txt", PatternBytes(5000, 2)},
        {"docs/manual.pdf", PatternBytes(40000, 3)},
        {"docs/empty", ""},
        {std::string(100, 'n') + ".txt", PatternBytes(300, 4)},
    };
}

std::string Peer(const std::string& command)
{
    auto result = RunCommand(command + " 2>&1");
    EXPECT_EQ(0, result.exit_code) << command << "\n" << result.output;
    return result.output;
}

void Mkisofs(const std::string& tool, const std::string& options, const fs::path& src, const fs::path& image)
{
    Peer(tool + " " + options + " -quiet -o " + ShellQuote(image.string()) + " " + ShellQuote(src.string()));
}

void XorrisoMkisofs(const std::string& options, const fs::path& src, const fs::path& image)
{
    Mkisofs("xorriso -as mkisofs", options, src, image);
}

void Genisoimage(const std::string& options, const fs::path& src, const fs::path& image)
{
    Mkisofs("genisoimage", options, src, image);
}

Tree DeepTree()
{
    Tree files = CommonFiles();
    // Nine levels: the ISO 9660 tree can hold eight, so writers relocate.
    files["d1/d2/d3/d4/d5/d6/d7/d8/d9/leaf.txt"] = PatternBytes(2500, 5);
    files["d1/d2/d3/d4/d5/d6/d7/side.txt"] = PatternBytes(100, 6);
    return files;
}

Tree LongJolietTree()
{
    Tree files = CommonFiles();
    const std::string shared(70, 'y');
    files[shared + "_alpha_long_name.txt"] = PatternBytes(600, 7);
    files[shared + "_beta_long_name.txt"] = PatternBytes(700, 8);
    return files;
}

// A raw 2352-byte track of an xorriso image (of genisoimage's with UDF),
// every sector complete.
void MakeRawTrack(const fs::path& src, const fs::path& image, int mode, bool udf = false)
{
    WriteTestFiles(src, CommonFiles());
    const fs::path plain = image.string() + ".plain.iso";
    if (udf)
        Genisoimage("-udf -R -J -joliet-long", src, plain);
    else
        XorrisoMkisofs("-R -J -joliet-long", src, plain);
    const std::vector<uint8_t> track = orvel::test::Ecma130Track(ReadWholeFile(plain), mode);
    fs::remove(plain);
    WriteWholeFile(image, track.data(), track.size());
}

constexpr size_t kAudioSectors = 300;

// A Mode 1 data track with 300 sectors of audio behind it in one file.
void MakeDataAndAudioFile(const fs::path& src, const fs::path& image)
{
    MakeRawTrack(src, image, 1);
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    for (size_t i = 0; i < kAudioSectors * 2352; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7 + i / 2352));
    WriteWholeFile(image, bytes.data(), bytes.size());
}

// The cue sheet of that file, beside it under its name or another.
void WriteDataAndAudioCueNamed(const fs::path& work, const fs::path& sheet)
{
    const size_t data = fs::file_size(work) / 2352 - kAudioSectors;
    char audioStart[64];
    std::snprintf(audioStart, sizeof audioStart, "%02zu:%02zu:%02zu", data / 4500, data / 75 % 60, data % 75);
    WriteWholeFile(sheet, "FILE \"" + work.filename().string() + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 " + audioStart + "\n");
}

void WriteDataAndAudioCue(const fs::path& work)
{
    WriteDataAndAudioCueNamed(work, fs::path(work).replace_extension(".cue"));
}

// The user data of a raw track's sectors (the first bytes of the file), as
// an ISO image for the readers.
void UserDataOfRawTrack(const fs::path& raw, const fs::path& iso, int mode, size_t bytes = SIZE_MAX)
{
    std::vector<uint8_t> track = ReadWholeFile(raw);
    track.resize(std::min(track.size(), bytes));
    std::vector<uint8_t> user;
    const size_t offset = mode == 1 ? 16 : 24;
    for (size_t at = 0; at + 2352 <= track.size(); at += 2352)
        user.insert(user.end(), track.begin() + static_cast<long>(at + offset),
                    track.begin() + static_cast<long>(at + offset + 2048));
    WriteWholeFile(iso, user.data(), user.size());
}

// An installer's layout: xorriso appends an EFI system partition (a FAT
// image holding one file) behind the ISO volume and names it in the MBR's
// second entry, the first covering the volume from sector 0.  Without
// Joliet, so that switching it on is an edit.
void MakeAppendedPartitionImage(const fs::path& src, const fs::path& image)
{
    WriteTestFiles(src, CommonFiles());
    const fs::path fat = image.string() + ".efi", loader = image.string() + ".loader";
    WriteWholeFile(loader, PatternBytes(200 * 1024, 11));
    Peer("mkfs.fat -C " + ShellQuote(fat.string()) + " 1024 >/dev/null && mcopy -i " + ShellQuote(fat.string()) + " " +
         ShellQuote(loader.string()) + " ::/BOOTX64.EFI");
    XorrisoMkisofs("-R -append_partition 2 0xef " + ShellQuote(fat.string()), src, image);
    fs::remove(fat);
    fs::remove(loader);
}

uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A volume with UDF (genisoimage) and 1000 zero bytes behind it.
void MakeUDFWithShortTail(const fs::path& src, const fs::path& image)
{
    WriteTestFiles(src, CommonFiles());
    Genisoimage("-udf -R -J -joliet-long", src, image);
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    bytes.resize(bytes.size() + 1000, 0);
    WriteWholeFile(image, bytes.data(), bytes.size());
}

// Where the data behind the volume begins in the source file.
size_t DataBehindAt(unsigned has, const std::vector<uint8_t>& image)
{
    if (has & kPartitionBehind)
        return size_t{Le32At(image, 446 + 16 + 8)} * 512;
    return image.size() - kAudioSectors * 2352;
}

// The data behind the volume after a save in place: the file's length and
// its bytes from there on as they were, and an appended partition still
// named by the MBR and whole to fsck.fat.
void ExpectDataBehindKept(unsigned has, const fs::path& work, const std::vector<uint8_t>& before,
                          const fs::path& scratch)
{
    const std::vector<uint8_t> after = ReadWholeFile(work);
    ASSERT_EQ(before.size(), after.size());
    const size_t at = DataBehindAt(has, before);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(at), before.end(), after.begin() + static_cast<long>(at)))
        << "the data behind the volume changed";
    if (!(has & kPartitionBehind))
        return;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 512, after.begin())) << "the MBR changed";
    const size_t length = size_t{Le32At(after, 446 + 16 + 12)} * 512;
    ASSERT_EQ(at, DataBehindAt(has, after));
    ASSERT_LE(at + length, after.size());
    const fs::path fat = scratch / "partition.img";
    fs::create_directories(scratch);
    WriteWholeFile(fat, after.data() + at, length);
    Peer("fsck.fat -n " + ShellQuote(fat.string()));
}

// An image file grown by xorriso: the first session holds all but docs/,
// the second adds it (xorriso's own way of adding to an image file).
void MakeGrownImage(const fs::path& src, const fs::path& image)
{
    Tree first = CommonFiles();
    WriteTestFiles(src, first);
    const fs::path early = image.string() + ".first";
    for (auto it = first.begin(); it != first.end();)
        it = it->first.rfind("docs/", 0) == 0 ? first.erase(it) : std::next(it);
    WriteTestFiles(early, first);
    XorrisoMkisofs("--emul-toc -R -J -joliet-long", early, image);
    fs::remove_all(early);
    Peer("xorriso -dev stdio:" + ShellQuote(image.string()) + " -joliet on -map " + ShellQuote((src / "docs").string()) +
         " /docs -commit");
}

// The sessions xorriso lists: their start sectors.
std::vector<uint32_t> SessionStarts(const fs::path& image)
{
    std::vector<uint32_t> starts;
    std::istringstream lines(Peer("xorriso -indev " + ShellQuote(image.string()) + " -toc"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ISO session", 0) != 0)
            continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        std::string index, comma, start;
        fields >> index >> comma >> start;
        starts.push_back(static_cast<uint32_t>(std::stoul(start)));
    }
    return starts;
}

// Hybrids whose volumes do not hold the same files: onlyhfs.txt is hidden
// from ISO 9660, onlyiso.txt from the Apple volume.
const std::string kOnlyHfs = PatternBytes(700, 12), kOnlyIso = PatternBytes(800, 13);

Tree HiddenFromOneVolumeFiles()
{
    Tree files = CommonFiles();
    files.erase(std::string(100, 'n') + ".txt");  // no Apple form to compare with its ISO 9660 one
    files["onlyhfs.txt"] = kOnlyHfs;
    files["onlyiso.txt"] = kOnlyIso;
    return files;
}

std::string LowerCase(std::string text);

// Every name the Apple volume lists (hls for HFS, fls for HFS+).
std::string AppleListing(const fs::path& image, bool plus, const fs::path& scratch)
{
    const std::string img = ShellQuote(image.string());
    if (plus) {
        const auto [offset, length] = orvel::test::HfsPartition(image);
        return Peer("fls -f hfs -r -p -o " + std::to_string(offset / 512) + " " + img);
    }
    const std::string env = orvel::test::HfsutilsEnvironment(scratch);
    return Peer(env + "hmount " + img + " >/dev/null && " + env + "hls -R; " + env + "humount");
}

std::string AppleBytes(const fs::path& image, bool plus, const std::string& name, const fs::path& scratch)
{
    const std::string img = ShellQuote(image.string());
    if (plus) {
        const auto [offset, length] = orvel::test::HfsPartition(image);
        const std::string at = " -f hfs -o " + std::to_string(offset / 512) + " " + img;
        const std::string inode = Peer("ifind -n " + ShellQuote(name) + at);
        return Peer("icat" + at + " " + inode.substr(0, inode.find('\n')));
    }
    const std::string env = orvel::test::HfsutilsEnvironment(scratch);
    const fs::path out = scratch / "apple.out";
    fs::remove(out);
    Peer(env + "hmount " + img + " >/dev/null && " + env + "hcopy -r " + ShellQuote(":" + name) + " " +
         ShellQuote(out.string()) + "; " + env + "humount");
    const std::vector<uint8_t> bytes = ReadWholeFile(out);
    return std::string(bytes.begin(), bytes.end());
}

// Each file on the volumes it was on: onlyhfs.txt on the Apple volume
// alone, with its bytes, onlyiso.txt on ISO 9660 alone (the ISO 9660 judges
// see it in the expected tree), every other file on both.
auto JudgeHiddenFromOneVolume(bool plus)
{
    return [plus](const fs::path& image, const Tree& expected, const fs::path& scratch) {
        const std::string listing = LowerCase(AppleListing(image, plus, scratch));
        EXPECT_EQ(std::string::npos, listing.find("onlyiso.txt")) << "hidden from the Apple volume\n" << listing;
        for (const auto& [path, data] : expected) {
            const std::string leaf = LowerCase(fs::path(path).filename().string());
            if (leaf != "onlyiso.txt" && leaf.find("boot.cat") == std::string::npos) {
                EXPECT_NE(std::string::npos, listing.find(leaf)) << "the Apple volume misses " << path << "\n" << listing;
            }
        }
        EXPECT_NE(std::string::npos, listing.find("onlyhfs.txt")) << listing;
        EXPECT_TRUE(kOnlyHfs == AppleBytes(image, plus, "onlyhfs.txt", scratch)) << "the bytes of onlyhfs.txt";
        const std::string iso = LowerCase(Peer("isoinfo -f -i " + ShellQuote(image.string())));
        EXPECT_EQ(std::string::npos, iso.find("onlyhfs")) << "hidden from ISO 9660\n" << iso;
    };
}

// Mac files with both forks, or a resource fork alone, as MacBinary files
// genisoimage takes apart (--macbin).
const std::vector<orvel::test::ForkedFile>& MacFiles()
{
    static const std::vector<orvel::test::ForkedFile> files = {
        {"forked", PatternBytes(3000, 14), PatternBytes(5120, 15)},
        {"Only Resource", "", PatternBytes(5000, 16)},
    };
    return files;
}

void MakeMacBinaryHybrid(const std::string& options, const fs::path& src, const fs::path& image)
{
    Tree files = CommonFiles();
    files["forked.bin"] = orvel::test::MacBinary(MacFiles()[0].name, MacFiles()[0].data, MacFiles()[0].resource);
    files["sub/onlyres.bin"] = orvel::test::MacBinary(MacFiles()[1].name, MacFiles()[1].data, MacFiles()[1].resource);
    WriteTestFiles(src, files);
    Genisoimage(options + " -hfs --macbin", src, image);
}

// Both forks, type and creator of each Mac file as hcopy -m gives them, and
// every other file of the tree by its name.
void JudgeMacFiles(const fs::path& image, const Tree& expected, const fs::path& scratch)
{
    const std::string img = ShellQuote(image.string());
    const std::string env = orvel::test::HfsutilsEnvironment(scratch);
    const std::string listing = Peer(env + "hmount " + img + " >/dev/null && " + env + "hls -R; " + env + "humount");
    for (const auto& [path, data] : expected) {
        const std::string leaf = fs::path(path).filename().string();
        if (leaf.size() <= 31 && leaf.find(".bin") == std::string::npos) {
            EXPECT_NE(std::string::npos, listing.find(leaf)) << "HFS misses " << path << "\n" << listing;
        }
    }
    const std::vector<std::string> paths = {":forked", ":sub:Only Resource"};
    for (size_t i = 0; i < MacFiles().size(); ++i) {
        const orvel::test::ForkedFile& f = MacFiles()[i];
        const fs::path out = scratch / "mac.bin";
        fs::remove(out);
        Peer(env + "hmount " + img + " >/dev/null && " + env + "hcopy -m " + ShellQuote(paths[i]) + " " +
             ShellQuote(out.string()) + "; " + env + "humount");
        const std::vector<uint8_t> got = ReadWholeFile(out);
        const std::string wanted = orvel::test::MacBinary(f.name, f.data, f.resource);
        ASSERT_GE(got.size(), wanted.size()) << paths[i];
        EXPECT_EQ(wanted.substr(65, 8), std::string(got.begin() + 65, got.begin() + 73)) << paths[i];
        EXPECT_TRUE(wanted.substr(128) ==
                    std::string(got.begin() + 128, got.begin() + static_cast<long>(wanted.size())))
            << "the forks of " << paths[i];
    }
}

const std::vector<SourceKind>& Sources()
{
    static const std::vector<SourceKind> sources = {
        {"XorrisoRockRidgeJoliet", kJoliet, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             XorrisoMkisofs("-R -J -joliet-long", src, image);
         }},
        {"GenisoimageDeepRelocated", kJoliet, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, DeepTree());
             Genisoimage("-R -J -joliet-long", src, image);
         }},
        {"GenisoimageLongJoliet", kJoliet, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, LongJolietTree());
             Genisoimage("-R -J -joliet-long", src, image);
         }},
        {"GenisoimageUDF", kJoliet | kUDF, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             Genisoimage("-udf -R -J -joliet-long", src, image);
         }},
        {"GenisoimageHFS", kJoliet | kHFS, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             Genisoimage("-hfs -R -J -joliet-long", src, image);
         }},
        {"XorrisoElTorito", kJoliet | kBoot, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             Tree files = CommonFiles();
             files["boot/boot.img"] = PatternBytes(4096, 9);
             WriteTestFiles(src, files);
             XorrisoMkisofs("-R -J -joliet-long -b boot/boot.img -no-emul-boot -c boot/boot.cat", src, image);
         }},
        {"RawMode1NamedImg", kJoliet | kRawMode1, "edit.img",
         [](const fs::path& src, const fs::path& image) { MakeRawTrack(src, image, 1); }},
        {"RawMode2Form1NamedRaw", kJoliet | kRawMode2, "edit.raw",
         [](const fs::path& src, const fs::path& image) { MakeRawTrack(src, image, 2); }},
        {"RawMode1NamedBin", kJoliet | kRawMode1, "edit.bin",
         [](const fs::path& src, const fs::path& image) { MakeRawTrack(src, image, 1); }},
        {"RawMode1WithUDFNamedImg", kJoliet | kUDF | kRawMode1, "edit.img",
         [](const fs::path& src, const fs::path& image) { MakeRawTrack(src, image, 1, true); }},
        {"DataTrackOfMultiTrackBin", kJoliet | kRawMode1 | kAudioBehind, "edit.bin", MakeDataAndAudioFile,
         WriteDataAndAudioCue},
        {"XorrisoGrownSessions", kJoliet | kSessions, "edit.iso", MakeGrownImage},
        // A 200-character name puts the record's "PX" and "TF" into a
        // continuation area.
        {"GenisoimageContinuationAreas", 0, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             Tree files = CommonFiles();
             files[std::string(196, 'c') + ".txt"] = PatternBytes(900, 10);
             WriteTestFiles(src, files);
             Genisoimage("-R -no-pad", src, image);
         }},
        // ISO+HFS hybrids without Rock Ridge: the names every reader sees are
        // the Joliet ones, never the Apple volume's cut ones.
        {"GenisoimageHFSWithoutRockRidge", kJoliet | kHFS | kNoRockRidge, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             Genisoimage("-hfs -J -joliet-long", src, image);
         }},
        {"VrelHFSWithoutRockRidge", kJoliet | kHFS | kNoRockRidge, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             std::string adds;
             for (const auto& entry : fs::directory_iterator(src))
                 adds += " -a " + ShellQuote(entry.path().filename().string());
             const auto made = RunCommand("cd " + ShellQuote(src.string()) + " && " + ShellQuote(ORVEL_VREL_PATH) +
                                          " " + ShellQuote(image.string()) + " -rr -ah" + adds + " </dev/null 2>&1");
             EXPECT_EQ(1, made.exit_code) << made.output;  // vrel's code for a saved image
         }},
        // Nothing lies between the volume and the partition: an added file
        // has no room and is refused in place, and UDF's anchor sectors lie
        // in the partition the MBR names; a Joliet tree this small fits
        // where the old tables and folders were.
        {"XorrisoAppendedPartition", kPartitionBehind, "edit.iso", MakeAppendedPartitionImage, nullptr,
         {"AddFile"}, {"UDFOnAndAdd"}},
        // The data track (with xorriso's padding inside its volume) and the
        // audio behind it, named by a cue sheet of another name or by none:
        // what fits into the padding is saved, UDF's anchors are not.
        {"DataTrackWithAudioCueOfAnotherName", kJoliet | kRawMode1 | kTrackBehind, "edit.bin", MakeDataAndAudioFile,
         [](const fs::path& work) { WriteDataAndAudioCueNamed(work, work.parent_path() / "Game.cue"); },
         {"UDFOnAndAdd"}},
        {"DataTrackWithAudioWithoutCue", kJoliet | kRawMode1 | kTrackBehind, "edit.bin", MakeDataAndAudioFile, nullptr,
         {"UDFOnAndAdd"}},
        // An ISO+HFS hybrid without Joliet: the ISO 9660 names are all the
        // image has outside the Apple volume.  The 100-character name is
        // left out: its ISO 9660 and Apple forms have nothing in common to
        // compare.
        {"GenisoimageHFSWithoutJoliet", kHFS | kNoRockRidge | kISO9660Names, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             Tree files = CommonFiles();
             files.erase(std::string(100, 'n') + ".txt");
             WriteTestFiles(src, files);
             Genisoimage("-hfs", src, image);
         }},
        // Hybrids whose volumes hold different files, and Mac files with
        // resource forks beside Joliet or Rock Ridge.
        {"GenisoimageHFSHiddenFromEither", kHFS | kNoRockRidge | kISO9660Names, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, HiddenFromOneVolumeFiles());
             Genisoimage("-hfs -hide onlyhfs.txt -hide-hfs onlyiso.txt", src, image);
         },
         nullptr, {}, {}, JudgeHiddenFromOneVolume(false)},
        {"XorrisoHFSPlusHiddenFromEither", kNoRockRidge | kISO9660Names, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, HiddenFromOneVolumeFiles());
             XorrisoMkisofs("--norock -hfsplus -hide onlyhfs.txt -hide-hfsplus onlyiso.txt", src, image);
         },
         nullptr, {}, {}, JudgeHiddenFromOneVolume(true)},
        {"GenisoimageMacBinaryJoliet", kJoliet | kHFS | kNoRockRidge | kMacBinary, "edit.iso",
         [](const fs::path& src, const fs::path& image) { MakeMacBinaryHybrid("-J -joliet-long", src, image); },
         nullptr, {}, {}, JudgeMacFiles},
        {"GenisoimageMacBinaryRockRidge", kHFS | kMacBinary, "edit.iso",
         [](const fs::path& src, const fs::path& image) { MakeMacBinaryHybrid("-R", src, image); }, nullptr, {},
         {}, JudgeMacFiles},
        // The EFI image inside the volume covers sector 256, which UDF's
        // anchor needs; an Apple hybrid needs the system area the tables
        // lie in.  With the EFI partition behind the volume, UDF has no
        // room before it.
        {"DebianIsohybrid", kJoliet | kInstaller, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             orvel::test::MakeDebianIsohybrid(src, image);
         },
         nullptr, {}, {"AllFileSystemsAndAdd", "UDFOnAndAdd"}},
        {"AppendedEfiPartition", kJoliet | kInstaller | kPartitionBehind, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             orvel::test::MakeAppendedEfiPartitionImage(src, image);
         },
         nullptr, {"UDFOnAndAdd"}, {"AllFileSystemsAndAdd"}},
        {"AppendedEfiPartitionBootingFromIt", kJoliet | kInstaller | kPartitionBehind, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, CommonFiles());
             orvel::test::MakeAppendedEfiPartitionImage(src, image, true);
         },
         nullptr, {"UDFOnAndAdd"}, {"AllFileSystemsAndAdd"}},
        {"GenisoimageUDFWithShortTail", kJoliet | kUDF | kShortTail, "edit.iso", MakeUDFWithShortTail},
    };
    return sources;
}

// Where a source lies in the table (the table grows; the names stay).
size_t SourceIndex(const std::string& name)
{
    for (size_t i = 0; i < Sources().size(); ++i)
        if (name == Sources()[i].name)
            return i;
    ADD_FAILURE() << "no source " << name;
    return 0;
}

const std::vector<Edit>& Edits()
{
    static const std::vector<Edit> edits = {
        {"AddFile", "-a added.bin", 0, 0, [](Tree& t) { t["added.bin"] = kAdded; }},
        {"NewFolderWithFile", "-c newdir -f newdir -a added.bin", 0, 0,
         [](Tree& t) { t["newdir/added.bin"] = kAdded; }},
        {"DeleteFile", "-d victim.txt", 0, 0, [](Tree& t) { t.erase("victim.txt"); }},
        {"Label", "-l NEWLABEL", 0, 0, [](Tree&) {}},
        {"AllFileSystemsAndAdd", "-aj -au -ah -a added.bin", kJoliet | kUDF | kHFS, 0,
         [](Tree& t) { t["added.bin"] = kAdded; }},
        {"SwitchOffUDFAndJolietAndDelete", "-ru -rj -d victim.txt", 0, kUDF | kJoliet,
         [](Tree& t) { t.erase("victim.txt"); }},
        {"UDFOnAndAdd", "-au -a added.bin", kUDF, 0, [](Tree& t) { t["added.bin"] = kAdded; }},
        {"JolietOn", "-aj", kJoliet, 0, [](Tree&) {}},
    };
    return edits;
}

// The same edits through the document, for the save to a new file; the files
// it adds lie in files.  Only the commands the table uses.
void ApplyEdit(OrvelISOControl& doc, const std::string& args, const fs::path& files)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < args.size();) {
        const size_t end = std::min(args.find(' ', at), args.size());
        words.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    OrvelISONodeTree* folder = doc.RootFolder;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string arg = i + 1 < words.size() ? words[i + 1] : std::string();
        if (w == "-a") { AddToImage((files / arg).c_str(), folder); ++i; }
        else if (w == "-c") { CreateImageFolder(arg.c_str(), folder); ++i; }
        else if (w == "-f") { folder = FindImageFolder(&doc, arg.c_str()); ASSERT_NE(nullptr, folder); ++i; }
        else if (w == "-d") { DeleteFromImage(arg.c_str(), folder); ++i; }
        else if (w == "-l") { doc.VolumeLabel = arg; doc.RootFolder->Name = arg; ++i; }
        else if (w == "-aj") { doc.ISO9660Enabled = 1; doc.JolietEnabled = 1; }
        else if (w == "-rj") doc.JolietEnabled = 0;
        else if (w == "-au") doc.UDFEnabled = 1;
        else if (w == "-ru") doc.UDFEnabled = 0;
        else if (w == "-ah") doc.HFSEnabled = 1;
        else FAIL() << "no such edit " << w;
    }
    doc.SetModified(1);
}

// Files only: the boot catalog is a file to some writers and not to others,
// 7-Zip shows the boot images in a folder "[BOOT]" of its own, and an empty
// folder is no file.  isolinux.bin's boot information table (bytes 8-63)
// names the loader's place in the image, which a save may move.
Tree Comparable(Tree tree)
{
    for (auto it = tree.begin(); it != tree.end();) {
        const bool aside = it->first.find("boot.cat") != std::string::npos || it->first.rfind("[BOOT]/", 0) == 0;
        if (!aside && fs::path(it->first).filename() == "isolinux.bin" && it->second.size() >= 64)
            std::fill(it->second.begin() + 8, it->second.begin() + 64, '\0');
        it = aside ? tree.erase(it) : std::next(it);
    }
    return tree;
}

std::string Names(const Tree& tree)
{
    std::string text;
    for (const auto& [path, data] : tree) text += path + " (" + std::to_string(data.size()) + ")\n";
    return text;
}

void ExpectSameTree(const Tree& expected, const Tree& found, const std::string& judge)
{
    const Tree a = Comparable(expected), b = Comparable(found);
    EXPECT_EQ(Names(a), Names(b)) << judge;
    for (const auto& [path, data] : a) {
        auto it = b.find(path);
        if (it != b.end()) {
            EXPECT_TRUE(it->second == data) << judge << ": contents of " << path;
        }
    }
}

// xorriso's tree: through Rock Ridge, or through Joliet with norock.
Tree XorrisoTree(const fs::path& image, const fs::path& out, bool joliet)
{
    fs::remove_all(out);
    Peer("xorriso -abort_on NEVER -return_with FAILURE 32 -osirrox on" +
        std::string(joliet ? " -read_fs norock" : "") + " -indev " + ShellQuote(image.string()) +
        " -extract / " + ShellQuote(out.string()));
    Tree tree = ReadTree(out);
    return tree;
}

// xorriso's catalog report names where the boot image lies; its bytes there
// must be the boot image's.  The bytes are read from the file rather than
// through -extract_boot_images, which stops one sector short when the boot
// image ends on the image's last sector (xorriso 1.5.4 reads an image file's
// final sector only when something follows it).
void ExpectBootImage(const fs::path& image, const std::vector<uint8_t>& boot)
{
    const std::string report = Peer("xorriso -indev " + ShellQuote(image.string()) + " -report_el_torito plain");
    const size_t line = report.find("El Torito boot img :");
    ASSERT_NE(std::string::npos, line) << report;
    std::istringstream fields(report.substr(line + 20, report.find('\n', line) - line - 20));
    std::string number, platform, bootable, emulation, segment, header, loadSize, lba;
    fields >> number >> platform >> bootable >> emulation >> segment >> header >> loadSize >> lba;
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    const uint64_t at = std::stoull(lba) * 2048;
    ASSERT_LE(at + boot.size(), bytes.size()) << report;
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), bytes.begin() + static_cast<long>(at))) << "boot image\n" << report;
}

// An installer image's tables still agree with the volume, and it boots as
// a CD and as a disk (tests/support/installer_checks.h).
void ExpectInstallerTablesAgree(const fs::path& image, const fs::path& source, Mode mode)
{
    orvel::test::ExpectInstallerTablesAgree(image, source, mode == Mode::InPlace);
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The tree as ISO 9660 names it: the edits add short names, which it holds
// in upper case.
Tree UpperCaseNames(const Tree& tree)
{
    Tree upper;
    for (const auto& [path, data] : tree) {
        std::string name = path;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        upper[name] = data;
    }
    return upper;
}

Tree LowerCaseNames(const Tree& tree)
{
    Tree lower;
    for (const auto& [path, data] : tree) lower[LowerCase(path)] = data;
    return lower;
}

// The edits name files as the source tree writes them; a tree of ISO 9660
// names holds them in upper case.
void ApplyToExpected(const Edit& edit, Tree& expected, bool iso9660Names)
{
    if (!iso9660Names) {
        edit.apply(expected);
        return;
    }
    std::map<std::string, std::string> own;  // the tree's key by its lower-case form
    Tree lowered;
    for (const auto& [path, data] : expected) {
        own[LowerCase(path)] = path;
        lowered[LowerCase(path)] = data;
    }
    edit.apply(lowered);
    expected.clear();
    for (const auto& [path, data] : lowered) expected[own.count(path) ? own[path] : path] = data;
}

class SaveMatrix : public ::testing::TestWithParam<std::tuple<size_t, size_t, Mode>> {
protected:
    void Judge(const fs::path& image, const Tree& expected, unsigned has, const fs::path& scratch,
               const SourceKind* source = nullptr);
};

void SaveMatrix::Judge(const fs::path& image, const Tree& expected, unsigned has, const fs::path& scratch,
                       const SourceKind* source)
{
    const std::string img = ShellQuote(image.string());
    fs::create_directories(scratch);
    // Without Rock Ridge xorriso would show the ISO 9660 short names.
    if (!(has & kNoRockRidge))
        ExpectSameTree(expected, XorrisoTree(image, scratch / "rr", false), "xorriso, Rock Ridge");
    // Over ISO 9660 names alone the Apple names are the ones shown, and a
    // Joliet or UDF tree switched on takes them (this source's are its
    // ISO 9660 names in lower case).
    // A file on ISO 9660 alone has no other name than its ISO 9660 one:
    // letter case is not compared there.
    const bool anyCase = has & kISO9660Names;
    const Tree shown = anyCase ? LowerCaseNames(expected) : expected;
    auto seen = [anyCase](const Tree& tree) { return anyCase ? LowerCaseNames(tree) : tree; };
    if (has & kJoliet)
        ExpectSameTree(shown, seen(XorrisoTree(image, scratch / "joliet", true)), "xorriso, Joliet");
    else if (has & kISO9660Names)
        ExpectSameTree(UpperCaseNames(expected), XorrisoTree(image, scratch / "iso9660", true), "xorriso, ISO 9660");
    // isoinfo walks the plain tree and the path table.
    const std::string plain = Peer("isoinfo -i " + img + " -l");
    EXPECT_EQ(std::string::npos, plain.find("rror")) << plain;
    if (has & kJoliet) {
        // isoinfo reads the Joliet volume descriptor and walks its tree.
        const std::string joliet = Peer("isoinfo -i " + img + " -J -l");
        EXPECT_EQ(std::string::npos, joliet.find("rror")) << joliet;
    } else {
        EXPECT_EQ(std::string::npos, Peer("isoinfo -i " + img + " -d").find("Joliet with UCS")) << "Joliet left behind";
    }
    // 7-Zip takes UDF when it finds it, else Joliet; both must read whole.
    const std::string test = RunCommand("7zz t " + img + " 2>&1").output;
    EXPECT_NE(std::string::npos, test.find("Everything is Ok")) << test;
    EXPECT_EQ(std::string::npos, test.find("Headers Error")) << test;
    if (has & (kJoliet | kUDF)) {
        fs::remove_all(scratch / "7z");
        Peer("7zz x -y -o" + ShellQuote((scratch / "7z").string()) + " " + img + " >/dev/null");
        ExpectSameTree(shown, seen(ReadTree(scratch / "7z")), (has & kUDF) ? "7-Zip, UDF" : "7-Zip, Joliet");
    }
    const auto udf = RunCommand("udfinfo " + img + " 2>&1");
    if (has & kUDF) {
        EXPECT_EQ(0, udf.exit_code) << udf.output;
        // Every anchor names the descriptors the save wrote.
        EXPECT_EQ(std::string::npos, udf.output.find("different location")) << udf.output;
    } else {
        EXPECT_NE(0, udf.exit_code) << "a UDF volume is still there:\n" << udf.output;
    }
    if (source && source->judgeApple) {
        source->judgeApple(image, expected, scratch);
    } else if (has & kHFS) {
        const std::string env = orvel::test::HfsutilsEnvironment(scratch);
        std::string listing = Peer(env + "hmount " + img + " >/dev/null && " + env + "hls -R; " + env + "humount");
        if (has & kISO9660Names)
            listing = LowerCase(listing);
        for (const auto& [path, data] : Comparable(expected)) {
            const std::string leaf = fs::path(path).filename().string();
            if (leaf.size() <= 31) {
                EXPECT_NE(std::string::npos, listing.find((has & kISO9660Names) ? LowerCase(leaf) : leaf))
                    << "HFS misses " << path << "\n" << listing;
            }
        }
    }
}

TEST_P(SaveMatrix, IndependentReadersSeeTheEdit)
{
    const auto [sourceIndex, editIndex, mode] = GetParam();
    const SourceKind& source = Sources()[sourceIndex];
    const Edit& edit = Edits()[editIndex];
    TempDir dir;
    const fs::path src = dir / "src", original = dir / "source.iso", work = dir / "work" / source.imageName;
    fs::create_directories(src);
    fs::create_directories(work.parent_path());
    source.make(src, original);
    WriteWholeFile(work.parent_path() / "added.bin", kAdded);
    // Without Rock Ridge the names to keep are the source's Joliet names
    // (a writer may have cut the longest), as an independent reader sees them.
    // So are the names and data forks of Mac files, which the source tree
    // holds as MacBinary files, and the associated files that hold their
    // resource forks.
    Tree expected = (source.has & (kNoRockRidge | kMacBinary))
                        ? XorrisoTree(original, dir / "source", (source.has & kNoRockRidge) != 0)
                        : ReadTree(src);
    ApplyToExpected(edit, expected, source.has & kISO9660Names);
    fs::copy_file(original, work);
    if (source.beside)
        source.beside(work);
    const std::vector<uint8_t> before = ReadWholeFile(original);

    fs::path result = work;
    const std::vector<uint32_t> sessions = (source.has & kSessions) ? SessionStarts(work) : std::vector<uint32_t>{};
    if (source.has & kSessions) {
        ASSERT_EQ(2u, sessions.size());
    }
    if (mode == Mode::InPlace) {
        const auto run = RunCommand("cd " + ShellQuote(work.parent_path().string()) + " && " +
                                    ShellQuote(ORVEL_VREL_PATH) + " " + source.imageName + " -py " + edit.vrelArgs +
                                    " </dev/null 2>&1");
        if (source.has & kAudioBehind) {
            // Refused before anything is written: growing the data track
            // would write over the audio behind it.
            EXPECT_EQ(0, run.exit_code) << run.output;
            EXPECT_NE(std::string::npos, run.output.find("can't be saved in place")) << run.output;
            EXPECT_TRUE(ReadWholeFile(work) == before) << "the image changed";
            return;
        }
        if (source.refusedForPartitionTable.count(edit.name)) {
            // Refused before anything is written: the tables would no
            // longer match the volume.
            EXPECT_EQ(0, run.exit_code) << run.output;
            EXPECT_NE(std::string::npos, run.output.find("would write over the image's partition table")) << run.output;
            EXPECT_TRUE(ReadWholeFile(work) == before) << "the image changed";
            return;
        }
        if (source.refusedInPlace.count(edit.name)) {
            // Refused before anything is written: no room before the data
            // behind the volume, which the refusal names when it is a
            // partition of the image's own tables.
            EXPECT_EQ(0, run.exit_code) << run.output;
            EXPECT_NE(std::string::npos, run.output.find((source.has & kPartitionBehind)
                                                             ? "keeps a partition behind its volume"
                                                             : "holds data of another program behind its volume"))
                << run.output;
            EXPECT_TRUE(ReadWholeFile(work) == before) << "the image changed";
            return;
        }
        ASSERT_EQ(1, run.exit_code) << run.output;
        size_t volumeBytes = SIZE_MAX;
        if (source.has & kDataBehind) {
            ExpectDataBehindKept(source.has, work, before, dir / "behind");
            volumeBytes = DataBehindAt(source.has, before);
        }
        if (source.has & kRaw) {
            // A raw track saved in place stays a raw track: every sector whole.
            std::vector<uint8_t> track = ReadWholeFile(work);
            track.resize(std::min(track.size(), volumeBytes));
            std::string first;
            EXPECT_EQ(0u, orvel::test::Ecma130UnsoundSectors(track, &first)) << first;
            UserDataOfRawTrack(work, dir / "user.iso", (source.has & kRawMode2) ? 2 : 1, volumeBytes);
            result = dir / "user.iso";
        }
        if (source.has & kSessions) {
            // The earlier session stays byte for byte and listed.
            const std::vector<uint8_t> after = ReadWholeFile(work);
            const size_t from = size_t{sessions[0]} * 2048, to = size_t{sessions[1]} * 2048;
            ASSERT_LE(to, after.size());
            EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(from), before.begin() + static_cast<long>(to),
                                   after.begin() + static_cast<long>(from)))
                << "the first session changed";
            EXPECT_EQ(sessions, SessionStarts(work));
        }
    } else {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(work.c_str(), false, nullptr, nullptr));
        ApplyEdit(doc, edit.vrelArgs, work.parent_path());
        result = dir / "saved.iso";
        if ((source.has & kInstaller) && (edit.adds & kHFS)) {
            // An Apple volume's partition map goes where the tables lay: the
            // new file is saved without them, and the save says what it lost.
            doc.Notices.clear();
            ASSERT_EQ(0, doc.SaveToFile(result.c_str(), nullptr, nullptr));
            ASSERT_EQ(1u, doc.Notices.size());
            EXPECT_NE(std::string::npos, doc.Notices[0].find("booting as a disk by BIOS")) << doc.Notices[0];
            doc.CloseImage();
            EXPECT_TRUE(ReadWholeFile(work) == before) << "the source changed";
            const unsigned has = (source.has | edit.adds) & ~edit.removes & ~kRaw & ~kAudioBehind & ~kDataBehind;
            Judge(result, expected, has, dir / "judge", &source);
            return;
        }
        ASSERT_EQ(0, doc.SaveToFile(result.c_str(), nullptr, nullptr));
        doc.CloseImage();
        EXPECT_TRUE(ReadWholeFile(work) == before) << "the source changed";
    }
    const unsigned has = (source.has | edit.adds) & ~edit.removes & ~kRaw & ~kAudioBehind & ~kDataBehind;
    Judge(result, expected, has, dir / "judge", &source);
    if (source.has & kInstaller)
        ExpectInstallerTablesAgree(result, original, mode);
    if (source.has & kBoot)
        ExpectBootImage(result, ReadWholeFile(src / "boot" / "boot.img"));
}

std::string CaseName(const ::testing::TestParamInfo<SaveMatrix::ParamType>& info)
{
    const auto [s, e, mode] = info.param;
    return std::string(Sources()[s].name) + "_" + Edits()[e].name + (mode == Mode::InPlace ? "_InPlace" : "_NewFile");
}

INSTANTIATE_TEST_SUITE_P(Sources, SaveMatrix,
                         ::testing::Combine(::testing::Range<size_t>(0, 6), ::testing::Range<size_t>(0, 6),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// Raw tracks take every edit but an Apple hybrid, which needs sectors 0-15
// that a raw track stores only as sectors of its own (refused in place).
INSTANTIATE_TEST_SUITE_P(RawTracks, SaveMatrix,
                         ::testing::Combine(::testing::Range<size_t>(6, 11),
                                            ::testing::Values<size_t>(0, 1, 2, 3, 5, 6),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// A grown image file and a source with continuation areas take every edit
// but the one that switches all volumes on: an image file with sessions
// keeps them only through ISO 9660 (UDF and HFS are refused in place), and
// a 200-character name has no Joliet form to compare.
INSTANTIATE_TEST_SUITE_P(SessionsAndContinuations, SaveMatrix,
                         ::testing::Combine(::testing::Values<size_t>(11, 12), ::testing::Values<size_t>(0, 1, 2, 3, 5),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(HybridsWithoutRockRidge, SaveMatrix,
                         ::testing::Combine(::testing::Range<size_t>(13, 15), ::testing::Range<size_t>(0, 6),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// Small saves in place in a row on one image, each through its own vrel run
// as a user makes them.  The first deletes files deep in the tree, so that
// the folders it writes anew lie near the image's end; the later ones leave
// those folders where they lie.  Judged after every save.
struct SaveInARow {
    const char* name;
    std::string vrelArgs;
    std::function<void(Tree& expected)> apply;
};

Tree DeepFolderFiles()
{
    Tree files = {
        {"readme.txt", PatternBytes(1000, 1)},
        {"docs/manual.pdf", PatternBytes(40000, 3)},
    };
    for (int i = 0; i < 40; ++i) files["deep/er/f_" + std::to_string(i)] = "file " + std::to_string(i) + "\n";
    return files;
}

// Names every writer keeps as they are, with and without Rock Ridge and
// Joliet: all four are met.
const std::vector<SourceKind>& RowSources()
{
    auto xorriso = [](const char* options) {
        return [options](const fs::path& src, const fs::path& image) {
            WriteTestFiles(src, DeepFolderFiles());
            XorrisoMkisofs(options, src, image);
        };
    };
    static const std::vector<SourceKind> sources = {
        {"XorrisoRockRidgeJoliet", kJoliet, "edit.iso", xorriso("-R -J")},
        {"XorrisoJoliet", kJoliet, "edit.iso", xorriso("-J")},
        {"XorrisoRockRidge", 0, "edit.iso", xorriso("-R")},
        {"XorrisoPlain", 0, "edit.iso", xorriso("")},
        {"GenisoimageRockRidgeJoliet", kJoliet, "edit.iso",
         [](const fs::path& src, const fs::path& image) {
             WriteTestFiles(src, DeepFolderFiles());
             Genisoimage("-R -J", src, image);
         }},
    };
    return sources;
}

const std::vector<std::vector<SaveInARow>>& SaveRows()
{
    const SaveInARow deleteDeep{"DeleteDeep", "-f deep/er -d 'f_2*'", [](Tree& t) {
                                    for (auto it = t.begin(); it != t.end();)
                                        it = it->first.rfind("deep/er/f_2", 0) == 0 ? t.erase(it) : std::next(it);
                                }};
    const SaveInARow label{"Label", "-l NEWLABEL", [](Tree&) {}};
    const SaveInARow newFolder{"NewFolder", "-f deep -c newdir", [](Tree&) {}};
    const SaveInARow add{"Add", "-f deep -a added.bin", [](Tree& t) { t["deep/added.bin"] = kAdded; }};
    static const std::vector<std::vector<SaveInARow>> rows = {
        {deleteDeep, label, newFolder, add},
        {deleteDeep, newFolder, add},
    };
    return rows;
}

class SaveMatrixInARow : public SaveMatrix {};

TEST_P(SaveMatrixInARow, IndependentReadersSeeEverySave)
{
    const auto [sourceIndex, rowIndex, mode] = GetParam();
    ASSERT_EQ(Mode::InPlace, mode);
    const SourceKind& source = RowSources()[sourceIndex];
    TempDir dir;
    const fs::path src = dir / "src", work = dir / "work" / source.imageName;
    fs::create_directories(src);
    fs::create_directories(work.parent_path());
    source.make(src, work);
    WriteWholeFile(work.parent_path() / "added.bin", kAdded);
    Tree expected = ReadTree(src);
    for (const SaveInARow& save : SaveRows()[rowIndex]) {
        SCOPED_TRACE(save.name);
        const auto run = RunCommand("cd " + ShellQuote(work.parent_path().string()) + " && " +
                                    ShellQuote(ORVEL_VREL_PATH) + " " + source.imageName + " -py " + save.vrelArgs +
                                    " </dev/null 2>&1");
        ASSERT_EQ(1, run.exit_code) << run.output;
        save.apply(expected);
        Judge(work, expected, source.has, dir / "judge");
    }
}

std::string RowCaseName(const ::testing::TestParamInfo<SaveMatrixInARow::ParamType>& info)
{
    const auto [s, r, mode] = info.param;
    std::string name = RowSources()[s].name;
    for (const SaveInARow& save : SaveRows()[r]) name += std::string("_") + save.name;
    return name;
}

INSTANTIATE_TEST_SUITE_P(SmallSaves, SaveMatrixInARow,
                         ::testing::Combine(::testing::Range<size_t>(0, RowSources().size()),
                                            ::testing::Range<size_t>(0, SaveRows().size()),
                                            ::testing::Values(Mode::InPlace)),
                         RowCaseName);

// Data behind the volume: an appended partition takes adding, deleting, a
// label, Joliet and UDF switched on; a data track with audio behind it
// whose cue sheet has another name or is missing (the same-named one is
// DataTrackOfMultiTrackBin above) takes every edit of a raw track.
INSTANTIATE_TEST_SUITE_P(DataBehindTheVolume, SaveMatrix,
                         ::testing::Combine(::testing::Values<size_t>(15), ::testing::Values<size_t>(0, 2, 3, 6, 7),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(AudioBehindTheDataTrack, SaveMatrix,
                         ::testing::Combine(::testing::Values<size_t>(16, 17),
                                            ::testing::Values<size_t>(0, 1, 2, 3, 5, 6),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// The hybrid without Joliet takes the edits of the other hybrids.
INSTANTIATE_TEST_SUITE_P(HybridWithISO9660NamesOnly, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("GenisoimageHFSWithoutJoliet")),
                                            ::testing::Range<size_t>(0, 6),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// Hybrids whose volumes hold different files (HFS and HFS+), and Mac files
// with resource forks beside Joliet and beside Rock Ridge: a few edits each.
INSTANTIATE_TEST_SUITE_P(HybridVolumesApart, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("GenisoimageHFSHiddenFromEither")),
                                            ::testing::Values<size_t>(0, 2, 4),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(HybridVolumesApartPlus, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("XorrisoHFSPlusHiddenFromEither")),
                                            ::testing::Values<size_t>(0, 2, 3),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(HybridMacFiles, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("GenisoimageMacBinaryJoliet"),
                                                              SourceIndex("GenisoimageMacBinaryRockRidge")),
                                            ::testing::Values<size_t>(0, 2, 3),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// Installer images: the partition tables and the El Torito entries must
// still agree with the volume, and the image boot as a CD and as a disk.
INSTANTIATE_TEST_SUITE_P(InstallerImages, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("DebianIsohybrid"),
                                                              SourceIndex("AppendedEfiPartition"),
                                                              SourceIndex("AppendedEfiPartitionBootingFromIt")),
                                            ::testing::Values<size_t>(0, 2, 3, 4, 6, 7),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

// A UDF volume whose file ends in part of a sector of someone else's data.
INSTANTIATE_TEST_SUITE_P(ShortTailBehindTheVolume, SaveMatrix,
                         ::testing::Combine(::testing::Values(SourceIndex("GenisoimageUDFWithShortTail")),
                                            ::testing::Values<size_t>(0, 2, 3, 5, 6, 7),
                                            ::testing::Values(Mode::InPlace, Mode::NewFile)),
                         CaseName);

}  // namespace
