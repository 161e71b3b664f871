// Extraction of a list of nodes on several threads.  The calling thread walks
// the items, makes each folder as it reaches it and hands the files of a
// folder to the workers in batches; the workers create, fill and date the
// files.  Most of the time of an extraction goes into the file system's work
// per created file, which runs side by side this way; reads through the
// document still go one at a time, while a plain image file is copied from
// directly.
//
// The names and the safety rules are those of one file's extraction.  Two
// nodes of one folder whose safe names are equal come out at one path: the
// walk waits for everything handed out before it goes on with the later one,
// so the later one still replaces the earlier, as one thread would have it.
//
// Every node gets a number in the walk's order.  A failure stops the walk;
// workers still write the files numbered below it, so the failure reported
// is the first in that order and everything before it is on disk.  Files
// numbered above it may be written too, as the workers run ahead, unless
// the items are taken in turn: then the walk waits for everything of one
// list item before it hands out anything of the next.  Cancel
// stops everything at the next file, or at the next piece of a large file
// (which is removed again) when progress is reported.
//
// The walking thread is also the reporter: whenever it waits (for room in
// the queue, for a folder of repeated names, for the end) it wakes when a
// worker finishes a batch or a large piece of a file, and hands the totals
// and the finished items to the caller's callbacks.
#include "imagetree/tree_extract.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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
constexpr size_t kQueuedBatches = 128;
constexpr unsigned kMostWorkers = 4;
// Large files report their progress in pieces of this size; the reporter
// wakes at most once per piece.
constexpr uint64_t kProgressPieceBytes = uint64_t{8} << 20;
constexpr size_t kEachItemItsOwn = SIZE_MAX;

struct ExtractItem {
    OrvelISONodeObject* Node;
    std::string Name;
    uint64_t Order;
    size_t Top;     // the index of the list item it belongs to
    uint64_t Bytes; // what it adds to the byte total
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

// Whether two of the nodes come out under one name.
bool RepeatsNames(const std::vector<OrvelISONodeObject*>& nodes)
{
    std::unordered_set<std::string> seen;
    seen.reserve(nodes.size());
    for (const OrvelISONodeObject* node : nodes) {
        if (!seen.insert(SafeComponent(node->Name)).second)
            return true;
    }
    return false;
}

class ParallelExtraction;

// One worker's account of the file it writes: the bytes of it already added
// to the totals.
struct FileCredit {
    ParallelExtraction* Owner;
    uint64_t Bytes;
    uint64_t Credited;
};

class ParallelExtraction {
public:
    ParallelExtraction(OrvelISOControl* control, const ExtractRequest& request, size_t items)
        : control_(control), request_(request), source_(control), pending_(items)
    {
        source_.ProgressStepBytes = kProgressPieceBytes;
    }

    int Run(const std::vector<OrvelISONodeObject*>& items, const std::string& path)
    {
        for (OrvelISONodeObject* item : items)
            Count(item);
        auto folder = std::make_shared<ExtractFolder>();
        if (!folder->Open(path)) {
            Fail(0, 0, kImageFailed);
            finished_ = true;
            ReportItems();
            return status_;
        }
        if (source_.Direct)
            ::posix_fadvise(source_.View.Descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
        StartWorkers();
        Walk(items, folder, path, kEachItemItsOwn);
        folder.reset();
        WaitFor([this] { return batchesOut_ == 0; });
        StopWorkers();
        finished_ = true;
        Report();
        ReportItems();
        return status_;
    }

    // A worker's piece of a file is done: done bytes of it in all.
    void Credit(FileCredit& credit, uint64_t done)
    {
        const uint64_t now = std::min(done, credit.Bytes);
        if (now <= credit.Credited)
            return;
        bytesDone_.fetch_add(now - credit.Credited);
        const bool newPiece = now / kProgressPieceBytes != credit.Credited / kProgressPieceBytes;
        credit.Credited = now;
        if (newPiece)
            Tick();
    }

private:
    bool WalksInto(const OrvelISONodeObject* node) const
    {
        return typeid(*node) == typeid(OrvelISONodeTree) && node->Control == control_;
    }

    static uint64_t ItemBytes(const OrvelISONodeObject* node) { return node->IsFolder() ? 0 : node->Size; }

    void Count(const OrvelISONodeObject* node)
    {
        if (!WalksInto(node)) {
            ++totals_.Files;
            totals_.Bytes += ItemBytes(node);
            return;
        }
        for (const OrvelISONodeObject* child : static_cast<const OrvelISONodeTree*>(node)->Children)
            Count(child);
    }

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

    void StopWorkers()
    {
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    bool Cancelled() const { return control_->CancelExtract.load() != 0; }
    bool WalkStopping() const { return failed_.load() || Cancelled(); }
    // Files numbered below a failure are still written.
    bool Skips(uint64_t order) const { return Cancelled() || order > errorOrder_.load(); }

    void Fail(uint64_t order, size_t top, int status)
    {
        std::lock_guard<std::mutex> hold(errorLock_);
        if (order < errorOrder_.load()) {
            errorOrder_ = order;
            errorTop_ = top;
            status_ = status;
        }
        failed_ = true;
    }

    // Walks nodes, the children of folder.  top is the list item they
    // belong to, or kEachItemItsOwn for the list itself.
    void Walk(const std::vector<OrvelISONodeObject*>& nodes, const std::shared_ptr<ExtractFolder>& folder,
              const std::string& path, size_t top)
    {
        const bool repeats = RepeatsNames(nodes);
        std::unordered_set<std::string> seen;
        ExtractBatch batch{folder, path, {}};
        uint64_t batchBytes = 0;
        // Items in turn: files of the list that follow each other share a
        // batch, which one worker writes in order and leaves at a failure;
        // any other batch of the list's items is waited for before the walk
        // goes on.
        const bool inTurn = request_.ItemsInTurn && top == kEachItemItsOwn;
        auto settle = [&] {
            PushIfAny(batch, batchBytes);
            WaitFor([this] { return batchesOut_ == 0; });
        };
        // After a failure the batch still goes: its files numbered below the
        // failure are written.
        for (size_t i = 0; i < nodes.size() && !WalkStopping(); ++i) {
            OrvelISONodeObject* node = nodes[i];
            const size_t itemTop = top == kEachItemItsOwn ? i : top;
            if (inTurn && WalksInto(node)) {
                settle();
                if (WalkStopping())
                    break;
            }
            const uint64_t order = nextOrder_++;
            std::string name = SafeComponent(node->Name);
            if (repeats && !seen.insert(name).second)
                settle();
            if (!WalksInto(node)) {
                pending_[itemTop].fetch_add(1);
                batchBytes += ItemBytes(node);
                batch.Items.push_back({node, std::move(name), order, itemTop, ItemBytes(node)});
                if (batch.Items.size() >= kBatchFiles || batchBytes >= kBatchBytes) {
                    if (inTurn)
                        settle();
                    else
                        PushIfAny(batch, batchBytes);
                }
            } else if (!WalkFolder(static_cast<OrvelISONodeTree*>(node), folder, path, name, order, itemTop)) {
                break;
            } else if (inTurn) {
                settle();
            }
            if (top == kEachItemItsOwn && !WalkStopping())
                walkedItems_ = i + 1;
        }
        PushIfAny(batch, batchBytes);
    }

    // The root folder's children go into the folder itself, any other's
    // into a subfolder of its name.
    bool WalkFolder(OrvelISONodeTree* tree, const std::shared_ptr<ExtractFolder>& folder, const std::string& path,
                    const std::string& name, uint64_t order, size_t top)
    {
        if (!tree->Parent) {
            Walk(tree->Children, folder, path, top);
            return true;
        }
        auto inside = std::make_shared<ExtractFolder>();
        const auto existing = folder->Lookup(name);
        if ((existing != ExtractFolder::Entry::None && existing != ExtractFolder::Entry::Folder) ||
            !folder->EnterFolder(name, *inside)) {
            Fail(order, top, kImageFailed);
            return false;
        }
        Walk(tree->Children, inside, JoinFolderPath(path, name), top);
        return true;
    }

    void PushIfAny(ExtractBatch& batch, uint64_t& batchBytes)
    {
        if (batch.Items.empty())
            return;
        ExtractBatch full{batch.Folder, batch.Path, {}};
        std::swap(full, batch);
        batchBytes = 0;
        Push(std::move(full));
        Report();
        ReportItems();
    }

    void Push(ExtractBatch&& batch)
    {
        if (workers_.empty()) {
            RunBatch(batch);
            return;
        }
        WaitFor([this] { return queue_.size() < kQueuedBatches; });
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            queue_.push_back(std::move(batch));
            ++batchesOut_;
        }
        ready_.notify_one();
    }

    // Waits (walking thread) until ready holds under the queue's lock,
    // reporting whenever a worker says there is something new.
    template <typename Ready>
    void WaitFor(Ready ready)
    {
        std::unique_lock<std::mutex> hold(queueLock_);
        uint64_t seen = ticks_;
        while (!ready()) {
            changed_.wait(hold, [&] { return ready() || ticks_ != seen; });
            seen = ticks_;
            hold.unlock();
            Report();
            ReportItems();
            hold.lock();
        }
    }

    void Tick()
    {
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            ++ticks_;
        }
        changed_.notify_all();
    }

    void Work()
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(queueLock_);
            ready_.wait(hold, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            ExtractBatch batch = TakeBatch();
            const ExtractFolder* folder = batch.Folder.get();
            busyFolders_.push_back(folder);
            hold.unlock();
            RunBatch(batch);
            batch.Folder.reset();
            hold.lock();
            busyFolders_.erase(std::find(busyFolders_.begin(), busyFolders_.end(), folder));
            --batchesOut_;
            ++ticks_;
            hold.unlock();
            changed_.notify_all();
        }
    }

    // The first batch of a folder no other worker writes into, else the
    // first (under the queue's lock).  Files made in one folder wait on
    // each other in the kernel, files of different folders do not.
    ExtractBatch TakeBatch()
    {
        auto at = std::find_if(queue_.begin(), queue_.end(), [this](const ExtractBatch& batch) {
            return std::find(busyFolders_.begin(), busyFolders_.end(), batch.Folder.get()) == busyFolders_.end();
        });
        if (at == queue_.end())
            at = queue_.begin();
        ExtractBatch batch = std::move(*at);
        queue_.erase(at);
        return batch;
    }

    void RunBatch(const ExtractBatch& batch)
    {
        for (const ExtractItem& item : batch.Items) {
            if (Skips(item.Order))
                return;
            current_.store(item.Node);
            FileCredit credit{this, item.Bytes, 0};
            const int status = ExtractOne(batch, item, credit);
            if (status == kExtractCancelled)
                return;
            if (status != 0) {
                Fail(item.Order, item.Top, status);
                return;
            }
            Credit(credit, item.Bytes);
            filesDone_.fetch_add(1);
            pending_[item.Top].fetch_sub(1);
        }
    }

    int ExtractOne(const ExtractBatch& batch, const ExtractItem& item, FileCredit& credit)
    {
        if (typeid(*item.Node) == typeid(OrvelISONodeFile) && item.Node->Control == control_)
            return ExtractFileInto(static_cast<OrvelISONodeFile*>(item.Node), *batch.Folder, item.Name,
                                   request_.Overwrite, request_.Progress ? CreditProgress : nullptr, &credit,
                                   source_);
        // A node of another kind extracts itself, through its document,
        // whose reads need not all take its source lock by themselves.
        std::unique_lock<std::recursive_mutex> hold;
        if (item.Node->Control)
            hold = std::unique_lock<std::recursive_mutex>(item.Node->Control->SourceLock);
        return item.Node->Extract(batch.Path, request_.Overwrite ? 1 : 0, nullptr, nullptr);
    }

    static void CreditProgress(void* user, OrvelISONodeObject*, uint64_t done)
    {
        auto* credit = static_cast<FileCredit*>(user);
        credit->Owner->Credit(*credit, done);
    }

    // The totals to the caller, when they moved (walking thread).
    void Report()
    {
        if (!request_.Progress)
            return;
        ExtractTotals now = totals_;
        now.FilesDone = std::min(filesDone_.load(), totals_.Files);
        now.BytesDone = std::min(bytesDone_.load(), totals_.Bytes);
        OrvelISONodeObject* current = current_.load();
        if (!current || (now.FilesDone == reported_.FilesDone && now.BytesDone == reported_.BytesDone &&
                         current == reportedNode_))
            return;
        reported_ = now;
        reportedNode_ = current;
        request_.Progress(request_.User, current, now);
    }

    // The list items written whole, in order; at the end also the one whose
    // failure ended the work (walking thread).
    void ReportItems()
    {
        if (!request_.ItemDone)
            return;
        while (nextItem_ < pending_.size()) {
            if (finished_ && failed_.load() && nextItem_ == errorTop_) {
                request_.ItemDone(request_.User, nextItem_++, status_);
                nextItem_ = pending_.size();
                return;
            }
            if (nextItem_ >= walkedItems_ || pending_[nextItem_].load() != 0)
                return;
            request_.ItemDone(request_.User, nextItem_++, 0);
        }
    }

    OrvelISOControl* control_;
    const ExtractRequest request_;
    ExtractSource source_;
    std::vector<std::thread> workers_;

    std::mutex queueLock_;
    std::condition_variable ready_;
    std::condition_variable changed_;
    std::deque<ExtractBatch> queue_;
    // The folders the workers write into now.
    std::vector<const ExtractFolder*> busyFolders_;
    size_t batchesOut_ = 0;
    uint64_t ticks_ = 0;
    bool closed_ = false;
    uint64_t nextOrder_ = 0;

    std::atomic<bool> failed_{false};
    std::mutex errorLock_;
    std::atomic<uint64_t> errorOrder_{UINT64_MAX};
    size_t errorTop_ = 0;
    int status_ = 0;

    // Files handed out and not yet written, per list item.
    std::vector<std::atomic<uint64_t>> pending_;
    // List items walked whole: all their files are handed out.
    size_t walkedItems_ = 0;
    bool finished_ = false;
    size_t nextItem_ = 0;

    ExtractTotals totals_;
    std::atomic<uint64_t> filesDone_{0};
    std::atomic<uint64_t> bytesDone_{0};
    std::atomic<OrvelISONodeObject*> current_{nullptr};
    ExtractTotals reported_;
    OrvelISONodeObject* reportedNode_ = nullptr;
};

}  // namespace

int ExtractNodeList(const std::vector<OrvelISONodeObject*>& items, const std::string& folder,
                    const ExtractRequest& request)
{
    if (items.empty())
        return 0;
    ParallelExtraction extraction(items.front()->Control, request, items.size());
    return extraction.Run(items, folder);
}
