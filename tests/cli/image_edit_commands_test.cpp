// The edit routines of vrel on an in-memory new image: paths, wildcards,
// folders, deletion, hiding and the replacing add.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_state.h"
#include "cli/image_edit_commands.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

struct NewImage : testing::Test {
    void SetUp() override
    {
        ResetConsoleState();
        document = std::make_unique<OrvelISOControl>();
        ASSERT_EQ(document->NewImage(), 0);
        root = document->RootFolder;
    }
    // Every path below folder, depth first in child order.
    std::vector<std::string> Paths(OrvelISONodeTree* folder, const std::string& prefix) const
    {
        std::vector<std::string> paths;
        for (auto* child : folder->Children) {
            paths.push_back(prefix + child->Name);
            if (child->IsFolder())
                for (const std::string& below : Paths(static_cast<OrvelISONodeTree*>(child), prefix + child->Name + "/"))
                    paths.push_back(below);
        }
        return paths;
    }
    std::vector<std::string> Names(OrvelISONodeTree* folder) const
    {
        std::vector<std::string> names;
        for (auto* child : folder->Children)
            names.push_back(child->Name);
        return names;
    }
    // Runs one routine with its console output captured.
    template <typename F>
    std::string Captured(F&& f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<OrvelISOControl> document;
    OrvelISONodeTree* root = nullptr;
};

}  // namespace

TEST(StripQuotes, Cases)
{
    EXPECT_EQ(StripQuotes("plain"), "plain");
    EXPECT_EQ(StripQuotes("\"back up\\orveliso\""), "back up\\orveliso");
    EXPECT_EQ(StripQuotes("\"open to the end"), "open to the end");
    EXPECT_EQ(StripQuotes("\"a\"b"), "a");
    EXPECT_EQ(StripQuotes("a\"b\""), "a\"b\"");
    EXPECT_EQ(StripQuotes(""), "");
}

TEST(SplitImagePath, Cases)
{
    struct Case {
        const char* path;
        bool ok;
        std::vector<std::string> parts;
    } cases[] = {
        {"", true, {}},
        {"\\", true, {}},
        {"/", true, {}},
        {"tools", true, {"tools"}},
        {"\\tools", true, {"tools"}},
        {"back up\\orveliso", true, {"back up", "orveliso"}},
        {"a/b\\c", true, {"a", "b", "c"}},  // both separators inside the image
        {"\"a\\b\"", true, {"a", "b"}},
        {"\"a\\b", false, {}},  // a quote without its partner
        {"tools\\", false, {}},
        {"a\\\\b", false, {}},
        {"\\\\a", false, {}},
        {"a//b", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts{"left over"};
        EXPECT_EQ(SplitImagePath(c.path, parts), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(parts, c.parts) << c.path;
        }
    }
}

TEST(MatchDiskWildcard, ExactCaseOnDisk)
{
    EXPECT_TRUE(MatchDiskWildcard("*.exe", "a.exe"));
    EXPECT_FALSE(MatchDiskWildcard("*.exe", "A.EXE"));
    EXPECT_TRUE(MatchDiskWildcard("a?c", "a\xC3\xA9" "c"));  // '?' is one whole character
    EXPECT_TRUE(MatchDiskWildcard("*a", "banana"));
    EXPECT_TRUE(MatchDiskWildcard("[x]*", "[x]y"));     // brackets are plain characters
    EXPECT_FALSE(MatchDiskWildcard("a*b", "a.txt"));
}

TEST_F(NewImage, CreateFolderFindFolderAndRejectedPaths)
{
    std::string out = Captured([&] { CreateImageFolder("back up\\orveliso", root); });
    EXPECT_EQ(out, "creating folder 'back up\\orveliso': ok\r\n");
    out = Captured([&] { CreateImageFolder("back up/tools", root); });  // the existing folder is reused
    EXPECT_EQ(Names(root), std::vector<std::string>{"back up"});
    OrvelISONodeTree* backUp = FindImageFolder(document.get(), "\\BACK UP");  // names compare without case
    ASSERT_NE(backUp, nullptr);
    EXPECT_EQ(Names(backUp), (std::vector<std::string>{"orveliso", "tools"}));
    EXPECT_EQ(FindImageFolder(document.get(), ""), root);
    EXPECT_EQ(FindImageFolder(document.get(), "\\"), root);
    EXPECT_EQ(FindImageFolder(document.get(), "back up/orveliso"), backUp->FindChild("orveliso"));
    EXPECT_EQ(FindImageFolder(document.get(), "back up\\"), nullptr);
    EXPECT_EQ(FindImageFolder(document.get(), "nothing"), nullptr);
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_EQ(document->Modified.load(), 1);

    // Empty names never reach the tree.
    for (const char* bad : {"x\\\\y", "x\\", "\\x", ""}) {
        ErrorFlag = 0;
        out = Captured([&] { CreateImageFolder(bad, backUp); });
        EXPECT_NE(out.find("Can't create path!\r\n"), std::string::npos) << bad;
        EXPECT_EQ(ErrorFlag, 1) << bad;
    }
    for (auto* child : backUp->Children)
        EXPECT_FALSE(child->Name.empty());
}

TEST_F(NewImage, CreateFolderStopsAtAFile)
{
    TempDir dir;
    WriteWholeFile(dir / "back up", "a file");
    ASSERT_EQ(root->AddDiskItem((dir / "back up").c_str(), nullptr), 0);
    const std::string out = Captured([&] { CreateImageFolder("back up\\tools", root); });
    EXPECT_EQ(out, "creating folder 'back up\\tools': Can't create path!\r\n");
    EXPECT_EQ(ErrorFlag, 1);
    EXPECT_EQ(root->Children.size(), 1u);
}

TEST_F(NewImage, DeleteAndHideByWildcard)
{
    TempDir dir;
    for (const char* name : {"a.sys", "b.SYS", "c.txt", "README"})
        WriteWholeFile(dir / name, name);
    for (const char* name : {"a.sys", "b.SYS", "c.txt", "README"})
        ASSERT_EQ(root->AddDiskItem((dir / name).c_str(), nullptr), 0);
    CreateImageFolder("sub", root);
    document->SetModified(0);

    std::string out = Captured([&] { SetNodesHidden("*.sys", root, true); });
    EXPECT_EQ(out, "Hiding 'a.sys'\nHiding 'b.SYS'\n");
    for (auto* child : root->Children)
        EXPECT_EQ((child->Attributes & kNodeHidden) != 0, child->Name == "a.sys" || child->Name == "b.SYS")
            << child->Name;
    EXPECT_EQ(document->Modified.load(), 1);
    out = Captured([&] { SetNodesHidden("*.*", root, false); });  // "*.*" is everything here
    EXPECT_NE(out.find("Unhiding 'README'\n"), std::string::npos);
    for (auto* child : root->Children)
        EXPECT_EQ(child->Attributes & kNodeHidden, 0);

    document->SetModified(0);
    out = Captured([&] { DeleteFromImage("*.none", root); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(document->Modified.load(), 0);  // no match: no change and no error
    EXPECT_EQ(ErrorFlag, 0);
    out = Captured([&] { DeleteFromImage("*.sys", root); });
    EXPECT_EQ(out, "Deleting file 'a.sys'\nDeleting file 'b.SYS'\n");
    out = Captured([&] { DeleteFromImage("*", root); });
    EXPECT_EQ(out, "Deleting file 'c.txt'\nDeleting file 'README'\nDeleting folder 'sub'\n");
    EXPECT_TRUE(root->Children.empty());
    EXPECT_EQ(document->Modified.load(), 1);
    EXPECT_EQ(ErrorFlag, 0);
    // A deleted folder lets go of its sectors on a background thread, which
    // marks the document again; wait for it before clearing the mark.
    document->Background.JoinAll();
    document->SetModified(0);
    out = Captured([&] { DeleteFromImage("*.*", root); });  // an empty folder: nothing
    EXPECT_EQ(out, "");
    EXPECT_EQ(document->Modified.load(), 0);
}

// -d, -h+ and -x take a path inside the image as well as a name: the folder
// part (from the working folder, or from the root after a leading
// separator; '/' and '\\' alike) leads to the folder, the last name is the
// wildcard.  A name or path that names nothing is an error; a pattern
// that selects nothing is silent.
TEST_F(NewImage, DeletePathsInsideTheImage)
{
    struct Case {
        const char* argument;
        const char* working;  // the working folder
        std::vector<std::string> gone;
        std::string output;
        int errorFlag = 0;
    } cases[] = {
        {"many/f150.txt", "", {"many/f150.txt"}, "Deleting file 'f150.txt'\n"},
        {"many\\sub\\g.txt", "", {"many/sub/g.txt"}, "Deleting file 'g.txt'\n"},
        {"MANY/F15*.TXT", "", {"many/f150.txt", "many/f151.txt"},
         "Deleting file 'f150.txt'\nDeleting file 'f151.txt'\n"},
        {"sub/g.txt", "many", {"many/sub/g.txt"}, "Deleting file 'g.txt'\n"},
        {"\\top.txt", "many", {"top.txt"}, "Deleting file 'top.txt'\n"},
        {"many/sub", "", {"many/sub", "many/sub/g.txt"}, "Deleting folder 'sub'\n"},
        {"nonexistent.txt", "", {}, "Error: Path 'nonexistent.txt' is not exist\n", 1},
        {"many/*.none", "", {}, ""},
        {"f?.none", "many", {}, ""},
        {"absent/*.txt", "", {}, ""},
        {"absent/f150.txt", "", {}, "Error: Path 'absent/f150.txt' is not exist\n", 1},
        {"top.txt/f150.txt", "", {}, "Error: Path 'top.txt/f150.txt' is not exist\n", 1},
        {"many/", "", {}, "Error: Path 'many/' is not exist\n", 1},
        {"many//f150.txt", "", {}, "Error: Path 'many//f150.txt' is not exist\n", 1},
    };
    TempDir dir;
    std::filesystem::create_directories(dir / "many" / "sub");
    for (const char* name : {"top.txt", "many/f150.txt", "many/f151.txt", "many/sub/g.txt"})
        WriteWholeFile(dir / name, name);
    const std::vector<std::string> all = {"many", "many/f150.txt", "many/f151.txt", "many/sub", "many/sub/g.txt",
                                          "top.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        SetUp();
        ASSERT_EQ(root->AddDiskItem((dir / "top.txt").c_str(), nullptr), 0);
        ASSERT_EQ(root->AddDiskItem((dir / "many").c_str(), nullptr), 0);
        document->SetModified(0);
        OrvelISONodeTree* working = FindImageFolder(document.get(), c.working);
        ASSERT_NE(working, nullptr);
        EXPECT_EQ(Captured([&] { DeleteFromImage(c.argument, working); }), c.output);
        std::vector<std::string> left;
        for (const std::string& path : all)
            if (std::find(c.gone.begin(), c.gone.end(), path) == c.gone.end())
                left.push_back(path);
        std::vector<std::string> paths = Paths(root, "");
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, left);
        EXPECT_EQ(ErrorFlag, c.errorFlag);
        EXPECT_EQ(document->Modified.load() != 0, !c.gone.empty());
        document->Background.JoinAll();
    }
}

// -h+ and -x take the same paths, and report the same way what they miss;
// -x makes no target folder when nothing is selected.
TEST_F(NewImage, HideAndExtractPathsInsideTheImage)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "many" / "sub");
    WriteWholeFile(dir / "many" / "sub" / "g.txt", "gee");
    ASSERT_EQ(root->AddDiskItem((dir / "many").c_str(), nullptr), 0);
    auto* sub = static_cast<OrvelISONodeTree*>(FindImageFolder(document.get(), "many/sub"));
    ASSERT_NE(sub, nullptr);

    EXPECT_EQ(Captured([&] { SetNodesHidden("many/sub/*.txt", root, true); }), "Hiding 'g.txt'\n");
    EXPECT_NE(sub->FindChild("g.txt")->Attributes & kNodeHidden, 0);
    EXPECT_EQ(Captured([&] { SetNodesHidden("many/none", root, true); }), "Error: Path 'many/none' is not exist\n");
    EXPECT_EQ(ErrorFlag, 1);
    ErrorFlag = 0;

    EXPECT_EQ(Captured([&] { SetNodesHidden("many/*.none", root, false); }), "");
    EXPECT_EQ(ErrorFlag, 0);

    const auto out = dir / "out";
    EXPECT_EQ(Captured([&] { ExtractFromImage(out.c_str(), "many\\nothing*", root); }), "");
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(Captured([&] { ExtractFromImage(out.c_str(), "many\\nothing", root); }),
              "Error: Path 'many\\nothing' is not exist\n");
    EXPECT_EQ(ErrorFlag, 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    ErrorFlag = 0;
    EXPECT_EQ(Captured([&] { ExtractFromImage(out.c_str(), "many/sub/g.txt", root); }),
              "extracting 'g.txt': ok\r\n");
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_EQ(orvel::test::ReadWholeFile(out / "g.txt"), std::vector<uint8_t>({'g', 'e', 'e'}));
}

TEST_F(NewImage, AddPatternAndReplaceWithStandingAnswers)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "tools");
    for (const char* name : {"a.exe", "b.exe", "c.txt", ".hidden.exe"})
        WriteWholeFile(dir / "tools" / name, std::string("first ") + name);
    std::string out = Captured([&] { AddToImage((dir / "tools" / "*.exe").c_str(), root); });
    EXPECT_EQ(out, "Adding '.hidden.exe': ok\r\nAdding 'a.exe': ok\r\nAdding 'b.exe': ok\r\n");
    EXPECT_EQ(ErrorFlag, 0);
    // A pattern without a match, also in a folder that is not there, is
    // silent; a file or folder that is not there is an error, as is a
    // trailing separator after a name that is not there.
    for (const fs::path& none : {dir / "tools" / "*.none", dir / "tools" / "??.txt", dir / "absent" / "*"}) {
        EXPECT_EQ(Captured([&] { AddToImage(none.c_str(), root); }), "") << none;
        EXPECT_EQ(ErrorFlag, 0) << none;
    }
    for (const std::string& missing : {(dir / "tools" / "d.exe").string(), (dir / "absent").string() + "/"}) {
        EXPECT_EQ(Captured([&] { AddToImage(missing.c_str(), root); }), "Error: Path '" + missing + "' is not exist\n");
        EXPECT_EQ(ErrorFlag, 1) << missing;
        ErrorFlag = 0;
    }
    EXPECT_EQ(root->Children.size(), 3u);

    // No to all: each existing name is refused with the error line.
    QueryAll = 1;
    QueryAnswer = 0;
    out = Captured([&] { AddToImage((dir / "tools" / "a.exe").c_str(), root); });
    EXPECT_EQ(out, "Adding 'a.exe': error - 'a.exe' has already been existed!\n");
    EXPECT_EQ(ErrorFlag, 1);
    EXPECT_EQ(root->Children.size(), 3u);

    // Yes to all: replaced in place of the old node, under the same short name.
    ErrorFlag = 0;
    QueryAnswer = 1;
    OrvelISONodeObject* old = root->FindChild("a.exe");
    const std::string oldShort = old->GetShortName();
    WriteWholeFile(dir / "tools" / "a.exe", "second, longer content");
    out = Captured([&] { AddToImage((dir / "tools" / "a.exe").c_str(), root); });
    EXPECT_EQ(out, "Adding 'a.exe': ok\r\n");
    EXPECT_EQ(ErrorFlag, 0);
    ASSERT_EQ(root->Children.size(), 3u);
    OrvelISONodeObject* replaced = root->FindChild("a.exe");
    EXPECT_EQ(replaced->Size, std::string("second, longer content").size());
    EXPECT_EQ(replaced->GetShortName(), oldShort);
}

TEST_F(NewImage, FailedReplacementKeepsTheOldItem)
{
    TempDir dir;
    WriteWholeFile(dir / "item", "old data");
    ASSERT_EQ(root->AddDiskItem((dir / "item").c_str(), nullptr), 0);
    OrvelISONodeObject* old = root->FindChild("item");
    // The same name on disk is now something that cannot be added.
    std::filesystem::create_directory(dir / "other");
    ASSERT_EQ(mkfifo((dir / "other" / "item").c_str(), 0600), 0);
    QueryAll = 1;
    QueryAnswer = 1;
    const std::string out = Captured([&] { AddToImage((dir / "other" / "item").c_str(), root); });
    EXPECT_EQ(out.rfind("Adding 'item': error - ", 0), 0u) << out;
    EXPECT_NE(ErrorFlag, 0);
    ASSERT_EQ(root->Children.size(), 1u);
    EXPECT_EQ(root->Children[0], old);
    EXPECT_EQ(old->Size, 8u);
}

// A folder goes in without the entries it cannot take, and each of them is
// named with its error instead of the add saying only "ok".
TEST_F(NewImage, FolderEntriesLeftOutAreNamed)
{
    TempDir dir;
    const auto folder = dir / "backup";
    std::filesystem::create_directories(folder / "deep");
    WriteWholeFile(folder / "kept.txt", "kept");
    WriteWholeFile(folder / "deep" / "also.txt", "also");
    // 4 GiB without taking the disk space.
    WriteWholeFile(folder / "deep" / "huge.bin", "");
    std::filesystem::resize_file(folder / "deep" / "huge.bin", uint64_t{1} << 32);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

    const std::string out = Captured([&] { AddToImage(folder.c_str(), root); });
    EXPECT_EQ(out.rfind("Adding 'backup': ok\r\n", 0), 0u) << out;
    for (const std::string& line :
         {"  '" + (folder / "deep" / "huge.bin").string() + "': error - Added file is too large\r\n",
          "  '" + (folder / "pipe").string() + "': error - Can't load the specified file\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(ErrorFlag, 0);
    EXPECT_TRUE(document->LeftOutEntries.empty());
    OrvelISONodeTree* added = FindImageFolder(document.get(), "backup");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Names(added).size(), 2u);  // deep and kept.txt
    OrvelISONodeTree* deep = FindImageFolder(document.get(), "backup\\deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(Names(deep), std::vector<std::string>{"also.txt"});
}
