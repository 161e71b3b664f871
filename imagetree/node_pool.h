// Storage for the nodes of the image trees.
//
// An opened image of 60,000 files makes 60,000 node records of a few hundred
// bytes each.  Taken one by one from the general heap, every fresh page they
// land on costs a page fault of its own, and on a loaded machine those faults
// were a large share of the time spent opening a large image.  The pool hands
// records out of 2 MiB slabs made resident a step at a time, one request
// each (platform/huge_pages.h), keeps freed records on a free list per size, and
// gives the slabs back at once when the last record goes.
//
// Thread-safe: folders are deleted on background threads.
#pragma once

#include <cstddef>

namespace orvel::nodepool {

// Records larger than this come from the general heap.
constexpr size_t kLargestPooled = 1024;

// A block of at least bytes, aligned for any node; never null (a failed slab
// mapping ends in std::bad_alloc as operator new would).
void* Allocate(size_t bytes);
// Gives back a block Allocate returned for the same size.
void Release(void* block, size_t bytes);
// count blocks of bytes each into blocks[0..count), taken under one lock:
// threads that build many nodes at once take their storage beforehand
// rather than meet at the pool for each.
void AllocateMany(size_t bytes, size_t count, void** blocks);
// Gives back the blocks of such a run that are not null.
void ReleaseMany(size_t bytes, size_t count, void* const* blocks);

// What the pool holds: records handed out and not released, and the bytes
// of slab it has mapped.
struct PoolFigures {
    size_t liveRecords = 0;
    size_t slabBytes = 0;
};
PoolFigures Figures();

}  // namespace orvel::nodepool
