// What lies in an image file behind its volume belongs to someone else: an
// installer's EFI partition appended behind the ISO volume, the audio track
// behind a data track in one raw file, whatever its cue sheet is called or
// when it has none.  A save in place by vrel never writes there and never
// cuts it off: an edit that fits before it is saved, and one that needs
// more room is refused before anything is written.  Judged by xorriso,
// isoinfo, fsck.fat on the partition's bytes where the MBR puts them, the
// tests' own ECMA-130 reader on every raw data sector, and the bytes of the
// audio sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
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
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadTree;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteTestFiles;
using orvel::test::WriteWholeFile;

namespace {

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;
constexpr size_t kAudioSectors = 300;
const char kDataBehind[] =
    "error - 'The image file holds data of another program behind its volume, which saving in place would "
    "overwrite, please save it as a new file!'";
const char kPartitionBehind[] =
    "error - 'Saving in place needs the room where the image keeps a partition behind its volume (such as its EFI "
    "partition), which must stay where its partition table points, please save it as a new file!'";
const char kCannotSaveInPlace[] =
    "error - 'This kind of image file can't be saved in place, please save it as a new file!'";

using Tree = std::map<std::string, std::string>;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

struct MbrEntry {
    uint64_t Offset = 0;  // bytes
    uint64_t Length = 0;
};

MbrEntry MbrPartition(const std::vector<uint8_t>& image, int number)
{
    const size_t entry = 446 + 16 * static_cast<size_t>(number - 1);
    return {uint64_t{Le32(image, entry + 8)} * 512, uint64_t{Le32(image, entry + 12)} * 512};
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& from, uint64_t offset, uint64_t length)
{
    return std::vector<uint8_t>(from.begin() + static_cast<long>(offset),
                                from.begin() + static_cast<long>(offset + length));
}

Tree XorrisoFiles(const fs::path& iso, const fs::path& out)
{
    fs::remove_all(out);
    MustRunCommand("xorriso -abort_on NEVER -return_with FAILURE 32 -osirrox on -indev " + Q(iso) + " -extract / " +
                   Q(out) + " 2>&1");
    return ReadTree(out);
}

// isoinfo's reading of the primary descriptor and its walk of the tree.
void ExpectIsoinfoReads(const fs::path& iso, const std::string& label)
{
    const std::string described = MustRunCommand("isoinfo -d -i " + Q(iso));
    EXPECT_NE(described.find("Volume id: " + label), std::string::npos) << described;
    const std::string listed = MustRunCommand("isoinfo -l -i " + Q(iso) + " 2>&1");
    EXPECT_EQ(listed.find("rror"), std::string::npos) << listed;
}

Tree SourceFiles()
{
    return {
        {"readme.txt", PatternBytes(1000, 1)},
        {"docs/manual.pdf", PatternBytes(40000, 3)},
        {"big.dat", PatternBytes(2200 * 1024, 4)},
    };
}

}  // namespace

// The installer layout: an EFI system partition appended behind the ISO
// volume and named by the MBR's second entry, the first covering the
// volume from sector 0 (`xorriso -as mkisofs -append_partition 2 0xef`).
// Nothing lies between the volume and the partition: an added file has no
// room and is refused, naming the partition as what is in its way; a new
// label, and a deleted file whose folder fits
// where the old one was, are saved with the partition and the MBR as they
// were.
//
// The newer installer layout boots EFI from that partition: its El Torito
// entry points into it (`-e --interval:appended_partition_2:all::`).  The
// partition is someone else's all the same: nothing goes after it, the
// volume keeps its size, and the entry still points at the partition.
class VrelAppendedPartition : public ::testing::TestWithParam<const char*> {};

TEST_P(VrelAppendedPartition, IsNeverWrittenOverNorCutOff)
{
    TempDir dir;
    WriteTestFiles(dir / "src", SourceFiles());
    fs::create_directories(dir / "efi");
    WriteWholeFile(dir / "efi" / "BOOTX64.EFI", PatternBytes(300 * 1024, 9));
    MustRunCommand("mkfs.fat -C " + Q(dir / "efi.img") + " 2048 >/dev/null && mcopy -i " + Q(dir / "efi.img") + " " +
                   Q(dir / "efi" / "BOOTX64.EFI") + " ::/BOOTX64.EFI");
    const fs::path original = dir / "ap.iso";
    MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(original) + " -append_partition 2 0xef " +
                   Q(dir / "efi.img") + " " + GetParam() + " " + Q(dir / "src") + " 2>&1");
    const bool bootsFromPartition = *GetParam() != 0;
    const std::vector<uint8_t> before = ReadWholeFile(original);
    const MbrEntry volume = MbrPartition(before, 1), partition = MbrPartition(before, 2);
    ASSERT_EQ(volume.Offset, 0u);
    ASSERT_GT(partition.Offset, 0u);
    ASSERT_LE(partition.Offset + partition.Length, before.size());
    ASSERT_EQ(uint64_t{Le32(before, 16 * kUser + 80)} * kUser, partition.Offset) << "the volume ends at the partition";
    WriteWholeFile(dir / "add.bin", PatternBytes(1536 * 1024, 5));

    struct Case {
        const char* commands;
        bool saved;
        const char* label;
        std::function<void(Tree&)> edit;
    } cases[] = {
        {"-a add.bin", false, "", nullptr},
        {"-l NEWLABEL", true, "NEWLABEL", [](Tree&) {}},
        {"-d readme.txt", true, "ISOIMAGE", [](Tree& tree) { tree.erase("readme.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        const fs::path image = dir / "ap_work.iso";
        fs::copy_file(original, image, fs::copy_options::overwrite_existing);
        const auto result = RunVrelOnImage(image, c.commands);
        const std::vector<uint8_t> after = ReadWholeFile(image);
        if (!c.saved) {
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_NE(result.output.find(kPartitionBehind), std::string::npos) << result.output;
            EXPECT_EQ(DescribeDifference(after, before), "");
            continue;
        }
        ASSERT_EQ(result.exit_code, 1) << result.output;
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(DescribeDifference(Bytes(after, 0, 512), Bytes(before, 0, 512)), "") << "the MBR";
        EXPECT_EQ(DescribeDifference(Bytes(after, partition.Offset, after.size() - partition.Offset),
                                     Bytes(before, partition.Offset, before.size() - partition.Offset)),
                  "")
            << "the partition and what follows it";
        EXPECT_LE(uint64_t{Le32(after, 16 * kUser + 80)} * kUser, volume.Length) << "MBR entry 1 covers the volume";
        const fs::path fat = dir / "fat.img";
        const std::vector<uint8_t> fatBytes = Bytes(after, partition.Offset, partition.Length);
        WriteWholeFile(fat, fatBytes.data(), fatBytes.size());
        const auto fsck = RunCommand("fsck.fat -n " + Q(fat) + " 2>&1");
        EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
        MustRunCommand("mcopy -n -i " + Q(fat) + " ::/BOOTX64.EFI " + Q(dir / "bootx64.out"));
        EXPECT_EQ(ReadWholeFile(dir / "bootx64.out"), ReadWholeFile(dir / "efi" / "BOOTX64.EFI"));

        Tree expected = SourceFiles();
        c.edit(expected);
        Tree files = XorrisoFiles(image, dir / "out");
        // The catalog is judged by xorriso's report below.
        if (bootsFromPartition) {
            EXPECT_EQ(files.erase("boot.catalog"), 1u);
        }
        EXPECT_TRUE(files == expected);
        ExpectIsoinfoReads(image, c.label);
        EXPECT_EQ(Le32(after, 16 * kUser + 80), Le32(before, 16 * kUser + 80)) << "the volume's size";
        if (bootsFromPartition) {
            const auto report = RunCommand("xorriso -indev " + Q(image) + " -report_el_torito plain 2>/dev/null");
            EXPECT_NE(report.output.find(" " + std::to_string(partition.Offset / kUser) + "\n"), std::string::npos)
                << report.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VrelAppendedPartition,
                         ::testing::Values("", "-e --interval:appended_partition_2:all:: -no-emul-boot"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "BootingFromIt" : "Plain");
                         });

// A Mode 1 track of a few dozen sectors (genisoimage -no-pad) with 300 sectors of audio
// behind it in one file, described by a cue sheet of the same name, of
// another name, or by none; and the same with the last audio sector cut
// short, and with the data as plain 2048-byte sectors (the file's last
// sector is short then too).  An added file has
// no room before the audio: refused, the file untouched (the same-named
// sheet's refusal stands).  A new label is saved: every data sector is
// sound and the audio is byte for byte as it was.
TEST(VrelDataBehindVolume, AudioBehindADataTrackIsNeverWrittenOver)
{
    TempDir dir;
    WriteTestFiles(dir / "src", {{"readme.txt", PatternBytes(1000, 1)}, {"docs/notes.dat", PatternBytes(30000, 2)}});
    MustRunCommand("genisoimage -quiet -R -J -no-pad -V DATATRACK -o " + Q(dir / "data.iso") + " " + Q(dir / "src"));
    const std::vector<uint8_t> iso = ReadWholeFile(dir / "data.iso");
    const size_t dataSectors = iso.size() / kUser;
    ASSERT_EQ(Le32(iso, 16 * kUser + 80), dataSectors) << "the volume ends where the audio begins";
    std::vector<uint8_t> audio(kAudioSectors * kRaw);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 7 + i / kRaw);
    WriteWholeFile(dir / "big.dat", PatternBytes(200 * 1024, 8));
    const Tree files = ReadTree(dir / "src");

    struct Case {
        const char* image;
        const char* cue;  // the cue sheet's name, none when empty
        bool raw;
        size_t audioShortBy = 0;  // the last audio sector cut short
    } cases[] = {
        {"disc.bin", "disc.cue", true}, {"disc.bin", "Game.cue", true}, {"disc.bin", "", true},
        {"disc.img", "", true},         {"short.bin", "", true, 1000},  {"plain.img", "", false},
    };
    for (const Case& c : cases) {
        for (const char* commands : {"-a big.dat", "-l NEWLABEL"}) {
            SCOPED_TRACE(std::string(c.image) + " cue '" + c.cue + "' " + commands);
            const fs::path work = dir / "work";
            fs::remove_all(work);
            fs::create_directories(work);
            fs::copy_file(dir / "big.dat", work / "big.dat");
            std::vector<uint8_t> bytes = c.raw ? Ecma130Track(iso, 1) : iso;
            bytes.insert(bytes.end(), audio.begin(), audio.end() - static_cast<long>(c.audioShortBy));
            const fs::path image = work / c.image;
            WriteWholeFile(image, bytes.data(), bytes.size());
            if (*c.cue) {
                char start[64];
                std::snprintf(start, sizeof start, "%02zu:%02zu:%02zu", dataSectors / 4500, dataSectors / 75 % 60,
                              dataSectors % 75);
                WriteWholeFile(work / c.cue, "FILE \"" + std::string(c.image) + "\" BINARY\n  TRACK 01 MODE1/2352\n" +
                                                 "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 " + start + "\n");
            }
            const bool sameNamedCue = std::string(c.cue) == "disc.cue";
            const auto result = RunVrelOnImage(image, commands);
            const std::vector<uint8_t> after = ReadWholeFile(image);
            if (sameNamedCue || std::string(commands) == "-a big.dat") {
                EXPECT_EQ(result.exit_code, 0) << result.output;
                EXPECT_NE(result.output.find(sameNamedCue ? kCannotSaveInPlace : kDataBehind), std::string::npos)
                    << result.output;
                EXPECT_EQ(DescribeDifference(after, bytes), "");
                continue;
            }
            ASSERT_EQ(result.exit_code, 1) << result.output;
            ASSERT_EQ(after.size(), bytes.size());
            const size_t dataBytes = dataSectors * (c.raw ? kRaw : kUser);
            EXPECT_EQ(DescribeDifference(Bytes(after, dataBytes, after.size() - dataBytes),
                                         Bytes(bytes, dataBytes, bytes.size() - dataBytes)),
                      "")
                << "the audio";
            std::vector<uint8_t> user = Bytes(after, 0, dataBytes);
            if (c.raw) {
                std::string fault;
                EXPECT_EQ(Ecma130UnsoundSectors(user, &fault), 0u) << fault;
                std::vector<uint8_t> cut;
                for (size_t at = 0; at < user.size(); at += kRaw)
                    cut.insert(cut.end(), user.begin() + static_cast<long>(at + 16),
                               user.begin() + static_cast<long>(at + 16 + kUser));
                user = cut;
            }
            WriteWholeFile(work / "user.iso", user.data(), user.size());
            EXPECT_TRUE(XorrisoFiles(work / "user.iso", work / "out") == files);
            ExpectIsoinfoReads(work / "user.iso", "NEWLABEL");
        }
    }
}

namespace {

// "anchor sector: main sequence" of every UDF anchor udfinfo's rule finds
// (256, the last sector and the one 256 before it), read from the file.
std::map<size_t, uint32_t> AnchorsReadersFind(const std::vector<uint8_t>& bytes)
{
    std::map<size_t, uint32_t> anchors;
    const size_t sectors = bytes.size() / kUser;
    for (size_t at : {size_t{256}, sectors - 1, sectors - 257}) {
        const size_t offset = at * kUser;
        if (bytes[offset] == 2 && bytes[offset + 1] == 0 && Le32(bytes, offset + 12) == at)
            anchors[at] = Le32(bytes, offset + 20);
    }
    return anchors;
}

}  // namespace

// A volume of UDF alone (mkudffs) with 1 MiB of another program's data
// behind it, in a plain image and in one the generic reader opens: a small
// add is saved with those bytes as they were, and a large one is refused.
// Without anything behind it, the generic image keeps its length, and the
// anchor in its last sector, which pointed at the descriptors the save
// replaced, points at the new ones: every anchor a reader finds agrees.
// Judged by udfinfo and 7zz.
TEST(VrelDataBehindVolume, AVolumeOfUDFAloneKeepsWhatLiesBehindIt)
{
    TempDir dir;
    const fs::path made = dir / "made.udf";
    MustRunCommand("mkudffs --media-type=hd -b 2048 " + Q(made) + " 2000 >/dev/null 2>&1");
    const std::vector<uint8_t> volume = ReadWholeFile(made);
    ASSERT_EQ(volume.size(), 2000 * kUser);
    ASSERT_EQ(AnchorsReadersFind(volume).size(), 2u);
    const std::string pattern = PatternBytes(1 << 20, 7);
    const std::vector<uint8_t> behind(pattern.begin(), pattern.end());
    WriteWholeFile(dir / "small.bin", PatternBytes(100000, 3));
    WriteWholeFile(dir / "big.bin", PatternBytes(5000000, 4));

    for (const char* name : {"edit.iso", "edit.img"}) {
        for (const bool withData : {true, false}) {
            for (const char* commands : {"-a small.bin", "-a big.bin"}) {
                SCOPED_TRACE(std::string(name) + (withData ? " with data behind, " : ", ") + commands);
                const bool big = std::string(commands) == "-a big.bin";
                if (big && !withData)
                    continue;
                const fs::path image = dir / name;
                std::vector<uint8_t> before = volume;
                if (withData)
                    before.insert(before.end(), behind.begin(), behind.end());
                WriteWholeFile(image, before.data(), before.size());
                const auto result = RunVrelOnImage(image, commands);
                const std::vector<uint8_t> after = ReadWholeFile(image);
                if (big) {
                    EXPECT_EQ(result.exit_code, 0) << result.output;
                    EXPECT_NE(result.output.find(kDataBehind), std::string::npos) << result.output;
                    EXPECT_EQ(DescribeDifference(after, before), "");
                    continue;
                }
                ASSERT_EQ(result.exit_code, 1) << result.output;
                if (withData) {
                    ASSERT_EQ(after.size(), before.size());
                    EXPECT_EQ(DescribeDifference(Bytes(after, volume.size(), behind.size()), behind), "")
                        << "the data behind the volume";
                }
                const std::vector<uint8_t> kept = Bytes(after, 0, withData ? volume.size() : after.size());
                const fs::path judged = dir / "judged.udf";
                WriteWholeFile(judged, kept.data(), kept.size());
                const std::map<size_t, uint32_t> anchors = AnchorsReadersFind(kept);
                ASSERT_TRUE(anchors.count(256));
                for (const auto& [at, main] : anchors) EXPECT_EQ(main, anchors.at(256)) << "the anchor at " << at;
                const auto info = RunCommand("udfinfo " + Q(judged) + " 2>&1");
                EXPECT_EQ(info.exit_code, 0) << info.output;
                EXPECT_EQ(info.output.find("different location"), std::string::npos) << info.output;
                EXPECT_NE(info.output.find("numfiles=1"), std::string::npos) << info.output;
                fs::remove_all(dir / "out");
                const auto extract = RunCommand("7zz x -tudf -y -o" + Q(dir / "out") + " " + Q(judged) + " 2>&1");
                EXPECT_EQ(extract.exit_code, 0) << extract.output;
                const std::vector<uint8_t> small = ReadWholeFile(dir / "out" / "small.bin");
                EXPECT_TRUE(std::string(small.begin(), small.end()) == PatternBytes(100000, 3));
            }
        }
    }

    // The generic image the first save left its length, with its anchor
    // at the end and zeros before it, is all the volume's: a second save
    // grows it.
    SCOPED_TRACE("two saves of edit.img");
    const fs::path image = dir / "edit.img";
    WriteWholeFile(image, volume.data(), volume.size());
    ASSERT_EQ(RunVrelOnImage(image, "-a small.bin").exit_code, 1);
    const auto second = RunVrelOnImage(image, "-a big.bin");
    ASSERT_EQ(second.exit_code, 1) << second.output;
    fs::remove_all(dir / "out");
    const auto extract = RunCommand("7zz x -tudf -y -o" + Q(dir / "out") + " " + Q(image) + " 2>&1");
    EXPECT_EQ(extract.exit_code, 0) << extract.output;
    const std::vector<uint8_t> big = ReadWholeFile(dir / "out" / "big.bin");
    EXPECT_TRUE(std::string(big.begin(), big.end()) == PatternBytes(5000000, 4));
}

// A volume of UDF alone whose file ends in part of a sector: the anchor in
// the volume's last sector is found all the same, however the scan's
// batches fall.  1000 zero bytes behind it are free: a 3 MB add grows the
// volume over them.  100,000 bytes of another program's data behind it stay
// as they were, and the end anchor points at the descriptors the save wrote.
// Judged by udfinfo and 7zz on the volume cut out of the file.
TEST(VrelDataBehindVolume, AUDFVolumeWithATailOfPartSectorsIsScannedToItsLastWholeSector)
{
    TempDir dir;
    const fs::path made = dir / "made.udf";
    MustRunCommand("mkudffs --media-type=hd -b 2048 " + Q(made) + " 2048 >/dev/null 2>&1");
    const std::vector<uint8_t> volume = ReadWholeFile(made);
    ASSERT_EQ(AnchorsReadersFind(volume).size(), 2u);
    struct Case {
        std::string tail;
        const char* added;
        size_t addedBytes;
        bool keepsTail;
    } cases[] = {
        {std::string(1000, '\0'), "big.bin", 3000000, false},
        {PatternBytes(100000, 6), "small.bin", 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tail.size()) + " bytes behind, -a " + c.added);
        const fs::path image = dir / "tail.img";
        std::vector<uint8_t> before = volume;
        before.insert(before.end(), c.tail.begin(), c.tail.end());
        WriteWholeFile(image, before.data(), before.size());
        WriteWholeFile(dir / c.added, PatternBytes(c.addedBytes, 5));
        const auto result = RunVrelOnImage(image, std::string("-a ") + c.added);
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::vector<uint8_t> after = ReadWholeFile(image);
        if (c.keepsTail) {
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(DescribeDifference(Bytes(after, volume.size(), c.tail.size()),
                                         Bytes(before, volume.size(), c.tail.size())),
                      "")
                << "the data behind the volume";
        }
        const std::vector<uint8_t> kept = Bytes(after, 0, c.keepsTail ? volume.size() : after.size() / kUser * kUser);
        const fs::path judged = dir / "judged.udf";
        WriteWholeFile(judged, kept.data(), kept.size());
        const std::map<size_t, uint32_t> anchors = AnchorsReadersFind(kept);
        ASSERT_TRUE(anchors.count(256));
        for (const auto& [at, main] : anchors) EXPECT_EQ(main, anchors.at(256)) << "the anchor at " << at;
        const auto info = RunCommand("udfinfo " + Q(judged) + " 2>&1");
        EXPECT_EQ(info.exit_code, 0) << info.output;
        EXPECT_EQ(info.output.find("different location"), std::string::npos) << info.output;
        fs::remove_all(dir / "out");
        const auto extract = RunCommand("7zz x -tudf -y -o" + Q(dir / "out") + " " + Q(judged) + " 2>&1");
        EXPECT_EQ(extract.exit_code, 0) << extract.output;
        EXPECT_EQ(ReadWholeFile(dir / "out" / c.added).size(), c.addedBytes);
    }
}
