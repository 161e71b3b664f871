#include "platform/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

namespace {

// Which of the chunk's first pages are resident, by page.
std::vector<bool> ResidentPages(uint8_t* chunk, size_t pages)
{
    std::vector<unsigned char> flags(pages);
    EXPECT_EQ(mincore(chunk, pages * 4096, flags.data()), 0);
    std::vector<bool> resident;
    for (unsigned char flag : flags) resident.push_back(flag & 1);
    return resident;
}

}  // namespace

// A store's chunk becomes resident a step ahead of what it hands out, in
// steps that grow with what it holds, and never past the chunk's end.
TEST(HugePages, AResidentFrontStepsAheadOfTheStoreAndStopsAtTheEnd)
{
    auto* chunk = static_cast<uint8_t*>(MapHugeChunk(kHugeChunkBytes, false));
    ASSERT_NE(chunk, nullptr);
    const size_t pages = kHugeChunkBytes / 4096;
    // A kernel without the request leaves the pages to fault in as they are
    // touched; then only the bounds can be seen.
    const bool populates = madvise(chunk, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    orvel::platform::ResidentFront front;
    front.Start(chunk, chunk);
    const struct {
        size_t handedOut;
        size_t residentEnd;  // bytes resident after covering it
    } steps[] = {
        {1, 16 << 10},                 // the least step
        {(16 << 10) + 1, 32 << 10},    // as much again as it holds
        {(40 << 10), 64 << 10},        //
        {(200 << 10), 256 << 10},      // two steps: 64 KiB, then 128 KiB
        {(256 << 10), 256 << 10},      // already resident
        {(300 << 10), 384 << 10},      // the largest step
    };
    for (const auto& s : steps) {
        front.Cover(chunk + s.handedOut, chunk + kHugeChunkBytes);
        if (!populates)
            continue;
        const std::vector<bool> resident = ResidentPages(chunk, pages);
        for (size_t page = 0; page < pages; ++page)
            ASSERT_EQ(resident[page], page * 4096 < s.residentEnd) << "page " << page << " after " << s.handedOut;
    }
    // The last step ends with the chunk: the page past it is another mapping.
    front.Cover(chunk + kHugeChunkBytes, chunk + kHugeChunkBytes);
    if (populates) {
        const std::vector<bool> resident = ResidentPages(chunk, pages);
        EXPECT_EQ(std::count(resident.begin(), resident.end(), true), static_cast<long>(pages));
    }
    UnmapHugeChunk(chunk, kHugeChunkBytes);
}
