// Saving opened images: El Torito carried over from an image made by
// xorriso, raw BIN output read back by bchunk, and saving in place into an
// image made by genisoimage.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// An ASSERT returns only from the function it stands in, which must return void. A failed command
// therefore records a fatal failure and ends this helper, while the calling test goes on with its
// next statement.
void MustRun(const std::string& command)
{
    auto result = RunCommand(command);
    ASSERT_EQ(0, result.exit_code) << command << "\n" << result.output;
}

// A repeatable pattern in which neighbouring sectors differ. 512 * 131 is a multiple of 256, so
// without the i >> 9 term each 512-byte block would be the same and a misplaced sector would go
// unnoticed. With seed 1, byte 0 is 7, byte 512 is 8 and byte 2048 is 11; the pattern repeats
// after 131072 bytes.
std::string Bytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return data;
}

// Reads from a sector number but counts the length in bytes, so the last sector may be taken in
// part: sector 16 starts at byte 32768. A range that runs past the end of the image gives an empty
// vector, not a shortened one.
std::vector<uint8_t> Sectors(const fs::path& image, uint64_t lba, size_t bytes)
{
    std::vector<uint8_t> all = ReadWholeFile(image);
    const size_t from = static_cast<size_t>(lba * 2048);
    if (from + bytes > all.size())
        return {};
    return std::vector<uint8_t>(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(from + bytes));
}

// The boot images xorriso reports: platform and load sector.
std::vector<std::pair<std::string, uint64_t>> BootEntries(const fs::path& image)
{
    // The exit code is not looked at: a failed run prints no matching line and yields an empty
    // list, which the callers' checks for two entries catch.
    auto report = RunCommand("xorriso -indev " + Q(image) + " -report_el_torito plain 2>/dev/null");
    std::vector<std::pair<std::string, uint64_t>> entries;
    std::istringstream lines(report.output);
    // The first group is the platform, after the running number. The greedy middle part leaves the
    // second group the last number on the line, so a line ending in "4 40" gives 40, the load
    // sector, and not the load size.
    std::regex entry(R"(El Torito boot img :\s+\d+\s+(\S+)\s+.*\s(\d+)\s*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            entries.emplace_back(m[1], std::stoull(m[2]));
    }
    return entries;
}

// Keys are paths relative to the root, so trees in different places can be compared. Folders get
// no entry, so an empty folder makes no difference.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root)
{
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), root).string()] = ReadWholeFile(entry.path());
    return tree;
}

TEST(SaveOpenedImage, ElToritoEntriesMoveWithTheirImagesAndOnlyTheBootInfoTableChanges)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "boot");
    // A no-emulation loader of 4 sectors that starts as isolinux does (the
    // table then tells how long it is), with room for the boot information
    // table (bytes 8-63), and an EFI image.
    std::string loader = Bytes(8192, 1);
    const std::string efi = Bytes(65536, 2);
    loader.replace(0, 4, "\xFA\xEA\x40\x7C");
    WriteWholeFile(dir / "src" / "boot" / "loader.bin", loader);
    WriteWholeFile(dir / "src" / "boot" / "efi.img", efi);
    WriteWholeFile(dir / "src" / "readme.txt", std::string("hello\n"));
    // The load size counts units of 512 bytes, so the boot catalog accounts for just 2048 of the
    // loader's 8192 bytes. A save that trusted the catalog alone would carry over a quarter of it.
    MustRun("xorriso -as mkisofs -quiet -J -R -b boot/loader.bin -no-emul-boot -boot-load-size 4 -boot-info-table "
            "-eltorito-alt-boot -e boot/efi.img -no-emul-boot -o " + Q(dir / "in.iso") + " " + Q(dir / "src"));
    auto before = BootEntries(dir / "in.iso");
    ASSERT_EQ(2u, before.size());

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "in.iso").c_str(), false, nullptr, nullptr));
    // A new file and the modified mark make the save build an image from the changed tree, where
    // an unchanged one could simply be copied and would show nothing about relocation.
    WriteWholeFile(dir / "added.dat", Bytes(300000, 3));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.dat").c_str(), nullptr));
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveToFile((dir / "out.iso").c_str(), nullptr, nullptr));

    auto after = BootEntries(dir / "out.iso");
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("BIOS", after[0].first);
    EXPECT_EQ("UEFI", after[1].first);
    std::vector<uint8_t> bios = Sectors(dir / "out.iso", after[0].second, loader.size());
    std::vector<uint8_t> uefi = Sectors(dir / "out.iso", after[1].second, efi.size());
    // The comparison bytes come from the input image, not from the loader in memory, because
    // xorriso filled in the boot information table in its own copy. The loader in memory serves
    // only for its length.
    std::vector<uint8_t> expectedBios(loader.begin(), loader.end()), originalBios = Sectors(dir / "in.iso", before[0].second, loader.size());
    ASSERT_EQ(expectedBios.size(), bios.size());
    // The table: bytes 8-11 the descriptor sector (16 in both), 12-15 the
    // loader's own sector, 16-23 length and checksum, unchanged.
    for (size_t i = 0; i < bios.size(); ++i) {
        if (i >= 12 && i < 16)
            continue;
        ASSERT_EQ(originalBios[i], bios[i]) << "byte " << i;
    }
    // The field is little-endian. The top byte is cast before its shift because a value of 0x80 or
    // more would otherwise reach the sign bit of an int.
    const uint32_t ownSector = bios[12] | bios[13] << 8 | bios[14] << 16 | static_cast<uint32_t>(bios[15]) << 24;
    EXPECT_EQ(after[0].second, ownSector);
    EXPECT_TRUE(std::equal(efi.begin(), efi.end(), reinterpret_cast<const char*>(uefi.data())));
    auto verify = RunCommand("isovfy " + Q(dir / "out.iso"));
    EXPECT_NE(std::string::npos, verify.output.find("No errors found")) << verify.output;
}

TEST(SaveOpenedImage, BinOutputGivesTheIsoBackThroughBchunk)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "docs");
    // The sizes run from 1 to 19001 bytes. All are odd, so no file fills its last sector and each
    // one has padding to carry through the raw track.
    for (int i = 0; i < 20; ++i) WriteWholeFile(dir / "src" / "docs" / ("file" + std::to_string(i) + ".txt"), Bytes(1000 * i + 1, i));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.RockRidgeEnabled = 1;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src" / "docs").c_str(), nullptr));
    ASSERT_EQ(0, doc.SaveToFile((dir / "plain.iso").c_str(), nullptr, nullptr));
    // The same document is saved a second time with only this switch changed, so the two layouts
    // can be compared byte for byte.
    doc.BinOutput = 1;
    ASSERT_EQ(0, doc.SaveToFile((dir / "disc.bin").c_str(), nullptr, nullptr));
    WriteWholeFile(dir / "disc.cue", std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    // The cue sheet names its BIN without a folder, hence the change of directory. bchunk adds the
    // track number to the given base name, which makes out01.iso.
    MustRun("cd " + Q(dir.path()) + " && bchunk disc.bin disc.cue out");
    // bchunk keeps the 2336 bytes after the header of each Mode 2 sector:
    // the 8-byte sub-header, then the 2048 user bytes.
    std::vector<uint8_t> raw = ReadWholeFile(dir / "out01.iso"), iso;
    if (raw.size() % 2336 == 0) {
        for (size_t at = 0; at < raw.size(); at += 2336) iso.insert(iso.end(), raw.begin() + static_cast<long>(at + 8), raw.begin() + static_cast<long>(at + 8 + 2048));
    } else {
        iso = raw;
    }
    std::vector<uint8_t> plain = ReadWholeFile(dir / "plain.iso");
    // The extracted track may be longer than the plain image, and the surplus is cut off. Were it
    // shorter, the resize would fill it with zeros and hide the missing end.
    ASSERT_GE(iso.size(), plain.size());
    iso.resize(plain.size());
    // Both saves stamp their own descriptor dates; everything else is equal.
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i >= 16 * 2048 && i < 20 * 2048)
            continue;
        ASSERT_EQ(plain[i], iso[i]) << "byte " << i;
    }
}

// A name that opens as a raw BIN gets a raw track, also where an unchanged
// ISO would otherwise be copied as it is: a plain image under that name
// would never open again.  An Apple hybrid, which needs sectors 0-15 that a
// raw track keeps out of its file, is refused before the file exists.
TEST(SaveOpenedImage, AnImageSavedUnderABinNameIsARawTrackThatOpensAgain)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "one.txt", Bytes(5000, 1));
    MustRun("xorriso -as mkisofs -quiet -R -J -o " + Q(dir / "source.iso") + " " + Q(dir / "src") + " 2>&1");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "source.iso").c_str(), false, nullptr, nullptr));
    // BinOutput is left alone here: the name by itself selects the raw track, and its upper-case
    // extension counts as well.
    ASSERT_EQ(0, doc.SaveToFile((dir / "copy.BIN").c_str(), nullptr, nullptr));
    const std::vector<uint8_t> raw = ReadWholeFile(dir / "copy.BIN");
    ASSERT_EQ(0u, raw.size() % 2352);
    std::string fault;
    EXPECT_EQ(0u, orvel::test::Ecma130UnsoundSectors(raw, &fault)) << fault;
    std::vector<uint8_t> user;
    // In each 2352-byte sector the user data follows 12 sync bytes, 4 header bytes and 8
    // sub-header bytes. It runs from 24 to 2071, and the last 280 bytes are error detection and
    // correction.
    for (size_t at = 0; at < raw.size(); at += 2352)
        user.insert(user.end(), raw.begin() + static_cast<long>(at + 24), raw.begin() + static_cast<long>(at + 24 + 2048));
    WriteWholeFile(dir / "user.iso", user.data(), user.size());
    MustRun("osirrox -indev " + Q(dir / "user.iso") + " -extract / " + Q(dir / "out") + " 2>&1");
    EXPECT_TRUE(ReadWholeFile(dir / "out" / "one.txt") == ReadWholeFile(dir / "src" / "one.txt"));
    OrvelISOControl again;
    ASSERT_EQ(0, again.OpenImage((dir / "copy.BIN").c_str(), false, nullptr, nullptr));
    EXPECT_NE(nullptr, again.RootFolder->FindChild("one.txt"));

    doc.HFSEnabled = 1;
    doc.SetModified(1);
    EXPECT_EQ(kImageCannotWrite, doc.SaveToFile((dir / "apple.bin").c_str(), nullptr, nullptr));
    EXPECT_FALSE(fs::exists(dir / "apple.bin"));
}

TEST(SaveInPlace, AnEditedGenisoimageImageStaysReadableAndKeepsUntouchedFiles)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "keep" / "deep");
    for (int i = 0; i < 30; ++i)
        WriteWholeFile(dir / "src" / "keep" / ("k" + std::to_string(i) + ".bin"), Bytes(5000 + 700 * i, i));
    WriteWholeFile(dir / "src" / "keep" / "deep" / "gone.txt", std::string("to be removed"));
    MustRun("genisoimage -quiet -R -o " + Q(dir / "image.iso") + " " + Q(dir / "src"));

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "image.iso").c_str(), false, nullptr, nullptr));
    // The cast gives null both when the child is missing and when it is not a folder, so one check
    // covers both.
    auto* keep = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("keep"));
    ASSERT_NE(nullptr, keep);
    auto* deep = dynamic_cast<OrvelISONodeTree*>(keep->FindChild("deep"));
    ASSERT_NE(nullptr, deep);
    ASSERT_EQ(0, deep->RemoveChild(deep->FindChild("gone.txt")));
    WriteWholeFile(dir / "new.dat", Bytes(70000, 99));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "new.dat").c_str(), nullptr));
    doc.JolietEnabled = 1;
    doc.SetModified(1);
    SerialNumberOptions.CorrectPrimarySerial = 1;
    SerialNumberOptions.KeepPrimarySerial = 0;
    SerialNumberOptions.PrimarySerial = 0x12345678;
    // The serial options are global. The status is kept and checked only after they are reset,
    // since a failing ASSERT would return at once and leave the forced serial to later tests.
    const int status = doc.SaveInPlace(nullptr, nullptr);
    InitSerialNumberOptions(&SerialNumberOptions);
    ASSERT_EQ(0, status);

    const fs::path image = dir / "image.iso";
    auto verify = RunCommand("isovfy " + Q(image));
    EXPECT_NE(std::string::npos, verify.output.find("No errors found")) << verify.output;
    // genisoimage was run without -J, so a Joliet listing can come only from the save.
    auto joliet = RunCommand("isoinfo -J -l -i " + Q(image));
    EXPECT_NE(std::string::npos, joliet.output.find("new.dat")) << joliet.output;
    MustRun("osirrox -indev " + Q(image) + " -extract / " + Q(dir / "out") + " 2>/dev/null");
    // The source tree gets the same removal and addition as the image and then serves as the
    // expected content.
    fs::remove(dir / "src" / "keep" / "deep" / "gone.txt");
    fs::copy_file(dir / "new.dat", dir / "src" / "new.dat");
    auto expected = ReadTree(dir / "src"), actual = ReadTree(dir / "out");
    ASSERT_EQ(expected.size(), actual.size());
    // Equal counts plus a match for each expected path mean the two sets are the same. A missing
    // path is created empty by the look-up and fails, as no expected file is empty.
    for (const auto& [path, bytes] : expected) EXPECT_TRUE(actual[path] == bytes) << path;
    std::vector<uint8_t> primary = Sectors(image, 16, 2048);
    // The serial is computed over all 2048 bytes of the descriptor, not read from a field, so the
    // save must have made those bytes come out to the requested value.
    EXPECT_EQ(0x12345678u, ComputeVolumeSerial(primary.data(), primary.size()));
    EXPECT_EQ(0u, fs::file_size(image) % 2048);
}

}  // namespace
