#include "imagefiles/parallel_batches.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/status_codes.h"

namespace {

// Threads that fill batches.  Writes into one file go one at a time in the
// kernel and a thread fills a batch in about the time the write of one
// takes, so a few keep the file busy; more only take processor time.
constexpr unsigned kMaxThreads = 3;
// Batches each thread holds: one being filled while the other waits to be
// written.
constexpr size_t kBuffersPerThread = 2;
// Batches the threads may take beyond what the caller has reported: the
// caller's cancel is seen promptly, and a caller that is slow to wake does
// not hold the threads up at once.
constexpr uint64_t kAheadPerThread = 16;

struct Held {
    uint64_t Index;
    ParallelBatch* Batch;
};

// One thread's batches, and whether each is free to be filled.
struct ThreadBatches {
    ParallelBatch Batches[kBuffersPerThread];
    bool Busy[kBuffersPerThread] = {};
    std::condition_variable Freed;
    bool Waiting = false;
};

class ParallelRun {
public:
    ParallelRun(ConvertOutput& out, const ParallelPlan& plan, const ParallelFill& fill,
                const ConvertObserver& observer)
        : out_(out), plan_(plan), fill_(fill), observer_(observer), base_(out.Written()),
          positioned_(out.Positioned())
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threads_ = plan.Threads ? plan.Threads : std::min(cores, kMaxThreads);
        window_ = kAheadPerThread * threads_;
        step_ = threads_;
        finished_.assign(window_, 0);
    }

    int Go(const ParallelProgress& progress);

private:
    void Work(ThreadBatches& mine);
    bool Claim(std::unique_lock<std::mutex>& lock, uint64_t* index);
    ParallelBatch* FreeBatch(std::unique_lock<std::mutex>& lock, ThreadBatches& mine);
    bool Drain(std::unique_lock<std::mutex>& lock, bool newestFirst = false);
    bool TakeWritable(Held* item, bool newestFirst);
    int Place(const Held& item);
    void Release(ParallelBatch* batch);
    void Record(uint64_t index, int code, uint64_t bytes);
    void Report(std::unique_lock<std::mutex>& lock, const ParallelProgress& progress);
    uint64_t End() const;

    ConvertOutput& out_;
    const ParallelPlan& plan_;
    const ParallelFill& fill_;
    const ConvertObserver& observer_;
    const uint64_t base_;
    const bool positioned_;
    unsigned threads_ = 1;
    uint64_t window_ = 1;
    uint64_t step_ = 1;
    std::vector<std::unique_ptr<ThreadBatches>> owners_;

    std::mutex mutex_;
    std::condition_variable callerWake_;  // the prefix grew by a step, or every thread ended
    std::condition_variable workerWake_;  // the window moved, or a batch failed
    uint64_t next_ = 0;                   // the batch the next Claim takes
    uint64_t prefix_ = 0;                 // batches whole in the output from the first on
    uint64_t reported_ = 0;               // prefix the caller last reported
    uint64_t lastBytes_ = 0;              // output bytes of the last batch, once written
    std::vector<char> finished_;          // written batches past the prefix, by index % window
    std::vector<Held> queue_;             // filled batches waiting to be written
    bool writing_ = false;                // a thread is writing the queue out
    uint64_t failedAt_ = UINT64_MAX;      // the first failed batch
    int failure_ = kImageOk;
    unsigned running_ = 0;
};

int ParallelRun::Go(const ParallelProgress& progress)
{
    for (unsigned i = 0; i < threads_; ++i) {
        owners_.push_back(std::make_unique<ThreadBatches>());
        for (ParallelBatch& batch : owners_.back()->Batches)
            batch.Bytes.resize(plan_.BufferBytes);
    }
    std::vector<std::thread> threads;
    running_ = threads_;
    for (unsigned i = 0; i < threads_; ++i)
        threads.emplace_back(&ParallelRun::Work, this, std::ref(*owners_[i]));
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            callerWake_.wait(lock, [&] { return running_ == 0 || prefix_ >= reported_ + step_; });
            if (running_ == 0)
                break;
            Report(lock, progress);
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    const int settled = out_.Settle(End());
    if (progress)
        progress(prefix_);
    return failure_ != kImageOk ? failure_ : settled;
}

// Tells the caller's progress what lies whole and lets the threads take
// batches further on.  The report comes first: a cancel it gives is then
// seen before any batch past the old window is taken.
void ParallelRun::Report(std::unique_lock<std::mutex>& lock, const ParallelProgress& progress)
{
    const uint64_t whole = prefix_;
    lock.unlock();
    if (progress)
        progress(whole);
    lock.lock();
    reported_ = whole;
    workerWake_.notify_all();
}

uint64_t ParallelRun::End() const
{
    if (prefix_ == plan_.Batches && prefix_ != 0)
        return base_ + (prefix_ - 1) * plan_.Stride + lastBytes_;
    return base_ + prefix_ * plan_.Stride;
}

// Fills batches one after the other.  A filled batch joins the queue, and
// the thread that finds nobody writing writes the queue out, so the file is
// never left idle while a thread waits to be woken; the others go on
// filling their second batch meanwhile.
void ParallelRun::Work(ThreadBatches& mine)
{
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t index = 0;
    while (Claim(lock, &index)) {
        ParallelBatch* batch = FreeBatch(lock, mine);
        lock.unlock();
        batch->Pieces.clear();
        int code = fill_(index, *batch);
        uint64_t bytes = 0;
        for (const iovec& piece : batch->Pieces)
            bytes += piece.iov_len;
        // Every batch but the last fills its whole place: a shorter one
        // would leave a gap before the next.
        if (code == kImageOk && index + 1 < plan_.Batches && bytes != plan_.Stride)
            code = kImageReadFailed;
        lock.lock();
        if (code != kImageOk) {
            Release(batch);
            Record(index, code, 0);
            // A batch behind this one may be queued and no longer writable
            // in order; it is dropped there.
            if (!writing_)
                Drain(lock);
            continue;
        }
        queue_.push_back(Held{index, batch});
        if (!writing_)
            Drain(lock, true);
    }
    if (--running_ == 0)
        callerWake_.notify_one();
}

// Takes the next batch unless the work is over: every batch taken, a
// failure, or a cancel.  Waits while the batch lies past the window.
bool ParallelRun::Claim(std::unique_lock<std::mutex>& lock, uint64_t* index)
{
    workerWake_.wait(lock, [&] { return failedAt_ != UINT64_MAX || next_ < reported_ + window_; });
    if (failedAt_ != UINT64_MAX || next_ >= plan_.Batches || observer_.Cancelled())
        return false;
    *index = next_++;
    return true;
}

// One of the thread's batches that is not waiting to be written; waits for
// the writing thread to free one.
ParallelBatch* ParallelRun::FreeBatch(std::unique_lock<std::mutex>& lock, ThreadBatches& mine)
{
    for (;;) {
        for (size_t i = 0; i < kBuffersPerThread; ++i) {
            if (!mine.Busy[i]) {
                mine.Busy[i] = true;
                return &mine.Batches[i];
            }
        }
        // Nobody writing means nothing queued to free a batch: write.
        if (!writing_ && Drain(lock))
            continue;
        mine.Waiting = true;
        mine.Freed.wait(lock);
        mine.Waiting = false;
    }
}

// Writes queued batches until none is left that may go now; false when
// there was none.  newestFirst: the thread has just filled the newest batch,
// which its cache still holds, and writes that before the older ones.
bool ParallelRun::Drain(std::unique_lock<std::mutex>& lock, bool newestFirst)
{
    writing_ = true;
    bool wrote = false;
    Held item;
    while (TakeWritable(&item, newestFirst && !wrote)) {
        lock.unlock();
        uint64_t bytes = 0;
        for (const iovec& piece : item.Batch->Pieces)
            bytes += piece.iov_len;
        const int code = Place(item);
        lock.lock();
        Release(item.Batch);
        Record(item.Index, code, bytes);
        wrote = true;
    }
    writing_ = false;
    return wrote;
}

// The next queued batch that may be written: into a regular file the newest
// when asked for, else the oldest; into anything else only the next in
// order.  A batch behind a failed one is dropped.
bool ParallelRun::TakeWritable(Held* item, bool newestFirst)
{
    for (size_t i = 0; i < queue_.size(); ++i) {
        const Held held = queue_[i];
        if (held.Index > failedAt_) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i--));
            Release(held.Batch);
        }
    }
    if (positioned_ && newestFirst && !queue_.empty()) {
        *item = queue_.back();
        queue_.pop_back();
        return true;
    }
    for (size_t i = 0; i < queue_.size(); ++i) {
        if (positioned_ || queue_[i].Index == prefix_) {
            *item = queue_[i];
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

int ParallelRun::Place(const Held& item)
{
    const std::vector<iovec>& pieces = item.Batch->Pieces;
    if (positioned_)
        return out_.WriteAt(pieces.data(), pieces.size(), base_ + item.Index * plan_.Stride);
    int code = kImageOk;
    for (size_t i = 0; i < pieces.size() && code == kImageOk; ++i)
        code = out_.Write(pieces[i].iov_base, pieces[i].iov_len);
    return code;
}

void ParallelRun::Release(ParallelBatch* batch)
{
    for (auto& owner : owners_) {
        for (size_t i = 0; i < kBuffersPerThread; ++i) {
            if (&owner->Batches[i] != batch)
                continue;
            owner->Busy[i] = false;
            if (owner->Waiting)
                owner->Freed.notify_one();
            return;
        }
    }
}

void ParallelRun::Record(uint64_t index, int code, uint64_t bytes)
{
    if (code != kImageOk) {
        if (index < failedAt_) {
            failedAt_ = index;
            failure_ = code;
        }
        workerWake_.notify_all();
        return;
    }
    if (index + 1 == plan_.Batches)
        lastBytes_ = bytes;
    finished_[index % window_] = 1;
    const uint64_t before = prefix_;
    while (prefix_ < plan_.Batches && prefix_ < failedAt_ && finished_[prefix_ % window_]) {
        finished_[prefix_ % window_] = 0;
        ++prefix_;
    }
    if (prefix_ != before && prefix_ >= reported_ + step_)
        callerWake_.notify_one();
}

}  // namespace

int RunParallelBatches(ConvertOutput& out, const ParallelPlan& plan, const ParallelFill& fill,
                       const ConvertObserver& observer, const ParallelProgress& progress)
{
    if (plan.Batches == 0)
        return kImageOk;
    ParallelRun run(out, plan, fill, observer);
    return run.Go(progress);
}

int64_t ReadIntoSlots(int fd, uint64_t offset, uint8_t* to, size_t count, size_t length, size_t spacing)
{
    std::vector<iovec> slots(count);
    for (size_t i = 0; i < count; ++i)
        slots[i] = iovec{to + i * spacing, length};
    iovec* first = slots.data();
    size_t left = count;
    int64_t total = 0;
    while (left != 0) {
        const int batch = static_cast<int>(std::min<size_t>(left, IOV_MAX));
        const ssize_t got = preadv(fd, first, batch, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        offset += static_cast<uint64_t>(got);
        total += got;
        AdvancePieces(first, left, static_cast<size_t>(got));
    }
    return total;
}
