/*
 * Forwards seeks, reads, writes and position queries to the one UIF file it owns, turning element
 * counts into byte counts. Open and Attach both replace what was held.
 */
#include "imagefiles/uif_io.h"

OrvelUIFIO::~OrvelUIFIO()
{
    OrvelUIFIO::Close();
}

bool OrvelUIFIO::Open(const char* path, const char* mode)
{
    Close();
    auto* file = new OrvelUIFFile;
    // The pointer is stored after a successful open, so a failed one leaves the object closed.
    if (!file->Open(path, mode)) {
        delete file;
        return false;
    }
    file_ = file;
    return true;
}

void OrvelUIFIO::Close()
{
    delete file_;
    file_ = nullptr;
}

int OrvelUIFIO::Seek(int64_t offset, int whence)
{
    if (!file_)
        return 1;
    return file_->Seek(offset, whence);
}

size_t OrvelUIFIO::Read(void* buffer, size_t elementSize, size_t count)
{
    // Dividing tests the product before it can wrap.
    if (!file_ || (elementSize && count > SIZE_MAX / elementSize))
        return 0;
    return file_->Read(buffer, elementSize * count);
}

size_t OrvelUIFIO::Write(const void* buffer, size_t elementSize, size_t count)
{
    if (!file_ || (elementSize && count > SIZE_MAX / elementSize))
        return 0;
    return file_->Write(buffer, elementSize * count);
}

int64_t OrvelUIFIO::Tell()
{
    return file_ ? int64_t(file_->Tell()) : 0;
}

bool OrvelUIFIO::IsOpen()
{
    return file_ != nullptr;
}

int OrvelUIFIO::VPrintf(const char*, va_list)
{
    return 0;
}

bool OrvelUIFIO::Attach(OrvelUIFFile* file)
{
    if (!file)
        return false;
    Close();
    file_ = file;
    return true;
}
