#include "gui/mainwindow/disk_item_batch.h"

#include <QStringEncoder>
#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <string_view>
#include <unordered_map>

#include "core/background_work.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Descriptors of the folders a list of paths lies in, each opened once: a
// drop's files mostly share a few folders, and a status call relative to its
// folder does not walk the whole path again.
class ParentFolders {
public:
    ParentFolders() = default;
    ParentFolders(const ParentFolders&) = delete;
    ParentFolders& operator=(const ParentFolders&) = delete;
    ~ParentFolders()
    {
        for (const auto& [folder, fd] : fds_)
            if (fd >= 0)
                close(fd);
    }

    // The descriptor of folder (-1 when it cannot be opened: the whole path
    // is stat'ed then, with the same outcome).
    int Of(std::string_view folder)
    {
        if (lastFd_ != -2 && folder == last_)
            return lastFd_;
        auto [at, made] = fds_.try_emplace(std::string(folder), -1);
        if (made)
            at->second = open(at->first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        last_ = at->first;
        lastFd_ = at->second;
        return lastFd_;
    }

private:
    std::unordered_map<std::string, int> fds_;
    std::string_view last_;
    int lastFd_ = -2;  // nothing looked up yet
};

// Where a path's last component starts, or npos when the path is stat'ed
// whole (no folder part, or a trailing slash, which asks for a folder).
size_t LeafStart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size())
        return std::string_view::npos;
    return slash + 1;
}

// The node of a regular file, filled from its status; null when the tree
// would refuse it (the ordinary add then says why) or memory ran out (the
// ordinary add meets that on the editing thread).
OrvelISONodeFile* BuildFileNode(OrvelISONodeTree* target, const char* path,
                                const orvel::platform::FileStatus& status, void*& block)
{
    if (!status.isRegular)
        return nullptr;
    try {
        auto* node = new (OrvelISONodeObject::BlockSlot{&block, sizeof(OrvelISONodeFile)})
            OrvelISONodeFile(target->Control, target, nullptr);
        if (node->TakeDiskFile(path, status) == 0)
            return node;
        delete node;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

}  // namespace

std::string DiskItemName(std::string_view path)
{
    const std::string name(DiskName(path));
    return name.size() > kNodeNameMaxCharacters ? CutUtf8Characters(name, kNodeNameMaxCharacters) : name;
}

// All paths go into one buffer: ten thousand small strings of their own
// would cost as many heap blocks, each a fresh piece of memory to touch.
// The buffer is sized for the longest UTF-8 the texts could take and not
// cleared: only the part written is ever touched.
OrvelDiskItemBatch::OrvelDiskItemBatch(const QStringList& paths)
{
    // Stateless: a broken surrogate at the end of one path is not carried
    // into the next.
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    size_t room = 0;
    for (const QString& path : paths) room += static_cast<size_t>(utf8.requiredSpace(path.size())) + 1;
    text_.reset(new char[room]);
    starts_.reserve(static_cast<size_t>(paths.size()));
    names_.reserve(static_cast<size_t>(paths.size()));
    char* at = text_.get();
    for (const QString& path : paths) {
        char* start = at;
        at = utf8.appendToBuffer(at, path);
        *at = '\0';
        starts_.push_back(static_cast<size_t>(start - text_.get()));
        names_.push_back(NameIn(std::string_view(start, static_cast<size_t>(at - start))));
        ++at;
    }
}

// The name of a path whose text is followed by a NUL: a view into the path
// when the name is its end unchanged, else a changed copy kept apart.
std::string_view OrvelDiskItemBatch::NameIn(std::string_view path)
{
    // Only a name that ends the path is followed by its NUL.
    const std::string_view name = DiskName(path);
    const bool endsPath = name.data() + name.size() == path.data() + path.size();
    if (!name.empty() && name.size() <= kNodeNameMaxCharacters && endsPath)
        return name;
    changedNames_.push_back(DiskItemName(path));
    return changedNames_.back();
}

OrvelDiskItemBatch::~OrvelDiskItemBatch()
{
    for (OrvelISONodeFile* node : nodes_) delete node;
}

void OrvelDiskItemBatch::StatAndBuild(OrvelISONodeTree* target)
{
    const size_t count = Size();
    ParentFolders folders;
    std::vector<int> fds(count, -1);
    std::vector<size_t> leaves(count, std::string_view::npos);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view path(Path(i));
        leaves[i] = LeafStart(path);
        if (leaves[i] != std::string_view::npos)
            fds[i] = folders.Of(leaves[i] == 1 ? std::string_view("/") : path.substr(0, leaves[i] - 1));
    }
    statuses_.assign(count, std::nullopt);
    nodes_.assign(count, nullptr);
    // The nodes' storage is taken at once: the threads would otherwise meet
    // at the node pool for every file.
    std::vector<void*> blocks(target ? count : 0);
    OrvelISONodeObject::TakeBlocks(sizeof(OrvelISONodeFile), blocks);
    // A status call and a node per file: a few threads share them.
    constexpr size_t kPerThread = 512;
    constexpr unsigned kMostThreads = 4;
    ForEachOnFewThreads(count, kPerThread, kMostThreads, [&](size_t i) {
        const char* path = Path(i);
        statuses_[i] = fds[i] >= 0 ? orvel::platform::StatAt(fds[i], path + leaves[i])
                                   : orvel::platform::StatPath(path, true);
        if (target && statuses_[i])
            nodes_[i] = BuildFileNode(target, path, *statuses_[i], blocks[i]);
    });
    OrvelISONodeObject::GiveBackBlocks(sizeof(OrvelISONodeFile), blocks);
}

OrvelISONodeFile* OrvelDiskItemBatch::TakeNode(size_t i)
{
    if (i >= nodes_.size())
        return nullptr;
    OrvelISONodeFile* node = nodes_[i];
    nodes_[i] = nullptr;
    return node;
}
