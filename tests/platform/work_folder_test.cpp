#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/temp_path.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::platform;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

TEST(WorkFolder, NamedUniquePrivate)
{
    std::string a = CreateWorkFolder("OrvelISO_");
    std::string b = CreateWorkFolder("OrvelISO_");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    const std::string prefix = TempPath() + "OrvelISO_";
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    std::string digits = a.substr(prefix.size());
    EXPECT_EQ(digits.size(), 16u);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    struct stat st;
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsWorkFolder(a));
    EXPECT_TRUE(RemoveWorkFolder(a));
    EXPECT_TRUE(RemoveWorkFolder(b));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(IsWorkFolder(a));
}

// The removal must clear a whole tree, read-only parts included, yet never go
// through a link to what lies outside it.
TEST(WorkFolder, RemovesTreeWithoutFollowingLinks)
{
    TempDir outside;
    const fs::path victim = outside / "keep.txt";
    WriteWholeFile(victim, std::string("precious"));
    fs::create_directories(outside / "keepdir");
    WriteWholeFile(outside / "keepdir" / "inner", std::string("also"));

    std::string folder = CreateWorkFolder("orvel-test-");
    ASSERT_FALSE(folder.empty());
    fs::create_directories(fs::path(folder) / "a" / "b" / "c");
    WriteWholeFile(fs::path(folder) / "a" / "b" / "c" / "deep", std::string("x"));
    WriteWholeFile(fs::path(folder) / "a" / "file", std::string("y"));
    fs::create_symlink(victim, fs::path(folder) / "a" / "link-to-file");
    fs::create_directory_symlink(outside / "keepdir", fs::path(folder) / "link-to-dir");
    fs::create_directories(fs::path(folder) / "locked");
    WriteWholeFile(fs::path(folder) / "locked" / "ro", std::string("z"));
    chmod((fs::path(folder) / "locked" / "ro").c_str(), 0400);
    chmod((fs::path(folder) / "locked").c_str(), 0500);

    EXPECT_TRUE(RemoveWorkFolder(folder));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    auto kept = ReadWholeFile(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_TRUE(fs::exists(outside / "keepdir" / "inner"));
}

TEST(WorkFolder, RefusesFoldersItDidNotMake)
{
    TempDir dir;
    WriteWholeFile(dir / "file", std::string("x"));
    EXPECT_FALSE(RemoveWorkFolder(dir.path().string()));
    EXPECT_TRUE(fs::exists(dir / "file"));
    EXPECT_FALSE(RemoveWorkFolder((dir / "nonexistent").string()));
    EXPECT_FALSE(RemoveWorkFolder(""));

    // A work folder swapped for a link to another folder is left alone.
    const std::string folder = (dir / "work").string();
    ASSERT_TRUE(MakeWorkFolder(folder));
    EXPECT_FALSE(MakeWorkFolder(folder));  // taken: the caller must pick another name
    fs::remove(folder);
    fs::create_directory(dir / "other");
    WriteWholeFile(dir / "other" / "file", std::string("x"));
    fs::create_directory_symlink(dir / "other", folder);
    EXPECT_FALSE(RemoveWorkFolder(folder));
    EXPECT_TRUE(fs::exists(dir / "other" / "file"));
    fs::remove(folder);
    EXPECT_TRUE(RemoveWorkFolder(folder));  // already gone counts as removed
}
