#include "imagefiles/image_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/save_record.h"

namespace orvel {

namespace {

// The lock lies past the end of any file a disc image can be and of any
// range another program locks in it: the two highest bytes an offset can
// name.  Readers and writers lock the hold byte; a writer passes the gate
// first, so that a save turning its shared lock into the exclusive one in
// two steps (a read-only descriptor cannot hold a writer's lock) has no
// other writer come in between.
constexpr off_t kHoldByte = std::numeric_limits<off_t>::max() - 1;
constexpr off_t kGateByte = std::numeric_limits<off_t>::max();

struct flock ByteLock(short type, off_t byte)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

// Who stands in the way of a lock of type: a save (a writer's lock) or
// only readers.
ImageFileLock::Result Conflict(int fd, short type)
{
    struct flock probe = ByteLock(type, kHoldByte);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return ImageFileLock::Result::Busy;
    return probe.l_type == F_WRLCK ? ImageFileLock::Result::Busy : ImageFileLock::Result::InUse;
}

// 0, or the errno of a lock request (F_UNLCK releases).
int Request(int fd, short type, off_t byte)
{
    struct flock lock = ByteLock(type, byte);
    int done;
    do {
        done = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (done != 0 && errno == EINTR);
    return done == 0 ? 0 : errno;
}

bool Unsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

ImageFileLock::Result Take(int fd, short type)
{
    const int error = Request(fd, type, kHoldByte);
    if (error == 0)
        return ImageFileLock::Result::Taken;
    if (error == EAGAIN || error == EACCES)
        return Conflict(fd, type);
    // A file system without these locks: nothing can be held, and nothing
    // of another process's can be seen either.  The file is used as it
    // was before locks existed.
    return Unsupported(error) ? ImageFileLock::Result::Taken : ImageFileLock::Result::Failed;
}

// The gate, held by a writer-to-be on fd (open for writing) while it takes
// the hold byte.
class Gate {
public:
    explicit Gate(int fd) : fd_(fd), error_(Request(fd, F_WRLCK, kGateByte)) {}
    ~Gate()
    {
        if (error_ == 0)
            Request(fd_, F_UNLCK, kGateByte);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Another writer is about to take the file (Busy), or Taken.
    ImageFileLock::Result Passed() const
    {
        if (error_ == 0 || Unsupported(error_))
            return ImageFileLock::Result::Taken;
        return error_ == EAGAIN || error_ == EACCES ? ImageFileLock::Result::Busy : ImageFileLock::Result::Failed;
    }

private:
    int fd_;
    int error_;
};

ImageFileLock::Result TakeForWriting(int fd)
{
    Gate gate(fd);
    if (ImageFileLock::Result passed = gate.Passed(); passed != ImageFileLock::Result::Taken)
        return passed;
    return Take(fd, F_WRLCK);
}

// A regular file's device and inode, or nothing.
std::optional<std::pair<uint64_t, uint64_t>> KeyOf(int fd)
{
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::make_pair(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
}

}  // namespace

// This process's lock on one file, shared by every ImageFileLock of it.
struct ImageFileLock::Hold {
    std::pair<uint64_t, uint64_t> Key;
    std::string Path;
    // Swapped by an upgrade while other threads' holders may look at it.
    std::atomic<int> Fd = -1;
    // Descriptors the lock was held through before an upgrade: a holder may
    // still use one, so they close with the hold.
    std::vector<int> Retired;
    bool Writable = false;
    bool Exclusive = false;
    int Holders = 0;
    int Documents = 0;
    ~Hold()
    {
        if (Fd >= 0)
            ::close(Fd);
        for (int fd : Retired) ::close(fd);
    }
};

namespace {

std::mutex& HoldsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<ImageFileLock::Hold>>& Holds()
{
    static std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<ImageFileLock::Hold>> holds;
    return holds;
}

// A descriptor of path and its key; fd < 0 when it cannot be opened or is
// no regular file.
struct Opened {
    int Fd = -1;
    std::pair<uint64_t, uint64_t> Key;
    ~Opened()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Release()
    {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
};

void OpenFile(const std::string& path, int flags, Opened& opened)
{
    if (opened.Fd >= 0)
        ::close(opened.Fd);
    opened.Fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    const auto key = KeyOf(opened.Fd);
    if (!key) {
        if (opened.Fd >= 0)
            ::close(opened.Fd);
        opened.Fd = -1;
        return;
    }
    opened.Key = *key;
}

}  // namespace

uint32_t DescriptorAreaChecksum(OrvelFile* stream)
{
    constexpr uint64_t kSector = 2048;
    std::vector<uint8_t> area(16 * kSector);
    if (!stream || !save_record::ReadStreamAt(stream, 16 * kSector, area.data(), area.size()))
        return 0;
    return save_record::Checksum(area.data(), area.size());
}

FileIdentity FileIdentity::Of(int descriptor)
{
    FileIdentity identity;
    struct stat info{};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        return identity;
    identity.Known = true;
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.Inode = static_cast<uint64_t>(info.st_ino);
    identity.Size = static_cast<uint64_t>(info.st_size);
    identity.ModifiedSeconds = info.st_mtim.tv_sec;
    identity.ModifiedNanoseconds = info.st_mtim.tv_nsec;
    identity.ChangedSeconds = info.st_ctim.tv_sec;
    identity.ChangedNanoseconds = info.st_ctim.tv_nsec;
    return identity;
}

FileIdentity FileIdentity::OfPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    FileIdentity identity = Of(fd);
    if (fd >= 0)
        ::close(fd);
    return identity;
}

off_t ImageFileLock::LockedByte() { return kHoldByte; }

int ImageFileLock::Descriptor() const { return hold_ ? hold_->Fd.load() : -1; }

bool ImageFileLock::Writable() const { return hold_ && hold_->Writable; }

ImageFileLock::Result ImageFileLock::Share(const std::string& path)
{
    Unlock();
    Opened opened;
    OpenFile(path, O_RDONLY, opened);
    if (opened.Fd < 0)
        return Result::Failed;
    std::lock_guard guard(HoldsMutex());
    auto& holds = Holds();
    if (auto found = holds.find(opened.Key); found != holds.end()) {
        // This process holds the file already: a reader joins its lock,
        // except while the process saves it.
        if (found->second->Exclusive)
            return Result::Busy;
        hold_ = found->second;
    } else {
        if (Result taken = Take(opened.Fd, F_RDLCK); taken != Result::Taken)
            return taken;
        hold_ = std::make_shared<Hold>();
        hold_->Key = opened.Key;
        hold_->Path = path;
        hold_->Fd = opened.Release();
        holds.emplace(hold_->Key, hold_);
    }
    ++hold_->Holders;
    identity_ = FileIdentity::Of(hold_->Fd);
    return Result::Taken;
}

ImageFileLock::Result ImageFileLock::Exclude(const std::string& path)
{
    Unlock();
    Opened opened;
    OpenFile(path, O_RDWR, opened);
    if (opened.Fd < 0)
        return Result::Failed;
    std::lock_guard guard(HoldsMutex());
    auto& holds = Holds();
    if (auto found = holds.find(opened.Key); found != holds.end())
        return found->second->Exclusive ? Result::Busy : Result::InUse;
    if (Result taken = TakeForWriting(opened.Fd); taken != Result::Taken)
        return taken;
    hold_ = std::make_shared<Hold>();
    hold_->Key = opened.Key;
    hold_->Path = path;
    hold_->Fd = opened.Release();
    hold_->Writable = true;
    hold_->Exclusive = true;
    hold_->Holders = 1;
    holds.emplace(hold_->Key, hold_);
    exclusive_ = true;
    identity_ = FileIdentity::Of(hold_->Fd);
    return Result::Taken;
}

ImageFileLock::Result ImageFileLock::Upgrade()
{
    if (!hold_)
        return Result::Failed;
    if (exclusive_)
        return Result::Taken;
    std::lock_guard guard(HoldsMutex());
    Hold& hold = *hold_;
    if (hold.Exclusive)
        return Result::Busy;
    if (hold.Documents > (document_ ? 1 : 0))
        return Result::InUse;
    if (!hold.Writable) {
        // Another holder is seen through the read-only descriptor: a save
        // refused opens nothing for writing.
        if (struct flock probe = ByteLock(F_WRLCK, kHoldByte);
            ::fcntl(hold.Fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
            return probe.l_type == F_WRLCK ? Result::Busy : Result::InUse;
        // Write access by an open of its own, of the very file the lock is
        // on; the read-only descriptor's shared lock then moves over to it
        // behind the gate, so only readers can come in between.
        Opened writer;
        OpenFile(hold.Path, O_RDWR, writer);
        // The name the lock was first taken by may be gone (another name
        // of the file opened it): the descriptor itself leads to the file.
        if (writer.Fd < 0 || writer.Key != hold.Key)
            OpenFile("/proc/self/fd/" + std::to_string(hold.Fd.load()), O_RDWR, writer);
        if (writer.Fd < 0 || writer.Key != hold.Key)
            return Result::Failed;
        Gate gate(writer.Fd);
        if (Result passed = gate.Passed(); passed != Result::Taken)
            return passed;
        Request(hold.Fd, F_UNLCK, kHoldByte);
        if (Result taken = Take(writer.Fd, F_WRLCK); taken != Result::Taken) {
            // No writer passed the gate meanwhile: readers' locks never stand
            // in the way of this one.
            Take(hold.Fd, F_RDLCK);
            return taken;
        }
        hold.Retired.push_back(hold.Fd);
        hold.Fd = writer.Release();
        hold.Writable = true;
    } else if (Result taken = TakeForWriting(hold.Fd); taken != Result::Taken) {
        // One request on the same description: the kernel swaps the lock's
        // type only when nothing else holds it, and leaves it alone otherwise.
        return taken;
    }
    hold.Exclusive = true;
    exclusive_ = true;
    return Result::Taken;
}

void ImageFileLock::Downgrade()
{
    if (!hold_ || !exclusive_)
        return;
    std::lock_guard guard(HoldsMutex());
    Take(hold_->Fd, F_RDLCK);
    hold_->Exclusive = false;
    exclusive_ = false;
}

void ImageFileLock::HoldForDocument()
{
    if (!hold_ || document_)
        return;
    std::lock_guard guard(HoldsMutex());
    ++hold_->Documents;
    document_ = true;
}

void ImageFileLock::Unlock()
{
    if (hold_) {
        std::lock_guard guard(HoldsMutex());
        if (document_)
            --hold_->Documents;
        if (--hold_->Holders == 0) {
            Holds().erase(hold_->Key);
        } else if (exclusive_) {
            // The process's readers stay: they hold it shared again.
            Take(hold_->Fd, F_RDLCK);
            hold_->Exclusive = false;
        }
        hold_.reset();
    }
    exclusive_ = false;
    document_ = false;
    identity_ = {};
}

ImageFileLock::Result ImageFileLock::ExcludeOn(int descriptor)
{
    struct stat info{};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        return Result::Failed;
    // A device or a pipe takes no image's place.
    if (!S_ISREG(info.st_mode))
        return Result::Taken;
    return TakeForWriting(descriptor);
}

}  // namespace orvel
