/*
 * Keeps each thread in a list beside a flag that the thread sets when its work returns, so
 * finished threads can be joined without waiting for running ones. One lock guards each list. Node
 * releases go to their document's list, other deletions to the process-wide one.
 */
#include "generation/background_threads.h"

#include <system_error>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "platform/work_folder.h"

// The caller must hold lock_. A set flag means the work is over, so join waits only for the
// thread's exit.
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

void BackgroundWork::JoinAll()
{
    // Joining happens outside the lock, so work still running can call Start or Pending on this
    // owner without deadlock. Threads started after the swap are not waited for.
    std::list<Worker> joining;
    {
        std::lock_guard<std::mutex> guard(lock_);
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

void RunAndDeleteInBackground(OrvelISONodeObject* node)
{
    if (!node)
        return;
    node->Control->Background.Start([node] {
        node->ReleaseSectors();
        delete node;
    });
}

std::string CreateTempWorkFolder()
{
    return orvel::platform::CreateWorkFolder("OrvelISO_");
}

int RemoveFolderTree(const std::string& path)
{
    return orvel::platform::RemoveWorkFolder(path) ? 0 : 1;
}
