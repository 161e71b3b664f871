// The current size of an open OrvelRAWFile, leaving its position where it
// was.  The image classes take it whenever their stream end depends on how
// far the file has grown.
#pragma once

#include <cstdint>

#include "imagefiles/raw_file.h"

// 0 when the file cannot be sought.
inline uint64_t RawFileSize(OrvelRAWFile* file)
{
    int64_t here = file->Tell();
    if (here < 0 || file->Seek(0, 2) != 0)
        return 0;
    int64_t size = file->Tell();
    file->Seek(here, 0);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}
