/*
 * Splits a block's sectors into alternating zero and data runs and packs the data runs with zlib,
 * on worker threads or on the caller's own. The caller takes a block from NextFree, fills it,
 * passes it to Submit, and at the end calls Drain until it returns null. Blocks move round a ring
 * of slots: next_ and oldest_ belong to the caller's thread, while the work queue, Done and stop_
 * are shared with the workers under the mutex. Workers may finish out of order, but waiting on the
 * oldest slot restores it.
 */
#include "imagefiles/uif_block_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace orvel::uif {

namespace {

// One deflate state per thread, reset for every run: the same bytes as a
// compress2 call at that level (zlib's default window and memory level), but
// without setting up and tearing down the state for each run.
struct Deflater {
    // Zeroed so that zalloc, zfree and opaque are null, which deflateInit reads to pick zlib's own
    // allocator.
    z_stream Stream{};
    bool Ready = false;

    explicit Deflater(int level) { Ready = deflateInit(&Stream, level) == Z_OK; }
    ~Deflater()
    {
        if (Ready)
            deflateEnd(&Stream);
    }
    // True with *outLength set when the run fits into capacity bytes.
    bool Compress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity, size_t* outLength)
    {
        // The reset also discards what a previous run left behind when it did not fit.
        if (!Ready || deflateReset(&Stream) != Z_OK)
            return false;
        Stream.next_in = const_cast<Bytef*>(input);
        Stream.avail_in = uInt(length);
        Stream.next_out = output;
        Stream.avail_out = uInt(capacity);
        // All input and output space is given in one call, so any result but Z_STREAM_END means
        // the run did not fit.
        if (deflate(&Stream, Z_FINISH) != Z_STREAM_END)
            return false;
        *outLength = capacity - Stream.avail_out;
        return true;
    }
};

bool SectorIsZero(const uint8_t* sector, size_t size)
{
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, sector + i, 8);
        if (word)
            return false;
    }
    for (; i < size; ++i)
        if (sector[i])
            return false;
    return true;
}

}  // namespace

UIFBlockCompressor::UIFBlockCompressor(const BlockSettings& settings, unsigned threads) : settings_(settings)
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // Two blocks per worker keep every core busy while the caller reads the
    // next block and writes the oldest.
    size_t slots = threads == 1 ? 1 : size_t(threads) * 2;
    // Slots are held by pointer, so block addresses given out stay valid.
    for (size_t i = 0; i < slots; ++i) {
        ring_.push_back(std::make_unique<Slot>());
        ring_.back()->Block.Input.assign(settings_.BlockBytes, 0);
    }
    if (threads == 1) {
        inlineScratch_.resize(settings_.BlockBytes);
        inlineStream_ = new Deflater(settings_.ZlibLevel);
        return;
    }
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { Work(); });
}

UIFBlockCompressor::~UIFBlockCompressor()
{
    {
        // Setting stop_ under the mutex keeps a worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    delete static_cast<Deflater*>(inlineStream_);
}

UIFBlock* UIFBlockCompressor::NextFree(UIFBlock** finished)
{
    *finished = nullptr;
    // Busy is read without the lock because only the caller's thread changes it. A busy next_ slot
    // means the ring is full, so next_ equals oldest_ and *finished is the very block returned
    // below: its Input and Length are cleared here, but Output and Runs last until Submit.
    if (ring_[next_]->Busy)
        *finished = WaitOldest();
    UIFBlock& block = ring_[next_]->Block;
    // The pad of a short last block must read as zeros.
    std::fill(block.Input.begin(), block.Input.end(), 0);
    block.Length = 0;
    return &block;
}

void UIFBlockCompressor::Submit(UIFBlock* block)
{
    Slot* slot = ring_[next_].get();
    (void)block;  // always the block of slot next_, as NextFree gave it
    next_ = (next_ + 1) % ring_.size();
    if (workers_.empty()) {
        Process(slot->Block, inlineScratch_, inlineStream_);
        // Marked done at once, so WaitOldest passes without blocking when there are no workers.
        slot->Busy = true;
        slot->Done = true;
        ++queued_;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->Busy = true;
        slot->Done = false;
        ++queued_;
        work_.push_back(slot);
    }
    workReady_.notify_one();
}

UIFBlock* UIFBlockCompressor::Drain()
{
    if (queued_ == 0)
        return nullptr;
    return WaitOldest();
}

UIFBlock* UIFBlockCompressor::WaitOldest()
{
    Slot* slot = ring_[oldest_].get();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        blockDone_.wait(lock, [slot] { return slot->Done; });
        slot->Busy = false;
        --queued_;
    }
    oldest_ = (oldest_ + 1) % ring_.size();
    return &slot->Block;
}

void UIFBlockCompressor::Work()
{
    std::vector<uint8_t> scratch(settings_.BlockBytes);
    Deflater deflater(settings_.ZlibLevel);
    for (;;) {
        Slot* slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stop_ || !work_.empty(); });
            // Tested before the queue, so blocks still queued at destruction are dropped, not
            // compressed.
            if (stop_)
                return;
            slot = work_.front();
            work_.pop_front();
        }
        // Runs without the lock: until Done is set, the slot's block belongs to this worker alone.
        Process(slot->Block, scratch, &deflater);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->Done = true;
        }
        blockDone_.notify_all();
    }
}

void UIFBlockCompressor::Process(UIFBlock& block, std::vector<uint8_t>& scratch, void* stream)
{
    Deflater& deflater = *static_cast<Deflater*>(stream);
    const uint32_t sectorSize = settings_.SectorSize;
    // Rounds down, so Length must be a whole number of sectors for its tail to be included.
    const size_t sectors = block.Length / sectorSize;
    block.Runs.clear();
    block.Output.clear();
    size_t first = 0;
    while (first < sectors) {
        const bool zero = SectorIsZero(block.Input.data() + first * sectorSize, sectorSize);
        size_t end = first + 1;
        // Sectors zero, zero, data, data, data, zero give runs (first 0, count 2), (2, 3) and (5,
        // 1).
        while (end < sectors && SectorIsZero(block.Input.data() + end * sectorSize, sectorSize) == zero)
            ++end;
        BlockRun run{};
        run.Item.FirstSector = block.FirstSector + uint32_t(first);
        run.Item.SectorCount = uint32_t(end - first);
        // An offset rather than a pointer, since Output may reallocate as later runs are appended.
        run.OutputOffset = block.Output.size();
        if (zero) {
            run.Item.Type = kRunTypeZero;
        } else {
            const uint8_t* data = block.Input.data() + first * sectorSize;
            const size_t length = (end - first) * sectorSize;
            size_t packed = 0;
            // The compressed form is kept whenever it fits a block, even when
            // it came out longer than the run itself.
            if (deflater.Compress(data, length, scratch.data(), scratch.size(), &packed)) {
                run.Item.Type = kRunTypeCompressed;
                block.Output.insert(block.Output.end(), scratch.data(), scratch.data() + packed);
            } else {
                run.Item.Type = kRunTypeStored;
                block.Output.insert(block.Output.end(), data, data + length);
            }
            run.Item.StoredBytes = uint32_t(block.Output.size() - run.OutputOffset);
            // Encrypts in place after compression, as encrypted bytes would hardly compress.
            // Workers share the key through this pointer, so it must outlive them.
            if (settings_.Key)
                EncryptRange(*settings_.Key, block.Output.data() + run.OutputOffset, run.Item.StoredBytes);
        }
        block.Runs.push_back(run);
        first = end;
    }
}

}  // namespace orvel::uif
