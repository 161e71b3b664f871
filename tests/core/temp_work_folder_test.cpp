/*
 * Checks that work folders get distinct names directly under the temp path and that removal takes
 * the whole tree. Removal returns 0 when it deleted the folder and 1 when it did not, which
 * includes a second call for the same folder.
 */
#include "core/temp_work_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/temp_path.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(TempWorkFolder, MadeUniqueAndRemovedOnlyWhenOurs)
{
    const std::string first = CreateTempWorkFolder();
    const std::string second = CreateTempWorkFolder();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/OrvelISO_[0-9A-F]{16}"))) << first;
    // The parent path comes without a trailing slash and TempPath ends in one, so it is added
    // before comparing.
    EXPECT_EQ(fs::path(first).parent_path().string() + "/", orvel::platform::TempPath());
    fs::create_directories(fs::path(first) / "a" / "b");
    orvel::test::WriteWholeFile(fs::path(first) / "a" / "b" / "ro", "x");
    // A read-only file inside must not stop the removal of the tree.
    fs::permissions(fs::path(first) / "a" / "b" / "ro", fs::perms::owner_read);
    EXPECT_EQ(RemoveFolderTree(first), 0);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(RemoveFolderTree(first), 1);
    EXPECT_EQ(RemoveFolderTree(second), 0);

    // A folder this run did not make is never touched.
    orvel::test::TempDir other;
    orvel::test::WriteWholeFile(other / "keep", "x");
    EXPECT_EQ(RemoveFolderTree(other.path().string()), 1);
    EXPECT_TRUE(fs::exists(other / "keep"));
    EXPECT_EQ(RemoveFolderTree("/nonexistent/OrvelISO_0000000000000000"), 1);
}

}  // namespace
