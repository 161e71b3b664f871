// What a save in place holds on its image before its first write: the
// image's lock, exclusively, and the certainty that the file is the one its
// document read.
#pragma once

#include <cstdint>
#include <optional>

#include "imagefiles/image_lock.h"

class OrvelISOControl;

class InPlaceLock {
public:
    InPlaceLock() = default;
    InPlaceLock(const InPlaceLock&) = delete;
    InPlaceLock& operator=(const InPlaceLock&) = delete;
    // The document's own lock goes back to shared, knowing the file as the
    // save left it; after a refusal for a changed file, still knowing the
    // file as the document read it.
    ~InPlaceLock();

    // Takes the image's lock exclusively: the document's own shared lock
    // made exclusive in one step, or a lock of its own when the document
    // holds none.  Then the file must still be what the document read: the
    // same file at its name, its size and times as they were (a changed or
    // replaced file gives kImageChangedSinceOpened).  0, or
    // kImageSaveInProgress (another save holds it), kImageOpenElsewhere
    // (another program reads it or holds a lock of its own anywhere in it,
    // as a virtual machine with the image attached does; or another
    // document of this program has it open), kImageCannotWrite.
    int Take(OrvelISOControl* document);
    // Once the source stream is open for writing: the stream writes the
    // file that was locked, and the descriptors are as the document read
    // them.
    int CheckStream(OrvelISOControl* document);
    // The descriptor the lock was taken through: every cut of the save goes
    // through it, never by name.
    int Descriptor() const { return lock_ ? lock_->Descriptor() : -1; }
    std::optional<uint64_t> FileLength() const;
    // After a save that reached the image: the document knows the file as it
    // is now.
    void SaveReachedImage(OrvelISOControl* document);

private:
    int Refuse(int status);
    orvel::ImageFileLock own_;
    orvel::ImageFileLock* lock_ = nullptr;
    bool upgraded_ = false;
    bool refused_ = false;
};
