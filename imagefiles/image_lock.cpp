#include "imagefiles/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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
// What a writer holds besides: every byte below the hold byte but the one
// just below it.  That byte stays free so that the kernel never merges the
// two locks of one description into one, which another process would no
// longer tell as a save of this program.
constexpr off_t kFileBytes = kHoldByte - 1;

struct flock RangeLock(short type, off_t start, off_t length)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

struct flock ByteLock(short type, off_t byte) { return RangeLock(type, byte, 1); }

// Whether a lock a probe found over byte is this program's own: one of
// another open file description, on that byte alone.  Anything else that
// reaches it is another program's lock of a range running to the file's
// end (lockf without a length), which says nothing of a save of ours.
bool OursOn(const struct flock& found, off_t byte)
{
    // The kernel tells a lock that ends on the highest offset as one that
    // runs to the end (length 0): so it tells the gate byte.
    const off_t length = byte == kGateByte ? 0 : 1;
    return found.l_pid == -1 && found.l_start == byte && found.l_len == length;
}

// Who stands in the way of a lock of type on byte, as a probe found it: a
// save of this program (a writer's lock), or only its readers or another
// program.
ImageFileLock::Result Holder(const struct flock& found, off_t byte)
{
    if (found.l_type == F_WRLCK && OursOn(found, byte))
        return ImageFileLock::Result::Busy;
    return ImageFileLock::Result::InUse;
}

ImageFileLock::Result Conflict(int fd, short type, off_t byte)
{
    struct flock probe = ByteLock(type, byte);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return ImageFileLock::Result::Busy;
    return Holder(probe, byte);
}

// 0, or the errno of a lock request (F_UNLCK releases).
int RequestLock(int fd, struct flock lock)
{
    int done;
    do {
        done = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (done != 0 && errno == EINTR);
    return done == 0 ? 0 : errno;
}

int Request(int fd, short type, off_t byte) { return RequestLock(fd, ByteLock(type, byte)); }

bool Unsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

ImageFileLock::Result Take(int fd, short type)
{
    const int error = Request(fd, type, kHoldByte);
    if (error == 0)
        return ImageFileLock::Result::Taken;
    if (error == EAGAIN || error == EACCES)
        return Conflict(fd, type, kHoldByte);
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
    // Another writer is about to take the file (Busy), another program
    // locks the file as far as the gate (InUse), or Taken.
    ImageFileLock::Result Passed() const
    {
        if (error_ == 0 || Unsupported(error_))
            return ImageFileLock::Result::Taken;
        if (error_ != EAGAIN && error_ != EACCES)
            return ImageFileLock::Result::Failed;
        const ImageFileLock::Result holder = Conflict(fd_, F_WRLCK, kGateByte);
        return holder == ImageFileLock::Result::Busy ? holder : ImageFileLock::Result::InUse;
    }

private:
    int fd_;
    int error_;
};

// The device the kernel's table of locks names the file's file system by:
// the one its mount table gives the mount the descriptor lies on.  That is
// what stat reports on most file systems, but not for a btrfs subvolume.
std::optional<std::pair<unsigned, unsigned>> TableDevice(int fd)
{
    std::ifstream about("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line, mount;
    while (mount.empty() && std::getline(about, line))
        if (line.rfind("mnt_id:", 0) == 0)
            mount = std::to_string(std::atoll(line.c_str() + 7));
    std::ifstream mounts("/proc/self/mountinfo");
    while (!mount.empty() && std::getline(mounts, line)) {
        std::istringstream words(line);
        std::string id, parent, device;
        words >> id >> parent >> device;
        unsigned devMajor = 0, devMinor = 0;
        if (id == mount && std::sscanf(device.c_str(), "%u:%u", &devMajor, &devMinor) == 2)
            return std::make_pair(devMajor, devMinor);
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<unsigned>(major(info.st_dev)), static_cast<unsigned>(minor(info.st_dev)));
}

// Whether a process other than this one holds a flock on the file, as the
// kernel's table of locks shows it.  Asked by reading the table rather than
// by trying a flock: that try would itself hold the file for a moment, and
// where flocks are byte-range locks on the server (NFS) it would meet this
// program's own lock.  The table names a file by its device and inode
// number alone, and only both together name it: another file system may
// well hold a file of the same number (two tmpfs each number their first
// file alike).  Where one file system numbers files alike in several trees
// (btrfs subvolumes), the table cannot tell them apart, and a flock on such
// a namesake counts too.
bool FlockedByOthers(int fd)
{
    struct stat info{};
    const auto device = TableDevice(fd);
    if (!device || ::fstat(fd, &info) != 0)
        return false;
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string id, kind, mode, access, pid, file;
        words >> id >> kind;
        if (kind != "FLOCK")  // a request waiting for a lock ("->"), or a lock of another kind
            continue;
        words >> mode >> access >> pid >> file;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) == 3 && inode == info.st_ino &&
            std::make_pair(devMajor, devMinor) == *device && std::atoll(pid.c_str()) != ::getpid())
            return true;
    }
    return false;
}

// Whether another program holds a lock of its own anywhere in the file: a
// virtual machine with the image attached (QEMU locks a few bytes near the
// start), a tool that locks a range with fcntl or lockf, or one that holds
// a flock.  This program's readers lock only the two bytes above the range
// asked about; a writer of it, which holds the range too, is met at the
// hold byte before this is asked.
bool OtherProgramsLock(int fd)
{
    struct flock probe = RangeLock(F_WRLCK, 0, kHoldByte);
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return true;
    return FlockedByOthers(fd);
}

// Whether a flock on the file is a lock of its own kind, apart from
// byte ranges.  A network file system's server knows only byte ranges, and
// the client makes a flock one over the whole file, which the writer's
// range lock stands for already.
bool FlocksStandApart(int fd)
{
    constexpr long kNfs = 0x6969, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42;
    struct statfs info{};
    if (::fstatfs(fd, &info) != 0)
        return true;
    const long type = static_cast<long>(info.f_type);
    return type != kNfs && type != kCifs && type != kSmb2;
}

// A writer holds, besides the hold byte, a write lock over every byte of
// the file and an exclusive flock on it, from before its first write until
// after its last: another program that asks for a lock of its own anywhere
// in the file meanwhile (a virtual machine attaching the image, a tool that
// locks a range or flocks the file) is refused, rather than looked for once
// and then written under.  Both are taken at once or not at all: Taken, or
// InUse when another program holds such a lock already.
ImageFileLock::Result HoldWholeFile(int fd)
{
    const int error = RequestLock(fd, RangeLock(F_WRLCK, 0, kFileBytes));
    if (error == EAGAIN || error == EACCES)
        return ImageFileLock::Result::InUse;
    if (error != 0 && !Unsupported(error))
        return ImageFileLock::Result::Failed;
    if (!FlocksStandApart(fd))
        return ImageFileLock::Result::Taken;
    int done;
    do {
        done = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (done != 0 && errno == EINTR);
    if (done == 0 || errno != EWOULDBLOCK)
        return ImageFileLock::Result::Taken;
    RequestLock(fd, RangeLock(F_UNLCK, 0, kFileBytes));
    return ImageFileLock::Result::InUse;
}

// The file free again for other programs' locks, the hold byte left as it
// is.
void ReleaseWholeFile(int fd)
{
    ::flock(fd, LOCK_UN);
    RequestLock(fd, RangeLock(F_UNLCK, 0, kFileBytes));
}

// The writer's lock taken on fd (open for writing) behind the gate, and
// with it the whole file: a save never writes under a virtual machine that
// has the image attached, nor lets one attach it, though the machine may
// start beside an image this program only reads.  Refused, fd's lock goes
// back to back (F_UNLCK, or F_RDLCK for a lock that was shared through fd
// before).
ImageFileLock::Result TakeForWriting(int fd, short back)
{
    Gate gate(fd);
    if (ImageFileLock::Result passed = gate.Passed(); passed != ImageFileLock::Result::Taken)
        return passed;
    if (ImageFileLock::Result taken = Take(fd, F_WRLCK); taken != ImageFileLock::Result::Taken)
        return taken;
    const ImageFileLock::Result whole = HoldWholeFile(fd);
    if (whole != ImageFileLock::Result::Taken)
        Request(fd, back, kHoldByte);
    return whole;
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

// The process's shared lock on a file made exclusive, its other holders
// here sharing it still; HoldsMutex held.  writer: the file opened for
// writing by the caller, or nothing yet.  Refused, the lock stays shared
// as it was.
ImageFileLock::Result MakeExclusive(ImageFileLock::Hold& hold, Opened& writer)
{
    using Result = ImageFileLock::Result;
    if (hold.Exclusive)
        return Result::Busy;
    if (hold.Writable) {
        // One request on the same description: the kernel swaps the lock's
        // type only when nothing else holds it, and leaves it alone otherwise.
        if (Result taken = TakeForWriting(hold.Fd, F_RDLCK); taken != Result::Taken)
            return taken;
        hold.Exclusive = true;
        return Result::Taken;
    }
    // Another holder is seen through the read-only descriptor: a save
    // refused opens nothing for writing.
    if (struct flock probe = ByteLock(F_WRLCK, kHoldByte);
        ::fcntl(hold.Fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return Holder(probe, kHoldByte);
    if (OtherProgramsLock(hold.Fd))
        return Result::InUse;
    // Write access by an open of its own, of the very file the lock is on;
    // the read-only descriptor's shared lock then moves over to it behind
    // the gate, so only readers can come in between.
    if (writer.Fd < 0 || writer.Key != hold.Key)
        OpenFile(hold.Path, O_RDWR, writer);
    // The name the lock was first taken by may be gone (another name of the
    // file opened it): the descriptor itself leads to the file.
    if (writer.Fd < 0 || writer.Key != hold.Key)
        OpenFile("/proc/self/fd/" + std::to_string(hold.Fd.load()), O_RDWR, writer);
    if (writer.Fd < 0 || writer.Key != hold.Key)
        return Result::Failed;
    Gate gate(writer.Fd);
    if (Result passed = gate.Passed(); passed != Result::Taken)
        return passed;
    Request(hold.Fd, F_UNLCK, kHoldByte);
    Result taken = Take(writer.Fd, F_WRLCK);
    // The whole file held once the lock is: a program that locked the file
    // since the look above is met too, and none can lock it from now on.
    if (taken == Result::Taken) {
        taken = HoldWholeFile(writer.Fd);
        if (taken != Result::Taken)
            Request(writer.Fd, F_UNLCK, kHoldByte);
    }
    if (taken != Result::Taken) {
        // No writer passed the gate meanwhile: readers' locks never stand
        // in the way of this one.
        Take(hold.Fd, F_RDLCK);
        return taken;
    }
    hold.Retired.push_back(hold.Fd);
    hold.Fd = writer.Release();
    hold.Writable = true;
    hold.Exclusive = true;
    return Result::Taken;
}

// The process's exclusive lock on a file back to shared, as it was before
// MakeExclusive: other programs may lock the file again beside it, as they
// may beside any reader.  HoldsMutex held.
void BackToShared(ImageFileLock::Hold& hold)
{
    Take(hold.Fd, F_RDLCK);
    ReleaseWholeFile(hold.Fd);
    hold.Exclusive = false;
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

ImageFileLock::Result ImageFileLock::Exclude(const std::string& path, Documents documents)
{
    Unlock();
    Opened opened;
    OpenFile(path, O_RDWR, opened);
    if (opened.Fd < 0)
        return Result::Failed;
    std::lock_guard guard(HoldsMutex());
    auto& holds = Holds();
    if (auto found = holds.find(opened.Key); found != holds.end()) {
        // This process's own holders are no other program: only a save of
        // it that is alive holds the file exclusively.  Beside the others
        // the lock they share becomes exclusive, as a document's does for
        // its save.
        Hold& hold = *found->second;
        if (!hold.Exclusive && documents == Documents::Refuse && hold.Documents > 0)
            return Result::InUse;
        if (Result made = MakeExclusive(hold, opened); made != Result::Taken)
            return made;
        hold_ = found->second;
        ++hold_->Holders;
    } else {
        if (Result taken = TakeForWriting(opened.Fd, F_UNLCK); taken != Result::Taken)
            return taken;
        hold_ = std::make_shared<Hold>();
        hold_->Key = opened.Key;
        hold_->Path = path;
        hold_->Fd = opened.Release();
        hold_->Writable = true;
        hold_->Exclusive = true;
        hold_->Holders = 1;
        holds.emplace(hold_->Key, hold_);
    }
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
    Opened writer;
    if (Result made = MakeExclusive(hold, writer); made != Result::Taken)
        return made;
    exclusive_ = true;
    return Result::Taken;
}

void ImageFileLock::Downgrade()
{
    if (!hold_ || !exclusive_)
        return;
    std::lock_guard guard(HoldsMutex());
    BackToShared(*hold_);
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
            BackToShared(*hold_);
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
    return TakeForWriting(descriptor, F_UNLCK);
}

}  // namespace orvel
