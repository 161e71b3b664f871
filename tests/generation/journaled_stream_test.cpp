// The save in place's journal over a plain file: what it holds, what a
// reader sees through it, and what reaches the file and when.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/journaled_stream.h"
#include "imagefiles/iso_file.h"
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

namespace {

uint64_t Le(const std::vector<uint8_t>& bytes, size_t at, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

struct Piece {
    uint64_t offset;
    uint64_t length;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& piece)
{
    return out << "(" << piece.offset << ", " << piece.length << ")";
}

// The index of a sealed record as it lies on disk, in the image's order,
// checked against its data area: each entry names its stream bytes, where
// they lie in the data area and the checksums of the bytes before and
// after the save.
std::vector<Piece> SealedPieces(const fs::path& record)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(record);
    if (bytes.size() < 4096 + 64 || std::string(bytes.end() - 64, bytes.end() - 56) != "ORVSEAL4") {
        ADD_FAILURE() << "no sealed record of byte pieces";
        return {};
    }
    const size_t trailer = bytes.size() - 64;
    const uint64_t data = Le(bytes, trailer + 8, 8);
    const uint64_t count = Le(bytes, trailer + 16, 8);
    const uint64_t samples = Le(bytes, trailer + 40, 4);
    const uint64_t parts = Le(bytes, trailer + 48, 8);
    EXPECT_EQ(4096 + data + count * 28 + samples * 16 + parts * 4, trailer);
    std::vector<Piece> pieces;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(4096 + data + i * 28);
        pieces.push_back({Le(bytes, at, 8), Le(bytes, at + 8, 4)});
        const uint64_t placed = Le(bytes, at + 12, 8);
        EXPECT_LE(placed + pieces.back().length, data);
        EXPECT_EQ(Le(bytes, at + 24, 4),
                  ::crc32(0, bytes.data() + 4096 + placed, static_cast<uInt>(pieces.back().length)));
        sum += pieces.back().length;
    }
    EXPECT_EQ(data, sum);
    return pieces;
}

// Bytes that differ from the original at every place.
std::string Flipped(const std::string& original, size_t at, size_t length)
{
    std::string bytes = original.substr(at, length);
    for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
    return bytes;
}

}  // namespace

// Over a plain file a few changed bytes reach the record and the image as
// just those bytes, stretches closer than 16 bytes as one; a sector that
// changes whole stays whole.  Only the header's used bytes and the seal's
// stamp are written in the header's place.
TEST(JournaledStream, ARecordHoldsOnlyTheBytesThatChange)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const std::string original = orvel::test::PatternBytes(40 * kSector, 9);
    WriteWholeFile(path, original);
    struct Patch {
        size_t at;
        size_t length;
    };
    const std::vector<Patch> patches = {
        {3 * kSector + 100, 3},
        {4 * kSector - 3, 6},                          // across two sectors
        {10 * kSector + 10, 4}, {10 * kSector + 20, 4},  // 6 apart: one piece
        {10 * kSector + 60, 2},                        // 36 apart: its own
        {12 * kSector, 1}, {12 * kSector + 16, 1},     // 15 apart: one piece
        {14 * kSector, 1}, {14 * kSector + 17, 1},     // 16 apart: two
        {20 * kSector, 8 * kSector},                   // new data: whole
        {39 * kSector + 2047, 1},
    };
    std::string expected = original;
    {
        OrvelFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        JournaledStream journal(&file, path.string());
        for (const Patch& patch : patches) {
            const std::string bytes = Flipped(original, patch.at, patch.length);
            expected.replace(patch.at, patch.length, bytes);
            ASSERT_EQ(0, journal.Seek(static_cast<int64_t>(patch.at), 0));
            ASSERT_EQ(bytes.size(), journal.Write(bytes.data(), bytes.size()));
        }
        ASSERT_EQ(0, journal.Commit());
        EXPECT_TRUE(ReadWholeFile(path) == Bytes(expected));
        const std::vector<Piece> want = {
            {3 * kSector + 100, 3},  {4 * kSector - 3, 6}, {10 * kSector + 10, 14}, {10 * kSector + 60, 2},
            {12 * kSector, 17},      {14 * kSector, 1},    {14 * kSector + 17, 1},  {20 * kSector, 8 * kSector},
            {39 * kSector + 2047, 1},
        };
        EXPECT_EQ(want, SealedPieces(RecordOf(path)));
        const std::vector<uint8_t> record = ReadWholeFile(RecordOf(path));
        // The header's used bytes (with the note of how far the save may
        // grow the file), the stamp (a copy of the trailer) at 2048, and
        // nothing else.
        EXPECT_EQ(std::vector<uint8_t>(2048 - 80, 0), std::vector<uint8_t>(record.begin() + 80, record.begin() + 2048));
        EXPECT_EQ(std::vector<uint8_t>(record.end() - 64, record.end()),
                  std::vector<uint8_t>(record.begin() + 2048, record.begin() + 2048 + 64));
        EXPECT_EQ(std::vector<uint8_t>(2048 - 64, 0), std::vector<uint8_t>(record.begin() + 2048 + 64, record.begin() + 4096));
        ASSERT_EQ(0, file.Close());
        ASSERT_EQ(0, journal.Finish());
    }
    EXPECT_TRUE(ReadWholeFile(path) == Bytes(expected));
    EXPECT_FALSE(fs::exists(RecordOf(path)));
}

// Spilled sectors stay whole pieces; the sectors memory held are pieces
// beside them, the index in the image's order.  The image gets all of them.
TEST(JournaledStream, SpilledSectorsStayWholeBesideBytePieces)
{
    TempDir dir;
    const fs::path path = dir / "img.iso";
    const size_t sectors = JournaledStream::kMemorySectors + 40;
    const std::string original = orvel::test::PatternBytes((sectors + 10) * kSector, 10);
    WriteWholeFile(path, original);
    std::string expected = original;
    {
        OrvelFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        JournaledStream journal(&file, path.string());
        // A few bytes in the last sector first (held in memory), then every
        // sector changed whole: the last 40 of them spill.
        const size_t last = (sectors + 5) * kSector + 7;
        std::string bytes = Flipped(original, last, 5);
        expected.replace(last, 5, bytes);
        ASSERT_EQ(0, journal.Seek(static_cast<int64_t>(last), 0));
        ASSERT_EQ(bytes.size(), journal.Write(bytes.data(), bytes.size()));
        bytes = Flipped(original, 0, sectors * kSector);
        expected.replace(0, bytes.size(), bytes);
        ASSERT_EQ(0, journal.Seek(0, 0));
        ASSERT_EQ(bytes.size(), journal.Write(bytes.data(), bytes.size()));
        ASSERT_EQ(0, journal.Commit());
        const size_t inMemory = JournaledStream::kMemorySectors - 1;
        const std::vector<Piece> want = {
            {0, JournaledStream::kRunSectors * kSector},
            {JournaledStream::kRunSectors * kSector, (inMemory - JournaledStream::kRunSectors) * kSector},
            {inMemory * kSector, (sectors - inMemory) * kSector},
            {last, 5},
        };
        EXPECT_EQ(want, SealedPieces(RecordOf(path)));
        ASSERT_EQ(0, file.Close());
        ASSERT_EQ(0, journal.Finish());
    }
    EXPECT_TRUE(ReadWholeFile(path) == Bytes(expected));
}

// A stream that maps positions (an image without its system area, read
// from its first descriptor on) keeps whole sectors in the record: its
// offsets are not the file's.
TEST(JournaledStream, AShiftedImageKeepsWholeSectors)
{
    TempDir dir;
    fs::create_directories(dir / "tree");
    WriteWholeFile(dir / "tree" / "a.txt", std::string(5000, 'a'));
    orvel::test::MustRunCommand("genisoimage -quiet -o " + orvel::test::ShellQuote((dir / "full.iso").string()) + " " +
                                orvel::test::ShellQuote((dir / "tree").string()));
    const std::vector<uint8_t> full = ReadWholeFile(dir / "full.iso");
    const fs::path path = dir / "shifted.iso";
    WriteWholeFile(path, full.data() + 32768, full.size() - 32768);
    const size_t at = 18 * kSector + 5;
    std::vector<uint8_t> expected(full.begin() + 32768, full.end());
    {
        OrvelISOFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        ASSERT_TRUE(file.IsShifted());
        JournaledStream journal(&file, path.string());
        const uint8_t bytes[3] = {static_cast<uint8_t>(full[at] ^ 1), static_cast<uint8_t>(full[at + 1] ^ 1),
                                  static_cast<uint8_t>(full[at + 2] ^ 1)};
        std::copy(bytes, bytes + 3, expected.begin() + static_cast<std::ptrdiff_t>(at - 32768));
        ASSERT_EQ(0, journal.Seek(static_cast<int64_t>(at), 0));
        ASSERT_EQ(3u, journal.Write(bytes, 3));
        ASSERT_EQ(0, journal.Commit());
        EXPECT_EQ(std::vector<Piece>({{18 * kSector, kSector}}), SealedPieces(RecordOf(path)));
        ASSERT_EQ(0, file.Close());
        ASSERT_EQ(0, journal.Finish());
    }
    EXPECT_TRUE(ReadWholeFile(path) == expected);
}
