#include "imagefiles/image_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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

struct flock ByteLock(short type, off_t byte)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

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

// Whether a process other than this one holds a flock on the file, as the
// kernel's table of locks shows it.  Asked by reading the table rather than
// by trying a flock: that try would itself hold the file for a moment, and
// where flocks are byte-range locks on the server (NFS) it would meet this
// program's own lock.  The table names a file by the device of its file
// system, which some file systems report otherwise to stat (btrfs
// subvolumes): the device the table gives this program's own lock on the
// file counts too.
bool FlockedByOthers(int fd)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return false;
    std::ifstream table("/proc/locks");
    struct Entry {
        unsigned Major, Minor;
        long long Pid;
        bool Flock, OursAtHold;
    };
    std::vector<Entry> entries;
    std::string line;
    const std::string holdByte = std::to_string(kHoldByte);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string id, kind, mode, access, pid, file, start;
        words >> id >> kind;
        if (kind == "->")  // a request waiting for a lock, not a lock held
            continue;
        words >> mode >> access >> pid >> file >> start;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3 || inode != info.st_ino)
            continue;
        entries.push_back({devMajor, devMinor, std::atoll(pid.c_str()), kind == "FLOCK",
                           kind == "OFDLCK" && start == holdByte});
    }
    auto sameDevice = [&](const Entry& entry) {
        if (entry.Major == major(info.st_dev) && entry.Minor == minor(info.st_dev))
            return true;
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& ours) {
            return ours.OursAtHold && ours.Major == entry.Major && ours.Minor == entry.Minor;
        });
    };
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.Flock && entry.Pid != ::getpid() && sameDevice(entry);
    });
}

// Whether another program holds a lock of its own anywhere in the file: a
// virtual machine with the image attached (QEMU locks a few bytes near the
// start), a tool that locks a range with fcntl or lockf, or one that holds
// a flock.  This program's own locks lie on the two bytes above the range
// asked about, and it takes no others.
bool OtherProgramsLock(int fd)
{
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = kHoldByte;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return true;
    return FlockedByOthers(fd);
}

// The writer's lock taken on fd (open for writing) behind the gate, and
// then no other program may hold a lock of its own anywhere in the file:
// a save never writes under a virtual machine that has the image attached,
// though the machine may start beside an image this program only reads.
// Refused, fd's lock goes back to back (F_UNLCK, or F_RDLCK for a lock
// that was shared through fd before).
ImageFileLock::Result TakeForWriting(int fd, short back)
{
    Gate gate(fd);
    if (ImageFileLock::Result passed = gate.Passed(); passed != ImageFileLock::Result::Taken)
        return passed;
    if (ImageFileLock::Result taken = Take(fd, F_WRLCK); taken != ImageFileLock::Result::Taken)
        return taken;
    if (!OtherProgramsLock(fd))
        return ImageFileLock::Result::Taken;
    Request(fd, back, kHoldByte);
    return ImageFileLock::Result::InUse;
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
    // Asked again once the lock is held: a program that locked the file
    // since the look above is met too.
    if (taken == Result::Taken && OtherProgramsLock(writer.Fd)) {
        Request(writer.Fd, F_UNLCK, kHoldByte);
        taken = Result::InUse;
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
    return TakeForWriting(descriptor, F_UNLCK);
}

}  // namespace orvel
