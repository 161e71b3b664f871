#include "imagetree/node_pool.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/huge_pages.h"

namespace orvel::nodepool {
namespace {

constexpr size_t kGrain = 16;  // alignment and size step of the records
constexpr size_t kClasses = kLargestPooled / kGrain;
constexpr size_t kSlabBytes = orvel::platform::kHugeChunkBytes;
// Of the first slab only this much is used: it stays while the process
// runs, so a process that once opened a large image keeps little.
constexpr size_t kFirstSlabUse = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

size_t ClassOf(size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }

class Pool {
public:
    void* Take(size_t bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return TakeLocked(ClassOf(bytes));
    }

    void TakeMany(size_t bytes, size_t count, void** blocks)
    {
        const size_t cls = ClassOf(bytes);
        std::lock_guard<std::mutex> guard(lock_);
        size_t taken = 0;
        try {
            for (; taken < count; ++taken) blocks[taken] = TakeLocked(cls);
        } catch (const std::bad_alloc&) {
            for (size_t i = 0; i < taken; ++i) GiveLocked(blocks[i], cls);
            throw;
        }
    }

    void Give(void* block, size_t bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        GiveLocked(block, ClassOf(bytes));
    }

    void GiveMany(size_t bytes, size_t count, void* const* blocks)
    {
        const size_t cls = ClassOf(bytes);
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < count; ++i)
            if (blocks[i])
                GiveLocked(blocks[i], cls);
    }

    PoolFigures Figures()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return {live_, slabs_.size() * kSlabBytes};
    }

private:
    void* TakeLocked(size_t cls)
    {
        void* block = freeLists_[cls];
        if (block) {
            freeLists_[cls] = freeLists_[cls]->next;
        } else {
            const size_t size = (cls + 1) * kGrain;
            if (size > left_)
                NewSlab();
            block = cursor_;
            cursor_ += size;
            left_ -= size;
            resident_.Cover(cursor_, cursor_ + left_);
        }
        ++live_;
        return block;
    }

    void GiveLocked(void* block, size_t cls)
    {
        auto* entry = static_cast<FreeBlock*>(block);
        entry->next = freeLists_[cls];
        freeLists_[cls] = entry;
        if (--live_ == 0)
            DropSlabs();
    }

    // A slab of ordinary pages, made resident as they are handed out
    // (ResidentFront).  Of the first only kFirstSlabUse bytes are handed out.
    void NewSlab()
    {
        const bool first = slabs_.empty();
        auto* slab = static_cast<uint8_t*>(orvel::platform::MapHugeChunk(kSlabBytes, false));
        if (!slab)
            throw std::bad_alloc();
        slabs_.push_back(slab);
        cursor_ = slab;
        resident_.Start(slab, slab);
        left_ = first ? kFirstSlabUse : kSlabBytes;
    }

    // With no record left every slab but the first goes back at once:
    // closing a large image returns its node memory without a walk over the
    // free lists.  The first stays so that making and deleting one node at a
    // time does not map and fill a slab each time.
    void DropSlabs()
    {
        if (slabs_.empty())
            return;
        for (size_t i = 1; i < slabs_.size(); ++i) orvel::platform::UnmapHugeChunk(slabs_[i], kSlabBytes);
        slabs_.resize(1);
        freeLists_.fill(nullptr);
        cursor_ = slabs_[0];
        resident_.Start(slabs_[0], slabs_[0]);
        left_ = kFirstSlabUse;
    }

    std::mutex lock_;
    std::array<FreeBlock*, kClasses> freeLists_{};
    std::vector<uint8_t*> slabs_;
    uint8_t* cursor_ = nullptr;
    platform::ResidentFront resident_;  // of the current slab
    size_t left_ = 0;
    size_t live_ = 0;
};

// Never destroyed: nodes of documents that static objects own may go away
// after the pool would have.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

void* Allocate(size_t bytes)
{
    if (bytes == 0 || bytes > kLargestPooled)
        return ::operator new(bytes);
    return ThePool().Take(bytes);
}

void Release(void* block, size_t bytes)
{
    if (!block)
        return;
    if (bytes == 0 || bytes > kLargestPooled) {
        ::operator delete(block);
        return;
    }
    ThePool().Give(block, bytes);
}

void AllocateMany(size_t bytes, size_t count, void** blocks)
{
    if (bytes == 0 || bytes > kLargestPooled) {
        for (size_t i = 0; i < count; ++i) blocks[i] = nullptr;
        try {
            for (size_t i = 0; i < count; ++i) blocks[i] = ::operator new(bytes);
        } catch (const std::bad_alloc&) {
            for (size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
            throw;
        }
        return;
    }
    ThePool().TakeMany(bytes, count, blocks);
}

void ReleaseMany(size_t bytes, size_t count, void* const* blocks)
{
    if (bytes == 0 || bytes > kLargestPooled) {
        for (size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
        return;
    }
    ThePool().GiveMany(bytes, count, blocks);
}

PoolFigures Figures()
{
    return ThePool().Figures();
}

}  // namespace orvel::nodepool
