#include "imagefiles/image_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/save_record.h"

namespace orvel {

namespace {

// The whole file, now and whatever it grows to.
struct flock WholeFile(short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Who stands in the way of a lock of type: a save (a writer's lock) or
// only readers.
ImageFileLock::Result Conflict(int fd, short type)
{
    struct flock probe = WholeFile(type);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return ImageFileLock::Result::Busy;
    return probe.l_type == F_WRLCK ? ImageFileLock::Result::Busy : ImageFileLock::Result::InUse;
}

ImageFileLock::Result Take(int fd, short type)
{
    struct flock lock = WholeFile(type);
    int done;
    do {
        done = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (done != 0 && errno == EINTR);
    if (done == 0)
        return ImageFileLock::Result::Taken;
    if (errno == EAGAIN || errno == EACCES)
        return Conflict(fd, type);
    // A file system without these locks: nothing can be held, and nothing
    // of another process's can be seen either.  The file is used as it
    // was before locks existed.
    return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP ? ImageFileLock::Result::Taken
                                                                       : ImageFileLock::Result::Failed;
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

ImageFileLock::Result ImageFileLock::Open(const std::string& path, bool mustWrite)
{
    Unlock();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    writable_ = fd >= 0;
    // A reader of a file it may not write still shares the lock; only a
    // writer must be able to write.
    if (fd < 0 && !mustWrite)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Result::Failed;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Taken;
}

ImageFileLock::Result ImageFileLock::Share(const std::string& path)
{
    if (Result opened = Open(path, false); opened != Result::Taken)
        return opened;
    const Result result = Take(fd_, F_RDLCK);
    if (result != Result::Taken) {
        Unlock();
        return result;
    }
    Remember();
    return result;
}

ImageFileLock::Result ImageFileLock::Exclude(const std::string& path)
{
    if (Result opened = Open(path, true); opened != Result::Taken)
        return opened;
    const Result result = Take(fd_, F_WRLCK);
    if (result != Result::Taken) {
        Unlock();
        return result;
    }
    exclusive_ = true;
    Remember();
    return result;
}

ImageFileLock::Result ImageFileLock::Upgrade()
{
    if (fd_ < 0 || !writable_)
        return Result::Failed;
    if (exclusive_)
        return Result::Taken;
    // One request on the same description: the kernel swaps the lock's
    // type only when nothing else holds it, and leaves it alone otherwise.
    const Result result = Take(fd_, F_WRLCK);
    exclusive_ = result == Result::Taken;
    return result;
}

void ImageFileLock::Downgrade()
{
    if (fd_ < 0 || !exclusive_)
        return;
    Take(fd_, F_RDLCK);
    exclusive_ = false;
}

void ImageFileLock::Unlock()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    writable_ = false;
    exclusive_ = false;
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
    return Take(descriptor, F_WRLCK);
}

}  // namespace orvel
