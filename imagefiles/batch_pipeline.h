// Streams a converter's data through three stages that run at once: the
// caller reads batch k+1 while worker threads transform batch k and a writer
// thread writes the batches before it.  Batches reach the output strictly in
// the order they were submitted, and the transform of a unit depends only on
// the unit and its index, so the file is byte for byte what one loop on one
// thread would write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class ConvertOutput;

// Storage handed out without zeroing: a batch's bytes are always written
// before they are read, and zeroing the megabytes of every slot up front
// would fault in each page on the caller's thread before the first read.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PipelineBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

struct PipelineBatch {
    PipelineBytes In;   // filled by the caller
    PipelineBytes Out;  // filled by the transform; unused without one
    size_t Units = 0;          // units (sectors) the transform works on
    size_t Bytes = 0;          // bytes to write: of Out with a transform, else of In
    uint64_t First = 0;        // stream index of the batch's first unit (set by Submit)
};

class BatchPipeline {
public:
    // Handles units [from, to) of a batch; parts of one batch run on several
    // worker threads at once and must not touch each other's bytes.
    using Transform = std::function<void(PipelineBatch& batch, size_t from, size_t to)>;

    // Batches hold inBytes of input and outBytes of output.  Without a
    // transform the input is written as it stands.  threads 0 takes every
    // core.
    BatchPipeline(ConvertOutput& out, size_t inBytes, size_t outBytes, Transform transform, unsigned threads = 0);
    // Whatever is still in flight is waited for and dropped, not written.
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    // The next batch to fill (waits while every batch is busy); null once a
    // write has failed.
    PipelineBatch* Next();
    // Queues the batch Next gave, its Units and Bytes set.
    void Submit(PipelineBatch* batch);
    // Waits until every submitted batch is written: kImageOk, or the first
    // write's failure.  Nothing may be submitted afterwards.
    int Finish();

private:
    struct Slot {
        PipelineBatch Batch;
        size_t PartsLeft = 0;
        bool Busy = false;  // handed out by Next and not yet written
        bool Ready = false;
    };
    struct Part {
        Slot* Owner;
        size_t From, To;
    };
    void Work();
    void WriteInOrder();
    void FinishPart(Slot* slot);

    ConvertOutput& out_;
    Transform transform_;
    std::vector<std::unique_ptr<Slot>> ring_;
    size_t next_ = 0;     // slot Next hands out
    size_t oldest_ = 0;   // slot the writer takes next
    uint64_t units_ = 0;  // units submitted so far
    size_t queued_ = 0;   // submitted and not yet written
    int status_ = 0;
    std::deque<Part> parts_;
    std::mutex mutex_;
    std::condition_variable partReady_;  // workers: a part to do, or stop
    std::condition_variable slotReady_;  // writer: the oldest slot is ready, or stop
    std::condition_variable slotFree_;   // caller: a slot was written
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::thread writer_;
};
