// Storage for the many small records of one owner (the sector map's extents
// and the nodes of its ordered maps).
//
// Opening a large image makes a few records of this kind per file, hundreds
// of thousands in all.  From the general heap each costs a call into the
// allocator and a header; here they are cut from blocks one after another,
// freed records wait on a list per size, and everything goes back at once
// with the arena.  The first block is small (most documents hold a few
// records); later ones are 2 MiB chunks made resident a step ahead of use
// (platform/huge_pages.h).
//
// Not thread-safe: the owner serialises every use.  Under the address
// sanitizer each record comes from the general heap, so that a record used
// after it was freed is still caught.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/huge_pages.h"

namespace orvel::imagetree {

class RecordArena {
public:
    // Records larger than this come from the general heap.
    static constexpr size_t kLargest = 64;

    RecordArena() = default;
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    void* Take(size_t bytes);
    void Give(void* record, size_t bytes);
    // Records taken and not given back.
    size_t Live() const { return live_; }

private:
    static constexpr size_t kGrain = 8;
    struct FreeRecord {
        FreeRecord* next;
    };
    struct Block {
        uint8_t* at;
        size_t bytes;
        bool mapped;  // a chunk of its own, not from the general heap
    };
    void NewBlock();
    void DropBlocks();

    std::array<FreeRecord*, kLargest / kGrain> freeLists_{};
    std::vector<Block> blocks_;
    uint8_t* cursor_ = nullptr;
    platform::ResidentFront resident_;  // of the current block
    size_t left_ = 0;
    size_t live_ = 0;
};

// A standard allocator over an arena, for the nodes of std::map and std::set.
// Requests for more than one object (which those containers do not make) go
// to the general heap.
template <typename T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(RecordArena* arena) : arena_(arena) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.Arena())
    {
    }

    T* allocate(size_t n)
    {
        if (n == 1)
            return static_cast<T*>(arena_->Take(sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, size_t n)
    {
        if (n == 1)
            arena_->Give(p, sizeof(T));
        else
            ::operator delete(p, std::align_val_t{alignof(T)});
    }

    RecordArena* Arena() const { return arena_; }
    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const
    {
        return arena_ == other.Arena();
    }

private:
    RecordArena* arena_;
};

}  // namespace orvel::imagetree
