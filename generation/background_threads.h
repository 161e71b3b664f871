// Work that runs on threads of its own, and work folders for temporary files.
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
#include <string>
#include <thread>

class OrvelISONodeObject;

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

// Gives a node's sectors back and destroys it on a thread of its document's
// own owner.  The node must no longer be linked into the tree.
void RunAndDeleteInBackground(OrvelISONodeObject* node);

// A new folder "OrvelISO_" followed by 16 hexadecimal digits in the user's
// temporary path; its path without a trailing '/'.  Empty when no folder
// could be made: the caller then has no work folder and must say so (it never
// falls back to the temporary path itself).
std::string CreateTempWorkFolder();

// Removes a work folder that this run made, with everything in it.  0 when
// the folder is gone; 1 otherwise, and always 1 for a folder this run did not
// make (nothing is touched then).
int RemoveFolderTree(const std::string& path);
