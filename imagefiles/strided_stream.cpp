#include "imagefiles/strided_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/stream_seek.h"

namespace {

// Sectors gathered into one file read.
constexpr uint64_t kBatchSectors = 128;

}  // namespace

bool StridedLayout::FileOffset(uint64_t position, uint64_t& offset) const
{
    if (position < kSystemAreaBytes)
        return false;
    uint64_t sector = position / kUserSectorBytes - 16;
    uint64_t within = position % kUserSectorBytes;
    uint64_t bytes;
    if (__builtin_mul_overflow(sector, static_cast<uint64_t>(Stride), &bytes) ||
        __builtin_add_overflow(bytes, within + DataStart, &offset) || offset > static_cast<uint64_t>(INT64_MAX))
        return false;
    return true;
}

uint64_t StridedLayout::StreamEnd(uint64_t fileSize) const
{
    // A sector counts when its user data is all in the file; the bytes after
    // the user data of the last sector (EDC, parity) may be missing.  The
    // data start lies inside a sector, so counting whole strides from it
    // would drop a complete last sector.
    if (Stride == 0 || fileSize < DataStart || fileSize - DataStart < kUserSectorBytes)
        return kSystemAreaBytes;
    return kSystemAreaBytes + ((fileSize - DataStart - kUserSectorBytes) / Stride + 1) * kUserSectorBytes;
}

size_t SkipSystemArea(uint64_t& position, size_t length)
{
    if (position >= StridedLayout::kSystemAreaBytes)
        return 0;
    const uint64_t gap = StridedLayout::kSystemAreaBytes - position;
    const size_t skipped = length < gap ? length : static_cast<size_t>(gap);
    position += skipped;
    return skipped;
}

int PadToWholeUnits(OrvelRAWFile* file, uint32_t unit)
{
    const uint64_t size = RawFileSize(file);
    const uint64_t tail = size % unit;
    if (tail == 0)
        return 0;
    std::vector<uint8_t> zeros(unit - tail, 0);
    if (file->Seek(static_cast<int64_t>(size), 0) != 0 || file->Write(zeros.data(), 1, zeros.size()) != zeros.size())
        return kImageCannotWrite;
    return 0;
}

size_t ReadStrided(OrvelRAWFile* file, const StridedLayout& layout, uint64_t& position, void* out, size_t length)
{
    if (!file)
        return 0;
    auto* buffer = static_cast<uint8_t*>(out);
    size_t done = SkipSystemArea(position, length);
    if (done)
        std::memset(buffer, 0, done);
    std::vector<uint8_t> batch;
    while (done < length) {
        uint64_t start;
        if (!layout.FileOffset(position, start))
            break;
        // The sectors this step covers: from the one holding `position` to
        // the one holding the last byte wanted, at most a batch.
        uint64_t within = position % StridedLayout::kUserSectorBytes;
        uint64_t wanted = std::min<uint64_t>(length - done, kBatchSectors * StridedLayout::kUserSectorBytes - within);
        uint64_t lastByte = position + wanted - 1;
        uint64_t lastOffset;
        if (!layout.FileOffset(lastByte, lastOffset))
            break;
        uint64_t span = lastOffset - start + 1;
        if (file->Seek(static_cast<int64_t>(start), 0) != 0)
            break;
        if (layout.Stride == StridedLayout::kUserSectorBytes) {
            // Contiguous user data: straight into the caller's buffer.
            size_t got = file->Read(buffer + done, 1, static_cast<size_t>(span));
            done += got;
            position += got;
            if (got < span)
                break;
            continue;
        }
        batch.resize(static_cast<size_t>(span));
        size_t got = file->Read(batch.data(), 1, batch.size());
        // Copy sector piece by sector piece; stop at the first piece the
        // file did not deliver in full.
        uint64_t taken = 0;
        bool shortRead = false;
        while (taken < wanted) {
            uint64_t at = position + taken;
            uint64_t piece = std::min<uint64_t>(wanted - taken,
                                                StridedLayout::kUserSectorBytes - at % StridedLayout::kUserSectorBytes);
            uint64_t offset = 0;
            layout.FileOffset(at, offset);  // inside [start, lastOffset], so it fits
            uint64_t rawAt = offset - start;
            uint64_t copy = std::min(piece, got > rawAt ? got - rawAt : 0);
            std::memcpy(buffer + done + taken, batch.data() + rawAt, static_cast<size_t>(copy));
            taken += copy;
            if (copy < piece) {
                shortRead = true;
                break;
            }
        }
        done += static_cast<size_t>(taken);
        position += taken;
        if (shortRead)
            break;
    }
    return done;
}

int SeekStrided(OrvelRAWFile* file, const StridedLayout& layout, uint64_t& position, int64_t offset, int whence)
{
    if (!file)
        return 1;
    const uint64_t end = whence == 2 ? layout.StreamEnd(RawFileSize(file)) : 0;
    uint64_t target = 0;
    if (!StreamSeekTarget(position, end, offset, whence, target))
        return 1;
    position = target;
    uint64_t fileOffset = 0;
    layout.FileOffset(position, fileOffset);
    return file->Seek(static_cast<int64_t>(fileOffset), 0);
}
