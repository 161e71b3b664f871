/*
 * Streams data through a ring of batches: the caller's thread fills them, workers transform them
 * in parts, and one writer thread outputs them in the order of submission. The caller repeats
 * Next, fill and Submit, then calls Finish for the result. One mutex guards the slot states and
 * the part queue; it is released during transforms and writes.
 */
#include "imagefiles/batch_pipeline.h"

#include <algorithm>

#include "core/status_codes.h"
#include "imagefiles/convert_output.h"

namespace {

// Batches in flight: one being filled, one or two being transformed, one
// being written.
constexpr size_t kSlots = 4;
// Units a worker takes at a time: enough to outweigh the hand-over, few
// enough that every core gets a share of a batch.
constexpr size_t kPartUnits = 64;

}  // namespace

// Without a transform there are no workers or Out buffers, and the writer sends In as filled. The
// ring is complete before any thread starts to use it.
BatchPipeline::BatchPipeline(ConvertOutput& out, size_t inBytes, size_t outBytes, Transform transform,
                             unsigned threads)
    : out_(out), transform_(std::move(transform))
{
    for (size_t i = 0; i < kSlots; ++i) {
        ring_.push_back(std::make_unique<Slot>());
        ring_.back()->Batch.In.resize(inBytes);
        if (transform_)
            ring_.back()->Batch.Out.resize(outBytes);
    }
    if (transform_) {
        const unsigned count = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            workers_.emplace_back(&BatchPipeline::Work, this);
    }
    writer_ = std::thread(&BatchPipeline::WriteInOrder, this);
}

// Drops parts not yet started and may leave batches unwritten, so Finish must come first when the
// output matters.
BatchPipeline::~BatchPipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        parts_.clear();
    }
    partReady_.notify_all();
    slotReady_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    if (writer_.joinable())
        writer_.join();
}

// next_ moves only in Submit, so each batch must be submitted before the following call, which
// would otherwise wait on the slot just handed out.
PipelineBatch* BatchPipeline::Next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot* slot = ring_[next_].get();
    slotFree_.wait(lock, [&] { return !slot->Busy || status_ != kImageOk; });
    if (status_ != kImageOk)
        return nullptr;
    slot->Busy = true;
    slot->Ready = false;
    slot->Batch.Units = 0;
    slot->Batch.Bytes = 0;
    return &slot->Batch;
}

void BatchPipeline::Submit(PipelineBatch* batch)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot* slot = ring_[next_].get();
    if (batch != &slot->Batch)
        return;
    next_ = (next_ + 1) % ring_.size();
    ++queued_;
    batch->First = units_;
    units_ += batch->Units;
    if (!transform_ || batch->Units == 0) {
        // With no parts to finish, no worker would mark this slot ready and the writer would wait
        // on it.
        slot->Ready = true;
        lock.unlock();
        slotReady_.notify_one();
        return;
    }
    // 150 units become parts 0-64, 64-128 and 128-150, so PartsLeft is 3. The lock is held until
    // the count is complete, because workers lower it.
    slot->PartsLeft = 0;
    for (size_t from = 0; from < batch->Units; from += kPartUnits, ++slot->PartsLeft)
        parts_.push_back(Part{slot, from, std::min(batch->Units, from + kPartUnits)});
    lock.unlock();
    partReady_.notify_all();
}

int BatchPipeline::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    slotFree_.wait(lock, [&] { return queued_ == 0 || status_ != kImageOk; });
    return status_;
}

void BatchPipeline::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        partReady_.wait(lock, [&] { return stop_ || !parts_.empty(); });
        if (stop_)
            return;
        const Part part = parts_.front();
        parts_.pop_front();
        lock.unlock();
        // Parts of one batch can run at the same time, so the transform must keep to its own
        // units.
        transform_(part.Owner->Batch, part.From, part.To);
        lock.lock();
        FinishPart(part.Owner);
    }
}

// The caller must hold mutex_.
void BatchPipeline::FinishPart(Slot* slot)
{
    if (--slot->PartsLeft == 0) {
        slot->Ready = true;
        slotReady_.notify_one();
    }
}

void BatchPipeline::WriteInOrder()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot* slot = ring_[oldest_].get();
        slotReady_.wait(lock, [&] { return stop_ || (slot->Busy && slot->Ready); });
        if (stop_)
            return;
        // After a failed write nothing more goes out: the file must not go
        // on past a gap.
        const bool failed = status_ != kImageOk;
        lock.unlock();
        const PipelineBatch& batch = slot->Batch;
        const uint8_t* bytes = transform_ ? batch.Out.data() : batch.In.data();
        // After a failure batches still pass through unwritten, which frees their slots and lowers
        // queued_.
        const int written = failed || batch.Bytes == 0 ? kImageOk : out_.Write(bytes, batch.Bytes);
        lock.lock();
        if (written != kImageOk && status_ == kImageOk)
            status_ = written;
        slot->Busy = false;
        slot->Ready = false;
        oldest_ = (oldest_ + 1) % ring_.size();
        --queued_;
        slotFree_.notify_all();
    }
}
