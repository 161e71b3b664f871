/*
 * Serves one byte range of a file as a stream whose position counts from the start of that range.
 * Open checks the range against the file size, so Read and Seek compare only with length_. After
 * Close or a failed Open, reads deliver nothing.
 */
#include "avdiscs/wave_bin_file.h"

#include <strings.h>

#include <algorithm>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"

wavebinfile::~wavebinfile()
{
    Close();
}

int wavebinfile::Open(const char* path, uint64_t offset, uint64_t length, const char* mode)
{
    Close();
    if (!mode || strcasecmp(mode, "rb") != 0)
        return kImageFailed;
    file_ = RawFileOpen(path, "rb");
    if (!file_)
        return kImageCannotOpenFile;
    const uint64_t size = RawFileSize(file_);
    // Compared by subtraction, because offset + length could wrap and pass.
    if (offset > size || length > size - offset) {
        Close();
        return kImageFailed;
    }
    offset_ = offset;
    length_ = length;
    position_ = 0;
    return kImageOk;
}

void wavebinfile::Close()
{
    RawFileClose(file_);
    file_ = nullptr;
    offset_ = length_ = position_ = 0;
}

size_t wavebinfile::Read(void* buffer, size_t length)
{
    if (!file_ || position_ >= length_)
        return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, length_ - position_));
    const size_t got = RawFileReadAt(file_, offset_ + position_, buffer, wanted);
    position_ += got;
    return got;
}

int wavebinfile::Seek(uint64_t position)
{
    // A position equal to length_ is accepted; the next Read then returns 0.
    if (!file_ || position > length_)
        return kImageFailed;
    position_ = position;
    return kImageOk;
}
