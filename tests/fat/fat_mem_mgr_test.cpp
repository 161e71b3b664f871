/*
 * Checks the cluster allocator on small FAT tables built in memory, without a volume around them.
 * Each test hands a table to a manager, allocates, links or frees chains, and then reads single
 * entries and the free count back. The expected numbers rest on data clusters starting at 2 and on
 * the lowest free cluster being handed out first.
 */
#include "fat/fat_mem_mgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A FAT12 table of a 1.44 MB floppy: 2,847 data clusters.
std::vector<uint8_t> BlankFat12(uint32_t clusters = 2847)
{
    // Two reserved entries are added and the 12-bit total is rounded up to whole bytes: 2,849
    // entries are 34,188 bits, so 4,274 bytes. The spare half byte is too small to count as
    // another entry.
    std::vector<uint8_t> fat(((clusters + 2) * 12 + 7) / 8, 0);
    fat[0] = 0xF0;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    return fat;
}

TEST(OrvelFATMemMgr, AllocatesTheLowestFreeClustersInOrder)
{
    const auto fat = BlankFat12();
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    EXPECT_EQ(manager.EntryCount(), 2849u);
    EXPECT_EQ(manager.FreeCount(), 2847u);
    EXPECT_EQ(manager.AllocateChain(1), 2);
    EXPECT_EQ(manager.AllocateChain(1), 3);
    EXPECT_EQ(manager.Get(2), 0xFFFu);
    // 1,025 bytes are one more than two clusters hold, so a third is needed. With 2 and 3 taken
    // the chain is 4, 5, 6, and five clusters in all are gone from 2,847.
    const int64_t first = manager.AllocateForBytes(1025);  // three clusters
    EXPECT_EQ(first, 4);
    EXPECT_EQ(manager.Get(4), 5u);
    EXPECT_EQ(manager.Get(5), 6u);
    EXPECT_EQ(manager.Get(6), 0xFFFu);
    EXPECT_EQ(manager.FreeCount(), 2842u);
}

TEST(OrvelFATMemMgr, FreedChainIsReusedFirst)
{
    auto fat = BlankFat12(40);
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    for (int i = 0; i < 40; ++i)
        ASSERT_GE(manager.AllocateChain(1), 0);
    // Forty chains of one cluster fill the table. These two links join 5, 6 and 7 into one chain;
    // 7 still has its end mark.
    manager.Set(5, 6);
    manager.Set(6, 7);
    manager.FreeChain(5);
    EXPECT_EQ(manager.FreeCount(), 3u);
    // Only two of the three freed clusters are taken, so 7 must still read as free.
    EXPECT_EQ(manager.AllocateChain(2), 5);
    EXPECT_EQ(manager.Get(5), 6u);
    EXPECT_EQ(manager.Get(6), 0xFFFu);
    EXPECT_EQ(manager.Get(7), 0u);
}

TEST(OrvelFATMemMgr, TooLargeAnAllocationChangesNothing)
{
    const auto fat = BlankFat12(20);
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    const std::vector<uint8_t> before(manager.Table(), manager.Table() + manager.TableBytes());
    EXPECT_EQ(manager.AllocateChain(21), -1);
    // 30 clusters are asked for where 20 exist. The byte comparison below shows that no part of a
    // chain is left behind by the failure.
    EXPECT_EQ(manager.ExtendChainForBytes(2, 512 * 30), -1);
    EXPECT_EQ(std::vector<uint8_t>(manager.Table(), manager.Table() + manager.TableBytes()), before);
    EXPECT_EQ(manager.FreeCount(), 20u);
}

// Every entry of a table whose count is no multiple of eight can be handed
// out, and nothing past it: the used map covers the last partial byte.
TEST(OrvelFATMemMgr, LastEntriesOfAPartialByteAreManaged)
{
    const auto fat = BlankFat12(13);  // 15 entries
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    EXPECT_EQ(manager.AllocateChain(13), 2);
    EXPECT_EQ(manager.FreeCount(), 0u);
    EXPECT_EQ(manager.AllocateChain(1), -1);
    // Thirteen clusters from 2 on end at 14, the last entry of the table.
    EXPECT_EQ(manager.Get(14), 0xFFFu);
}

// A damaged image with FAT entries 0 and 1 zeroed must not hand them out.
TEST(OrvelFATMemMgr, ReservedEntriesCountAsUsed)
{
    std::vector<uint8_t> fat(12, 0);  // FAT16, six entries, all zero
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 16, 2048);
    EXPECT_EQ(manager.FreeCount(), 4u);
    EXPECT_EQ(manager.AllocateChain(1), 2);
}

TEST(OrvelFATMemMgr, TwelveBitEntriesKeepTheirNeighbour)
{
    std::vector<uint8_t> fat(6, 0);
    SetFATEntryIn(fat.data(), 12, 2, 0xABC);
    SetFATEntryIn(fat.data(), 12, 3, 0x123);
    // Entry 2 fills byte 3 and the low half of byte 4, entry 3 the high half of byte 4 and byte 5.
    // Byte 4 is thus shared: 3 from 0x123 above A from 0xABC.
    EXPECT_EQ(fat[3], 0xBC);
    EXPECT_EQ(fat[4], 0x3A);
    EXPECT_EQ(fat[5], 0x12);
    SetFATEntryIn(fat.data(), 12, 3, 0xFFF);
    EXPECT_EQ(GetFATEntryIn(fat.data(), 12, 2), 0xABCu);
    SetFATEntryIn(fat.data(), 12, 2, 0);
    EXPECT_EQ(GetFATEntryIn(fat.data(), 12, 3), 0xFFFu);
}

TEST(OrvelFATMemMgr, FreeingStopsAtALinkOutsideTheData)
{
    auto fat = BlankFat12(20);
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    ASSERT_EQ(manager.AllocateChain(5), 2);
    // The chain was 2 to 6. Cluster 4 is still freed, but its link of 0x500 is not followed, so 5
    // and 6 stay allocated.
    manager.Set(4, 0x500);  // points past the last cluster
    manager.Set(8, 0xFFF);
    manager.FreeChain(2);
    EXPECT_EQ(manager.Get(2), 0u);
    EXPECT_EQ(manager.Get(3), 0u);
    EXPECT_EQ(manager.Get(4), 0u);
    EXPECT_EQ(manager.Get(5), 6u);  // untouched
    EXPECT_EQ(manager.Get(8), 0xFFFu);
}

// A chain that loops back on itself ends every walk: freeing, appending.
TEST(OrvelFATMemMgr, LoopingChainsEndEveryWalk)
{
    auto fat = BlankFat12(20);
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    ASSERT_EQ(manager.AllocateChain(3), 2);
    // The chain is now 2, 3, 4 and back to 2, with no end mark for AppendChain to find. A walk
    // without a bound would hang here instead of failing.
    manager.Set(4, 2);
    manager.AppendChain(2, 9);
    manager.FreeChain(2);
    EXPECT_EQ(manager.FreeCount(), 20u);
}

TEST(OrvelFATMemMgr, TruncateEndsTheChainAndFreesTheRest)
{
    auto fat = BlankFat12(20);
    OrvelFATMemMgr manager(fat.data(), uint32_t(fat.size()), 12, 512);
    ASSERT_EQ(manager.AllocateChain(4), 2);
    // The second argument is the number of clusters to keep: 2 and 3 stay, 4 and 5 go back, so 16
    // free become 18.
    manager.TruncateChain(2, 2);
    EXPECT_EQ(manager.Get(3), 0xFFFu);
    EXPECT_EQ(manager.Get(4), 0u);
    EXPECT_EQ(manager.Get(5), 0u);
    EXPECT_EQ(manager.FreeCount(), 18u);
    // Extending returns the first new cluster, and the old end at 3 must now link to it.
    EXPECT_EQ(manager.ExtendChain(2, 1), 4);
    EXPECT_EQ(manager.Get(3), 4u);
}

}  // namespace
