// The user-data stream of an image whose sectors lie at a fixed stride in
// its file (raw BIN files, generic images).  The first 16 sectors, the system
// area, are not in the file: user sector 16 starts at the data start, and
// user byte P of sector s >= 16 lies at (s - 16) * stride + P mod 2048 +
// data start.
#pragma once

#include <cstddef>
#include <cstdint>

class OrvelRAWFile;

struct StridedLayout {
    static constexpr uint64_t kUserSectorBytes = 2048;
    static constexpr uint64_t kSystemAreaBytes = 16 * kUserSectorBytes;

    uint64_t DataStart = 0;  // file offset of user sector 16
    uint32_t Stride = 2048;  // file bytes per sector

    // File offset of stream byte `position`; false inside the system area or
    // where the offset would not fit a file offset.
    bool FileOffset(uint64_t position, uint64_t& offset) const;
    // The stream end for a file of fileSize bytes: the system area plus every
    // sector whose 2048 bytes of user data lie in the file.
    uint64_t StreamEnd(uint64_t fileSize) const;
};

// Reads length bytes of the stream from `position` into buffer: zeros for
// the system area, user data from the file otherwise (several sectors per
// file read).  Returns the bytes delivered, by which the position moves on;
// a short read of the file ends the call early.  0 without a file.
size_t ReadStrided(OrvelRAWFile* file, const StridedLayout& layout, uint64_t& position, void* buffer,
                   size_t length);

// The system area has no place in the file, so the part of a write of
// length bytes at `position` that falls there is taken as written (a writer
// laying out a whole image goes on).  Returns those bytes, by which the
// position moves on.
size_t SkipSystemArea(uint64_t& position, size_t length);

// Pads the file with zeros to a whole number of units, so that a last
// sector written only in part is whole when the file is read again.  0, or
// kImageCannotWrite.
int PadToWholeUnits(OrvelRAWFile* file, uint32_t unit);

// Seeks the stream of a strided file: the target counts from the start, the
// position or the stream end of the file as it now is, and the file is moved
// to where the target lies (its start inside the system area).  0, 1 for a
// target before the start or a bad whence, or the file's seek status.
int SeekStrided(OrvelRAWFile* file, const StridedLayout& layout, uint64_t& position, int64_t offset, int whence);
