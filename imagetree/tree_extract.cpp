// Extraction of a whole folder on several threads.  The calling thread walks
// the tree, makes each folder as it reaches it and hands the files of a
// folder to the workers in batches; the workers create, fill and date the
// files.  Most of the time of an extraction goes into the file system's work
// per created file, which runs side by side this way; reads through the
// document still go one at a time, while a plain image file is copied from
// directly.
//
// The names and the safety rules are those of one file's extraction; a file
// whose safe name repeats one of its folder's stays in one batch with the
// others of that folder, so the later one still replaces the earlier.  The
// first failure in the walk's order is the one reported, and stops the rest.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/node_extract_source.h"
#include "platform/extract_folder.h"

using orvel::platform::ExtractFolder;

namespace {

constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = uint64_t{8} << 20;
// Batches waiting for a worker; each holds its folder open.
constexpr size_t kQueuedBatches = 32;
constexpr unsigned kMostWorkers = 4;

struct ExtractItem {
    OrvelISONodeObject* Node;
    std::string Name;
    uint64_t Order;
};

struct ExtractBatch {
    std::shared_ptr<ExtractFolder> Folder;
    std::string Path;
    std::vector<ExtractItem> Items;
};

std::string JoinFolderPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Whether two children of the folder come out under one name.
bool RepeatsNames(const OrvelISONodeTree* tree)
{
    std::unordered_set<std::string> seen;
    seen.reserve(tree->Children.size());
    for (const OrvelISONodeObject* child : tree->Children) {
        if (!seen.insert(SafeComponent(child->Name)).second)
            return true;
    }
    return false;
}

class ParallelExtraction {
public:
    ParallelExtraction(OrvelISOControl* control, bool overwrite) : control_(control), overwrite_(overwrite), source_(control)
    {
        source_.Lock = &sourceLock_;
    }

    int Run(OrvelISONodeTree* tree, const std::shared_ptr<ExtractFolder>& folder, const std::string& path)
    {
        if (source_.Direct)
            ::posix_fadvise(source_.View.Descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
        StartWorkers();
        Walk(tree, folder, path);
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        return status_;
    }

private:
    void StartWorkers()
    {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
        try {
            for (unsigned i = 0; i < count; ++i)
                workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Fewer threads than wished for; with none the walk writes the
            // files itself.
        }
    }

    bool Stopping() const { return failed_.load() || control_->CancelExtract.load() != 0; }

    void Fail(uint64_t order, int status)
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        if (order < errorOrder_) {
            errorOrder_ = order;
            status_ = status;
        }
        failed_ = true;
    }

    void Walk(OrvelISONodeTree* tree, const std::shared_ptr<ExtractFolder>& folder, const std::string& path)
    {
        const bool oneBatch = RepeatsNames(tree);
        ExtractBatch batch{folder, path, {}};
        uint64_t batchBytes = 0;
        for (OrvelISONodeObject* child : tree->Children) {
            if (Stopping())
                return;
            const uint64_t order = nextOrder_++;
            std::string name = SafeComponent(child->Name);
            if (typeid(*child) != typeid(OrvelISONodeTree)) {
                batchBytes += child->Size;
                batch.Items.push_back({child, std::move(name), order});
                if (!oneBatch && (batch.Items.size() >= kBatchFiles || batchBytes >= kBatchBytes)) {
                    Push(std::move(batch));
                    batch = ExtractBatch{folder, path, {}};
                    batchBytes = 0;
                }
                continue;
            }
            const auto existing = folder->Lookup(name);
            auto inside = std::make_shared<ExtractFolder>();
            if ((existing != ExtractFolder::Entry::None && existing != ExtractFolder::Entry::Folder) ||
                !folder->EnterFolder(name, *inside)) {
                Fail(order, kImageFailed);
                return;
            }
            Walk(static_cast<OrvelISONodeTree*>(child), inside, JoinFolderPath(path, name));
        }
        if (!batch.Items.empty())
            Push(std::move(batch));
    }

    void Push(ExtractBatch&& batch)
    {
        if (workers_.empty()) {
            RunBatch(batch);
            return;
        }
        std::unique_lock<std::mutex> hold(queueLock_);
        space_.wait(hold, [this] { return queue_.size() < kQueuedBatches; });
        queue_.push_back(std::move(batch));
        hold.unlock();
        ready_.notify_one();
    }

    void Work()
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(queueLock_);
            ready_.wait(hold, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            ExtractBatch batch = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            space_.notify_one();
            RunBatch(batch);
        }
    }

    void RunBatch(const ExtractBatch& batch)
    {
        for (const ExtractItem& item : batch.Items) {
            if (Stopping())
                return;
            if (int status = ExtractOne(batch, item)) {
                Fail(item.Order, status);
                return;
            }
        }
    }

    int ExtractOne(const ExtractBatch& batch, const ExtractItem& item)
    {
        if (typeid(*item.Node) == typeid(OrvelISONodeFile))
            return ExtractFileInto(static_cast<OrvelISONodeFile*>(item.Node), *batch.Folder, item.Name, overwrite_,
                                   nullptr, nullptr, source_);
        // A node of another kind extracts itself, through the document.
        std::lock_guard<std::mutex> hold(sourceLock_);
        return item.Node->Extract(batch.Path, overwrite_ ? 1 : 0, nullptr, nullptr);
    }

    OrvelISOControl* control_;
    const bool overwrite_;
    std::mutex sourceLock_;
    ExtractSource source_;
    std::vector<std::thread> workers_;

    std::mutex queueLock_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<ExtractBatch> queue_;
    bool closed_ = false;
    uint64_t nextOrder_ = 0;

    std::atomic<bool> failed_{false};
    std::mutex errorLock_;
    uint64_t errorOrder_ = UINT64_MAX;
    int status_ = 0;
};

}  // namespace

int ExtractTreeInParallel(OrvelISONodeTree* tree, std::shared_ptr<ExtractFolder> folder, const std::string& path,
                          bool overwrite)
{
    ParallelExtraction extraction(tree->Control, overwrite);
    return extraction.Run(tree, folder, path);
}
