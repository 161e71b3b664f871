/*
 * Runs jobs on threads that stay listed until joined, and splits an indexed loop over short-lived
 * helpers. Start and Pending first join workers whose done flag is set; JoinAll empties the list
 * and waits for what it held. The mutex guards the list, while the flag lets a worker report its
 * end without locking.
 */
#include "core/background_work.h"

#include <algorithm>
#include <system_error>
#include <vector>

// The caller holds lock_. The flag is set after the work returns, so these joins barely wait.
void BackgroundWork::JoinFinished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundWork::Start(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(lock_);
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([work = std::move(work), done]() mutable {
            work();
            done->store(true);
        });
        workers_.push_back({std::move(thread), done});
    } catch (const std::system_error&) {
        // No thread to be had: the work still has to happen, so it runs here.
        work();
    }
}

void ForEachOnFewThreads(size_t count, size_t perThread, unsigned most, const std::function<void(size_t)>& item)
{
    constexpr size_t kChunk = 64;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // With count 100, claims cover 0 to 63 and 64 to 99; a claim starting at 128 stops.
        for (size_t first = next.fetch_add(kChunk); first < count; first = next.fetch_add(kChunk)) {
            const size_t last = std::min(count, first + kChunk);
            for (size_t i = first; i < last; ++i) item(i);
        }
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // For 10000 items, perThread 2000, most 4 and 8 cores, min(5, 7, 3) gives 3 helpers.
    const size_t helpers = std::min({perThread ? count / perThread : 0, cores - 1, most ? size_t{most} - 1 : 0});
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread takes what is left
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

void BackgroundWork::JoinAll()
{
    std::list<Worker> joining;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Joining outside the lock lets running work call Start or Pending without deadlock.
        joining.swap(workers_);
    }
    for (Worker& worker : joining)
        worker.thread.join();
}

size_t BackgroundWork::Pending()
{
    std::lock_guard<std::mutex> guard(lock_);
    JoinFinished();
    return workers_.size();
}

BackgroundWork& ProcessBackgroundWork()
{
    static BackgroundWork work;
    return work;
}

void JoinBackgroundThreads()
{
    ProcessBackgroundWork().JoinAll();
}
