// Memory backed by huge pages where the kernel can give them.
//
// Opening a large image fills tens of megabytes of fresh memory with small
// records.  Each new 4 KiB page costs a fault of its own, and on the
// virtual machines this program runs on that fault is dear: taking 64 MiB
// of new memory 4 KiB at a time costs about 250 ms, while 2 MiB pages bring
// it to a small fraction of that.  Transparent huge pages are commonly
// enabled only for memory that asks for them (the "madvise" mode), so the
// stores that hold such records ask.  Where the kernel has no huge page to
// give, the memory is ordinary memory and nothing else changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvel::platform {

// The size and alignment of a huge page on the machines this program runs on.
constexpr size_t kHugeChunkBytes = size_t{2} << 20;

// Zeroed anonymous memory of bytes rounded up to kHugeChunkBytes, starting
// on a kHugeChunkBytes boundary, with the kernel asked for huge pages, or
// with askHuge false for ordinary pages (also where huge pages are the
// default).  Null when the system has no memory to map.
//
// A huge page is not free either: where the kernel's free memory is cut up
// (a machine whose memory is full of file cache), it moves pages around to
// make one, which costs milliseconds.  So a store that may stay small takes
// its first chunk without the advice and asks only for the chunks after.
void* MapHugeChunk(size_t bytes, bool askHuge = true);
// Gives back a chunk MapHugeChunk returned for the same bytes.
void UnmapHugeChunk(void* chunk, size_t bytes);

// Makes the pages of [from, from + bytes) resident in one request (from on
// a page boundary).  A kernel without the request (before Linux 5.14)
// refuses it and the pages fault in one by one.
void MakeResident(void* from, size_t bytes);

// How much of a chunk that a store fills from its start is resident.  The
// store's chunks are ordinary pages made resident a step ahead of what it
// hands out: a huge page would make all of the last chunk resident, which
// is mostly empty half of the time, while each ordinary page touched one by
// one costs a fault of its own.  A step is as much again as the chunk
// holds, 16 KiB at least and 128 KiB at most: a store with a few records
// touches a few pages.
class ResidentFront {
public:
    // A chunk resident up to residentEnd (its start for a fresh mapping).
    void Start(uint8_t* chunk, uint8_t* residentEnd)
    {
        chunk_ = chunk;
        resident_ = residentEnd;
    }
    // The store has handed out up to cursor of the chunk, which ends at end.
    void Cover(uint8_t* cursor, uint8_t* end)
    {
        while (cursor > resident_) {
            const size_t held = static_cast<size_t>(resident_ - chunk_);
            const size_t step = std::min(std::clamp(held, kLeastStep, kMostStep), static_cast<size_t>(end - resident_));
            MakeResident(resident_, step);
            resident_ += step;
        }
    }

private:
    static constexpr size_t kLeastStep = size_t{16} << 10;
    static constexpr size_t kMostStep = size_t{128} << 10;
    uint8_t* chunk_ = nullptr;
    uint8_t* resident_ = nullptr;
};

// Lets the process heap grow in steps of stepBytes and asks for huge pages
// on what it has grown by so far, past its first megabyte (which a
// short run may not outgrow); AdviseHeapGrowth asks again for what the heap
// grew by since.  For a program that fills much of its heap with small
// records (the console program opening a large image); the heap keeps the
// memory it grew by until the process ends.  Without effect under the
// address sanitizer, whose heap is its own.
//
// With prefault, the heap keeps ordinary pages and AdviseHeapGrowth
// (expectedBytes) makes the next expectedBytes of the heap's free top
// resident in one request instead: a huge page at the heap's top makes all
// of its 2 MiB resident however little of it is used, and each ordinary
// page would otherwise cost a fault of its own.  Only for a program whose
// heap records are made on the thread that calls it (the console program):
// records made on other threads come from other heaps.
void GrowHeapInHugeSteps(size_t stepBytes, bool prefault = false);
void AdviseHeapGrowth(size_t expectedBytes = 0);

}  // namespace orvel::platform
