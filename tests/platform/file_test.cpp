/*
 * Takes a File through refused opens, creation, reads and writes at given offsets, resizing, a
 * move and a close, then asks StatPath about what is left on disk.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using orvel::platform::File;
using orvel::platform::StatPath;

TEST(PlatformFile, ModesSizeAndStatus)
{
    orvel::test::TempDir dir;
    const std::string path = (dir / "f").string();
    File file;
    EXPECT_FALSE(file.Open(path, File::Mode::Read));
    EXPECT_FALSE(file.Open(path, File::Mode::ReadWrite));
    ASSERT_TRUE(file.Open(path, File::Mode::CreateReadWrite));
    // Five bytes at offset 10 make the size 15. The read from offset 8 therefore gets 7 bytes: two
    // from the gap, then the text.
    EXPECT_EQ(file.WriteAt("hello", 5, 10), 5);
    EXPECT_EQ(file.Size(), 15u);
    char buffer[20] = {};
    EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 8), 7);
    EXPECT_EQ(std::string(buffer + 2, 5), "hello");
    EXPECT_EQ(file.ReadAt(buffer, 4, 100), 0);
    EXPECT_TRUE(file.Resize(3));
    EXPECT_EQ(file.Size(), 3u);
    File moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    // A closed file answers -1, unlike a read past the end, which answers 0.
    EXPECT_EQ(moved.ReadAt(buffer, 1, 0), -1);

    auto status = StatPath(path);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isRegular);
    EXPECT_EQ(status->size, 3u);
    EXPECT_TRUE(StatPath(dir.path().string())->isDirectory);
    EXPECT_FALSE(StatPath(path + "-missing"));
    EXPECT_FALSE(file.Open(dir.path().string(), File::Mode::Read));
}
