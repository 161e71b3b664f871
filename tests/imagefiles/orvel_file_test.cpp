/*
 * Tests OrvelFile against real files in a temporary folder: opening, positioned reads, creation
 * and writing, initial field values, and destruction while open. Expected contents come from
 * Pattern or a short literal, and written files are read back through ReadWholeFile, independently
 * of the class under test.
 */
#include "imagefiles/orvel_file.h"

#include "imagefiles/raw_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// The i / 251 term breaks the 256-byte period of i * 7, so data read from a wrong offset shows up:
// byte 0 is 0 but byte 256 is 1.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

}  // namespace

TEST(OrvelFile, OpensReadsSeeksAndClosesAPlainFile)
{
    TempDir dir;
    auto bytes = Pattern(10000);
    WriteWholeFile(dir / "a.img", bytes.data(), bytes.size());

    OrvelFile file;
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open((dir / "a.img").c_str(), "rb"));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size, 10000u);
    EXPECT_EQ(file.Tell(), 0u);

    std::vector<uint8_t> got(100);
    ASSERT_EQ(file.Seek(5000, 0), 0);
    ASSERT_EQ(file.Read(got.data(), got.size()), 100u);
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + 5000, 100));
    EXPECT_EQ(file.Tell(), 5100u);
    // Whence 2 counts from the end, which puts the position at 9900 with 100 bytes left to read.
    ASSERT_EQ(file.Seek(-100, 2), 0);
    EXPECT_EQ(file.Read(got.data(), 1000), 100u) << "a read past the end delivers what is there";
    EXPECT_EQ(file.Seek(0, 3), 1) << "another whence is refused";
    EXPECT_EQ(file.Seek(-1, 0), 1) << "no position before the start";
    // The two refused seeks must leave the position where the last read ended.
    EXPECT_EQ(file.Tell(), 10000u);

    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Size, 0u);
    EXPECT_EQ(file.Read(got.data(), 1), 0u) << "a closed file reads nothing";
    EXPECT_NE(file.Seek(0, 0), 0);
}

TEST(OrvelFile, CreateWritesAndOpenFailsCleanly)
{
    TempDir dir;
    OrvelFile file;
    // A failed open must leave the object closed yet usable, since the same object creates a file
    // next.
    EXPECT_FALSE(file.Open((dir / "missing.img").c_str(), "rb"));
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Create((dir / "new.img").c_str()));
    auto bytes = Pattern(3000);
    EXPECT_EQ(file.Write(bytes.data(), bytes.size()), 3000u);
    EXPECT_EQ(file.Tell(), 3000u);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "new.img"), bytes);

    // Create on an open object closes it and empties the new path.
    ASSERT_TRUE(file.Open((dir / "new.img").c_str(), "rb"));
    ASSERT_TRUE(file.Create((dir / "new.img").c_str()));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_TRUE(ReadWholeFile(dir / "new.img").empty());
    // Create does not make missing parent folders.
    EXPECT_FALSE(file.Create((dir / "no-folder" / "x.img").c_str()));
}

TEST(OrvelFile, FlagsStartClearAndTheCallbackIsKept)
{
    OrvelFile file;
    EXPECT_EQ(file.NoSaveInPlace, 0);
    EXPECT_EQ(file.Cancelled, 0);
    EXPECT_EQ(file.OpenStatus, 0);
    EXPECT_EQ(file.Callback, nullptr);
    // Static, so the lambda can reach it without a capture and still convert to a plain function
    // pointer.
    static int seenEvent = 0;
    file.Callback = [](OrvelFile* self, int event, uintptr_t, int* value) {
        seenEvent = event;
        *value = 2;
        // Returning 1 for a null CallbackUser lets the call below also check that this field
        // starts out null.
        return self->CallbackUser == nullptr ? 1 : 0;
    };
    int session = 1;
    // The test calls the callback itself; no file operation is involved.
    EXPECT_EQ(file.Callback(&file, 1, 0, &session), 1);
    EXPECT_EQ(seenEvent, 1);
    EXPECT_EQ(session, 2);
}

TEST(OrvelFile, DeletingAnOpenFileThroughTheBaseClosesIt)
{
    TempDir dir;
    auto bytes = Pattern(4096);
    WriteWholeFile(dir / "a.img", bytes.data(), bytes.size());
    OrvelFile* file = new OrvelFile;
    // The rb+ mode writes over the existing bytes without truncating the file.
    ASSERT_TRUE(file->Open((dir / "a.img").c_str(), "rb+"));
    EXPECT_EQ(file->Write("xyz", 3), 3u);
    // There is no Close before this, so the destructor has to close the file and the three written
    // bytes must be on disk for the read below.
    delete file;  // the sanitizers report a leaked raw file
    auto after = ReadWholeFile(dir / "a.img");
    EXPECT_EQ(0, std::memcmp(after.data(), "xyz", 3));
}
