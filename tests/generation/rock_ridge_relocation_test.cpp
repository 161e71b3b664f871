// Saving images whose folders lie deeper than the eight levels ISO 9660
// allows.  Sources made by genisoimage and xorriso relocate such folders
// with Rock Ridge; edited and saved, in place and to a new file, the result
// must read as the edited tree to every independent reader: xorriso through
// Rock Ridge (no loops, the leaf file whole), isoinfo's ISO 9660 and Joliet
// trees and path tables, 7-Zip, and the UDF and HFS volumes, none of which
// may show the relocation folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/deep_tree.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

constexpr int kDepth = 9;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string RunOk(const std::string& command)
{
    const CommandResult result = RunCommand(command + " 2>&1");
    EXPECT_EQ(0, result.exit_code) << command << "\n" << result.output;
    return result.output;
}

// The source tree, and its copy the expected tree the edits change alike.
struct Trees {
    fs::path source, expected;
    std::string deepest;  // d1/.../d9
    std::string Folder(int depth) const
    {
        std::string path;
        for (int level = 1; level <= depth; ++level) path += (level > 1 ? "/d" : "d") + std::to_string(level);
        return path;
    }
};

Trees MakeTrees(const TempDir& dir, int depth = kDepth)
{
    Trees trees{dir / "src", dir / "expected", ""};
    trees.deepest = WriteDeepTree(trees.source, depth);
    fs::copy(trees.source, trees.expected, fs::copy_options::recursive);
    return trees;
}

OrvelISONodeTree* FolderAt(OrvelISOControl& doc, const std::string& path)
{
    OrvelISONodeTree* folder = doc.RootFolder;
    size_t at = 0;
    while (folder && at < path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        folder = dynamic_cast<OrvelISONodeTree*>(folder->FindChild(path.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return folder;
}

// Every independent reader sees the expected tree, and the ISO 9660 tree
// keeps within eight levels.
void JudgeImage(const fs::path& image, const fs::path& expectedRoot, const std::string& label)
{
    SCOPED_TRACE(label);
    const std::map<std::string, std::string> expected = TreeOnDisk(expectedRoot);
    const std::set<std::string> paths = PathsOf(expected);
    EXPECT_EQ(paths, XorrisoPaths(image));
    const fs::path out = image.parent_path() / "extracted";
    fs::remove_all(out);
    RunOk("osirrox -indev " + Q(image) + " -extract / " + Q(out));
    EXPECT_EQ(expected, TreeOnDisk(out));
    fs::remove_all(out);
    EXPECT_EQ(paths, IsoinfoPaths(image, "-J"));
    EXPECT_EQ(paths, SevenZipPaths(image));
    int levels = 0;
    IsoinfoPaths(image, "", &levels);
    EXPECT_LE(levels, 8);
    EXPECT_EQ("", PathTableProblems(image, ""));
    EXPECT_EQ("", PathTableProblems(image, "-J"));
    const std::string verified = RunOk("isovfy " + Q(image));
    EXPECT_NE(std::string::npos, verified.find("No errors found")) << verified;
}

struct Edit {
    const char* what;
    // Changes the document and the expected tree alike.
    void (*apply)(OrvelISOControl& doc, const Trees& trees, const TempDir& dir);
};

void MakeFolder(OrvelISOControl& doc, const Trees& trees, const TempDir&)
{
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
    fs::create_directory(trees.expected / "newdir");
}

// A file into the moved folder and a folder tree below its deepest one.
void AddDeepItems(OrvelISOControl& doc, const Trees& trees, const TempDir& dir)
{
    WriteWholeFile(dir / "added.bin", PatternBytes(70000, 3));
    fs::create_directories(dir / "extra" / "sub");
    WriteWholeFile(dir / "extra" / "sub" / "deeper.txt", std::string("below the leaf\n"));
    OrvelISONodeTree* moved = FolderAt(doc, trees.Folder(8));
    OrvelISONodeTree* deepest = FolderAt(doc, trees.deepest);
    ASSERT_NE(nullptr, moved);
    ASSERT_NE(nullptr, deepest);
    ASSERT_EQ(0, moved->AddDiskItem((dir / "added.bin").c_str(), nullptr));
    ASSERT_EQ(0, deepest->AddDiskItem((dir / "extra").c_str(), nullptr));
    fs::copy_file(dir / "added.bin", trees.expected / trees.Folder(8) / "added.bin");
    fs::copy(dir / "extra", trees.expected / trees.deepest / "extra", fs::copy_options::recursive);
}

// Files beside the placeholder and in the root go.
void DeleteFiles(OrvelISOControl& doc, const Trees& trees, const TempDir&)
{
    OrvelISONodeTree* holder = FolderAt(doc, trees.Folder(7));
    ASSERT_NE(nullptr, holder);
    ASSERT_EQ(0, holder->RemoveChild(holder->FindChild("f7.dat")));
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("top.txt")));
    fs::remove(trees.expected / trees.Folder(7) / "f7.dat");
    fs::remove(trees.expected / "top.txt");
}

struct SaveCase {
    const char* source;  // "%o" the image, "%s" the tree
    Edit edit;
    bool inPlace;
};

void PrintTo(const SaveCase& c, std::ostream* out)
{
    *out << c.source << " / " << c.edit.what << (c.inPlace ? " / in place" : " / new file");
}

// Makes the source image and checks that it really relocates.
fs::path MakeSource(const TempDir& dir, std::string command, const Trees& trees)
{
    const fs::path image = dir / "image.iso";
    command.replace(command.find("%o"), 2, Q(image));
    command.replace(command.find("%s"), 2, Q(trees.source));
    RunOk(command);
    bool relocated = false;
    for (const std::string& path : IsoinfoPaths(image, "")) relocated |= path.rfind("RR_MOVED/", 0) == 0;
    EXPECT_TRUE(relocated) << command;
    return image;
}

int Save(OrvelISOControl& doc, bool inPlace, const fs::path& target)
{
    doc.SetModified(1);
    return inPlace ? doc.SaveInPlace(nullptr, nullptr) : doc.SaveToFile(target.c_str(), nullptr, nullptr);
}

class DeepTreeSave : public testing::TestWithParam<SaveCase> {};

TEST_P(DeepTreeSave, EveryReaderSeesTheEditedTree)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    const Trees trees = MakeTrees(dir);
    const fs::path image = MakeSource(dir, c.source, trees);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    c.edit.apply(doc, trees, dir);
    if (testing::Test::HasFatalFailure())
        return;
    const fs::path saved = c.inPlace ? image : dir / "saved.iso";
    ASSERT_EQ(0, Save(doc, c.inPlace, saved));
    JudgeImage(saved, trees.expected, "saved");

    // The saved image opens as the edited tree and saves again, in place
    // (the first document closed: an image open in another document is not
    // saved in place).
    doc.CloseImage();
    OrvelISOControl again;
    ASSERT_EQ(0, again.OpenImage(saved.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, again.RootFolder->NewFolder(&made, "second"));
    fs::create_directory(trees.expected / "second");
    ASSERT_EQ(0, Save(again, true, saved));
    JudgeImage(saved, trees.expected, "saved again in place");
}

const char* const kGenisoimage = "genisoimage -quiet -R -J -o %o %s";
const char* const kXorriso = "xorriso -as mkisofs -quiet -R -J -rr_reloc_dir rr_moved -o %o %s";
const Edit kMakeFolder{"mkdir", MakeFolder};
const Edit kAddDeepItems{"add", AddDeepItems};
const Edit kDeleteFiles{"delete", DeleteFiles};

INSTANTIATE_TEST_SUITE_P(
    SourcesEditsAndSaves, DeepTreeSave,
    testing::Values(SaveCase{kGenisoimage, kMakeFolder, true}, SaveCase{kGenisoimage, kMakeFolder, false},
                    SaveCase{kGenisoimage, kAddDeepItems, true}, SaveCase{kGenisoimage, kAddDeepItems, false},
                    SaveCase{kGenisoimage, kDeleteFiles, true}, SaveCase{kGenisoimage, kDeleteFiles, false},
                    SaveCase{kXorriso, kMakeFolder, true}, SaveCase{kXorriso, kMakeFolder, false},
                    SaveCase{kXorriso, kAddDeepItems, true}, SaveCase{kXorriso, kAddDeepItems, false},
                    SaveCase{kXorriso, kDeleteFiles, true}, SaveCase{kXorriso, kDeleteFiles, false}),
    [](const testing::TestParamInfo<SaveCase>& info) { return "Case" + std::to_string(info.index); });

// The UDF and HFS volumes written beside the ISO 9660 tree hold the folders
// where they belong and no relocation folder.
TEST(DeepTreeSave, UdfAndHfsVolumesHoldTheTreeAsItIs)
{
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "new file");
        TempDir dir;
        const Trees trees = MakeTrees(dir);
        const fs::path image = MakeSource(dir, kGenisoimage, trees);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        doc.UDFEnabled = 1;
        doc.HFSEnabled = 1;
        const fs::path saved = inPlace ? image : dir / "saved.iso";
        ASSERT_EQ(0, Save(doc, inPlace, saved));
        JudgeImage(saved, trees.expected, "ISO 9660");
        RunOk("udfinfo " + Q(saved));
        EXPECT_EQ(PathsOf(TreeOnDisk(trees.expected)), SevenZipPaths(saved, "udf"));
        const std::string env = HfsutilsEnvironment(dir.path());
        RunOk(env + "hmount " + Q(saved));
        const std::string listing = RunOk(env + "hls -R");
        RunOk(env + "humount");
        EXPECT_NE(std::string::npos, listing.find(":d1:d2:d3:d4:d5:d6:d7:d8:d9:\n")) << listing;
        EXPECT_NE(std::string::npos, listing.find("leaf.txt")) << listing;
        EXPECT_EQ(std::string::npos, listing.find("rr_moved")) << listing;
    }
}

// A folder of the user's named rr_moved, which xorriso made its relocation
// folder, stays with the user's file; the save names its own relocation
// folder apart.
TEST(DeepTreeSave, TheUsersOwnRrMovedFolderStays)
{
    TempDir dir;
    const Trees trees = MakeTrees(dir);
    for (const fs::path& root : {trees.source, trees.expected}) {
        fs::create_directories(root / "rr_moved");
        WriteWholeFile(root / "rr_moved" / "mine.txt", std::string("the user's own\n"));
    }
    const fs::path image = MakeSource(dir, kXorriso, trees);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    MakeFolder(doc, trees, dir);
    ASSERT_EQ(0, Save(doc, false, dir / "saved.iso"));
    JudgeImage(dir / "saved.iso", trees.expected, "saved");
    OrvelISOControl again;
    ASSERT_EQ(0, again.OpenImage((dir / "saved.iso").c_str(), false, nullptr, nullptr));
    fs::create_directories(dir / "reopened");
    ASSERT_EQ(0, again.RootFolder->Extract((dir / "reopened").string(), 1, nullptr, nullptr));
    EXPECT_EQ(TreeOnDisk(trees.expected), TreeOnDisk(dir / "reopened"));
}

// A new image from a tree on disk 17 folders deep moves two folders, one
// inside the other's tree; the block store receives the same image.
TEST(DeepTreeSave, NewImageAndBlockStoreRelocateAlike)
{
    TempDir dir;
    const Trees trees = MakeTrees(dir, 17);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.RockRidgeEnabled = 1;
    doc.JolietEnabled = 1;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((trees.source / "d1").c_str(), nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((trees.source / "top.txt").c_str(), nullptr));
    ASSERT_EQ(0, doc.SaveToFile((dir / "new.iso").c_str(), nullptr, nullptr));
    JudgeImage(dir / "new.iso", trees.expected, "new file");
    std::set<std::string> moved;
    for (const std::string& path : IsoinfoPaths(dir / "new.iso", "-R"))
        if (path.rfind("rr_moved/", 0) == 0 && path.find('/', 9) == std::string::npos)
            moved.insert(path);
    EXPECT_EQ((std::set<std::string>{"rr_moved/d14", "rr_moved/d8"}), moved);

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> generated = ReadStore(store);
    WriteWholeFile(dir / "store.iso", generated.data(), generated.size());
    JudgeImage(dir / "store.iso", trees.expected, "block store");
    ASSERT_EQ(0, doc.SaveToFile((dir / "again.iso").c_str(), nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "again.iso")),
                                     WithoutGenerationTimes(generated)));
}

}  // namespace
