#include "platform/huge_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/sanitizers.h"

namespace orvel::platform {
namespace {

uintptr_t AlignUp(uintptr_t value, size_t step)
{
    return (value + step - 1) / step * step;
}

}  // namespace

// mmap only promises page alignment: map one huge page more than asked and
// cut the ends off so that what is left starts on a huge-page boundary (the
// kernel backs only whole aligned 2 MiB ranges with huge pages).
void* MapHugeChunk(size_t bytes, bool askHuge)
{
    const size_t size = AlignUp(bytes, kHugeChunkBytes);
    if (size == 0)
        return nullptr;
    const size_t span = size + kHugeChunkBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = AlignUp(start, kHugeChunkBytes);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size;
    if (start + span > tail)
        munmap(reinterpret_cast<void*>(tail), start + span - tail);
    void* chunk = reinterpret_cast<void*>(aligned);
    // A kernel without transparent huge pages refuses the advice; the chunk
    // is then ordinary memory.  One that gives huge pages unasked is told
    // not to: such a chunk is made resident a part at a time.
    madvise(chunk, size, askHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return chunk;
}

void UnmapHugeChunk(void* chunk, size_t bytes)
{
    if (chunk)
        munmap(chunk, AlignUp(bytes, kHugeChunkBytes));
}

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

void MakeResident(void* from, size_t bytes)
{
    if (from && bytes)
        madvise(from, bytes, kPopulateWrite);
}

#if ORVEL_ADDRESS_SANITIZER

void GrowHeapInHugeSteps(size_t, bool) {}
void AdviseHeapGrowth(size_t) {}

#else

namespace {

uintptr_t AlignDown(uintptr_t value, size_t step)
{
    return value / step * step;
}

// The heap's first megabyte keeps ordinary pages: a short run never needs
// more, and a huge page may cost it more than it saves.  Past that, each
// ordinary page's fault costs microseconds on the virtual machines this
// runs on, and a run that opens an image of thousands of files fills
// megabytes.

constexpr uintptr_t kOrdinaryHeapBytes = uintptr_t{1} << 20;

std::mutex heapLock;
// The end of the heap range already advised; 0 while the heap grows as the
// C library chooses.
uintptr_t heapAdvisedEnd = 0;
bool heapPrefault = false;

void AdviseHeapLocked()
{
    const uintptr_t end = AlignDown(reinterpret_cast<uintptr_t>(sbrk(0)), kHugeChunkBytes);
    if (end <= heapAdvisedEnd)
        return;
    if (!heapPrefault)
        madvise(reinterpret_cast<void*>(heapAdvisedEnd), end - heapAdvisedEnd, MADV_HUGEPAGE);
    heapAdvisedEnd = end;
}

}  // namespace

// The C library grows its heap by what a request needs plus a pad; a large
// pad makes each growth a range long enough to hold whole huge pages, and
// advising it before it is filled lets the first touch of each 2 MiB take a
// huge page (with prefault, the growth is made resident as it is expected
// instead).  Setting the pad stops the library moving its threshold for
// serving large blocks from their own mappings, so the threshold is set to
// where that rule would have taken it, and the heap is trimmed only past two
// steps of free space at its top.
void GrowHeapInHugeSteps(size_t stepBytes, bool prefault)
{
    std::lock_guard<std::mutex> guard(heapLock);
    const size_t step = AlignUp(stepBytes, kHugeChunkBytes);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * step));
    mallopt(M_TOP_PAD, static_cast<int>(step));
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    // One block larger than the heap's free top makes the heap grow now, by
    // a whole step, before anything is stored in it (volatile: a block
    // freed unused may otherwise be optimised away with its growth).
    void* volatile probe = std::malloc(kHugeChunkBytes);
    std::free(probe);
    heapAdvisedEnd = AlignUp(before, kHugeChunkBytes) + kOrdinaryHeapBytes;
    heapPrefault = prefault;
    AdviseHeapLocked();
}

void AdviseHeapGrowth(size_t expectedBytes)
{
    std::lock_guard<std::mutex> guard(heapLock);
    if (heapAdvisedEnd == 0)
        return;
    AdviseHeapLocked();
    if (!heapPrefault || expectedBytes == 0)
        return;
    // The free top of the main heap starts where its releasable top chunk
    // does; a kernel without the request (before Linux 5.14) refuses it and
    // the pages fault in one by one as before.
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    const size_t topFree = mallinfo2().keepcost;
    if (topFree > end)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = AlignDown(end - topFree, page);
    const uintptr_t to = std::min<uintptr_t>(AlignUp(end - topFree + expectedBytes, page), AlignDown(end, page));
    if (to > from)
        MakeResident(reinterpret_cast<void*>(from), to - from);
}

#endif

}  // namespace orvel::platform
