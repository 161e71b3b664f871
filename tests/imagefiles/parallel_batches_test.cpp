// Batches filled and written by several threads: into a regular file (at
// their offsets, in any order) or a pipe (in order), the output is what one
// loop would write; a failed batch, a failed write and a cancel each leave
// the output ending behind the last whole batch before them.
#include "imagefiles/parallel_batches.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/status_codes.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

constexpr size_t kUnits = 40;  // units in a full batch

// Unit u goes out as two bytes, its low and high byte, gathered from a
// buffer that holds a filler byte between them, as a converter gathers the
// user data out of raw sectors.
int FillUnits(uint64_t index, ParallelBatch& batch, uint64_t totalUnits)
{
    const uint64_t first = index * kUnits;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kUnits, totalUnits - first));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* at = batch.Bytes.data() + 3 * i;
        at[0] = uint8_t(first + i);
        at[1] = 0xEE;
        at[2] = uint8_t((first + i) >> 8);
        batch.Pieces.push_back(iovec{at, 1});
        batch.Pieces.push_back(iovec{at + 2, 1});
    }
    return kImageOk;
}

std::vector<uint8_t> Expected(uint64_t units)
{
    std::vector<uint8_t> bytes{'H', 'E', 'A', 'D'};
    for (uint64_t u = 0; u < units; ++u) {
        bytes.push_back(uint8_t(u));
        bytes.push_back(uint8_t(u >> 8));
    }
    return bytes;
}

ParallelPlan PlanFor(uint64_t units, unsigned threads)
{
    ParallelPlan plan;
    plan.Batches = (units + kUnits - 1) / kUnits;
    plan.Stride = 2 * kUnits;
    plan.BufferBytes = 3 * kUnits;
    plan.Threads = threads;
    return plan;
}

// The output under test: a regular file, or a pipe whose bytes a thread
// collects.
class Sink {
public:
    Sink(const std::filesystem::path& path, bool pipe) : path_(path), pipe_(pipe)
    {
        if (pipe_) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader_ = std::thread([this] {
                const int fd = open(path_.c_str(), O_RDONLY);
                uint8_t buffer[4096];
                for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
                    piped_.insert(piped_.end(), buffer, buffer + got);
                if (fd >= 0)
                    close(fd);
            });
        }
    }
    ~Sink()
    {
        if (reader_.joinable())
            reader_.join();
    }
    // Everything written, once the output is closed.
    std::vector<uint8_t> Bytes()
    {
        if (!pipe_)
            return ReadWholeFile(path_);
        reader_.join();
        return piped_;
    }

private:
    std::filesystem::path path_;
    bool pipe_;
    std::thread reader_;
    std::vector<uint8_t> piped_;
};

struct Outcome {
    int Code = -1;
    std::vector<uint8_t> Bytes;
    std::vector<uint64_t> Reports;
};

// Writes HEAD, runs the batches, then writes TAIL after them.
Outcome RunInto(const std::filesystem::path& path, bool pipe, const ParallelPlan& plan, const ParallelFill& fill,
                std::atomic<bool>* cancel = nullptr, bool cancelAtFirstReport = false)
{
    Sink sink(path, pipe);
    Outcome outcome;
    ConvertOutput out;
    EXPECT_EQ(out.Create(path.string()), kImageOk);
    EXPECT_EQ(out.Positioned(), !pipe);
    EXPECT_EQ(out.Write("HEAD", 4), kImageOk);
    ConvertObserver observer;
    observer.Cancel = cancel;
    auto progress = [&](uint64_t batches) {
        outcome.Reports.push_back(batches);
        if (cancelAtFirstReport)
            cancel->store(true);
    };
    outcome.Code = RunParallelBatches(out, plan, fill, observer, progress);
    EXPECT_EQ(out.Write("TAIL", 4), kImageOk);
    EXPECT_EQ(out.Close(), kImageOk);
    outcome.Bytes = sink.Bytes();
    return outcome;
}

std::vector<uint8_t> WithTail(std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.end(), {'T', 'A', 'I', 'L'});
    return bytes;
}

}  // namespace

TEST(RunParallelBatches, WritesWhatOneLoopWouldIntoAFileOrAPipe)
{
    TempDir dir;
    for (bool pipe : {false, true}) {
        for (unsigned threads : {1u, 2u, 3u, 0u}) {
            for (uint64_t units : {uint64_t{1}, uint64_t{kUnits}, uint64_t{1000 * kUnits + 7}}) {
                SCOPED_TRACE(testing::Message() << "pipe " << pipe << " threads " << threads << " units " << units);
                const auto path = dir / ("out" + std::to_string(pipe) + std::to_string(threads) + std::to_string(units));
                const ParallelPlan plan = PlanFor(units, threads);
                auto fill = [&](uint64_t index, ParallelBatch& batch) { return FillUnits(index, batch, units); };
                Outcome outcome = RunInto(path, pipe, plan, fill);
                EXPECT_EQ(outcome.Code, kImageOk);
                EXPECT_EQ(DescribeDifference(outcome.Bytes, WithTail(Expected(units))), "");
                ASSERT_FALSE(outcome.Reports.empty());
                EXPECT_EQ(outcome.Reports.back(), plan.Batches);
                EXPECT_TRUE(std::is_sorted(outcome.Reports.begin(), outcome.Reports.end()));
            }
        }
    }
}

TEST(RunParallelBatches, AFailedOrShortBatchEndsTheOutputBeforeIt)
{
    TempDir dir;
    const uint64_t units = 300 * kUnits;
    for (bool pipe : {false, true}) {
        for (bool shortBatch : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pipe " << pipe << " short " << shortBatch);
            const auto path = dir / ("out" + std::to_string(pipe) + std::to_string(shortBatch));
            // Batch 5 fails; into a file it fails only once batch 8 is being
            // filled, so batches after it already lie in the file then and
            // must be cut away again.
            std::mutex mutex;
            std::condition_variable eighth;
            bool eighthStarted = false;
            auto fill = [&](uint64_t index, ParallelBatch& batch) {
                if (index == 8) {
                    std::lock_guard<std::mutex> lock(mutex);
                    eighthStarted = true;
                    eighth.notify_all();
                }
                if (index != 5)
                    return FillUnits(index, batch, units);
                if (!pipe) {
                    std::unique_lock<std::mutex> lock(mutex);
                    eighth.wait(lock, [&] { return eighthStarted; });
                }
                if (!shortBatch)
                    return static_cast<int>(kImageCannotWrite);
                FillUnits(index, batch, units);
                batch.Pieces.pop_back();
                return static_cast<int>(kImageOk);
            };
            Outcome outcome = RunInto(path, pipe, PlanFor(units, 2), fill);
            EXPECT_EQ(outcome.Code, shortBatch ? kImageReadFailed : kImageCannotWrite);
            EXPECT_EQ(DescribeDifference(outcome.Bytes, WithTail(Expected(5 * kUnits))), "");
            EXPECT_EQ(outcome.Reports.back(), 5u);
        }
    }
}

TEST(RunParallelBatches, AFailedWriteEndsTheOutputBeforeItsBatch)
{
    TempDir dir;
    const uint64_t units = 300 * kUnits;
    auto fill = [&](uint64_t index, ParallelBatch& batch) { return FillUnits(index, batch, units); };
    {
        // A device that takes nothing.
        ConvertOutput out;
        ASSERT_EQ(out.Create("/dev/full"), kImageOk);
        EXPECT_EQ(RunParallelBatches(out, PlanFor(units, 3), fill, {}, nullptr), kImageDiskFull);
    }
    // A file that may not grow past the middle of batch 7: every write there
    // fails as on a full disk, whichever thread makes it.
    const auto path = dir / "limited";
    ConvertOutput out;
    ASSERT_EQ(out.Create(path.string()), kImageOk);
    ASSERT_EQ(out.Write("HEAD", 4), kImageOk);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 4 + 7 * 2 * kUnits + 9;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int code = RunParallelBatches(out, PlanFor(units, 3), fill, {}, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(code, kImageDiskFull);
    EXPECT_EQ(out.Close(), kImageOk);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(path), Expected(7 * kUnits)), "");
}

TEST(RunParallelBatches, ACancelLeavesTheWholeBatchesReportedLast)
{
    TempDir dir;
    const uint64_t units = 500 * kUnits;
    auto fill = [&](uint64_t index, ParallelBatch& batch) { return FillUnits(index, batch, units); };
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe);
        std::atomic<bool> cancel{false};
        Outcome outcome = RunInto(dir / ("out" + std::to_string(pipe)), pipe, PlanFor(units, 3), fill, &cancel, true);
        EXPECT_EQ(outcome.Code, kImageOk);
        const uint64_t whole = outcome.Reports.back();
        EXPECT_GT(whole, 0u);
        EXPECT_LT(whole, 500u);
        EXPECT_EQ(DescribeDifference(outcome.Bytes, WithTail(Expected(whole * kUnits))), "");
    }
}

TEST(ReadIntoSlots, SpreadsTheFileOverTheSlotsAndStopsAtItsEnd)
{
    TempDir dir;
    WriteWholeFile(dir / "f", std::string("0123456789"));
    const int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string slots(20, '.');
    EXPECT_EQ(ReadIntoSlots(fd, 0, reinterpret_cast<uint8_t*>(slots.data()), 4, 3, 5), 10);
    EXPECT_EQ(slots, "012..345..678..9....");
    std::string later(6, '.');
    EXPECT_EQ(ReadIntoSlots(fd, 8, reinterpret_cast<uint8_t*>(later.data()), 2, 2, 3), 2);
    EXPECT_EQ(later, "89....");
    close(fd);
    EXPECT_EQ(ReadIntoSlots(fd, 0, reinterpret_cast<uint8_t*>(slots.data()), 1, 3, 3), -1);
}
