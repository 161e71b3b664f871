#include "imagefiles/uif_run_decoder.h"

#include <algorithm>

#include "imagefiles/uif_file.h"
#include "imagefiles/uif_format.h"

namespace orvel::uif {

RunDecoder::RunDecoder(const OrvelUIFFile& reader, unsigned threads) : reader_(reader), count_(reader.RunCount())
{
    const unsigned workers = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    // Two runs a worker: one being decoded, one waiting to be written.
    slots_.resize(2 * size_t(workers) + 2);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back(&RunDecoder::Work, this);
}

RunDecoder::~RunDecoder()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    claimable_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void RunDecoder::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The slot of run claim_ is free once the caller has gone past the
        // run that had it before.
        claimable_.wait(lock, [&] { return stop_ || (claim_ < count_ && claim_ < held_ + slots_.size()); });
        if (stop_)
            return;
        const size_t index = claim_++;
        Slot& slot = slots_[index % slots_.size()];
        slot.Index = index;
        slot.Now = State::Decoding;
        std::vector<uint8_t> data;
        data.swap(slot.Data);
        lock.unlock();
        // A zero run is written by the caller without a buffer: it may be
        // any length.
        const bool zero = reader_.Run(index).Type & kRunIsZero;
        const bool ok = zero || reader_.DecodeRun(int(index), data);
        lock.lock();
        slot.Data.swap(data);
        slot.Now = ok ? State::Decoded : State::Failed;
        decoded_.notify_all();
    }
}

const std::vector<uint8_t>* RunDecoder::Take(size_t index)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (index >= count_)
        return nullptr;
    held_ = index;
    claimable_.notify_all();
    Slot& slot = slots_[index % slots_.size()];
    decoded_.wait(lock, [&] {
        return slot.Index == index && (slot.Now == State::Decoded || slot.Now == State::Failed);
    });
    return slot.Now == State::Decoded ? &slot.Data : nullptr;
}

}  // namespace orvel::uif
