// The worker of a search window: walks the image tree below a folder and
// hands every node that passes the name, text and date tests to the window.
//
// The tree has no lock.  The worker only reads it, and every edit of the tree
// first stops and joins the worker (OrvelTreeEditGuard), so the tree stands
// still for as long as the worker runs.  The worker reaches the window only
// through the window's blocking calls, which the window serves also while it
// joins the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class OrvelISONodeObject;
class OrvelISONodeTree;

struct SearchCriteria {
    std::string NamePattern;  // "*" and "?" wildcards, whole name, ASCII case ignored; empty: any
    std::string TextPattern;  // bytes the file must contain, ASCII case ignored; empty: any
    bool IncludeSubfolders = true;
    uint64_t BeforeTime = 0;  // file times; 0: no bound
    uint64_t AfterTime = 0;
};

// Whether the node's data contains pattern (ASCII case ignored).  Reads
// through the node's data reader in bounded rounds: 256 KiB for data on disk,
// 64 sectors for data in the image, each round carrying the last bytes of the
// one before so that a match across rounds is found.  Folders, files shorter
// than the pattern and files that cannot be read do not contain it.  running,
// when given, ends the reading early (false) once cleared.
bool NodeContainsText(OrvelISONodeObject* node, const std::string& pattern,
                      const std::atomic<bool>* running = nullptr);

// Whether the node passes the criteria (the root of a search is never asked).
bool NodePassesSearch(OrvelISONodeObject* node, const SearchCriteria& criteria, const std::atomic<bool>* running);

class TISOSearchThread {
public:
    // Called on the worker; each call blocks until the window has served it.
    struct Calls {
        std::function<void(const std::string& path)> ShowFolder;
        std::function<void(OrvelISONodeObject* node, const std::string& location)> AddHit;
        std::function<void()> Finished;  // the last call; does not block
    };

    TISOSearchThread(OrvelISONodeTree* root, SearchCriteria criteria, std::atomic<bool>& running, Calls calls);
    ~TISOSearchThread();  // joins
    TISOSearchThread(const TISOSearchThread&) = delete;
    TISOSearchThread& operator=(const TISOSearchThread&) = delete;

    void Join();

private:
    void Execute();
    void SearchFolder(OrvelISONodeTree* folder);

    OrvelISONodeTree* root_;
    SearchCriteria criteria_;
    std::atomic<bool>& running_;
    Calls calls_;
    std::thread thread_;
};
