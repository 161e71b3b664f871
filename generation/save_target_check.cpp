#include "generation/save_target_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/image_lock.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"

namespace {

using orvel::platform::FileStatus;
using orvel::platform::StatPath;

bool IsTarget(const FileStatus& target, const std::string& path)
{
    if (path.empty())
        return false;
    const std::optional<FileStatus> status = StatPath(path);
    return status && status->device == target.device && status->inode == target.inode;
}

// Whether a file of the tree takes its data from the target.  Folders are
// walked with a stack of their own, so a deep tree needs no deep recursion.
bool TreeReadsTarget(const OrvelISONodeObject* root, const FileStatus& target)
{
    std::vector<const OrvelISONodeObject*> pending{root};
    while (!pending.empty()) {
        const OrvelISONodeObject* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (node->IsFolder()) {
            if (const auto* folder = dynamic_cast<const OrvelISONodeTree*>(node))
                pending.insert(pending.end(), folder->Children.begin(), folder->Children.end());
            continue;
        }
        const bool fromDisk = (node->Flags & kNodeOutsideImage) && !(node->Flags & kNodeCallbackData);
        if (fromDisk && IsTarget(target, node->Extras().SourcePath))
            return true;
    }
    return false;
}

}  // namespace

int CheckSaveTarget(const OrvelISOControl* document, const std::string& target)
{
    const std::optional<FileStatus> status = StatPath(target);
    if (!status)
        return 0;
    if (IsTarget(*status, document->SourcePath) || IsTarget(*status, document->BootImagePath))
        return kImageTargetIsSource;
    // Another program is saving the target in place: a file put in its
    // place now would take that save's image away under it.  (The save
    // holds the target's lock again from when it starts writing until its
    // file has taken the target's place: SaveTargetFile.)
    if (status->isRegular) {
        orvel::ImageFileLock lock;
        if (lock.Share(target) == orvel::ImageFileLock::Result::Busy)
            return kImageSaveInProgress;
    }
    return TreeReadsTarget(document->RootFolder, *status) ? kImageTargetIsSource : 0;
}

namespace {

int StatusOf(orvel::ImageFileLock::Result result)
{
    switch (result) {
    case orvel::ImageFileLock::Result::Busy:
        return kImageSaveInProgress;
    case orvel::ImageFileLock::Result::InUse:
        return kImageOpenElsewhere;
    default:
        // A file that cannot be locked is written as before locks existed.
        return 0;
    }
}

// A name beside the target that nothing else uses: made here, with
// O_EXCL, so a file or link already standing there is never written.
std::string MakeFileBeside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + target.filename().string() + ".orvel-new-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        const std::filesystem::path path = folder.empty() ? std::filesystem::path(name) : folder / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path.string();
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

}  // namespace

SaveTargetFile::SaveTargetFile(const std::string& target) : finalPath_(target), writePath_(target)
{
    struct stat info{};
    std::error_code error;
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return;  // a device or the like: written as it is
        // A link stays a link: the file it names is the one replaced.
        const std::filesystem::path resolved = std::filesystem::canonical(target, error);
        if (error)
            return;
        finalPath_ = resolved.string();
        hadFile_ = true;
        mode_ = info.st_mode & 07777;
    } else if (errno != ENOENT || ::lstat(target.c_str(), &info) == 0) {
        return;  // a link naming nothing, or a path that cannot be looked at: as before
    }
    std::string beside = MakeFileBeside(finalPath_);
    if (beside.empty()) {
        // A folder where no other file can be made: the file there is
        // written as it is, which no one may read or save meanwhile.
        if (hadFile_)
            status_ = StatusOf(lock_.Exclude(finalPath_, orvel::ImageFileLock::Documents::Refuse));
        return;
    }
    writePath_ = std::move(beside);
    beside_ = true;
    // The file that stands there keeps its lock held here until the new
    // one has taken its place: a save in place of it cannot start in
    // between, and one that runs refuses this save before it writes.
    if (hadFile_)
        status_ = StatusOf(lock_.Share(finalPath_));
}

SaveTargetFile::~SaveTargetFile()
{
    if (beside_ && !committed_)
        ::unlink(writePath_.c_str());
}

int SaveTargetFile::Commit()
{
    committed_ = true;
    if (!beside_)
        return 0;
    if (hadFile_) {
        ::chmod(writePath_.c_str(), static_cast<mode_t>(mode_));
        // What stood there goes only once the image that replaces it is
        // on the disk.
        const int fd = ::open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            committed_ = false;
            return kImageCannotWrite;
        }
    }
    // Another file put at the name meanwhile is held the same way.
    if (hadFile_ && !orvel::FileIdentity::OfPath(finalPath_).SameFile(orvel::FileIdentity::Of(lock_.Descriptor()))) {
        if (lock_.Share(finalPath_) == orvel::ImageFileLock::Result::Busy) {
            committed_ = false;
            return kImageSaveInProgress;
        }
    }
    if (::rename(writePath_.c_str(), finalPath_.c_str()) != 0) {
        committed_ = false;
        return kImageCannotWrite;
    }
    return 0;
}
