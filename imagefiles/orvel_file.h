// OrvelFile: the image-stream base class.  Every container the system reads
// (plain ISO, raw BIN, cue sheets, DMG, UIF, multi-track images, a disc in a
// drive) is presented through these virtual operations as the stream of
// 2048-byte user-data sectors that a plain ISO file holds.  The class itself
// is used unchanged for files that need no translation (Apple disk images and
// other raw volumes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/image_lock.h"

class OrvelFile;
class OrvelRAWFile;

using ImageFileLocks = std::vector<std::unique_ptr<orvel::ImageFileLock>>;

// Raised by a reader while it opens a container and needs a decision from
// whoever opens it (the main window, the burn dialog, the conversion dialog):
//   event 1   choose a session of a multi-session image; argument is the data
//             file (an OrvelRAWFile pointer), *value holds the default session
//             on entry and the chosen one on return;
//   event 100 give the password of an encrypted UIF image; argument is the
//             try number (0 first, non-zero after a wrong password), value is
//             null.
// A non-zero answer cancels the open: the reader sets OrvelFile::Cancelled and
// its Open fails.  The opener finds its own context in OrvelFile::CallbackUser.
using ImageFileCallback = int (*)(OrvelFile* file, int event, uintptr_t argument, int* value);

class OrvelFile {
public:
    OrvelFile() = default;
    OrvelFile(const OrvelFile&) = delete;
    OrvelFile& operator=(const OrvelFile&) = delete;

    // The virtual operations, in the slot order every image class keeps:
    // destructor, Open, Read, Write, Seek, Tell, Close, IsOpen, Create.

    // Closes the stream when it is open (through this class's Close: a
    // subclass that must finish its file on close runs its own Close first).
    virtual ~OrvelFile();

    // Opens path with an OrvelRAWFile mode text ("rb", "rb+", "wb", ...).
    // An open stream is closed first.  The size is taken from the file.
    virtual bool Open(const char* path, const char* mode);

    // Returns the bytes transferred; fewer than asked means end of data or an
    // error, and the caller must treat the shortfall as such.
    virtual size_t Read(void* buffer, size_t length);
    virtual size_t Write(const void* buffer, size_t length);

    // whence 0 from the start, 1 from the position, 2 from the end.  0 on
    // success; non-zero for another whence, a target before the start, or
    // when the underlying file refuses the seek (the position stays then).
    virtual int Seek(int64_t offset, int whence);
    virtual uint64_t Tell();

    // Finishes and detaches the file.  0 on success; a status code when data
    // that the stream still had to put on disk could not be written (so a
    // caller never takes a half-finished image for a good one).
    virtual int Close();
    virtual bool IsOpen();

    // Creates (or empties) path for writing with mode "wb".
    virtual bool Create(const char* path);

    // Whether the file has a place for the system area (sectors 0 to 15):
    // streams that map sector 16 to the first descriptor they found read
    // those sectors as zeros and drop what is written there, so a save that
    // puts a volume there (an Apple hybrid, the PSP layout) cannot go to
    // them in place.
    virtual bool KeepsSystemArea() const { return true; }

    // The stream's length as it is now, in user-data bytes: its end sought
    // and told through this object's own Seek and Tell, and the position
    // put back.  Size is the container file's length when it was opened,
    // which for a raw track (2352 bytes a sector) is longer than the stream
    // it holds; whatever must know how far the stream reaches asks here.
    // 0 when the stream cannot be sought.
    uint64_t StreamLength();

    // Set to 1 by readers whose container cannot be written back in place
    // (cue sheets, DMG, UIF, a BIN whose sectors this system cannot complete,
    // the DVD-Video document); the save dialog then always asks for a new file.
    uint8_t NoSaveInPlace = 0;
    // Owned; null while closed.
    OrvelRAWFile* RawFile = nullptr;
    // Stream size in bytes, taken when the file is opened; writes do not
    // update it.
    uint64_t Size = 0;
    ImageFileCallback Callback = nullptr;
    void* CallbackUser = nullptr;
    // Set to 1 by a reader whose Open was cancelled through the callback.
    uint8_t Cancelled = 0;
    // Why the last Open failed, when the reader can say more than "not an
    // image" (0 otherwise): for example a container kind this build cannot
    // read yet, or a malformed drive path.  Cleared at the start of every
    // Open.
    int OpenStatus = 0;
    // The locks this stream's opener holds on its files (the image first,
    // then the data files it reads besides): held for as long as the stream
    // lives, across its closes and reopens, so that no other process saves
    // what it reads.
    ImageFileLocks Locks;
    // When 0 or more, every Open reads and writes the file this descriptor
    // names (through a duplicate of it) instead of the one at the path,
    // which still tells the reader its name: a recovery works on the very
    // file it locked, whatever is renamed over its name meanwhile.
    int OpenThrough = -1;
    // The image file's own lock, when the opener took one.
    orvel::ImageFileLock* HeldLock() const { return Locks.empty() ? nullptr : Locks.front().get(); }

protected:
    // The first step of every Open: closes the stream and opens path as its
    // data file, with OpenStatus cleared.  False when the file does not open.
    bool OpenDataFile(const char* path, const char* mode);
    // Takes Size through this object's own Seek and Tell, so that a subclass
    // that maps positions sees its mapping applied, and goes back to the
    // start.  False (the stream closed) when either seek fails.
    bool TakeSizeAndRewind();
};
