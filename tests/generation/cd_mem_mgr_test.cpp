// The block store on its own: where allocations land, how extents are held
// and freed, how each kind of data source reads back through the stream, and
// what the store leaves on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Block size given to the stores in this file, so block n starts at stream position n * 2048.
constexpr uint32_t kBlock = 2048;

// The folder is declared before the store, so its path exists when the store is built and the
// store is destroyed first.
struct Store {
    TempDir dir;
    OrvelCDMemMgr store;
    explicit Store(uint32_t first = 0) : store(kBlock, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount) {}

    // Lets the store pick the place and returns the first block. The extent pointer is dropped, so
    // a test that has to free or fill the blocks uses TakeAt instead.
    uint32_t Take(uint32_t count)
    {
        _CD_EXTENT* extent = nullptr;
        uint32_t first = 0;
        EXPECT_EQ(0, store.Allocate(&extent, &first, count));
        return first;
    }
    // Asks for precisely these blocks. A refusal is recorded without ending the test, and the
    // pointer stays null unless the store has set it.
    _CD_EXTENT* TakeAt(uint32_t start, uint32_t count)
    {
        _CD_EXTENT* extent = nullptr;
        EXPECT_EQ(0, store.AllocateAt(&extent, start, count, true));
        return extent;
    }
    // Learns the image size by seeking to the end, then asks for 100 bytes more than that. A read
    // that ran past the end would therefore come back longer than the image instead of being cut
    // by the buffer.
    std::vector<uint8_t> ReadAll()
    {
        EXPECT_EQ(0, store.Seek(0, 2));
        std::vector<uint8_t> bytes(store.Tell() + 100, 0xEE);
        EXPECT_EQ(0, store.Seek(0, 0));
        bytes.resize(store.Read(bytes.data(), bytes.size()));
        return bytes;
    }
};

// Counts names that begin with the spill prefix. Searching backwards from position 0 can match
// only at the start of the name.
size_t SpillFiles(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("mmmmburn", 0) == 0)
            ++count;
    return count;
}

TEST(BlockStore, AFreshStoreReadsAsAnEmptyFile)
{
    Store s;
    EXPECT_EQ(0, s.store.Seek(0, 2));
    EXPECT_EQ(0u, s.store.Tell());
    char byte = 0;
    EXPECT_EQ(0u, s.store.Read(&byte, 1));
    // The first block is kept, so the second request has to land right behind it.
    EXPECT_EQ(0u, s.Take(1));
    EXPECT_EQ(1u, s.Take(1));
}

// Holes at 100 (5 blocks) and 200 (3 blocks) before the open tail at 1000.
TEST(BlockStore, AllocationTakesTheBestInnerHoleLowestFirstAndTheTailLast)
{
    struct Case {
        uint32_t count;
        uint32_t expected;
    };
    // Each case needs its own store because an allocation changes the holes. Three blocks fit the
    // hole at 200 exactly, two also go there because 3 is a tighter fit than 5, five fit only at
    // 100, and six fit neither hole and go to the tail.
    for (Case c : {Case{3, 200}, Case{2, 200}, Case{5, 100}, Case{6, 1000}}) {
        Store s;
        // Blocks 0-999 are taken and given back as one extent, then claimed again in three pieces.
        // What the pieces leave out, 100-104 and 200-202, are the holes.
        _CD_EXTENT* all = s.TakeAt(0, 1000);
        ASSERT_NE(nullptr, all);
        ASSERT_EQ(0, s.store.Free(all));
        s.TakeAt(0, 100);
        s.TakeAt(105, 95);
        s.TakeAt(203, 797);
        EXPECT_EQ(c.expected, s.Take(c.count)) << c.count;
    }
    // Two holes of four blocks, 100-103 and 300-303, fit equally well, so the lower one must win.
    Store tie;
    tie.TakeAt(0, 100);
    tie.TakeAt(104, 196);
    tie.TakeAt(304, 100);
    EXPECT_EQ(100u, tie.Take(2));
}

TEST(BlockStore, AllocateAtHonoursExactAndSharesAnExtentInUse)
{
    Store s;
    _CD_EXTENT* used = s.TakeAt(10, 4);
    _CD_EXTENT* extent = nullptr;
    // Blocks 8-11 run into the used 10-13, and an exact request is refused rather than shortened.
    EXPECT_EQ(16, s.store.AllocateAt(&extent, 8, 4, true));
    EXPECT_EQ(0, s.store.AllocateAt(&extent, 5, 10, false));
    EXPECT_EQ(5u, extent->FirstSector);
    EXPECT_EQ(5u, extent->SectorCount);  // cut where the used blocks begin
    _CD_EXTENT* shared = nullptr;
    // Block 11 lies inside the used extent, so the inexact request returns that same extent with
    // one more reference. It then takes two calls to Free: the first reports 25 because a holder
    // remains, the second releases the blocks.
    EXPECT_EQ(0, s.store.AllocateAt(&shared, 11, 1, false));
    EXPECT_EQ(used, shared);
    EXPECT_EQ(2, shared->RefCount);
    EXPECT_EQ(25, s.store.Free(shared));
    EXPECT_EQ(0, s.store.Free(shared));
    EXPECT_EQ(1, s.store.Free(nullptr));
    EXPECT_EQ(16, s.store.AllocateAt(&extent, 20, 0, false));
}

// Three touching extents are freed front to back, then with the middle one last so it must join
// both sides, then with the middle one first. Each order has to end in a single extent and an
// empty image.
TEST(BlockStore, FreedNeighboursMergeInAnyOrder)
{
    for (int order : {0, 1, 2}) {
        Store s;
        _CD_EXTENT* parts[3] = {s.TakeAt(0, 2), s.TakeAt(2, 3), s.TakeAt(5, 4)};
        const int sequence[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
        for (int i : sequence[order]) ASSERT_EQ(0, s.store.Free(parts[i]));
        EXPECT_EQ(1u, s.store.Allocator().GetExtentCount()) << order;
        EXPECT_EQ(0u, s.store.ImageEnd());
    }
}

TEST(BlockStore, SourcesReadBackWithZerosWhereTheyEndAndInGaps)
{
    Store s;
    const std::string shortFile = (s.dir / "short.bin").string();
    WriteWholeFile(shortFile, std::string(3000, 'f'));
    static const uint8_t memory[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::string record(100, 'r');

    // The image is nine blocks: spill record 0-2, file 3-4, gap 5-6, memory 7 and callback 8.
    _CD_EXTENT* spill = s.TakeAt(0, 3);
    _CD_EXTENT* file = s.TakeAt(3, 2);
    _CD_EXTENT* buffer = s.TakeAt(7, 1);  // blocks 5-6 stay a gap
    _CD_EXTENT* callback = s.TakeAt(8, 1);
    ASSERT_EQ(0, s.store.SetExtentData(spill, OrvelCDMemMgr::kExtentSpill, record.data(), record.size()));
    ASSERT_EQ(0, s.store.SetExtentData(file, OrvelCDMemMgr::kExtentDiskFile, shortFile.c_str(), 0));
    ASSERT_EQ(0, s.store.SetExtentData(buffer, OrvelCDMemMgr::kExtentMemory, memory, sizeof memory));
    // Each byte depends on the user value, the extent's first block and the offset, so a wrong
    // argument shows up in the data. For user value 3 and block 8 the bytes start at 11 and wrap
    // to 0 at offset 245. The lambda captures nothing, which lets it convert to a plain function
    // pointer.
    ExtentDataCallback fill = [](_CD_EXTENT* extent, uintptr_t user, void* out, uint32_t offset, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(user + extent->FirstSector + offset + i);
        return 0;
    };
    ASSERT_EQ(0, s.store.SetExtentData(callback, OrvelCDMemMgr::kExtentCallback, reinterpret_cast<void*>(fill), 3));
    // An unknown kind and an empty spill record are both refused. The image compared below still
    // holds the data set earlier, so a refused call must not disturb it.
    EXPECT_EQ(1, s.store.SetExtentData(callback, 9, nullptr, 0));
    EXPECT_EQ(1, s.store.SetExtentData(spill, OrvelCDMemMgr::kExtentSpill, record.data(), 0));

    std::vector<uint8_t> image = s.ReadAll();
    ASSERT_EQ(9u * kBlock, image.size());
    // Starts as zeros and receives only the bytes the sources supply. The comparison therefore
    // also covers the 1096 bytes after the 3000-byte file and the two gap blocks.
    std::vector<uint8_t> expected(9 * kBlock, 0);
    std::memset(expected.data(), 'r', 100);
    std::memset(expected.data() + 3 * kBlock, 'f', 3000);
    std::memcpy(expected.data() + 7 * kBlock, memory, sizeof memory);
    for (uint32_t i = 0; i < kBlock; ++i) expected[8 * kBlock + i] = static_cast<uint8_t>(3 + 8 + i);
    EXPECT_EQ("", orvel::test::DescribeDifference(expected, image));

    // Reading in odd pieces gives the same bytes.
    ASSERT_EQ(0, s.store.Seek(0, 0));
    // 777 does not divide 2048, so pieces straddle block and extent borders. The last piece is a
    // short one of 561 bytes, and the next read returns 0 and ends the loop.
    std::vector<uint8_t> pieces;
    std::vector<uint8_t> piece(777);
    for (size_t got; (got = s.store.Read(piece.data(), piece.size())) > 0;)
        pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    EXPECT_EQ("", orvel::test::DescribeDifference(expected, pieces));

    std::vector<uint8_t> part(512);
    // All 512 bytes are delivered although the record holds 100, with zeros from offset 100 on.
    EXPECT_EQ(512u, s.store.ReadExtent(spill, part.data(), 0, 512));
    EXPECT_EQ('r', part[99]);
    EXPECT_EQ(0, part[100]);
    // The limit for a patch is the record's 100 bytes, not the three blocks of its extent.
    EXPECT_EQ(0, s.store.WriteExtentData(spill, 10, "XY", 2));
    EXPECT_EQ(1, s.store.WriteExtentData(spill, 100, "XY", 2));  // past the record
    EXPECT_EQ(1, s.store.WriteExtentData(file, 0, "XY", 2));      // file data is never rewritten
    EXPECT_EQ('X', s.ReadAll()[10]);
}

TEST(BlockStore, AMissingFileStopsTheReadAtItsExtent)
{
    Store s;
    _CD_EXTENT* first = s.TakeAt(0, 1);
    _CD_EXTENT* gone = s.TakeAt(1, 1);
    ASSERT_EQ(0, s.store.SetExtentData(first, OrvelCDMemMgr::kExtentSpill, "abc", 3));
    // A path that does not exist is accepted here, and the failure appears only when the extent is
    // read.
    ASSERT_EQ(0, s.store.SetExtentData(gone, OrvelCDMemMgr::kExtentDiskFile, (s.dir / "none").c_str(), 0));
    std::vector<uint8_t> bytes(3 * kBlock);
    ASSERT_EQ(0, s.store.Seek(0, 0));
    // The block before the failure is still delivered, and the position stays at the start of the
    // extent that failed.
    EXPECT_EQ(kBlock, s.store.Read(bytes.data(), bytes.size()));
    EXPECT_EQ(kBlock, s.store.Tell());
}

TEST(BlockStore, ReadsAndSeeksStopAtTheImageEnd)
{
    Store s;
    s.TakeAt(0, 2);
    _CD_EXTENT* last = s.TakeAt(2, 1);
    ASSERT_EQ(0, s.store.SetExtentData(last, OrvelCDMemMgr::kExtentSpill, "end", 3));
    // A target beyond the image is no error: the position is set to the end, 3 * 2048 = 6144.
    EXPECT_EQ(0, s.store.Seek(1 << 30, 0));
    EXPECT_EQ(3u * kBlock, s.store.Tell());
    char byte = 0;
    EXPECT_EQ(0u, s.store.Read(&byte, 1));
    // A read that starts inside the image never runs into the free blocks
    // behind it.
    std::vector<uint8_t> bytes(10 * kBlock, 0xEE);
    ASSERT_EQ(0, s.store.Seek(kBlock, 0));
    // Two blocks remain after block 1, and the filler behind them must stay untouched.
    EXPECT_EQ(2u * kBlock, s.store.Read(bytes.data(), bytes.size()));
    EXPECT_EQ(0xEE, bytes[2 * kBlock]);
    EXPECT_NE(0, s.store.Seek(-1, 0));
    EXPECT_NE(0, s.store.Seek(0, 7));
    // Freeing the last extent moves the end back.
    ASSERT_EQ(0, s.store.Free(last));
    EXPECT_EQ(2u * kBlock, s.store.ImageEnd());
}

TEST(BlockStore, AnAppendedSessionCountsFromBlockZeroButHoldsOnlyItsOwnBlocks)
{
    Store s(1000);
    _CD_EXTENT* extent = nullptr;
    uint32_t first = 0;
    // Block 999 lies before the store's first block, so even an inexact request is refused.
    EXPECT_EQ(16, s.store.AllocateAt(&extent, 999, 2, false));
    ASSERT_EQ(0, s.store.Allocate(&extent, &first, 1));
    EXPECT_EQ(1000u, first);
    // Positions are absolute, so one block held at 1000 puts the end at 1001 blocks. Nothing can
    // be read at position 0, which is outside the store's own range.
    ASSERT_EQ(0, s.store.Seek(0, 2));
    EXPECT_EQ(1001u * kBlock, s.store.Tell());
    ASSERT_EQ(0, s.store.Seek(0, 0));
    char byte = 0;
    EXPECT_EQ(0u, s.store.Read(&byte, 1));
    ASSERT_EQ(0, s.store.Seek(1000 * kBlock, 0));
    EXPECT_EQ(1u, s.store.Read(&byte, 1));
}

TEST(BlockStore, BytesPutAnywhereLandInSpillRecordsAndPatchesReachThem)
{
    Store s;
    s.TakeAt(0, 4);
    ASSERT_EQ(0, s.store.WriteBytes(10, "hello", 5));           // a gap gets a zeroed record
    // Positions 4094-4097 cover the last two bytes of block 1 and the first two of block 2.
    ASSERT_EQ(0, s.store.WriteBytes(2 * kBlock - 2, "span", 4));  // across two blocks
    ASSERT_EQ(0, s.store.WriteBytes(0, "H", 1));                 // a patch into the record
    const std::string path = (s.dir / "data.bin").string();
    WriteWholeFile(path, std::string(kBlock, 'd'));
    // Block 3 now takes its data from the file, so the write below must fail and leave the 'd'
    // bytes alone.
    ASSERT_EQ(0, s.store.SetRangeDiskFile(3, 1, path, kBlock));
    EXPECT_EQ(1, s.store.WriteBytes(3 * kBlock, "x", 1));
    std::vector<uint8_t> image = s.ReadAll();
    ASSERT_EQ(4u * kBlock, image.size());
    EXPECT_EQ('H', image[0]);
    EXPECT_EQ(0, std::memcmp(image.data() + 10, "hello", 5));
    EXPECT_EQ(0, std::memcmp(image.data() + 2 * kBlock - 2, "span", 4));
    EXPECT_EQ('d', image[3 * kBlock]);
}

TEST(BlockStore, TwoStoresOverOneFolderKeepTheirOwnSpillFilesAndClearRemovesOnlyTheirs)
{
    TempDir dir;
    {
        // The inner scope destroys both stores while the folder lives on, so what they leave
        // behind can be checked afterwards.
        OrvelCDMemMgr a(kBlock, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        OrvelCDMemMgr b(kBlock, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        EXPECT_EQ(0u, SpillFiles(dir.path()));  // none until the first record
        _CD_EXTENT* ea = nullptr;
        _CD_EXTENT* eb = nullptr;
        uint32_t first = 0;
        ASSERT_EQ(0, a.Allocate(&ea, &first, 1));
        ASSERT_EQ(0, b.Allocate(&eb, &first, 1));
        ASSERT_EQ(0, a.SetExtentData(ea, OrvelCDMemMgr::kExtentSpill, "AAAA", 4));
        ASSERT_EQ(0, b.SetExtentData(eb, OrvelCDMemMgr::kExtentSpill, "BBBB", 4));
        EXPECT_NE(a.SpillPath(), b.SpillPath());
        EXPECT_EQ(2u, SpillFiles(dir.path()));
        char byte = 0;
        ASSERT_EQ(0, a.Seek(0, 0));
        ASSERT_EQ(1u, a.Read(&byte, 1));
        EXPECT_EQ('A', byte);

        const std::string work = a.CreateWorkFolder();
        ASSERT_FALSE(work.empty());
        WriteWholeFile(fs::path(work) / "catalog.tmp", "x");
        // Only b's spill file may go. The file and work folder of a, which is still in use, have
        // to survive.
        b.Clear();
        EXPECT_EQ(1u, SpillFiles(dir.path()));
        EXPECT_TRUE(fs::exists(work));
    }
    // The stores are gone with their files and work folder; the folder they
    // were given stays.
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
