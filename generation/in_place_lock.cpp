#include "generation/in_place_lock.h"

#include <sys/stat.h>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"

using orvel::FileIdentity;
using orvel::ImageFileLock;

namespace {

int StatusOf(ImageFileLock::Result result)
{
    switch (result) {
    case ImageFileLock::Result::Taken:
        return 0;
    case ImageFileLock::Result::Busy:
        return kImageSaveInProgress;
    case ImageFileLock::Result::InUse:
        return kImageOpenElsewhere;
    case ImageFileLock::Result::Failed:
        break;
    }
    return kImageCannotWrite;
}

// A disc in a drive, or anything but a file on disk, takes no lock.
bool IsDiskFile(const std::string& path)
{
    struct stat info{};
    return path.rfind("?*\\", 0) != 0 && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

InPlaceLock::~InPlaceLock()
{
    if (!upgraded_)
        return;
    lock_->Downgrade();
    // A save refused because the file is no longer what the document read
    // leaves the document knowing the file it read, not the changed one:
    // trying again is refused the same way, until the image is opened
    // again.  Never does a second try replace what the first one found.
    if (!refused_)
        lock_->Remember();
}

int InPlaceLock::Refuse(int status)
{
    if (status == kImageChangedSinceOpened)
        refused_ = true;
    return status;
}

int InPlaceLock::Take(OrvelISOControl* document)
{
    if (!IsDiskFile(document->SourcePath))
        return 0;
    ImageFileLock* held = document->SourceFile ? document->SourceFile->HeldLock() : nullptr;
    if (held && held->Held()) {
        const FileIdentity read = held->Identity();
        const ImageFileLock::Result upgraded = held->Upgrade();
        // The write access is asked of the name: another file there now
        // is no longer the document's.
        if (upgraded == ImageFileLock::Result::Failed &&
            !FileIdentity::OfPath(document->SourcePath).SameFile(FileIdentity::Of(held->Descriptor())))
            return kImageChangedSinceOpened;
        if (int status = StatusOf(upgraded))
            return status;
        lock_ = held;
        upgraded_ = true;
        // Size and times as the document read them: no other program has
        // written the file since.
        if (read.Known && !(FileIdentity::Of(lock_->Descriptor()) == read))
            return Refuse(kImageChangedSinceOpened);
    } else {
        if (int status = StatusOf(own_.Exclude(document->SourcePath, ImageFileLock::Documents::Refuse)))
            return status;
        lock_ = &own_;
    }
    // The name still stands for the file the document holds.
    if (!FileIdentity::OfPath(document->SourcePath).SameFile(FileIdentity::Of(lock_->Descriptor())))
        return Refuse(kImageChangedSinceOpened);
    return 0;
}

int InPlaceLock::CheckStream(OrvelISOControl* document)
{
    if (!lock_)
        return 0;
    OrvelFile* stream = document->SourceFile;
    const int fd = stream->RawFile ? stream->RawFile->Descriptor() : -1;
    if (fd >= 0 && !FileIdentity::Of(fd).SameFile(FileIdentity::Of(lock_->Descriptor())))
        return Refuse(kImageChangedSinceOpened);
    if (document->DescriptorsRead && orvel::DescriptorAreaChecksum(stream) != *document->DescriptorsRead)
        return Refuse(kImageChangedSinceOpened);
    return 0;
}

std::optional<uint64_t> InPlaceLock::FileLength() const
{
    const FileIdentity now = FileIdentity::Of(Descriptor());
    if (!now.Known)
        return std::nullopt;
    return now.Size;
}

void InPlaceLock::SaveReachedImage(OrvelISOControl* document)
{
    if (document->SourceFile && document->SourceFile->IsOpen())
        document->DescriptorsRead = orvel::DescriptorAreaChecksum(document->SourceFile);
}
