#include "imagetree/node_pool.h"

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using orvel::nodepool::Allocate;
using orvel::nodepool::AllocateMany;
using orvel::nodepool::ReleaseMany;
using orvel::nodepool::Figures;
using orvel::nodepool::Release;

struct Block {
    uint8_t* at;
    size_t bytes;
};

// Fills every block with a byte of its own and checks them all afterwards:
// two blocks that overlap, or a block shorter than asked, show as a wrong byte.
void FillAndCheck(const std::vector<Block>& blocks)
{
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].at, static_cast<int>(i % 251), blocks[i].bytes);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint8_t want = static_cast<uint8_t>(i % 251);
        ASSERT_TRUE(std::all_of(blocks[i].at, blocks[i].at + blocks[i].bytes, [&](uint8_t b) { return b == want; }))
            << "block " << i << " of " << blocks[i].bytes << " bytes was overwritten";
    }
}

TEST(NodePool, BlocksOfMixedSizesAreAlignedAndApartAndTheSlabsGoBackWithTheLast)
{
    const size_t liveBefore = Figures().liveRecords;
    std::vector<Block> blocks;
    // Sizes around the grain and the pooled limit, and enough blocks to need
    // several slabs.
    const size_t sizes[] = {1, 15, 16, 17, 440, 472, 1023, 1024, 1025, 5000};
    for (int round = 0; round < 2000; ++round)
        for (size_t bytes : sizes) blocks.push_back({static_cast<uint8_t*>(Allocate(bytes)), bytes});
    for (const Block& b : blocks) ASSERT_EQ(reinterpret_cast<uintptr_t>(b.at) % 16, 0u);
    FillAndCheck(blocks);
    EXPECT_GT(Figures().slabBytes, size_t{2} << 20);

    // Freed blocks are handed out again before the slab grows.
    const size_t slabs = Figures().slabBytes;
    for (size_t i = 0; i < 100; ++i) Release(blocks[i].at, blocks[i].bytes);
    for (size_t i = 0; i < 100; ++i) blocks[i].at = static_cast<uint8_t*>(Allocate(blocks[i].bytes));
    EXPECT_EQ(Figures().slabBytes, slabs);
    FillAndCheck(blocks);

    for (const Block& b : blocks) Release(b.at, b.bytes);
    EXPECT_EQ(Figures().liveRecords, liveBefore);
    if (liveBefore == 0) {
        EXPECT_LE(Figures().slabBytes, size_t{2} << 20);
    }
    Release(nullptr, 440);  // like delete of a null pointer
}

TEST(NodePool, ThreadsTakeAndGiveAtOnce)
{
    const size_t liveBefore = Figures().liveRecords;
    auto work = [](int seed) {
        std::vector<Block> mine;
        for (int i = 0; i < 3000; ++i) {
            const size_t bytes = 64 + static_cast<size_t>((seed * 131 + i * 17) % 900);
            mine.push_back({static_cast<uint8_t*>(Allocate(bytes)), bytes});
            if (i % 3 == 2) {
                Release(mine.front().at, mine.front().bytes);
                mine.erase(mine.begin());
            }
        }
        FillAndCheck(mine);
        for (const Block& b : mine) Release(b.at, b.bytes);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Figures().liveRecords, liveBefore);
}

// A run taken at once is a run of ordinary blocks: apart, counted, and given
// back together (the ones used elsewhere left out as nulls) or one by one.
TEST(NodePool, ARunTakenAtOnceIsGivenBackTogetherOrOneByOne)
{
    const size_t liveBefore = Figures().liveRecords;
    for (size_t bytes : {size_t{440}, size_t{5000}}) {
        SCOPED_TRACE(bytes);
        std::vector<void*> run(3000);
        AllocateMany(bytes, run.size(), run.data());
        EXPECT_EQ(Figures().liveRecords, liveBefore + (bytes <= orvel::nodepool::kLargestPooled ? run.size() : 0));
        std::vector<Block> blocks;
        for (void* at : run) blocks.push_back({static_cast<uint8_t*>(at), bytes});
        FillAndCheck(blocks);
        for (size_t i = 0; i < run.size(); i += 2) {
            Release(run[i], bytes);
            run[i] = nullptr;
        }
        ReleaseMany(bytes, run.size(), run.data());
        EXPECT_EQ(Figures().liveRecords, liveBefore);
    }
}

// Nodes made in storage taken beforehand: each takes its own entry, a node
// whose entry is empty takes a block of its own, one of another size is
// refused, and every block goes back once (ASan would see a double free or
// a leak).
TEST(NodePool, NodesMadeInBlocksTakenBeforehand)
{
    OrvelISOControl control;
    control.NewImage();
    std::vector<void*> blocks(3);
    OrvelISONodeObject::TakeBlocks(sizeof(OrvelISONodeFile), blocks);
    void* const first = blocks[0];
    auto* made = new (OrvelISONodeObject::BlockSlot{&blocks[0], sizeof(OrvelISONodeFile)})
        OrvelISONodeFile(&control, control.RootFolder, "a");
    EXPECT_EQ(static_cast<void*>(made), first);
    EXPECT_EQ(blocks[0], nullptr);
    auto* own = new (OrvelISONodeObject::BlockSlot{&blocks[0], sizeof(OrvelISONodeFile)})
        OrvelISONodeFile(&control, control.RootFolder, "b");
    EXPECT_NE(static_cast<void*>(own), first);
    EXPECT_THROW(new (OrvelISONodeObject::BlockSlot{&blocks[1], sizeof(OrvelISONodeFile)})
                     OrvelISONodeTree(&control, control.RootFolder, "c"),
                 std::bad_alloc);
    EXPECT_NE(blocks[1], nullptr);
    delete made;
    delete own;
    OrvelISONodeObject::GiveBackBlocks(sizeof(OrvelISONodeFile), blocks);
}

}  // namespace
