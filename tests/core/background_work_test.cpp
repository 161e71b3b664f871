/*
 * Checks that objects handed to background deletion are all destroyed by the time the join
 * returns, and that a loop shared among threads visits each index exactly once. Both tests count
 * with atomics, because the counted work can run on other threads.
 */
#include "core/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Holds the counter by reference, so the counter must outlive each object; joining before the test
// ends ensures that.
struct Counted {
    explicit Counted(std::atomic<int>& gone) : gone_(gone) {}
    virtual ~Counted() { ++gone_; }
    std::atomic<int>& gone_;
};

TEST(BackgroundWork, DeleteInBackgroundIsJoined)
{
    std::atomic<int> gone{0};
    for (int i = 0; i < 20; ++i)
        DeleteInBackground(new Counted(gone));
    DeleteInBackground(static_cast<Counted*>(nullptr));
    JoinBackgroundThreads();
    EXPECT_EQ(gone.load(), 20);
    EXPECT_EQ(ProcessBackgroundWork().Pending(), 0u);
}

// Every item is done exactly once, whether the work is shared out or not,
// with counts on and off the chunk boundaries.
TEST(BackgroundWork, ForEachOnFewThreadsDoesEveryItemOnce)
{
    struct Case {
        size_t count, perThread;
        unsigned most;
    };
    for (const Case c : {Case{0, 1, 4}, Case{1, 1, 4}, Case{63, 1, 4}, Case{64, 1, 1}, Case{5000, 16, 4},
                         Case{5000, 1024, 8}, Case{200, 0, 4}}) {
        std::vector<std::atomic<int>> done(c.count);
        std::mutex lock;
        std::set<std::thread::id> ids;
        ForEachOnFewThreads(c.count, c.perThread, c.most, [&](size_t i) {
            done[i].fetch_add(1);
            // The set of ids is shared by the workers and needs the lock; the atomic counts do
            // not.
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(1, done[i].load()) << c.count << " item " << i;
        EXPECT_LE(ids.size(), std::max<size_t>(1, c.most)) << c.count;
    }
}

}  // namespace
