// The disk paths of a drop (or of Add files) read in one pass before the
// first is added to a folder of the image: each path as UTF-8, the name it
// gets in the image, its status, and for a plain file its node, built but
// not yet linked in.
//
// A drop of ten thousand files spends its time on one status call and one
// node per file; both are done here on a few threads, while the caller's
// thread is free to compare the names with the folder's.  What the threads
// make is the nodes' own: the document, the folder and its indexes are
// changed only when the caller links a node in (OrvelISONodeFile::JoinParent).
#pragma once

#include <QStringList>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

class OrvelISONodeFile;
class OrvelISONodeTree;

class OrvelDiskItemBatch {
public:
    explicit OrvelDiskItemBatch(const QStringList& paths);
    // Nodes built and never taken are deleted: nothing of them was counted.
    ~OrvelDiskItemBatch();
    OrvelDiskItemBatch(const OrvelDiskItemBatch&) = delete;
    OrvelDiskItemBatch& operator=(const OrvelDiskItemBatch&) = delete;

    size_t Size() const { return starts_.size(); }
    // The path of item i, UTF-8, as given.
    const char* Path(size_t i) const { return text_.get() + starts_[i]; }
    // The names the items get in the image: last components, trailing
    // slashes left out, cut as the tree cuts long names.  Each is followed
    // by a NUL (name.data() is a C string).
    const std::vector<std::string_view>& Names() const { return names_; }

    // Stats every path (links followed) and builds the node of each regular
    // file the tree can hold, for folder target.  Safe beside look-ups of
    // target on another thread: the folder is only read here.
    void StatAndBuild(OrvelISONodeTree* target);
    // The status of item i; nothing when it could not be taken.
    const std::optional<orvel::platform::FileStatus>& Status(size_t i) const { return statuses_[i]; }
    // The built node of item i, now the caller's; null when none was built
    // (a folder, an entry that is not a regular file, or one the tree
    // refuses: the caller adds those the ordinary way, which says why).
    OrvelISONodeFile* TakeNode(size_t i);

private:
    std::string_view NameIn(std::string_view path);

    std::unique_ptr<char[]> text_;  // every path, each ended by a NUL
    std::vector<size_t> starts_;     // where each path starts in text_
    // Mostly the end of a path; a name changed from it (trailing slashes,
    // a cut) is kept apart, where it never moves.
    std::vector<std::string_view> names_;
    std::deque<std::string> changedNames_;
    std::vector<std::optional<orvel::platform::FileStatus>> statuses_;
    std::vector<OrvelISONodeFile*> nodes_;
};

// The name a disk path gets in the image (see OrvelDiskItemBatch::Names).
std::string DiskItemName(std::string_view path);
