// Converting a source that can be read at any offset: a few threads each
// take the next batch, fill a buffer of their own (read and transform) and
// write it to the output themselves when nobody else is writing; otherwise
// it waits in a queue, written by the thread that is, while its own thread
// fills its second buffer.  A batch thus goes from the cache of the core
// that filled it straight into the file, with no hand-over to a writer
// thread that would read every byte back from memory and sleep whenever the
// next batch is late.
//
// A regular output file takes the batches at their offsets in whatever order
// they finish; a device or a pipe takes them strictly in order.  Either way
// the output ends up as one loop over the batches would leave it.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "imagefiles/batch_pipeline.h"
#include "imagefiles/convert_output.h"

struct ParallelBatch {
    PipelineBytes Bytes;       // the thread's own buffer (ParallelPlan::BufferBytes)
    std::vector<iovec> Pieces; // what goes out, in order; set by the fill
};

struct ParallelPlan {
    uint64_t Batches = 0;    // batches 0 .. Batches - 1
    uint64_t Stride = 0;     // output bytes of every batch but the last
    size_t BufferBytes = 0;  // of each thread's buffer
    unsigned Threads = 0;    // 0: one a core, up to a few
};

// Fills batch `index` into the batch's buffer and names its output in Pieces:
// Stride bytes for every batch but the last.  kImageOk, or the failure's
// code.  Runs on several threads at once, each with its own batch.
using ParallelFill = std::function<int(uint64_t index, ParallelBatch& batch)>;
// Called on the caller's thread with the number of batches that lie whole in
// the output from the first one on.
using ParallelProgress = std::function<void(uint64_t batches)>;

// Writes the plan's batches from the output's current end (out.Written())
// on.  The observer's cancel is looked at before each batch is taken.
// Returns kImageOk when every batch is written, and also after a cancel;
// otherwise the code of the first batch (in output order) whose fill or
// write failed.  After a cancel or a failure the output ends behind the last
// batch that lies whole before the stop, with nothing after it; the progress
// is called a last time with that count.
int RunParallelBatches(ConvertOutput& out, const ParallelPlan& plan, const ParallelFill& fill,
                       const ConvertObserver& observer, const ParallelProgress& progress);

// Reads up to count slots of `length` bytes from fd at offset (the slots
// follow each other in the file) into memory at `to`, slot i at to + i *
// spacing, with as few calls as the kernel allows.  Returns the bytes read:
// fewer than count * length at the end of the file; -1 on a read error.
int64_t ReadIntoSlots(int fd, uint64_t offset, uint8_t* to, size_t count, size_t length, size_t spacing);
