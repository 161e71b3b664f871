#include "platform/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using orvel::platform::kHugeChunkBytes;
using orvel::platform::MapHugeChunk;
using orvel::platform::UnmapHugeChunk;

struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    std::string flags;  // the VmFlags line of /proc/self/smaps
};

// The mapping of this process that holds address, as the kernel lists it.
Mapping MappingHolding(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping found;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(' ') > line.find('-')) {
            inside = at >= start && at < end;
            if (inside)
                found = {start, end, ""};
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.flags = line;
        }
    }
    return found;
}

bool KernelHasHugePages()
{
    return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

TEST(HugePages, ChunksAreAlignedZeroedWholeAndAdvised)
{
    // Sizes below, at and past one huge page; the size is rounded up.
    const struct {
        size_t asked;
        size_t held;
    } cases[] = {{1, kHugeChunkBytes}, {kHugeChunkBytes, kHugeChunkBytes},
                 {kHugeChunkBytes + 1, 2 * kHugeChunkBytes}, {5 * kHugeChunkBytes - 7, 5 * kHugeChunkBytes}};
    for (const auto& c : cases) {
        for (bool askHuge : {true, false}) {
            SCOPED_TRACE(std::to_string(c.asked) + (askHuge ? " huge" : " ordinary"));
            auto* chunk = static_cast<uint8_t*>(MapHugeChunk(c.asked, askHuge));
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % kHugeChunkBytes, 0u);
            for (size_t at = 0; at < c.held; at += 4096) ASSERT_EQ(chunk[at], 0) << at;
            EXPECT_EQ(chunk[c.held - 1], 0);
            std::memset(chunk, 0xA5, c.held);

            const Mapping mapping = MappingHolding(chunk);
            EXPECT_LE(mapping.start, reinterpret_cast<uintptr_t>(chunk));
            EXPECT_GE(mapping.end, reinterpret_cast<uintptr_t>(chunk) + c.held);
            if (!askHuge) {
                EXPECT_EQ(mapping.flags.find(" hg"), std::string::npos) << mapping.flags;
            } else if (KernelHasHugePages()) {
                EXPECT_NE(mapping.flags.find(" hg"), std::string::npos) << mapping.flags;
            }
            UnmapHugeChunk(chunk, c.asked);
            // What was cut off the mapping to align it went back too: nothing
            // of the chunk's range stays mapped.
            EXPECT_EQ(MappingHolding(chunk).end, 0u);
        }
    }
}

TEST(HugePages, NothingAskedNothingMapped)
{
    EXPECT_EQ(MapHugeChunk(0), nullptr);
    UnmapHugeChunk(nullptr, kHugeChunkBytes);  // like freeing a null pointer
}

}  // namespace
