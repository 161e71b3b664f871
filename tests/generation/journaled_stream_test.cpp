// The save in place's journal over a plain file: what it holds, what a
// reader sees through it, and what reaches the file and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/journaled_stream.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr size_t kSector = JournaledStream::kSector;

fs::path RecordOf(const fs::path& image) { return image.parent_path() / ("." + image.filename().string() + ".orvel-save"); }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Bytes written as the file already has them are not held; a sector
// changed in part reads back patched over its original bytes.
TEST(JournaledStream, HoldsOnlyWhatChanges)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const std::string original = orvel::test::PatternBytes(40 * kSector, 1);
    WriteWholeFile(path, original);
    OrvelFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
    JournaledStream journal(&file, path.string());

    ASSERT_EQ(0, journal.Seek(4 * kSector, 0));
    ASSERT_EQ(8 * kSector, journal.Write(original.data() + 4 * kSector, 8 * kSector));
    ASSERT_EQ(0, journal.Seek(20 * kSector + 100, 0));
    ASSERT_EQ(6u, journal.Write(original.data() + 20 * kSector + 100, 6));
    EXPECT_EQ(0u, journal.HeldSectors());

    const std::string patch = "patched";
    ASSERT_EQ(0, journal.Seek(21 * kSector + 2044, 0));
    ASSERT_EQ(patch.size(), journal.Write(patch.data(), patch.size()));
    EXPECT_EQ(2u, journal.HeldSectors());
    std::string expected = original;
    expected.replace(21 * kSector + 2044, patch.size(), patch);
    std::string seen(original.size(), '\0');
    ASSERT_EQ(0, journal.Seek(0, 0));
    ASSERT_EQ(seen.size(), journal.Read(seen.data(), seen.size()));
    EXPECT_TRUE(seen == expected);
    EXPECT_TRUE(ReadWholeFile(path) == Bytes(original)) << "held bytes reached the file before the commit";
    EXPECT_FALSE(fs::exists(RecordOf(path)));
}

// More held sectors than memory keeps: they go into the record beside the
// image, read back right, and reach the file only at the commit; the
// record goes once the save is finished.
TEST(JournaledStream, SectorsBeyondMemoryGoIntoTheRecordAndReachTheFileAtTheCommit)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const size_t sectors = JournaledStream::kMemorySectors + 700;
    const std::string original = orvel::test::PatternBytes(sectors * kSector, 2);
    WriteWholeFile(path, original);
    const std::string changed = orvel::test::PatternBytes(sectors * kSector, 3);
    const std::string tail = orvel::test::PatternBytes(5 * kSector, 4);
    {
        OrvelFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        JournaledStream journal(&file, path.string());
        // Backwards in pieces, so slots and sectors do not follow each other.
        for (size_t at = sectors; at > 0;) {
            const size_t count = std::min<size_t>(at, 300);
            at -= count;
            ASSERT_EQ(0, journal.Seek(static_cast<int64_t>(at * kSector), 0));
            ASSERT_EQ(count * kSector, journal.Write(changed.data() + at * kSector, count * kSector));
        }
        ASSERT_EQ(0, journal.Seek(static_cast<int64_t>(sectors * kSector), 0));
        ASSERT_EQ(tail.size(), journal.Write(tail.data(), tail.size()));
        EXPECT_EQ(sectors, journal.HeldSectors());
        EXPECT_TRUE(fs::exists(RecordOf(path)));
        std::string seen(changed.size(), '\0');
        ASSERT_EQ(0, journal.Seek(0, 0));
        ASSERT_EQ(seen.size(), journal.Read(seen.data(), seen.size()));
        EXPECT_TRUE(seen == changed);
        const std::vector<uint8_t> before = ReadWholeFile(path);
        ASSERT_GE(before.size(), original.size());
        EXPECT_TRUE(std::vector<uint8_t>(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(original.size())) ==
                    Bytes(original));

        ASSERT_EQ(0, journal.Commit());
        EXPECT_TRUE(journal.Sealed());
        ASSERT_EQ(0, file.Close());
        ASSERT_EQ(0, journal.Finish());
    }
    EXPECT_TRUE(ReadWholeFile(path) == Bytes(changed + tail));
    EXPECT_FALSE(fs::exists(RecordOf(path)));
}

// A save given up before its commit leaves the file's held part as it was
// and no record.
TEST(JournaledStream, ASaveGivenUpLeavesNoRecord)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const std::string original = orvel::test::PatternBytes(30 * kSector, 5);
    WriteWholeFile(path, original);
    {
        OrvelFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        JournaledStream journal(&file, path.string());
        const std::string other = orvel::test::PatternBytes(40 * kSector, 6);
        ASSERT_EQ(other.size(), journal.Write(other.data(), other.size()));
        EXPECT_TRUE(fs::exists(RecordOf(path)));
    }
    const std::vector<uint8_t> after = ReadWholeFile(path);
    ASSERT_GE(after.size(), original.size());
    EXPECT_TRUE(std::vector<uint8_t>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(original.size())) ==
                Bytes(original));
    EXPECT_FALSE(fs::exists(RecordOf(path)));
}

// With the sectors the old image uses named, only writes into them are
// held: one write across used and unused sectors is split at their
// borders.  File data into unused sectors reaches the file at once, small
// writes there at the commit (in address order); reads see all of them.
TEST(JournaledStream, HoldsOnlyTheSectorsTheOldImageUses)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const std::string original = orvel::test::PatternBytes(60 * kSector, 7);
    WriteWholeFile(path, original);
    const std::string other = orvel::test::PatternBytes(60 * kSector, 8);
    // Used: sectors 2-3 and 9; sector 10 written in part, sectors 20-51 as
    // file data.
    std::string expectedBefore = original;
    expectedBefore.replace(20 * kSector, 32 * kSector, other, 20 * kSector, 32 * kSector);
    std::string expectedAfter = expectedBefore;
    expectedAfter.replace(2 * kSector, 7 * kSector, other, 2 * kSector, 7 * kSector);
    expectedAfter.replace(9 * kSector, kSector + 100, other, 9 * kSector, kSector + 100);
    {
        OrvelFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        JournaledStream journal(&file, path.string());
        journal.HoldOnly({{2, 4}, {9, 10}});
        ASSERT_EQ(0, journal.Seek(9 * kSector, 0));
        ASSERT_EQ(kSector + 100, journal.Write(other.data() + 9 * kSector, kSector + 100));
        ASSERT_EQ(0, journal.Seek(2 * kSector, 0));
        ASSERT_EQ(7 * kSector, journal.Write(other.data() + 2 * kSector, 7 * kSector));
        ASSERT_EQ(0, journal.Seek(20 * kSector, 0));
        ASSERT_EQ(32 * kSector, journal.Write(other.data() + 20 * kSector, 32 * kSector));
        EXPECT_EQ(3u, journal.HeldSectors());
        std::string seen(original.size(), '\0');
        ASSERT_EQ(0, journal.Seek(0, 0));
        ASSERT_EQ(seen.size(), journal.Read(seen.data(), seen.size()));
        EXPECT_TRUE(seen == expectedAfter);
        EXPECT_TRUE(ReadWholeFile(path) == Bytes(expectedBefore));
        ASSERT_EQ(0, journal.Commit());
        ASSERT_EQ(0, journal.Finish());
    }
    EXPECT_TRUE(ReadWholeFile(path) == Bytes(expectedAfter));
    EXPECT_FALSE(fs::exists(RecordOf(path)));
}
