#include "platform/disk_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "core/status_codes.h"
#include "tests/support/test_support.h"

using orvel::platform::FreeDiskBytes;

TEST(DiskSpace, FreeBytesOfFolderAndOfFileToBe)
{
    orvel::test::TempDir dir;
    auto free = FreeDiskBytes(dir.path().string());
    ASSERT_TRUE(free);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    // Another process may write meanwhile; the two looks agree within a margin.
    uint64_t direct = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(direct), 64.0 * 1024 * 1024);
    // A file not written yet, even in a folder not made yet, is looked up
    // through the nearest folder that exists.
    EXPECT_TRUE(FreeDiskBytes((dir / "new" / "deeper" / "image.iso").string()));
    EXPECT_TRUE(FreeDiskBytes("relative-name.iso"));
}

TEST(DiskSpace, QueryReportsShortage)
{
    orvel::test::TempDir dir;
    const std::string target = (dir / "out.iso").string();
    auto free = FreeDiskBytes(dir.path().string());
    ASSERT_TRUE(free);
    EXPECT_EQ(QueryDiskFreeSpace(target.c_str(), 0), kImageOk);
    EXPECT_EQ(QueryDiskFreeSpace(target.c_str(), 1024), kImageOk);
    EXPECT_EQ(QueryDiskFreeSpace(target.c_str(), *free + (1ULL << 40)), kImageDiskFull);
    EXPECT_EQ(QueryDiskFreeSpace(target.c_str(), UINT64_MAX), kImageDiskFull);
}
