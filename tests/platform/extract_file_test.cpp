/*
 * Checks how extracted files are written: ExtractFolder creates ExtractFile objects by name inside
 * an open directory, and the tests fill them from an open File or from memory, close them and look
 * at the result on disk. The source is read at offsets the caller gives, while the output keeps
 * its own position, which moves on with each write or copy. A source that runs out gives Short,
 * with the bytes that did exist already written.
 */
#include "platform/extract_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/test_support.h"

using orvel::platform::ExtractFile;
using orvel::platform::ExtractFolder;
using orvel::platform::File;

namespace {

// i * 31 repeats every 256 bytes, so the i / 4096 term is what tells one 4096-byte page from the
// next: byte 0 is 0 and byte 4096 is 1. The whole pattern repeats after 1 MiB.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    return bytes;
}

// Ranges of a file are appended whole, one after another; a source that ends
// first says so.
TEST(ExtractFile, CopyRangeAppendsRanges)
{
    orvel::test::TempDir dir;
    const auto source = Pattern(3 * 1024 * 1024 + 17);
    orvel::test::WriteWholeFile(dir / "source", source.data(), source.size());
    File in;
    ASSERT_TRUE(in.Open((dir / "source").string(), File::Mode::Read));
    ExtractFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().string()));
    ExtractFile out;
    ASSERT_TRUE(folder.CreateFile("copy", out));
    EXPECT_EQ(out.CopyRange(in.Descriptor(), 5, 100), ExtractFile::CopyResult::Done);
    EXPECT_EQ(out.CopyRange(in.Descriptor(), 1000, source.size() - 1000), ExtractFile::CopyResult::Done);
    // Asks for 20 bytes where 10 are left. Those 10 are still appended, which is why the expected
    // bytes end with the source's tail a second time.
    EXPECT_EQ(out.CopyRange(in.Descriptor(), source.size() - 10, 20), ExtractFile::CopyResult::Short);
    ASSERT_TRUE(out.Close());
    std::vector<uint8_t> expected(source.begin() + 5, source.begin() + 105);
    expected.insert(expected.end(), source.begin() + 1000, source.end());
    expected.insert(expected.end(), source.end() - 10, source.end());
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "copy"), expected), "");
}

// A file given its size first is filled from its start; one cut back after
// a source that ended early keeps just the bytes that came.
TEST(ExtractFile, SizedFirstThenFilledOrCutBack)
{
    orvel::test::TempDir dir;
    const auto source = Pattern(1024 * 1024 + 3);
    orvel::test::WriteWholeFile(dir / "source", source.data(), source.size());
    File in;
    ASSERT_TRUE(in.Open((dir / "source").string(), File::Mode::Read));
    ExtractFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().string()));

    ExtractFile whole;
    ASSERT_TRUE(folder.CreateFile("whole", whole));
    // Sets the length but leaves the write position at 0, so the 10 bytes from memory and the
    // copied rest fill the file instead of lengthening it.
    ASSERT_TRUE(whole.SetSize(source.size()));
    ASSERT_TRUE(whole.Write(source.data(), 10));
    EXPECT_EQ(whole.CopyRange(in.Descriptor(), 10, source.size() - 10), ExtractFile::CopyResult::Done);
    ASSERT_TRUE(whole.Close());
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "whole"), source), "");

    ExtractFile cut;
    ASSERT_TRUE(folder.CreateFile("cut", cut));
    // The file is made 2097158 bytes long but the source has only 1048579. Without CutToWritten
    // the unfilled second half would stay in the result.
    ASSERT_TRUE(cut.SetSize(2 * source.size()));
    EXPECT_EQ(cut.CopyRange(in.Descriptor(), 0, 2 * source.size()), ExtractFile::CopyResult::Short);
    ASSERT_TRUE(cut.CutToWritten());
    ASSERT_TRUE(cut.Close());
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "cut"), source), "");
}

// Whole files, an empty one, and one whose size the kernel makes up as it is
// read (whose kernel copy says nothing) all come out as they read.
TEST(ExtractFile, CopyFromTakesTheWholeFile)
{
    orvel::test::TempDir dir;
    const auto source = Pattern(2 * 1024 * 1024 + 5);
    orvel::test::WriteWholeFile(dir / "source", source.data(), source.size());
    orvel::test::WriteWholeFile(dir / "empty", "");
    ExtractFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().string()));
    for (const std::string name : {"source", "empty"}) {
        File in;
        ASSERT_TRUE(in.Open((dir / name).string(), File::Mode::Read));
        ExtractFile out;
        ASSERT_TRUE(folder.CreateFile(name + ".copy", out));
        ASSERT_TRUE(out.CopyFrom(in));
        ASSERT_TRUE(out.Close());
        EXPECT_EQ(orvel::test::ReadWholeFile(dir / (name + ".copy")), orvel::test::ReadWholeFile(dir / name)) << name;
    }
    File made;
    // The kernel reports a size of 0 for this file though reading it yields bytes, so a copy that
    // went by the size would come out empty.
    ASSERT_TRUE(made.Open("/proc/self/cmdline", File::Mode::Read));
    ExtractFile out;
    ASSERT_TRUE(folder.CreateFile("cmdline", out));
    ASSERT_TRUE(out.CopyFrom(made));
    ASSERT_TRUE(out.Close());
    EXPECT_FALSE(orvel::test::ReadWholeFile(dir / "cmdline").empty());
}

}  // namespace
