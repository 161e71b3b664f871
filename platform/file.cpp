/*
 * Wraps POSIX descriptors: a File owns one and gives it up on Close, reopening, move or
 * destruction. Its reads and writes name their own offset, so the descriptor's position plays no
 * part in them, while WriteAll writes at that position. WriteAt and Resize report to
 * CountFileWrite, which can end or pause the process at a chosen write when the environment asks
 * for it. The path and folder lookups share one conversion from struct stat to FileStatus.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace orvel::platform {

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode)
{
    // Closed before the new path is tried, so a failed Open leaves the object closed rather than
    // on its old file.
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case Mode::ReadNoLinks: flags |= O_RDONLY | O_NOFOLLOW; break;
    }
    const mode_t permissions = mode == Mode::CreateNew ? 0600 : 0666;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    // A read-only open succeeds on a folder, so the type is checked afterwards, on the descriptor
    // itself: the path may name something else by then.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool File::OpenDuplicate(int descriptor, Mode mode)
{
    Close();
    if (descriptor < 0 || (mode != Mode::Read && mode != Mode::ReadWrite))
        return false;
    const int access = ::fcntl(descriptor, F_GETFL);
    // A duplicate shares the access mode of the original, so a descriptor without read and write
    // access is turned down here rather than at the first write.
    if (access < 0 || (mode == Mode::ReadWrite && (access & O_ACCMODE) != O_RDWR))
        return false;
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    fd_ = fd;
    return true;
}

void File::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int64_t File::ReadAt(void* buffer, size_t size, uint64_t offset)
{
    // off_t is signed: a larger offset would turn negative in the cast below.
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes read before the error are still reported: if 1000 of 4096 arrive and the next
        // pread fails, the result is 1000, not -1.
        if (got < 0)
            return done ? static_cast<int64_t>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t File::WriteAt(const void* buffer, size_t size, uint64_t offset)
{
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t put =
            ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, since retrying a write that makes no progress could loop
        // forever.
        if (put <= 0)
            return done ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(put);
    }
    // Counts once per call, however many pwrite calls it took; a call cut short by an error has
    // already returned uncounted.
    CountFileWrite();
    return static_cast<int64_t>(done);
}

std::optional<uint64_t> File::Size() const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool File::Resize(uint64_t size)
{
    const bool done =
        fd_ >= 0 && size <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
    CountFileWrite();
    return done;
}

bool File::Sync()
{
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool File::SyncData()
{
    return fd_ >= 0 && ::fdatasync(fd_) == 0;
}

void StartWriteback(int descriptor, uint64_t offset, uint64_t length)
{
    // The result is dropped because this is only a head start, not a flush. To sync_file_range a
    // length of 0 means through to the end of the file.
    if (descriptor >= 0 && offset <= static_cast<uint64_t>(INT64_MAX) && length <= static_cast<uint64_t>(INT64_MAX))
        ::sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "out.bin" gives ".", "/out.bin" gives "/" and "a/b/out.bin" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Syncing a file need not write out its folder entry, so the folder is synced itself.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

namespace {

long long WritesFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atoll(text) : 0LL;
}

}  // namespace

void CountFileWrite()
{
    // Both limits are read once, at the first call, so later changes to the environment have no
    // effect. A missing variable or text that is not a number gives 0, which turns that limit off.
    static const long long stopAfter = WritesFromEnvironment("ORVEL_STOP_AFTER_WRITES");
    static const long long pauseAfter = WritesFromEnvironment("ORVEL_PAUSE_AFTER_WRITES");
    if (stopAfter <= 0 && pauseAfter <= 0)
        return;
    static std::atomic<long long> written{0};
    const long long now = ++written;
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so data still held
    // in the process is lost as in a kill.
    if (stopAfter > 0 && now >= stopAfter)
        ::_exit(119);
    // Tested for equality, so only one write pauses: the atomic increment gives each call its own
    // number, across threads too.
    if (pauseAfter > 0 && now == pauseAfter)
        if (const char* hold = std::getenv("ORVEL_TEST_PAUSE"); hold && *hold)
            HoldForTest(hold);
}

void HoldForTest(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Watched before the look, so that a release made in between still
    // wakes the wait.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch >= 0)
        ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    const std::string reached = path + ".reached";
    const int fd = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    char events[4096];
    // Other changes in the folder also end the read, the creation of the .reached file among them,
    // so each wake only leads to another look for path.
    while (::access(path.c_str(), F_OK) != 0) {
        if (watch < 0 || (::read(watch, events, sizeof events) < 0 && errno != EINTR)) {
            // No watch to wait on: a look now and then stands in for it.
            const timespec pause{0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (watch >= 0)
        ::close(watch);
}

namespace {

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    status.isRegular = S_ISREG(st.st_mode);
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isSymlink = S_ISLNK(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.lastWrite = FileTimeFromTimespec(st.st_mtim);
    status.lastAccess = FileTimeFromTimespec(st.st_atim);
    status.device = st.st_dev;
    status.inode = st.st_ino;
    return status;
}

}  // namespace

std::optional<FileStatus> StatPath(const std::string& path, bool followLinks)
{
    struct stat st;
    int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0)
        return std::nullopt;
    return StatusOf(st);
}

std::optional<FileStatus> StatAt(int folder, const char* name, bool followLinks)
{
    struct stat st;
    if (::fstatat(folder, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return StatusOf(st);
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    const auto first = StatPath(a);
    const auto second = StatPath(b);
    // Inode numbers are unique only within one device, so both must match.
    return first && second && first->device == second->device && first->inode == second->inode;
}

// Moves the descriptor's position and does not call CountFileWrite. After a failure the bytes
// already accepted stay in the file, and the result does not say how many.
bool WriteAll(int descriptor, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(descriptor, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace orvel::platform
