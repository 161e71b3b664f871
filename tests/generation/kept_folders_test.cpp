// A save in place leaves the directories of the folders an edit did not
// touch where they lie and writes only the folders on the way to a change.
// Each edit is made twice on copies of an image xorriso made: once saved in
// place as usual, once with every directory written anew; xorriso's
// extraction, isoinfo's Rock Ridge and Joliet listings and isovfy must find
// the same in both, and the path tables show which directories stayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

constexpr int kFolders = 12;

std::string FolderName(int n) { return (n < 10 ? "d0" : "d") + std::to_string(n); }

// Folders of files with long names (several directory sectors each), each
// with a folder below it and one below that.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root);
    WriteWholeFile(root / "top.txt", "top");
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = root / FolderName(f);
        fs::create_directories(folder / "sub" / "deeper");
        for (int i = 0; i < 40; ++i)
            WriteWholeFile(folder / ("a_file_with_a_rather_long_name_number_" + std::to_string(i) + ".txt"),
                           orvel::test::PatternBytes(100 + static_cast<size_t>(i * 53), static_cast<unsigned>(f * 100 + i)));
        WriteWholeFile(folder / "sub" / "inner.bin", orvel::test::PatternBytes(5000, static_cast<unsigned>(f)));
        WriteWholeFile(folder / "sub" / "deeper" / "last.bin", orvel::test::PatternBytes(3000, static_cast<unsigned>(f + 50)));
    }
}

// The directories a path table lists, by path (lower case), with their
// sectors.
std::map<std::string, std::string> PathTable(const fs::path& image, bool joliet)
{
    const std::string out = RunCommand(std::string("isoinfo ") + (joliet ? "-J " : "") + "-p -i " + Q(image)).output;
    std::istringstream lines(out);
    std::vector<std::string> paths{"", "/"};
    std::map<std::string, std::string> sectors;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, parent, sector, name;
        if (!(words >> number >> parent >> sector) || number.back() != ':')
            continue;
        words >> name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t up = std::stoul(parent);
        if (number != "1:")
            paths.push_back(up < paths.size() ? (up == 1 ? "" : paths[up]) + "/" + name : "?");
        sectors[paths.back()] = sector;
    }
    return sectors;
}

// The directories whose sectors differ between two images (by path).
std::set<std::string> Moved(const fs::path& before, const fs::path& after, bool joliet)
{
    const auto a = PathTable(before, joliet), b = PathTable(after, joliet);
    std::set<std::string> moved;
    for (const auto& [path, sector] : b) {
        auto it = a.find(path);
        if (it == a.end() || it->second != sector)
            moved.insert(path);
    }
    return moved;
}

// One isoinfo listing without what may differ between directories written
// by different writers (sector numbers, directory sizes and link counts),
// each directory's lines in name order.
std::string Listing(const fs::path& image, const std::string& options)
{
    const std::string out = RunCommand("isoinfo " + options + " -l -i " + Q(image) + " 2>&1").output;
    std::istringstream lines(out);
    std::string result;
    std::vector<std::string> block;
    auto flush = [&]() {
        std::sort(block.begin(), block.end());
        for (const std::string& line : block) result += line + "\n";
        block.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            flush();
            result += line + "\n";
            continue;
        }
        const size_t open = line.find('['), close = line.find(']');
        if (line.size() < 10 || open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream words(line.substr(0, open));
        std::string mode, links, uid, gid, size, month, day, year;
        words >> mode >> links >> uid >> gid >> size >> month >> day >> year;
        std::istringstream place(line.substr(open + 1, close - open - 1));
        std::string sector, flags;
        place >> sector >> flags;
        const bool folder = mode[0] == 'd';
        // A kept directory's ".." keeps the Rock Ridge attributes its
        // parent had: its place, date and flags are what is compared.
        if (line.substr(close + 1).find(" .. ") != std::string::npos) {
            block.push_back(month + " " + day + " " + year + " " + flags + " ..");
            continue;
        }
        block.push_back(mode + " " + (folder ? "" : links + " " + size) + " " + uid + " " + gid + " " + month + " " +
                        day + " " + year + " " + flags + " " + line.substr(close + 1));
    }
    flush();
    return result;
}

// What the independent readers find in an image.
std::string Seen(const fs::path& image, const fs::path& work)
{
    const fs::path out = work / "seen";
    fs::remove_all(out);
    const auto extracted = RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out) + " 2>&1");
    std::string seen = "xorriso " + std::to_string(extracted.exit_code) + "\n";
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        std::string line = fs::relative(entry.path(), out).string();
        if (entry.is_regular_file()) {
            const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
            line += " " + std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& line : entries) seen += line + "\n";
    fs::remove_all(out);
    const auto verify = RunCommand("isovfy " + Q(image) + " 2>&1");
    seen += "isovfy " + std::to_string(verify.exit_code) + " " +
            (verify.output.find("No errors found") != std::string::npos ? "clean" : "not clean") + "\n";
    return seen + Listing(image, "-R") + Listing(image, "-J");
}

OrvelISONodeTree* Folder(OrvelISOControl& doc, const std::string& path)
{
    OrvelISONodeTree* folder = doc.RootFolder;
    std::istringstream parts(path);
    for (std::string part; folder && std::getline(parts, part, '/');)
        if (!part.empty())
            folder = dynamic_cast<OrvelISONodeTree*>(folder->FindChild(part.c_str()));
    return folder;
}

const char* const kFirstFile = "a_file_with_a_rather_long_name_number_0.txt";

struct Edit {
    const char* Name;
    // Made on the opened document; the disk files it adds are in extras.
    std::function<void(OrvelISOControl&, const fs::path& extras)> Apply;
    // The directories that move: those on the way to the change (and the
    // new paths of renamed ones).
    std::set<std::string> Moved;
    // The image grows by less than this share of what writing every
    // directory again grows it by; 0: not checked (the edit adds much data).
    int Growth = 3;
    // An option every directory follows changed: all of them move.
    bool EveryFolder = false;
};

void Add(OrvelISOControl& doc, const std::string& folder, const fs::path& file)
{
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(0, Folder(doc, folder)->AddDiskItem(file.c_str(), &node)) << folder;
}

const std::vector<Edit>& Edits()
{
    static const std::vector<Edit> edits = {
        {"AddAtTheRoot", [](OrvelISOControl& doc, const fs::path& x) { Add(doc, "/", x / "small.txt"); }, {"/"}},
        {"AddDeepInATree",
         [](OrvelISOControl& doc, const fs::path& x) { Add(doc, "d03/sub/deeper", x / "small.txt"); },
         {"/", "/d03", "/d03/sub", "/d03/sub/deeper"}},
        {"RenameAFile",
         [](OrvelISOControl& doc, const fs::path&) {
             ASSERT_EQ(0, Folder(doc, "d05")->FindChild(kFirstFile)->SetName("renamed.txt"));
         },
         {"/", "/d05"}},
        {"RenameAFolder",
         [](OrvelISOControl& doc, const fs::path&) { ASSERT_EQ(0, Folder(doc, "d06/sub")->SetName("other")); },
         {"/", "/d06", "/d06/other", "/d06/other/deeper"}},
        {"DeleteAFile",
         [](OrvelISOControl& doc, const fs::path&) {
             OrvelISONodeTree* folder = Folder(doc, "d07");
             ASSERT_EQ(0, folder->RemoveChild(folder->FindChild(kFirstFile)));
         },
         {"/", "/d07"}},
        {"DeleteAFolder",
         [](OrvelISOControl& doc, const fs::path&) {
             ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("d08")));
         },
         {"/"}},
        {"HideAFile",
         [](OrvelISOControl& doc, const fs::path&) {
             Folder(doc, "d09")->FindChild(kFirstFile)->Attributes |= kNodeHidden;
         },
         {"/", "/d09"}},
        {"GrowAFolderPastItsSectors",
         [](OrvelISOControl& doc, const fs::path& x) {
             for (int i = 0; i < 80; ++i) Add(doc, "d10", x / ("more_" + std::to_string(i) + "_with_a_longer_name.txt"));
         },
         {"/", "/d10"},
         0},
        {"ChangeTheNameLevel",
         [](OrvelISOControl& doc, const fs::path& x) {
             doc.ISOLevel = 2;
             Add(doc, "/", x / "small.txt");
         },
         {},
         0,
         true},
        {"ChangeTheNameCase",
         [](OrvelISOControl& doc, const fs::path& x) {
             doc.NameCase = 2;
             Add(doc, "/", x / "small.txt");
         },
         {},
         0,
         true},
    };
    return edits;
}

class KeptFolders : public testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        MakeTree(dir_ / "tree");
        fs::create_directories(dir_ / "extras");
        WriteWholeFile(dir_ / "extras" / "small.txt", std::string(3000, 's'));
        for (int i = 0; i < 80; ++i)
            WriteWholeFile(dir_ / "extras" / ("more_" + std::to_string(i) + "_with_a_longer_name.txt"),
                           "more " + std::to_string(i));
        // Without padding, which a save keeps behind what it adds: the
        // growth compared below is the folders' alone.
        orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -J -no-pad -o " + Q(source_) + " " +
                                    Q(dir_ / "tree"));
    }

    // The edit saved in place; with everyAnew, as if no directory could
    // stay (every one written again).
    void SaveEdited(const fs::path& image, const Edit& edit, bool everyAnew)
    {
        fs::copy_file(source_, image, fs::copy_options::overwrite_existing);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        edit.Apply(doc, dir_ / "extras");
        doc.SetModified(1);
        if (everyAnew)
            doc.DiskNameLevel = -1;
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }

    TempDir dir_;
    fs::path source_ = dir_ / "source.iso";
};

TEST_P(KeptFolders, ReadersFindWhatAWholeRewriteGives)
{
    const Edit& edit = Edits()[GetParam()];
    const fs::path kept = dir_ / "kept.iso", anew = dir_ / "anew.iso";
    SaveEdited(kept, edit, false);
    SaveEdited(anew, edit, true);
    const std::string expected = Seen(anew, dir_.path());
    EXPECT_NE(Seen(source_, dir_.path()), expected);
    EXPECT_EQ(expected, Seen(kept, dir_.path()));
    EXPECT_NE(std::string::npos, expected.find("isovfy 0 ")) << expected;
    // The folders on the way to the change move; every other one stays.
    std::set<std::string> moved = edit.Moved;
    if (edit.EveryFolder)
        for (const auto& [path, sector] : PathTable(source_, false)) moved.insert(path);
    EXPECT_EQ(moved, Moved(source_, kept, false));
    EXPECT_EQ(moved, Moved(source_, kept, true));
    // Only what changed is written: far less than every directory.
    const auto source = fs::file_size(source_);
    if (edit.Growth) {
        ASSERT_GE(fs::file_size(kept), source);
        EXPECT_LT(edit.Growth * (fs::file_size(kept) - source), fs::file_size(anew) - source);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, KeptFolders, testing::Range<size_t>(0, 10),
                         [](const testing::TestParamInfo<size_t>& info) { return std::string(Edits()[info.param].Name); });

// Three saves of one document: the second changes folders the first left
// alone (and a folder the first wrote), the third leaves alone folders the
// second wrote; the readers find what one whole rewrite of all the edits
// gives.
TEST_F(KeptFolders, SavesInARowKeepWhatTheEarlierOnesWrote)
{
    const fs::path image = dir_ / "row.iso", after1 = dir_ / "after1.iso", after2 = dir_ / "after2.iso";
    const fs::path anew = dir_ / "anew.iso";
    fs::copy_file(source_, image);
    const Edit& root = Edits()[0];
    const Edit& deep = Edits()[1];
    const Edit& rename = Edits()[2];
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        root.Apply(doc, dir_ / "extras");
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        fs::copy_file(image, after1);
        deep.Apply(doc, dir_ / "extras");
        rename.Apply(doc, dir_ / "extras");
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir_ / "extras" / "more_1_with_a_longer_name.txt").c_str(), &node));
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        fs::copy_file(image, after2);
        OrvelISONodeObject* last = nullptr;
        ASSERT_EQ(0, Folder(doc, "d11")->AddDiskItem((dir_ / "extras" / "more_2_with_a_longer_name.txt").c_str(), &last));
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }
    const std::set<std::string> second{"/", "/d03", "/d03/sub", "/d03/sub/deeper", "/d05"};
    EXPECT_EQ(second, Moved(after1, after2, false));
    EXPECT_EQ(second, Moved(after1, after2, true));
    // A file added from disk is copied again by every save, so its folders
    // are written again; d05, written by the second save, stays.
    const std::set<std::string> third{"/", "/d03", "/d03/sub", "/d03/sub/deeper", "/d11"};
    EXPECT_EQ(third, Moved(after2, image, false));
    EXPECT_EQ(third, Moved(after2, image, true));
    {
        fs::copy_file(source_, anew);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(anew.c_str(), false, nullptr, nullptr));
        root.Apply(doc, dir_ / "extras");
        deep.Apply(doc, dir_ / "extras");
        rename.Apply(doc, dir_ / "extras");
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir_ / "extras" / "more_1_with_a_longer_name.txt").c_str(), &node));
        ASSERT_EQ(0, Folder(doc, "d11")->AddDiskItem((dir_ / "extras" / "more_2_with_a_longer_name.txt").c_str(), &node));
        doc.SetModified(1);
        doc.DiskNameLevel = -1;
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }
    EXPECT_EQ(Seen(anew, dir_.path()), Seen(image, dir_.path()));
}

// A save that keeps folders and then fails (an added disk file is gone)
// leaves the image as it was and the document able to save again.
TEST_F(KeptFolders, AFailedSaveLeavesTheImageAsItWas)
{
    const fs::path image = dir_ / "img.iso";
    fs::copy_file(source_, image);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    const uint32_t taken = doc.SectorMap.GetUsedTotal();
    WriteWholeFile(dir_ / "zz_gone.txt", std::string(5000, 'g'));
    Add(doc, "/", dir_ / "zz_gone.txt");
    fs::rename(dir_ / "zz_gone.txt", dir_ / "away.txt");
    doc.SetModified(1);
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", orvel::test::DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_EQ(0u, Folder(doc, "d01")->HeldIsoSectors);
    fs::rename(dir_ / "away.txt", dir_ / "zz_gone.txt");
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_NE(0u, Folder(doc, "d01")->HeldIsoSectors);
    EXPECT_GT(doc.SectorMap.GetUsedTotal(), taken);
    EXPECT_EQ((std::set<std::string>{"/"}), Moved(source_, image, false));
    EXPECT_NE(std::string::npos, Seen(image, dir_.path()).find("zz_gone.txt"));
    // A kept folder that is removed gives its held directories back, as a
    // removed file gives its data.
    OrvelISONodeTree* gone = Folder(doc, "d01");
    const uint32_t iso = gone->HeldIsoDirectory, joliet = gone->HeldJolietDirectory;
    ASSERT_NE(0u, gone->HeldJolietSectors);
    EXPECT_NE(nullptr, doc.SectorMap.FindUsedExtent(iso));
    EXPECT_NE(nullptr, doc.SectorMap.FindUsedExtent(joliet));
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(gone));
    doc.Background.JoinAll();
    EXPECT_EQ(nullptr, doc.SectorMap.FindUsedExtent(iso));
    EXPECT_EQ(nullptr, doc.SectorMap.FindUsedExtent(joliet));
}

// An image without Joliet keeps its folders the same way, with one tree.
TEST_F(KeptFolders, AnImageWithoutJolietKeepsItsFolders)
{
    const fs::path plain = dir_ / "plain.iso", kept = dir_ / "kept.iso", anew = dir_ / "anew.iso";
    // Without padding, as above.
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -no-pad -o " + Q(plain) + " " + Q(dir_ / "tree"));
    for (const bool everyAnew : {false, true}) {
        const fs::path& image = everyAnew ? anew : kept;
        fs::copy_file(plain, image);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(0, doc.JolietInUse);
        Add(doc, "d02/sub", dir_ / "extras" / "small.txt");
        doc.SetModified(1);
        if (everyAnew)
            doc.DiskNameLevel = -1;
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }
    EXPECT_EQ(Seen(anew, dir_.path()), Seen(kept, dir_.path()));
    EXPECT_EQ((std::set<std::string>{"/", "/d02", "/d02/sub"}), Moved(plain, kept, false));
    EXPECT_LT(3 * (fs::file_size(kept) - fs::file_size(plain)), fs::file_size(anew) - fs::file_size(plain));
}

}  // namespace
