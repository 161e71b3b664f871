// Reading a byte range of an OrvelRAWFile at an absolute offset: one seek,
// one read.  For readers that look things up by offset (trailers, tables,
// chunks) rather than stream through the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/raw_file.h"

// Bytes read; 0 when the offset cannot be reached.
inline size_t RawFileReadAt(OrvelRAWFile* file, uint64_t offset, void* buffer, size_t length)
{
    if (offset > uint64_t(INT64_MAX) || file->Seek(static_cast<int64_t>(offset), 0) != 0)
        return 0;
    return file->Read(buffer, 1, length);
}
