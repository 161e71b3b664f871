// Files with 64-bit offsets: one open descriptor, positioned reads and writes
// (pread/pwrite) that retry short transfers, and the file's status.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_time.h"

namespace orvel::platform {

class File {
public:
    enum class Mode {
        Read,             // existing file, read only
        ReadWrite,        // existing file, read and write, contents kept
        CreateReadWrite,  // created or emptied, read and write (created 0666 less umask)
        CreateNew,        // created here and now (0600): an existing name or a link there fails
        ReadNoLinks,      // existing file, read only; a symbolic link at the path fails
    };

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Closes any file held first.  Folders are refused: they have no bytes.
    bool Open(const std::string& path, Mode mode);
    // A second descriptor of the open file description descriptor names:
    // the same file whatever its name comes to name, with the locks taken
    // through it.  Read or ReadWrite only; ReadWrite fails on a descriptor
    // opened for reading.
    bool OpenDuplicate(int descriptor, Mode mode);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Bytes transferred; fewer than asked at end of file or on an error, -1
    // when nothing could be transferred because of an error.
    int64_t ReadAt(void* buffer, size_t size, uint64_t offset);
    int64_t WriteAt(const void* buffer, size_t size, uint64_t offset);

    std::optional<uint64_t> Size() const;
    bool Resize(uint64_t size);
    bool Sync();
    // The data and what is needed to read it back, without the file times.
    bool SyncData();

private:
    int fd_ = -1;
};

struct FileStatus {
    bool isRegular = false;
    bool isDirectory = false;
    bool isSymlink = false;  // only when asked not to follow links
    uint64_t size = 0;
    FileTime lastWrite;
    FileTime lastAccess;
    dev_t device = 0;
    ino_t inode = 0;
};

// Status of the object a path names; nothing when it does not exist.
std::optional<FileStatus> StatPath(const std::string& path, bool followLinks = true);

// StatPath of name in the folder open as the descriptor folder: a list of
// many names in a few folders is stat'ed without walking each full path.
std::optional<FileStatus> StatAt(int folder, const char* name, bool followLinks = true);

// Starts writing the range of the open file descriptor out to its disk
// without waiting for it, so that a later flush has little left to wait for.
void StartWriteback(int descriptor, uint64_t offset, uint64_t length);

// Writes all size bytes at the descriptor's position, going on after an
// interrupted or short write; false when the system refuses the rest.
bool WriteAll(int descriptor, const void* data, size_t size);

// Makes the names in the folder that holds path (a creation or removal
// there) survive a machine crash.
bool SyncFolderOf(const std::string& path);

// For tests of what a write cut short leaves behind: a process started with
// ORVEL_STOP_AFTER_WRITES=k in its environment ends at once, as if killed,
// right after its k-th write to a file (a positioned write or a change of
// length through File).  Writes outside File count through this.  For
// tests of what other processes meet in between, one started with
// ORVEL_PAUSE_AFTER_WRITES=k and ORVEL_TEST_PAUSE=PATH pauses there instead,
// as HoldForTest(PATH) does.
void CountFileWrite();

// For tests of two processes on one file: makes PATH.reached, then waits
// until PATH exists, woken by its folder's changes rather than by a timer.
void HoldForTest(const std::string& path);

// True when both paths name one existing file (same device and inode),
// whatever links or spellings lead there; false when either is missing.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace orvel::platform
