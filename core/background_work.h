// Work that runs on threads of its own.
//
// Every background thread has an owner that joins it: freeing a replaced
// document happens on a process-wide owner that joins at exit, and the
// release of a removed folder runs on its document's own owner, which the
// document joins before it closes, resets or goes away, so nothing frees a
// document or its sector map while a thread still uses it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads with one owner.  Finished threads are joined whenever new work
// starts, so a long session does not pile them up.
class BackgroundWork {
public:
    BackgroundWork() = default;
    ~BackgroundWork() { JoinAll(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs work on a new thread; when no thread can be made, runs it here.
    void Start(std::function<void()> work);
    // Waits for every thread started so far.
    void JoinAll();
    // Threads started and not joined yet.
    size_t Pending();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinished();

    std::mutex lock_;
    std::list<Worker> workers_;
};

// Calls item(i) for every i below count, on this thread and, when there are
// at least perThread items for each, on up to most - 1 helper threads (the
// status calls of a folder of many thousands of files).  Each i is done
// once; every helper is joined before it returns.  item must be safe to run
// on several threads at once for different i.
void ForEachOnFewThreads(size_t count, size_t perThread, unsigned most, const std::function<void(size_t)>& item);

// The owner of threads that outlive any one document; joined at exit and by
// JoinBackgroundThreads.
BackgroundWork& ProcessBackgroundWork();
void JoinBackgroundThreads();

// Destroys an object on a thread of its own (a replaced document, so that
// freeing a large tree does not hold up the user interface).  The caller must
// not touch the object afterwards.
template <class T>
void DeleteInBackground(T* object)
{
    if (object)
        ProcessBackgroundWork().Start([object] { delete object; });
}
