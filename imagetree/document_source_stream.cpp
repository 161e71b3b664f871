/*
 * Reads a document's source image through a position of its own. Whatever touches the source takes
 * SourceLock and fetches SourceFile anew, while Seek and Tell work on position_ without a lock, so
 * one stream must not be shared between threads. Opening, creating and writing are refused.
 */
#include "imagetree/document_source_stream.h"

#include <mutex>

#include "imagetree/iso_control.h"

DocumentSourceStream::DocumentSourceStream(OrvelISOControl* document) : document_(document)
{
    // The end as the source's own seek finds it: some readers keep the size
    // of their container file in Size rather than that of the stream.
    std::lock_guard<std::recursive_mutex> hold(document_->SourceLock);
    OrvelFile* source = document_->SourceFile;
    if (source && source->Seek(0, 2) == 0)
        Size = source->Tell();
    NoSaveInPlace = 1;
}

DocumentSourceStream::~DocumentSourceStream() = default;

bool DocumentSourceStream::Open(const char*, const char*)
{
    return false;
}

size_t DocumentSourceStream::Read(void* buffer, size_t length)
{
    std::lock_guard<std::recursive_mutex> hold(document_->SourceLock);
    OrvelFile* source = document_->SourceFile;
    // Others may have moved the source since the last read, so it is positioned again each time. A
    // failed seek gives 0 bytes, just as the end does, and leaves position_ alone.
    if (!source || length == 0 || source->Seek(static_cast<int64_t>(position_), 0) != 0)
        return 0;
    const size_t got = source->Read(buffer, length);
    position_ += got;
    return got;
}

size_t DocumentSourceStream::Write(const void*, size_t)
{
    return 0;
}

int DocumentSourceStream::Seek(int64_t offset, int whence)
{
    int64_t base = 0;
    if (whence == 1)
        base = static_cast<int64_t>(position_);
    else if (whence == 2)
        base = static_cast<int64_t>(Size);
    else if (whence != 0)
        return 1;
    // With Size 1000, offset -200 from the end gives 800; -1200 fails and keeps the old position.
    // A target past the end is accepted.
    const int64_t target = base + offset;
    if (target < 0)
        return 1;
    position_ = static_cast<uint64_t>(target);
    return 0;
}

uint64_t DocumentSourceStream::Tell()
{
    return position_;
}

// The source is the document's: nothing to close here.
int DocumentSourceStream::Close()
{
    return 0;
}

bool DocumentSourceStream::IsOpen()
{
    std::lock_guard<std::recursive_mutex> hold(document_->SourceLock);
    return document_->SourceFile && document_->SourceFile->IsOpen();
}

bool DocumentSourceStream::Create(const char*)
{
    return false;
}

bool DocumentSourceStream::KeepsSystemArea() const
{
    std::lock_guard<std::recursive_mutex> hold(document_->SourceLock);
    return !document_->SourceFile || document_->SourceFile->KeepsSystemArea();
}
