// Where the sectors of an image stream lie in one plain file, for readers
// that copy many byte ranges at once on several threads: positioned reads and
// copy_file_range leave the stream's shared position alone, and a range that
// lies in a file as it stands can be copied without passing through the
// stream at all.  Only streams that translate nothing qualify: a plain file
// and a plain ISO file (shifted or not); every container that maps or decodes
// its sectors does not.
#pragma once

#include <cstdint>

class OrvelFile;

struct PlainStreamView {
    int Descriptor = -1;
    uint64_t FileSize = 0;
    // Stream bytes before this offset are not in the file (the system area an
    // image saved without it lacks).
    uint64_t FirstStreamByte = 0;
    // File offset = stream offset - FirstStreamByte + FileOffsetOfFirst.
    uint64_t FileOffsetOfFirst = 0;

    // The file offset of count stream bytes from streamOffset on, when all of
    // them lie in the file; false otherwise.
    bool FileRange(uint64_t streamOffset, uint64_t count, uint64_t* fileOffset) const;
};

// False when the stream is not a plain file (or is closed).
bool GetPlainStreamView(OrvelFile* stream, PlainStreamView* view);
