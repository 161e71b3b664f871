// The lock every process takes on an image file it reads or writes.
//
// Every opener of an image holds it shared for as long as it has the image
// open; whatever writes into an image file (a save in place, a recovery of
// a stopped one, a conversion or a disc read whose output it is) holds it
// exclusively.  So no save ever writes under a reader, and no reader ever
// sees a save half done.  A save in place turns its own document's shared
// lock into the exclusive one without letting any other writer in between;
// its own view never blocks it.
//
// The lock is an open-file-description lock on the file itself: every name
// and hard link of the file shares it, and it goes with the process,
// whatever stops it.  It lies on bytes far past the end of any image, which
// no other program locks: a virtual machine or a backup tool that locks
// ranges of the file for itself never meets it while the image is only
// read.  Whatever takes it to write the file is refused while another
// program holds such a lock (a byte range or a flock), and then holds the
// whole file itself, with a write lock over every byte below its own and an
// exclusive flock, until it is done writing: no other program locks the
// file in between, while it may again beside this program's readers.
//
// A process holds one lock per file: its readers (a burn, a conversion, a
// preview of the image on show) share it, so none of them ever stands in
// the way of the process's own save.  Two documents of one image are still
// kept apart: a save in place is refused while another document of this
// process has the image open, as it is while another program has.
//
// Readers open the file read-only (a watcher of the file never takes an
// open for a change); a save gets write access through an open of its own,
// checked to be the same file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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

    // Opens path read-only and takes the lock shared (joining this
    // process's lock on the file when it holds one already).
    Result Share(const std::string& path);
    // Whether another document of this process that has the file open
    // stands in the way of Exclude: it does for a save (two documents of one
    // image never save it under each other); it does not for the finishing
    // of a save that stopped, which only this process's own document can
    // have left behind, and which comes before anything else reads it.
    enum class Documents { Join, Refuse };
    // Opens path for writing and takes the lock exclusively.  Other
    // programs that hold it, or hold any lock of their own on the file,
    // stand in the way (InUse), as does a save of this process that is
    // alive (Busy); this process's readers join it.
    Result Exclude(const std::string& path, Documents documents = Documents::Join);
    // The shared lock held here made exclusive, no other writer coming in
    // between; the file is opened for writing for it, and must be the same
    // file (else Failed).  This process's readers keep sharing it; another
    // document of the file (HoldForDocument) refuses it as another program
    // does, and so does another program's lock of its own anywhere in the
    // file.  On a conflict the shared lock stays as it was.
    Result Upgrade();
    // Back to shared, as the lock was before Upgrade.
    void Downgrade();
    void Unlock();
    // The lock is held by a document, which may save the file in place: no
    // other document of this process saves it meanwhile.
    void HoldForDocument();

    bool Held() const { return hold_ != nullptr; }
    bool Exclusive() const { return exclusive_; }
    // The descriptor the lock is held through: a writer writes, flushes and
    // cuts the file through it, never by name.  Open for writing while the
    // lock is exclusive.
    int Descriptor() const;
    bool Writable() const;
    // The file as it was when the lock was taken, or when Remember last ran.
    const FileIdentity& Identity() const { return identity_; }
    void Remember() { identity_ = FileIdentity::Of(Descriptor()); }

    // Takes the lock on a descriptor the caller opened for writing (an
    // output about to be written over) and keeps it there until the
    // descriptor is closed.
    static Result ExcludeOn(int descriptor);

    // The byte this program's lock lies on, for tests that stand in for
    // another process of it.
    static off_t LockedByte();

    struct Hold;

private:
    std::shared_ptr<Hold> hold_;
    bool exclusive_ = false;
    bool document_ = false;
    FileIdentity identity_;
};

}  // namespace orvel
