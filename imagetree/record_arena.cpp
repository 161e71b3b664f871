#include "imagetree/record_arena.h"

#include "platform/huge_pages.h"
#include "platform/sanitizers.h"

namespace orvel::imagetree {
namespace {

constexpr size_t kFirstBlockBytes = size_t{16} << 10;

}  // namespace

RecordArena::~RecordArena()
{
    DropBlocks();
}

#if ORVEL_ADDRESS_SANITIZER

void* RecordArena::Take(size_t bytes)
{
    ++live_;
    return ::operator new(bytes);
}

void RecordArena::Give(void* record, size_t)
{
    if (!record)
        return;
    --live_;
    ::operator delete(record);
}

#else

void* RecordArena::Take(size_t bytes)
{
    ++live_;
    if (bytes == 0 || bytes > kLargest)
        return ::operator new(bytes);
    const size_t cls = (bytes + kGrain - 1) / kGrain - 1;
    if (FreeRecord* record = freeLists_[cls]) {
        freeLists_[cls] = record->next;
        return record;
    }
    const size_t size = (cls + 1) * kGrain;
    if (size > left_)
        NewBlock();
    void* record = cursor_;
    cursor_ += size;
    left_ -= size;
    resident_.Cover(cursor_, cursor_ + left_);
    return record;
}

void RecordArena::Give(void* record, size_t bytes)
{
    if (!record)
        return;
    --live_;
    if (bytes == 0 || bytes > kLargest) {
        ::operator delete(record);
        return;
    }
    const size_t cls = (bytes + kGrain - 1) / kGrain - 1;
    auto* entry = static_cast<FreeRecord*>(record);
    entry->next = freeLists_[cls];
    freeLists_[cls] = entry;
    // With no record left the blocks go back at once: a document that
    // closes a large image does not keep its records' memory.
    if (live_ == 0)
        DropBlocks();
}

#endif

// What is left of the current block stays unused: records are small, so at
// most a few bytes of each block are lost.
void RecordArena::NewBlock()
{
    Block block{nullptr, kFirstBlockBytes, false};
    if (blocks_.empty()) {
        block.at = static_cast<uint8_t*>(::operator new(block.bytes));
    } else {
        block.bytes = platform::kHugeChunkBytes;
        // Ordinary pages, made resident as they are handed out (ResidentFront).
        block.at = static_cast<uint8_t*>(platform::MapHugeChunk(block.bytes, false));
        block.mapped = true;
        if (!block.at)
            throw std::bad_alloc();
    }
    blocks_.push_back(block);
    cursor_ = block.at;
    // The first block comes from the general heap, resident as it is.
    resident_.Start(block.at, block.mapped ? block.at : block.at + block.bytes);
    left_ = block.bytes;
}

void RecordArena::DropBlocks()
{
    for (const Block& block : blocks_) {
        if (block.mapped)
            platform::UnmapHugeChunk(block.at, block.bytes);
        else
            ::operator delete(block.at);
    }
    blocks_.clear();
    freeLists_.fill(nullptr);
    cursor_ = nullptr;
    left_ = 0;
}

}  // namespace orvel::imagetree
