/*
 * Exercises RecordArena in two ways: through raw Take and Give calls over many sizes, and as the
 * storage behind a std::map using ArenaAllocator. Both tests read Live as the tally of records
 * still out and expect zero once everything has gone back. Give is passed the size as well as the
 * address, so a caller has to remember what it asked for.
 */
#include "imagetree/record_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

using orvel::imagetree::ArenaAllocator;
using orvel::imagetree::RecordArena;

TEST(RecordArena, RecordsOfEverySizeAreAlignedApartAndTakenAgain)
{
    RecordArena arena;
    struct Record {
        uint8_t* at;
        size_t bytes;
    };
    std::vector<Record> records;
    // Sizes on and off the grain, past the pooled limit, and enough records
    // to need several blocks.
    for (int round = 0; round < 6000; ++round) {
        for (size_t bytes : {1, 8, 9, 16, 40, 48, 63, 64, 65, 200})
            records.push_back({static_cast<uint8_t*>(arena.Take(bytes)), bytes});
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(records[i].at) % 8, 0u);
        // Records taken in a row get different bytes, so an overlap between neighbours shows up in
        // the check below.
        std::memset(records[i].at, static_cast<int>(i % 251), records[i].bytes);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t want = static_cast<uint8_t>(i % 251);
        ASSERT_TRUE(std::all_of(records[i].at, records[i].at + records[i].bytes, [&](uint8_t b) { return b == want; }))
            << "record " << i << " was overwritten";
    }
    EXPECT_EQ(arena.Live(), records.size());
    // With ten sizes a round, the even indexes are the sizes 1, 9, 40, 63 and 65, given back while
    // their neighbours stay out.
    for (size_t i = 0; i < records.size(); i += 2) arena.Give(records[i].at, records[i].bytes);
    for (size_t i = 0; i < records.size(); i += 2) records[i].at = static_cast<uint8_t*>(arena.Take(records[i].bytes));
    EXPECT_EQ(arena.Live(), records.size());
    for (const Record& r : records) arena.Give(r.at, r.bytes);
    EXPECT_EQ(arena.Live(), 0u);
    arena.Give(nullptr, 16);  // like delete of a null pointer
    // Emptied, the arena serves again.
    void* again = arena.Take(24);
    ASSERT_NE(again, nullptr);
    std::memset(again, 1, 24);
    arena.Give(again, 24);
}

TEST(RecordArena, MapsOverTheArenaBehaveAsMaps)
{
    RecordArena arena;
    using Alloc = ArenaAllocator<std::pair<const uint32_t, uint32_t>>;
    std::map<uint32_t, uint32_t, std::less<uint32_t>, Alloc> map{Alloc(&arena)};
    // 7919 and 50021 share no factor, so all 50000 keys are distinct, and the largest product,
    // 395942081, fits in 32 bits.
    for (uint32_t i = 0; i < 50000; ++i) map.emplace(i * 7919 % 50021, i);
    EXPECT_EQ(arena.Live(), map.size());
    for (uint32_t i = 0; i < 50000; i += 3) map.erase(i * 7919 % 50021);
    uint32_t previous = 0;
    bool firstKey = true;
    for (const auto& [key, value] : map) {
        ASSERT_TRUE(firstKey || key > previous);
        ASSERT_EQ(value * 7919 % 50021, key);
        ASSERT_NE(value % 3, 0u);
        previous = key;
        firstKey = false;
    }
    map.clear();
    EXPECT_EQ(arena.Live(), 0u);
}

}  // namespace
