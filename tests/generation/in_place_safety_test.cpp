// Saving in place never damages the user's image: what lies on a fixed
// range moves before the range is written, a save that fails leaves the
// image byte-identical, a file system switched off leaves nothing a reader
// finds, readers find the end of a UDF volume saved in place, and extents
// past the end of a hostile image are never held.  Sources are made by
// xorriso and genisoimage in the test; results are judged by xorriso,
// isoinfo, 7-Zip, udfinfo and the hfsutils.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;

namespace {

constexpr size_t kSector = 2048;

std::string Shell(const std::string& command) { return RunCommand(command + " 2>&1").output; }

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

void PutBoth32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        bytes[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The UDF descriptor tag identifier at the start of a sector.
int TagAt(const fs::path& image, uint32_t sector)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    const size_t at = size_t{sector} * kSector;
    return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : -1;
}

// "catalog sector" and "image sector" as xorriso reports them; 0 when absent.
struct ElTorito {
    uint32_t Catalog = 0;
    uint32_t Image = 0;
    std::string Report;
};

ElTorito ReadElTorito(const fs::path& image)
{
    ElTorito found;
    found.Report = Shell("xorriso -indev " + Q(image) + " -report_el_torito plain");
    std::istringstream lines(found.Report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (line.rfind("El Torito catalog  :", 0) == 0 && w.size() >= 5)
            found.Catalog = static_cast<uint32_t>(std::stoul(w[4]));
        if (line.rfind("El Torito boot img :", 0) == 0 && !w.empty())
            found.Image = static_cast<uint32_t>(std::stoul(w.back()));
    }
    return found;
}

// A bootable image made by xorriso whose boot catalog lands on the given
// sector: xorriso puts the catalog after the directories, so empty folders
// push it there.  The boot image (one sector, a file of the tree unless
// hidden) follows the catalog.
fs::path MakeCatalogAt(const TempDir& dir, uint32_t target, const std::string& bootBytes, bool hideBootImage)
{
    const fs::path image = dir / "boot.iso";
    uint32_t folders = target > 40 ? target - 40 : 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        fs::remove_all(dir / "tree");
        fs::create_directories(dir / "tree");
        WriteWholeFile(dir / "tree" / "boot.bin", bootBytes);
        WriteWholeFile(dir / "tree" / "readme.txt", std::string("boot test\n"));
        for (uint32_t i = 0; i < folders; ++i) fs::create_directory(dir / "tree" / ("d" + std::to_string(i)));
        const std::string hide = hideBootImage ? " -hide boot.bin" : "";
        Shell("xorriso -as mkisofs -R -b boot.bin -no-emul-boot -boot-load-size 4 -c boot.cat" + hide + " -o " +
            Q(image) + " " + Q(dir / "tree"));
        const uint32_t catalog = ReadElTorito(image).Catalog;
        if (catalog == target)
            return image;
        if (catalog == 0)
            break;
        folders = static_cast<uint32_t>(static_cast<int64_t>(folders) + static_cast<int64_t>(target) - catalog);
    }
    ADD_FAILURE() << "xorriso did not put the catalog on sector " << target;
    return image;
}

// The boot image xorriso extracts from the catalog begins with the bytes.
void ExpectBootImage(const TempDir& dir, const fs::path& image, const std::string& bytes)
{
    const fs::path out = dir / "boot_images";
    fs::remove_all(out);
    Shell("xorriso -osirrox on -indev " + Q(image) + " -extract_boot_images " + Q(out));
    const std::vector<uint8_t> got = ReadWholeFile(out / "eltorito_img1_bios.img");
    ASSERT_GE(got.size(), bytes.size()) << ReadElTorito(image).Report;
    EXPECT_EQ(bytes, std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(bytes.size())));
}

// --- fixed ranges --------------------------------------------------------

struct FixedRangeCase {
    const char* name;
    uint32_t catalog;      // where the source's catalog lies
    bool hideBootImage;    // the boot image is no file of the tree
    const char* commands;
    uint32_t anchor;       // a UDF anchor sector the save must write, 0 none
};

class InPlaceFixedRanges : public testing::TestWithParam<FixedRangeCase> {};

// A catalog or boot image on a sector the save needs for itself moves
// first (a boot image that is a file of the tree moves with the file), so
// the save writes its structure there and the image still boots.
TEST_P(InPlaceFixedRanges, WhatLiesThereMovesAndTheImageStillBoots)
{
    const FixedRangeCase& c = GetParam();
    TempDir dir;
    const std::string boot = std::string(2000, 'B') + "END";
    const fs::path image = MakeCatalogAt(dir, c.catalog, boot, c.hideBootImage);
    const auto result = RunVrelOnImage(image, c.commands);
    ASSERT_EQ(1, result.exit_code) << result.output;
    const ElTorito after = ReadElTorito(image);
    EXPECT_EQ(std::string::npos, after.Report.find("Wrong or damaged")) << after.Report;
    ASSERT_NE(0u, after.Catalog) << after.Report;
    ExpectBootImage(dir, image, boot);
    if (c.anchor) {
        EXPECT_EQ(2, TagAt(image, c.anchor)) << "no UDF anchor at " << c.anchor;
        EXPECT_NE(c.anchor, after.Catalog);
        EXPECT_NE(c.anchor, after.Image);
        EXPECT_EQ(0, RunCommand("udfinfo " + Q(image) + " >/dev/null 2>&1").exit_code);
    }
    if (!c.hideBootImage) {
        Shell("xorriso -osirrox on -indev " + Q(image) + " -extract /boot.bin " + Q(dir / "boot_out.bin"));
        const std::vector<uint8_t> file = ReadWholeFile(dir / "boot_out.bin");
        EXPECT_EQ(boot, std::string(file.begin(), file.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceFixedRanges,
    testing::Values(FixedRangeCase{"CatalogOnAnchor256", 256, false, "-au", 256},
                    FixedRangeCase{"BootFileOnAnchor256", 255, false, "-au", 256},
                    FixedRangeCase{"HiddenBootImageOnAnchor512", 511, true, "-au", 512},
                    FixedRangeCase{"CatalogOnAnchor512WithJoliet", 512, false, "-aj -au", 512}),
    [](const testing::TestParamInfo<FixedRangeCase>& info) { return std::string(info.param.name); });

// A catalog right after the terminator: the Joliet descriptor needs its
// sector, so the catalog moves and the boot record names its new place.
TEST(InPlaceFixedRange, CatalogRightAfterTheTerminatorMovesForJoliet)
{
    TempDir dir;
    fs::create_directories(dir / "tree");
    const std::string boot = std::string(2040, 'C') + "CATALOG!";
    WriteWholeFile(dir / "tree" / "boot.bin", boot);
    WriteWholeFile(dir / "tree" / "a.txt", std::string("hello\n"));
    const fs::path image = dir / "cat19.iso";
    Shell("genisoimage -quiet -R -b boot.bin -no-emul-boot -boot-load-size 4 -c boot.cat -o " + Q(image) + " " +
        Q(dir / "tree"));
    // Some mastering tools put the catalog right behind the terminator:
    // genisoimage leaves sector 19 empty, so the catalog is copied there.
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    ASSERT_EQ(0xFF, bytes[18 * kSector]);
    const uint32_t catalog = Le32(bytes, 17 * kSector + 71);
    std::memcpy(bytes.data() + 19 * kSector, bytes.data() + size_t{catalog} * kSector, kSector);
    for (int i = 0; i < 4; ++i) bytes[17 * kSector + 71 + i] = static_cast<uint8_t>(19 >> (8 * i));
    WriteWholeFile(image, bytes.data(), bytes.size());
    ASSERT_EQ(19u, ReadElTorito(image).Catalog);

    const auto result = RunVrelOnImage(image, "-aj");
    ASSERT_EQ(1, result.exit_code) << result.output;
    const ElTorito after = ReadElTorito(image);
    EXPECT_EQ(std::string::npos, after.Report.find("Wrong or damaged")) << after.Report;
    EXPECT_NE(19u, after.Catalog);
    ExpectBootImage(dir, image, boot);
    EXPECT_NE(std::string::npos, Shell("isoinfo -J -l -i " + Q(image)).find("a.txt"));
}

// --- a save that fails, and one after an earlier save ---------------------

// The first save put a continuation area right after the terminator; the
// second needs that sector for its descriptors.  The area moves like a
// file, and every file still reads.
TEST(InPlaceSaves, ASecondSaveTakesTheDescriptorSectorsTheFirstOneUsed)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 1; i <= 20; ++i) WriteWholeFile(dir / "src" / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    WriteWholeFile(dir / "src" / std::string(100, 'n'), std::string("long name\n"));
    const fs::path image = dir / "img.iso";
    Shell("xorriso -as mkisofs -R -o " + Q(image) + " " + Q(dir / "src"));
    WriteWholeFile(dir / "add", std::string("added\n"));
    auto result = RunVrelOnImage(image, "-a add");
    ASSERT_EQ(1, result.exit_code) << result.output;
    result = RunVrelOnImage(image, "-aj -ar -au");
    ASSERT_EQ(1, result.exit_code) << result.output;

    const fs::path out = dir / "out";
    Shell("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out));
    fs::copy_file(dir / "add", dir / "src" / "add");
    EXPECT_EQ("", Shell("diff -r " + Q(dir / "src") + " " + Q(out)));
    EXPECT_NE(std::string::npos, Shell("7zz l " + Q(image)).find(std::string(100, 'n')));
    EXPECT_EQ(0, RunCommand("udfinfo " + Q(image) + " >/dev/null 2>&1").exit_code);
}

// A file lying over UDF anchor 256 is moved before an added file turns out
// to be gone: the save fails, the image stays byte-identical, and the
// document still finds the moved file where the image has it, so the next
// save (with the file back) writes a sound image.
TEST(InPlaceSaves, ASaveThatFailsLateLeavesImageAndDocumentAsTheyWere)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::string big = orvel::test::PatternBytes(900 * 1024, 7);
    WriteWholeFile(dir / "src" / "big.bin", big);
    const fs::path image = dir / "img.iso";
    Shell("genisoimage -quiet -R -o " + Q(image) + " " + Q(dir / "src"));
    const std::vector<uint8_t> before = ReadWholeFile(image);

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* file = doc.RootFolder->FindChild("big.bin");
    ASSERT_NE(nullptr, file);
    const uint32_t start = file->StartSector;
    ASSERT_LE(start, 256u);
    ASSERT_GT(start + file->SectorCount, 256u);
    WriteWholeFile(dir / "gone.txt", std::string(5000, 'g'));
    OrvelISONodeObject* added = nullptr;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "gone.txt").c_str(), &added));
    fs::remove(dir / "gone.txt");
    doc.UDFEnabled = 1;
    doc.SetModified(1);
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_EQ(start, file->StartSector);
    std::vector<uint8_t> data(big.size());
    ASSERT_EQ(0, OrvelISONodeFile::ReadData(file, data.data(), 0, static_cast<uint32_t>(data.size())));
    EXPECT_EQ(0, std::memcmp(data.data(), big.data(), big.size()));

    WriteWholeFile(dir / "gone.txt", std::string(5000, 'g'));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ(2, TagAt(image, 256));
    Shell("xorriso -osirrox on -indev " + Q(image) + " -extract /big.bin " + Q(dir / "big.out"));
    const std::vector<uint8_t> got = ReadWholeFile(dir / "big.out");
    EXPECT_EQ(big, std::string(got.begin(), got.end()));
    EXPECT_EQ(0, RunCommand("udfinfo " + Q(image) + " >/dev/null 2>&1").exit_code);
}

// isoinfo's Rock Ridge listing of the files and links, without where
// their data lies and without the files the edits added.
std::string RockRidgeFilesListed(const fs::path& image)
{
    std::istringstream lines(Shell("isoinfo -R -l -i " + Q(image)));
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);) {
        const size_t extent = line.find('[');
        const size_t end = line.find(']', extent);
        if ((line.rfind('-', 0) != 0 && line.rfind('l', 0) != 0) || extent == std::string::npos ||
            end == std::string::npos || line.find("added") != std::string::npos)
            continue;
        kept.push_back(line.substr(end + 1) + line.substr(0, extent));
    }
    // By name: a save may order the records of long names otherwise.
    std::sort(kept.begin(), kept.end());
    std::string text;
    for (const std::string& line : kept) text += line + "\n";
    return text;
}

// An opened image's Rock Ridge fields (modes, owners, times, link targets,
// some in continuation areas) are read from its folders again when a save
// needs them.  A save in place gives up the directory of a folder it
// writes anew, and a later save may put data there, so the records still
// only there must come into memory first: after three saves in place, one
// of which fills the old directory with a new file, and a save to a new
// file, isoinfo lists every file as the source image did.
TEST(InPlaceSaves, RockRidgeFieldsSurviveSavesThatWriteOverTheOldFolders)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    const mode_t modes[] = {0600, 0640, 0644, 0700, 0751, 0755};
    for (int i = 0; i < 300; ++i) {
        const std::string name = (i % 7 == 0 ? std::string(150, 'n') : std::string("file")) + std::to_string(i);
        const fs::path file = dir / "src" / (i % 2 ? "sub" : "") / name;
        WriteWholeFile(file, std::string(100 + i, 'x'));
        ::chmod(file.c_str(), modes[i % 6]);
    }
    fs::create_symlink("file1", dir / "src" / "sub" / "link");
    Shell("touch -h -d '2011-03-04 05:06:07' " + Q(dir / "src") + "/* " + Q(dir / "src" / "sub") + "/*");
    const fs::path image = dir / "img.iso";
    Shell("genisoimage -quiet -R -o " + Q(image) + " " + Q(dir / "src"));
    const std::string listed = RockRidgeFilesListed(image);
    ASSERT_NE(std::string::npos, listed.find("-rwxr-x--x")) << listed;
    ASSERT_NE(std::string::npos, listed.find("link -> file1")) << listed;
    ASSERT_EQ(301, std::count(listed.begin(), listed.end(), '\n')) << listed;
    const std::vector<uint8_t> source = ReadWholeFile(image);

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    auto* sub = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("sub"));
    ASSERT_NE(nullptr, sub);
    const uint32_t subFirst = sub->StartSector;
    const size_t subAt = size_t{subFirst} * kSector, subEnd = subAt + sub->Size;
    for (int save = 0; save < 3; ++save) {
        // Each save adds a file to the folder, which moves it.  The second
        // adds one as large as the free run where its first directory lay:
        // an exact fit is taken first, so the file goes there.
        uint64_t bytes = 5000;
        if (save == 1) {
            const _ISO_MEM_EXTENT* hole = doc.SectorMap.FindFreeExtent(subFirst);
            ASSERT_NE(nullptr, hole);
            bytes = uint64_t{hole->SectorCount} * kSector;
        }
        const fs::path added = dir / ("added" + std::to_string(save));
        WriteWholeFile(added, std::string(bytes, 'a'));
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, sub->AddDiskItem(added.c_str(), &node));
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr)) << save;
        EXPECT_EQ(listed, RockRidgeFilesListed(image)) << save;
    }
    const std::vector<uint8_t> now = ReadWholeFile(image);
    ASSERT_FALSE(std::equal(source.begin() + static_cast<long>(subAt), source.begin() + static_cast<long>(subEnd),
                            now.begin() + static_cast<long>(subAt)));
    const fs::path copy = dir / "copy.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    EXPECT_EQ(listed, RockRidgeFilesListed(copy));
    Shell("xorriso -osirrox on -indev " + Q(copy) + " -extract / " + Q(dir / "out"));
    for (int save = 0; save < 3; ++save) fs::remove(dir / "out" / "sub" / ("added" + std::to_string(save)));
    EXPECT_EQ("", Shell("diff -r " + Q(dir / "src") + " " + Q(dir / "out")));
}

// A folder of the opened image changed by another program: a save to a
// new file that needs a record from it reports the damage instead of
// writing what the folder holds now, and a save in place refuses the file
// that is no longer what the document read.
TEST(InPlaceSaves, ASaveFindsAFolderChangedUnderTheDocument)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.txt", std::string(3000, 'a'));
    const fs::path image = dir / "img.iso";
    Shell("genisoimage -quiet -R -o " + Q(image) + " " + Q(dir / "src"));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* file = doc.RootFolder->FindChild("a.txt");
    ASSERT_NE(nullptr, file);
    // The root folder's sector with the record's extent field changed.
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    const uint32_t root = Le32(bytes, 16 * kSector + 156 + 2);
    bool changed = false;
    for (size_t at = root * kSector; at + 34 < (root + 1) * kSector && bytes[at]; at += bytes[at]) {
        if (Le32(bytes, at + 2) == file->StartSector) {
            PutBoth32(bytes, at + 2, file->StartSector + 1);
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    WriteWholeFile(image, bytes.data(), bytes.size());
    doc.SetModified(1);
    EXPECT_EQ(kImageInvalidFileEntry, doc.SaveToFile((dir / "copy.iso").c_str(), nullptr, nullptr));
    EXPECT_FALSE(fs::exists(dir / "copy.iso"));
    const std::vector<uint8_t> changedImage = ReadWholeFile(image);
    EXPECT_EQ(kImageChangedSinceOpened, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(changedImage, ReadWholeFile(image)));
}

// Long names put the files' "PX" and "TF" into continuation areas
// (genisoimage -R -no-pad of files with 200-character names): one file, its
// area alone in a sector, and 30 files, whose areas fill several sectors.  A
// save that fails (an added disk file is gone) leaves the image and the
// document as they were; the next save of the same document, with the file
// back, keeps every file's mode and writes an image no larger than one save
// of the same edit on a fresh document; so does a further save of it.
class SaveAfterAFailedOne : public testing::TestWithParam<int> {};

TEST_P(SaveAfterAFailedOne, KeepsEntriesOfContinuationAreas)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    std::vector<std::string> names;
    for (int i = 10; i < 10 + GetParam(); ++i) {
        names.push_back(std::string(194, 'l') + std::to_string(i) + ".txt");
        WriteWholeFile(dir / "src" / names.back(), "long named " + std::to_string(i));
        fs::permissions(dir / "src" / names.back(), fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
    }
    const fs::path image = dir / "img.iso", once = dir / "once.iso";
    Shell("genisoimage -quiet -R -no-pad -o " + Q(image) + " " + Q(dir / "src"));
    fs::copy_file(image, once);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    // Named to come after the long names: the failing file is met after
    // their areas were gathered.
    const fs::path added = dir / "zadded.txt";
    WriteWholeFile(added, std::string(3000, 'a'));
    {
        OrvelISOControl fresh;
        ASSERT_EQ(0, fresh.OpenImage(once.c_str(), false, nullptr, nullptr));
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, fresh.RootFolder->AddDiskItem(added.c_str(), &node));
        fresh.SetModified(1);
        ASSERT_EQ(0, fresh.SaveInPlace(nullptr, nullptr));
    }

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* file = doc.RootFolder->FindChild(names.front().c_str());
    ASSERT_NE(nullptr, file);
    ASSERT_FALSE(file->Extras().SuspExtents.empty()) << "the source has no continuation area";
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem(added.c_str(), &node));
    fs::rename(added, dir / "away.txt");
    doc.SetModified(1);
    const uint32_t used = doc.UsedSectors, taken = doc.SectorMap.GetUsedTotal();
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_FALSE(file->Extras().SuspExtents.empty()) << "the failed save gave the continuation area up";
    EXPECT_EQ(used, doc.UsedSectors);
    EXPECT_EQ(taken, doc.SectorMap.GetUsedTotal());

    fs::rename(dir / "away.txt", added);
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ(fs::file_size(once), fs::file_size(image));
    // One more save of the same document: the old areas' sectors may hold
    // this save's structures now.
    const fs::path twice = dir / "twice.iso";
    fs::copy_file(image, twice);
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&folder, "newdir"));
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_NE(std::string::npos, Shell("isoinfo -R -l -i " + Q(image)).find("newdir"));
    for (const fs::path& judged : {twice, image, once}) {
        const std::string listing = Shell("isoinfo -R -l -i " + Q(judged));
        const fs::path out = dir / ("out_" + judged.stem().string());
        Shell("xorriso -osirrox on -indev " + Q(judged) + " -extract / " + Q(out));
        for (size_t i = 0; i < names.size(); ++i) {
            const size_t line = listing.find(names[i]);
            ASSERT_NE(std::string::npos, line) << listing;
            const size_t start = listing.rfind('\n', line) + 1;
            EXPECT_EQ("-rw-r--r--", listing.substr(start, 10)) << names[i] << "\n" << listing;
            const std::vector<uint8_t> got = ReadWholeFile(out / names[i]);
            EXPECT_EQ("long named " + std::to_string(i + 10), std::string(got.begin(), got.end()));
        }
        EXPECT_EQ(3000u, fs::file_size(out / "zadded.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(LongNames, SaveAfterAFailedOne, testing::Values(1, 30),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Files"; });

// A save that fails inside the UDF tree (ISO 9660 switched off, so the
// added file's data is placed there) gives back every sector it took: the
// next save, with the file back, makes the image a fresh document makes.
TEST(InPlaceSaves, ASaveThatFailsInTheUDFTreeGivesItsSectorsBack)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    for (int i = 0; i < 40; ++i) WriteWholeFile(dir / "src" / "sub" / ("f" + std::to_string(i)), std::string("f"));
    const fs::path image = dir / "img.iso", once = dir / "once.iso";
    Shell("genisoimage -quiet -udf -R -J -o " + Q(image) + " " + Q(dir / "src"));
    fs::copy_file(image, once);
    const fs::path added = dir / "zadded.txt";
    WriteWholeFile(added, std::string(5000, 'a'));
    auto edit = [&](OrvelISOControl& doc) {
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(added.c_str(), &node));
        doc.ISO9660Enabled = 0;
        doc.SetModified(1);
    };
    {
        OrvelISOControl fresh;
        ASSERT_EQ(0, fresh.OpenImage(once.c_str(), false, nullptr, nullptr));
        edit(fresh);
        ASSERT_EQ(0, fresh.SaveInPlace(nullptr, nullptr));
    }
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    edit(doc);
    fs::rename(added, dir / "away.txt");
    const std::vector<uint8_t> before = ReadWholeFile(image);
    const uint32_t taken = doc.SectorMap.GetUsedTotal();
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_EQ(taken, doc.SectorMap.GetUsedTotal());
    fs::rename(dir / "away.txt", added);
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ(fs::file_size(once), fs::file_size(image));
    EXPECT_EQ(0, RunCommand("udfinfo " + Q(image) + " >/dev/null 2>&1").exit_code);
    fs::remove_all(dir / "7z");
    Shell("7zz x -y -o" + Q(dir / "7z") + " " + Q(image));
    EXPECT_EQ(5000u, fs::exists(dir / "7z" / "zadded.txt") ? fs::file_size(dir / "7z" / "zadded.txt") : 0u);
}

// --- file systems switched off --------------------------------------------

struct SwitchOffCase {
    const char* name;
    const char* mastering;  // genisoimage options
    const char* commands;
    const char* stillFound;  // a peer command that must fail on the result
};

class SwitchedOff : public testing::TestWithParam<SwitchOffCase> {};

// A file system switched off in place leaves nothing a reader finds: its
// deleted file shows nowhere.
TEST_P(SwitchedOff, LeavesNoVolumeBehind)
{
    const SwitchOffCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "secret.txt", std::string("secret\n"));
    WriteWholeFile(dir / "src" / "keep.txt", std::string("keep\n"));
    WriteWholeFile(dir / "added.txt", std::string("added\n"));
    const fs::path image = dir / "img.iso";
    Shell(std::string("genisoimage -quiet ") + c.mastering + " -o " + Q(image) + " " + Q(dir / "src"));
    const auto result = RunVrelOnImage(image, c.commands);
    ASSERT_EQ(1, result.exit_code) << result.output;
    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    std::string peer = c.stillFound;
    peer.replace(peer.find("IMG"), 3, Q(image));
    peer.replace(peer.find("ENV"), 3, env);
    const auto found = RunCommand(peer + " 2>&1");
    EXPECT_NE(0, found.exit_code) << found.output;
    std::string listing = Shell("7zz l " + Q(image));
    std::transform(listing.begin(), listing.end(), listing.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(std::string::npos, listing.find("secret")) << listing;
    EXPECT_NE(std::string::npos, listing.find("added.txt")) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchedOff,
    testing::Values(
        SwitchOffCase{"UDF", "-udf -R -J", "-ru -d secret.txt -a added.txt", "ENV udfinfo IMG"},
        SwitchOffCase{"HFS", "-hfs -J -R", "-rh -d secret.txt -a added.txt", "ENV hmount IMG"},
        SwitchOffCase{"Joliet", "-J", "-rj -d secret.txt -a added.txt", "ENV isoinfo -d -i IMG | grep 'Joliet with'"}),
    [](const testing::TestParamInfo<SwitchOffCase>& info) { return std::string(info.param.name); });

// --- UDF volumes saved in place, as 7-Zip sizes them -----------------------

// A save in place spreads the UDF tree over holes of the old image while an
// HFS volume or a floppy boot image lies above it.  7-Zip takes the volume
// to end at the last UDF structure it meets and wants only zeros and an
// anchor after it: the descriptors go last.
TEST(InPlaceSaves, SevenZipFindsTheEndOfAUDFVolumeSavedInPlace)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "i");
    for (int i = 1; i <= 30; ++i)
        WriteWholeFile(dir / "src" / ("f" + std::to_string(i) + ".bin"), orvel::test::PatternBytes(1000 * i, i));
    WriteWholeFile(dir / "src" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "i" / "leaf.txt", std::string("x"));
    WriteWholeFile(dir / "floppy.img", std::string(1474560, '\0'));
    const fs::path source = dir / "src.iso";
    Shell("genisoimage -quiet -udf -R -J -D -o " + Q(source) + " " + Q(dir / "src"));
    for (const char* commands : {"-ah", "-ab floppy.img"}) {
        const fs::path image = dir / "img.iso";
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        const auto result = RunVrelOnImage(image, commands);
        ASSERT_EQ(1, result.exit_code) << result.output;
        const std::string test = Shell("7zz t " + Q(image));
        EXPECT_EQ(std::string::npos, test.find("Headers Error")) << commands << "\n" << test;
        EXPECT_NE(std::string::npos, test.find("Everything is Ok")) << commands << "\n" << test;
        EXPECT_EQ(0, RunCommand("udfinfo " + Q(image) + " >/dev/null 2>&1").exit_code) << commands;
    }
}

// --- hostile extents -------------------------------------------------------

// The record of /A.TXT;1 in the root directory of a plain image.
size_t RecordOf(const std::vector<uint8_t>& image, const std::string& identifier)
{
    const uint32_t root = Le32(image, 16 * kSector + 156 + 2);
    const uint32_t size = Le32(image, 16 * kSector + 156 + 10);
    for (size_t at = size_t{root} * kSector; at < size_t{root} * kSector + size;) {
        const uint8_t length = image[at];
        if (length == 0) {
            at = (at / kSector + 1) * kSector;
            continue;
        }
        if (image[at + 32] == identifier.size() && std::memcmp(&image[at + 33], identifier.data(), identifier.size()) == 0)
            return at;
        at += length;
    }
    ADD_FAILURE() << identifier << " not found";
    return 0;
}

enum class Hostile { FarExtent, HugeSize, BootCount };

struct HostileCase {
    const char* name;
    Hostile kind;
};

class HostileExtents : public testing::TestWithParam<HostileCase> {};

// What the fuzzer found: one record's extent moved far past the end, a
// 6-byte file given 0xFFFFFFFF bytes, a boot entry loading 0xFFFF units.
// The image opens, the broken file cannot be extracted, and a save in place
// grows the image only by what it adds.
TEST_P(HostileExtents, ASaveNeverGrowsTheImageToCoverThem)
{
    const HostileCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.txt", std::string("hello\n"));
    WriteWholeFile(dir / "src" / "b.txt", std::string("world\n"));
    WriteWholeFile(dir / "src" / "boot.img", std::string(2048, 'L'));
    const fs::path image = dir / "t.iso";
    const std::string boot = c.kind == Hostile::BootCount ? " -b boot.img -no-emul-boot -boot-load-size 4 -c boot.cat" : "";
    Shell("genisoimage -quiet" + boot + " -o " + Q(image) + " " + Q(dir / "src"));
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    if (c.kind == Hostile::BootCount) {
        const uint32_t catalog = Le32(bytes, 17 * kSector + 71);
        bytes[size_t{catalog} * kSector + 32 + 6] = 0xFF;
        bytes[size_t{catalog} * kSector + 32 + 7] = 0xFF;
    } else {
        const size_t record = RecordOf(bytes, "A.TXT;1");
        PutBoth32(bytes, record + (c.kind == Hostile::FarExtent ? 2 : 10),
                  c.kind == Hostile::FarExtent ? 0xF00000u : 0xFFFFFFFFu);
    }
    WriteWholeFile(image, bytes.data(), bytes.size());
    const uintmax_t sizeBefore = fs::file_size(image);

    if (c.kind != Hostile::BootCount) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        OrvelISONodeObject* broken = doc.RootFolder->FindChild("A.TXT");
        ASSERT_NE(nullptr, broken);
        EXPECT_TRUE(broken->Flags & kNodeDamaged);
        fs::create_directory(dir / "x");
        EXPECT_NE(0, broken->Extract((dir / "x").string(), 1, nullptr, nullptr));
        EXPECT_FALSE(fs::exists(dir / "x" / "A.TXT"));
        OrvelISONodeObject* whole = doc.RootFolder->FindChild("B.TXT");
        ASSERT_NE(nullptr, whole);
        EXPECT_EQ(0, whole->Extract((dir / "x").string(), 1, nullptr, nullptr));
    }

    WriteWholeFile(dir / "add.txt", std::string("added\n"));
    const auto result = RunVrelOnImage(image, "-a add.txt -c NEWDIR");
    // Growth by what the save adds and the 150 sectors of genisoimage's
    // padding, which the save keeps behind it: never by the extent's size.
    EXPECT_LT(fs::file_size(image), sizeBefore + (64 + 150) * kSector) << result.output;
    const std::string tree = Shell("xorriso -indev " + Q(image) + " -find /");
    EXPECT_NE(std::string::npos, tree.find("/NEWDIR")) << tree;
    EXPECT_NE(std::string::npos, Shell("isoinfo -l -i " + Q(image)).find("ADD.TXT")) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileExtents,
                         testing::Values(HostileCase{"FarExtent", Hostile::FarExtent},
                                         HostileCase{"HugeSize", Hostile::HugeSize},
                                         HostileCase{"BootCount", Hostile::BootCount}),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
