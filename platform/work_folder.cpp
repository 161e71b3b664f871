/*
 * Creates, adopts and removes temporary work folders, and remembers which ones belong to this
 * process. A shared registry, guarded by one mutex, maps each path to the device and inode seen
 * when the folder was made or taken over. Removal works only on registered paths and compares that
 * identity first, so a different folder now at the same path is left alone. The mutex is held just
 * for registry access, not during the work on disk.
 */
#include "platform/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/file_time.h"
#include "platform/temp_path.h"

namespace orvel::platform {

namespace {

// Device and inode together tell one folder from another even when both have had the same path.
struct Identity {
    dev_t device;
    ino_t inode;
};

// Built on first use, so the lock is ready even for a caller that runs during static
// initialisation.
std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, Identity>& Registry()
{
    static std::map<std::string, Identity> folders;
    return folders;
}

// Deep trees give up rather than run out of descriptors.
constexpr int kMaxDepth = 256;

// Empties the folder open as dirFd (which this call closes).  Entries are
// looked at without following links; sub-folders are opened with O_NOFOLLOW
// relative to their parent, so a link swapped in meanwhile is not entered.
bool EmptyFolder(int dirFd, int depth)
{
    // On success the stream owns dirFd and closedir closes it; on failure it is still ours to
    // close.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    // A failure is noted but the loop goes on, so as much as possible is removed.
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if ((name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0'))
            continue;
        struct stat st;
        // A link to a folder is seen as a link here, so it is unlinked itself and its target stays
        // untouched.
        if (::fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Each level keeps its own descriptor open while the next is emptied. At depth 256
            // sub-folders are no longer opened, which counts as a failure.
            int child = depth < kMaxDepth
                            ? ::openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
            // A folder without write permission for us cannot be emptied;
            // give it back the owner's rights first.
            if (child >= 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmod(child, st.st_mode | S_IRWXU);
            // The order matters: a folder can be removed only once it is empty. The nested call
            // closes child whether it succeeds or not.
            if (child < 0 || !EmptyFolder(child, depth + 1) || ::unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(dirfd(dir), name, 0) != 0) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

constexpr char kHandOverPrefix[] = "OrvelISO_";
constexpr size_t kHandOverDigits = 16;

// Accepts the prefix and exactly 16 hex digits. A slash is no hex digit, so the name cannot reach
// into a sub-folder.
bool IsHandOverName(const std::string& name)
{
    const std::string prefix(kHandOverPrefix);
    if (name.size() != prefix.size() + kHandOverDigits || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Opens path as a folder without following a link at its last part.
int OpenFolderNoFollow(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The checks of the hand-over rule on an open folder; fills its identity.
bool CheckHandedOver(const std::string& path, int64_t senderProcess, const WorkFolderTaker& taker, int fd,
                     Identity* identity)
{
    const std::string base = TempPath();
    // The sender must be a process other than the one taking the folder.
    if (senderProcess <= 0 || senderProcess == static_cast<int64_t>(taker.process))
        return false;
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
        return false;
    if (!IsHandOverName(path.substr(base.size())))
        return false;
    struct stat st;
    // Asks the open descriptor, not the path, so type, owner and identity all describe the same
    // folder.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != taker.user)
        return false;
    *identity = Identity{st.st_dev, st.st_ino};
    return true;
}

}  // namespace

WorkFolderTaker CurrentWorkFolderTaker()
{
    return WorkFolderTaker{::geteuid(), ::getpid()};
}

// Runs the same checks as AdoptWorkFolder but registers nothing, so RemoveWorkFolder still refuses
// the path.
bool MayAdoptWorkFolder(const std::string& path, int64_t senderProcess, const WorkFolderTaker& taker)
{
    int fd = OpenFolderNoFollow(path);
    Identity identity;
    bool ok = CheckHandedOver(path, senderProcess, taker, fd, &identity);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool AdoptWorkFolder(const std::string& path, int64_t senderProcess, const WorkFolderTaker& taker)
{
    int fd = OpenFolderNoFollow(path);
    Identity identity;
    bool ok = CheckHandedOver(path, senderProcess, taker, fd, &identity);
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return false;
    std::lock_guard<std::mutex> hold(RegistryLock());
    // Adopting a path already registered replaces its old identity.
    Registry()[path] = identity;
    return true;
}

bool MakeWorkFolder(const std::string& path)
{
    // mkdir fails when anything already stands at path, so an existing folder is not registered as
    // ours. Its parent must exist.
    if (path.empty() || ::mkdir(path.c_str(), 0700) != 0)
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::lock_guard<std::mutex> hold(RegistryLock());
    Registry()[path] = Identity{st.st_dev, st.st_ino};
    return true;
}

// Returns an empty string when every try fails or tries is not positive. Two calls under a pinned
// clock start from the same stamp; the second moves on to the next number while the first folder
// exists.
std::string CreateWorkFolder(const std::string& prefix, int tries)
{
    const std::string base = TempPath() + prefix;
    uint64_t stamp = FileTimeNow().value;
    for (int i = 0; i < tries; ++i, ++stamp) {
        char digits[17];
        // Two 32-bit halves give exactly 16 digits, the length IsHandOverName expects: 1970-01-01
        // becomes 019DB1DED53E8000. The 17th character is the terminator.
        std::snprintf(digits, sizeof digits, "%08X%08X", static_cast<unsigned>(stamp >> 32),
                      static_cast<unsigned>(stamp));
        std::string path = base + digits;
        if (MakeWorkFolder(path))
            return path;
    }
    return {};
}

bool IsWorkFolder(const std::string& path)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    return Registry().count(path) != 0;
}

bool RemoveWorkFolder(const std::string& path)
{
    Identity identity;
    {
        std::lock_guard<std::mutex> hold(RegistryLock());
        auto found = Registry().find(path);
        if (found == Registry().end())
            return false;
        // Copied so that the lock can be released before the slow work on disk.
        identity = found->second;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            // Already gone: nothing left of ours to remove.
            std::lock_guard<std::mutex> hold(RegistryLock());
            Registry().erase(path);
            return true;
        }
        // Something is there but does not open as a folder, such as a file or a link. The entry
        // stays registered.
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != identity.device || st.st_ino != identity.inode) {
        ::close(fd);  // something else now stands at that path: leave it alone
        return false;
    }
    // EmptyFolder closes fd in every case, so it is not closed again here.
    bool ok = EmptyFolder(fd, 0) && ::rmdir(path.c_str()) == 0;
    // After a failure the entry is kept, so a later call can try again.
    if (ok) {
        std::lock_guard<std::mutex> hold(RegistryLock());
        Registry().erase(path);
    }
    return ok;
}

}  // namespace orvel::platform
