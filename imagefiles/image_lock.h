// The lock every process takes on an image file it reads or writes.
//
// Every opener of an image holds it shared for as long as it has the image
// open; whatever writes into an image file (a save in place, a recovery of
// a stopped one, a conversion or a disc read whose output it is) holds it
// exclusively.  So no save ever writes under a reader, and no reader ever
// sees a save half done.  A save in place turns its own document's shared
// lock into the exclusive one in one step: its own view never blocks it,
// and no other process slips in between.
//
// The lock is an open-file-description lock on the file itself: every name
// and hard link of the file shares it, it follows the descriptor it was
// taken through (two documents of one process exclude each other as two
// processes do), and it goes with the process, whatever stops it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class OrvelFile;

namespace orvel {

// A checksum of a stream's descriptor area, sectors 16-31 (zeros past its
// end): what another program's save of the image changes first.
uint32_t DescriptorAreaChecksum(OrvelFile* stream);

// What a file was when it was looked at: a save in place checks, before its
// first write, that the file is still the one its document read.
struct FileIdentity {
    bool Known = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    int64_t ChangedSeconds = 0;
    int64_t ChangedNanoseconds = 0;
    static FileIdentity Of(int descriptor);
    static FileIdentity OfPath(const std::string& path);
    bool SameFile(const FileIdentity& other) const
    {
        return Known && other.Known && Device == other.Device && Inode == other.Inode;
    }
    bool operator==(const FileIdentity&) const = default;
};

class ImageFileLock {
public:
    enum class Result {
        Taken,
        Busy,    // a save holds the file
        InUse,   // other openers hold it shared
        Failed,  // the file cannot be opened, or is no regular file
    };
    ImageFileLock() = default;
    ImageFileLock(const ImageFileLock&) = delete;
    ImageFileLock& operator=(const ImageFileLock&) = delete;
    ~ImageFileLock() { Unlock(); }

    // Opens path (for writing where the file allows it, so that the lock
    // can later be made exclusive) and takes the lock shared.
    Result Share(const std::string& path);
    // Opens path for writing and takes the lock exclusively.
    Result Exclude(const std::string& path);
    // The shared lock held here made exclusive in one step; on a conflict
    // the shared lock stays as it was.
    Result Upgrade();
    // Back to shared, as the lock was before Upgrade.
    void Downgrade();
    void Unlock();

    bool Held() const { return fd_ >= 0; }
    bool Exclusive() const { return exclusive_; }
    // The descriptor the lock was taken through: a writer writes, flushes
    // and cuts the file through it, never by name.
    int Descriptor() const { return fd_; }
    bool Writable() const { return writable_; }
    // The file as it was when the lock was taken, or when Remember last ran.
    const FileIdentity& Identity() const { return identity_; }
    void Remember() { identity_ = FileIdentity::Of(fd_); }

    // Takes the lock on a descriptor the caller opened for writing (an
    // output about to be written over) and keeps it there until the
    // descriptor is closed.
    static Result ExcludeOn(int descriptor);

private:
    Result Open(const std::string& path, bool mustWrite);
    int fd_ = -1;
    bool writable_ = false;
    bool exclusive_ = false;
    FileIdentity identity_;
};

}  // namespace orvel
