// Saving a tree as a new image, checked by independent readers: isovfy,
// isoinfo, xorriso/osirrox and 7zz.  The source trees are made in the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// A tree of `files` files in folders 8 levels deep, with spaces, UTF-8 and
// long (but at most 64-character) names, sizes from 0 to a few pieces.
void MakeSourceTree(const fs::path& root, int files)
{
    // The fixed seed makes the run repeatable: the standard defines the output sequence of
    // mt19937, so the same sizes and bytes come out each time.
    std::mt19937 random(7);
    std::vector<fs::path> folders{root};
    fs::path deep = root;
    // deep grows by one component per turn, so folders receives the root and then every level of
    // one nested chain, not eight siblings.
    for (int level = 1; level <= 8; ++level) {
        deep /= "level " + std::to_string(level) + " Ordner ü";
        folders.push_back(deep);
    }
    // With the root and the 8 levels this makes 29 folders. Only the sub folder is listed, so each
    // dir_N exists as its parent but gets no file of its own.
    for (int i = 0; i < 20; ++i) folders.push_back(root / ("dir_" + std::to_string(i)) / "sub");
    for (const fs::path& folder : folders) fs::create_directories(folder);
    static const char* const kStems[] = {"plain", "Mixed Case name", "naïve café 文件",
                                         "a rather long file name that goes on and on for a while"};
    for (int i = 0; i < files; ++i) {
        // Files are dealt out in turn over the 29 folders: file 6 lands in level 6, and file 29 is
        // back in the root.
        const fs::path& folder = folders[static_cast<size_t>(i) % folders.size()];
        std::string name = std::string(kStems[i % 4]) + " " + std::to_string(i) + (i % 3 ? ".txt" : ".dat");
        // Every fiftieth file is large, so 1000 files include 20 of them, from 140000 to 140950
        // bytes. The others have 0 to 4999 bytes, which lets empty files occur.
        size_t size = i % 50 == 0 ? 140000 + static_cast<size_t>(i) : static_cast<size_t>(random() % 5000);
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random());
        WriteWholeFile(folder / name, data);
    }
}

struct SavedImage {
    TempDir dir;
    fs::path source;
    fs::path image;
};

// Returns the status of the save. Failures on the way are recorded with EXPECT because the ASSERT
// macros return without a value and so do not compile in a function returning int.
int SaveTree(const fs::path& source, const fs::path& image, int level, bool rockRidge, bool joliet = true)
{
    OrvelISOControl doc;
    EXPECT_EQ(0, doc.NewImage());
    doc.ISOLevel = level;
    doc.RockRidgeEnabled = rockRidge ? 1 : 0;
    doc.JolietEnabled = joliet ? 1 : 0;
    // The entries of source are added one by one instead of source itself, so the image's root
    // corresponds to source and relative paths can be compared after extraction.
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        EXPECT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
    return doc.SaveToFile(image.c_str(), nullptr, nullptr);
}

// Every file below root with its bytes, by relative path.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root)
{
    // Folders and other entries that are not regular files are left out, so a missing empty folder
    // would not show in a comparison.
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), root).string()] = ReadWholeFile(entry.path());
    return tree;
}

// An ASSERT that fails here leaves only this function; the calling test goes on to its next
// reader.
void ExpectSameTree(const fs::path& expected, const fs::path& actual)
{
    auto a = ReadTree(expected), b = ReadTree(actual);
    // With equal counts, finding each expected path in the other tree also proves that it holds no
    // extra file.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [path, bytes] : a) {
        auto it = b.find(path);
        ASSERT_NE(it, b.end()) << path;
        // Compared as a bool so that a mismatch prints the path and not the contents of both
        // files.
        ASSERT_TRUE(bytes == it->second) << path;
    }
}

uint64_t VolumeSize(const fs::path& image)
{
    auto result = RunCommand("isoinfo -d -i " + ShellQuote(image.string()));
    auto at = result.output.find("Volume size is: ");
    // The number starts 16 characters on, the length of the searched text, and stoull stops at the
    // first character that is no digit. Without that line the result is 0, which cannot match a
    // file that has contents.
    return at == std::string::npos ? 0 : std::stoull(result.output.substr(at + 16));
}

class LevelTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelTest, AThousandFilesReadBackWithEveryIndependentReader)
{
    TempDir dir;
    const fs::path source = dir / "src", image = dir / "out.iso";
    MakeSourceTree(source, 1000);
    ASSERT_EQ(0, SaveTree(source, image, GetParam(), true));

    const std::string quoted = ShellQuote(image.string());
    // isovfy knows identifiers of at most 31 characters; ISO 9660:1999 names
    // are longer by design, and that is the only complaint allowed then.
    auto verify = RunCommand("isovfy " + quoted);
    // A line containing ": " counts as a complaint, except one about file name length when the
    // parameter is 2. The closing "No errors found" is therefore demanded only for the other
    // levels.
    std::string complaints;
    std::istringstream lines(verify.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(": ") != std::string::npos && !(GetParam() == 2 && line.find("File name length") != std::string::npos))
            complaints += line + "\n";
    EXPECT_TRUE(complaints.empty()) << complaints.substr(0, 3000);
    if (GetParam() != 2) {
        EXPECT_NE(std::string::npos, verify.output.find("No errors found")) << verify.output.substr(0, 3000);
    }
    // The volume size is in sectors of 2048 bytes, so the file may have neither a missing tail nor
    // bytes past the volume.
    EXPECT_EQ(VolumeSize(image) * 2048, fs::file_size(image));

    auto rockRidge = RunCommand("isoinfo -R -l -i " + quoted);
    // File 6 takes the third stem (6 % 4 = 2) and ends in .dat because 6 divides by 3; file 1,
    // looked for below, takes the second stem and .txt.
    EXPECT_NE(std::string::npos, rockRidge.output.find("naïve café 文件 6.dat"));
    auto joliet = RunCommand("isoinfo -J -l -i " + quoted);
    EXPECT_NE(std::string::npos, joliet.output.find("Mixed Case name 1.txt"));
    auto found = RunCommand("xorriso -indev " + quoted + " -find / -name '*café*' 2>/dev/null");
    EXPECT_NE(std::string::npos, found.output.find("naïve café 文件 6.dat")) << found.output.substr(0, 2000);

    const fs::path extracted = dir / "osirrox";
    auto osirrox = RunCommand("osirrox -indev " + quoted + " -extract / " + ShellQuote(extracted.string()));
    ASSERT_EQ(0, osirrox.exit_code) << osirrox.output;
    ExpectSameTree(source, extracted);

    const fs::path sevenZip = dir / "7zz";
    auto seven = RunCommand("7zz x -y -o" + ShellQuote(sevenZip.string()) + " " + quoted);
    ASSERT_EQ(0, seven.exit_code) << seven.output;
    ExpectSameTree(source, sevenZip);
}

INSTANTIATE_TEST_SUITE_P(IsoLevels, LevelTest, ::testing::Values(0, 1, 2));

}  // namespace

namespace {

int CountProgress(OrvelOuputControl*, void* user, int event, uint64_t, uint64_t)
{
    if (event == kOutputProgress)
        ++*static_cast<int*>(user);
    return 0;
}

TEST(SaveToFile, ProgressIsReportedAboutAHundredTimesWhateverTheFileCount)
{
    TempDir dir;
    MakeSourceTree(dir / "src", 600);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "src"))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr));
    int events = 0;
    ASSERT_EQ(0, doc.SaveToFile((dir / "out.iso").c_str(), CountProgress, &events));
    // One event per file would give at least 600 and break the upper limit; the lower one catches
    // a save that hardly reports at all.
    EXPECT_GT(events, 10);
    EXPECT_LE(events, 102);
}

TEST(SaveToFile, OneDiskFileAddedTwiceIsWrittenOnceWhenSameFilesShareTheirData)
{
    TempDir dir;
    WriteWholeFile(dir / "data.bin", std::string(200000, 'd'));
    WriteWholeFile(dir / "copy.bin", std::string(200000, 'd'));
    uint64_t sizes[2] = {};
    for (int share = 0; share < 2; ++share) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        doc.AllocateSameFilesOnce = static_cast<uint8_t>(share);
        OrvelISONodeObject* folder = nullptr;
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&folder, "second"));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "data.bin").c_str(), nullptr));
        // The same disk path goes in a second time under another folder, while copy.bin has equal
        // bytes under a different path. Both kinds of duplicate are thus covered.
        ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(folder)->AddDiskItem((dir / "data.bin").c_str(), nullptr));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "copy.bin").c_str(), nullptr));
        const fs::path image = dir / ("out" + std::to_string(share) + ".iso");
        ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
        sizes[share] = fs::file_size(image);
        const fs::path out = dir / ("x" + std::to_string(share));
        auto result = RunCommand("osirrox -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(out.string()));
        ASSERT_EQ(0, result.exit_code) << result.output;
        EXPECT_EQ(std::vector<uint8_t>(200000, 'd'), ReadWholeFile(out / "second" / "data.bin"));
        EXPECT_EQ(std::vector<uint8_t>(200000, 'd'), ReadWholeFile(out / "copy.bin"));
    }
    // The same path and the same contents under another path share one copy.
    EXPECT_EQ(sizes[0] - 2 * 98 * 2048, sizes[1]);
}

// Many disk files of one size, in groups of the same contents and all with
// the same first 64 KiB: each group's data is written once, and files that
// part only after that prefix keep data of their own (isoinfo lists the
// extents, osirrox reads every file back).
TEST(SaveToFile, SameFilesAmongManyOfOneSizeShareOneExtentAndOthersKeepTheirs)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    // 70000 lies past 64 KiB (65536), leaving room for the differing byte behind the common
    // prefix; 30 files in 6 groups make 5 per group.
    const size_t kSize = 70000, kGroups = 6, kFiles = 30;
    std::map<std::string, std::string> contents;
    for (size_t i = 0; i < kFiles; ++i) {
        std::string data(kSize, 'p');
        // The position of the 'q' marks the group: f1 and f7 both have it at 69998, and the lowest
        // position used is 69994.
        data[kSize - 1 - i % kGroups] = 'q';
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteWholeFile(dir / "src" / name, data);
        contents[name] = data;
    }
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.AllocateSameFilesOnce = 1;
    doc.RockRidgeEnabled = 1;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src").c_str(), nullptr));
    const fs::path image = dir / "out.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));

    auto listing = RunCommand("isoinfo -R -l -i " + ShellQuote(image.string()));
    ASSERT_EQ(0, listing.exit_code) << listing.output;
    std::map<std::string, std::string> extentOf;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        // The extent stands between the brackets and the name after them. Lines lacking either, or
        // without .bin, are headings or folders and are skipped.
        const size_t open = line.find('['), name = line.find("] ");
        if (open == std::string::npos || name == std::string::npos || line.find(".bin") == std::string::npos)
            continue;
        std::string file;
        std::istringstream(line.substr(name + 1)) >> file;
        std::istringstream extent(line.substr(open + 1, name - open - 1));
        // Only the first number in the brackets, the starting sector, is read. It stays text
        // because it is only compared for equality.
        extent >> extentOf[file];
    }
    // This has to hold before the loop below: operator[] would add an empty entry for a missing
    // name, and two empty entries would compare equal.
    ASSERT_EQ(kFiles, extentOf.size()) << listing.output;
    std::set<std::string> distinct;
    for (size_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const std::string first = "f" + std::to_string(i % kGroups) + ".bin";
        EXPECT_EQ(extentOf[first], extentOf[name]) << name;
        distinct.insert(extentOf[name]);
    }
    // The comparisons above would also pass if all 30 files shared one extent; the count of
    // distinct ones rules that out.
    EXPECT_EQ(kGroups, distinct.size());

    const fs::path out = dir / "x";
    auto extract = RunCommand("osirrox -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(out.string()));
    ASSERT_EQ(0, extract.exit_code) << extract.output;
    for (const auto& [name, data] : contents) {
        const std::vector<uint8_t> read = ReadWholeFile(out / "src" / name);
        EXPECT_TRUE(std::string(read.begin(), read.end()) == data) << name;
    }
}

}  // namespace
