/*
 * Turns an image writer's calls into records in a block store, and reads runs of the opened image
 * on demand. Placement calls go to the store's allocator, so blocks are reserved first and the put
 * calls then describe what fills them. Generated bytes are handed over at once, while files,
 * readers and source sectors are only registered as ranges. A range made from source sectors comes
 * back later through ReadSourceSectorBytes, which needs the document still alive.
 */
#include "generation/store_sink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"

namespace {

constexpr uint32_t kSector = ImageSink::kSectorSize;

// Rounds up, so 0 bytes take 0 sectors, 1 byte takes 1 and kSector + 1 bytes take 2.
uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

}  // namespace

int ReadSourceSectorBytes(OrvelISOControl* document, uint32_t firstSector, uint32_t count, uint64_t offset,
                          void* buffer, uint32_t length)
{
    if (!document)
        return kImageNothingOpen;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::array<uint8_t, kSector> one{};
    // With 2048-byte sectors, offset 3000 and length 5000 go in three pieces: 1096 bytes from the
    // end of sector 1, the whole of sector 2, then the first 1856 bytes of sector 3.
    while (length > 0) {
        const uint64_t index = offset / kSector;
        const uint32_t within = static_cast<uint32_t>(offset % kSector);
        // Runs are clipped to count, so once index reaches it the rest of the request lies past
        // the end and one fill finishes it.
        if (index >= count) {
            std::memset(out, 0, length);
            return 0;
        }
        const uint32_t sector = firstSector + static_cast<uint32_t>(index);
        uint32_t piece = 0;
        if (within == 0 && length >= kSector) {
            const uint32_t run = std::min<uint32_t>({ImageSink::kPieceSectors, length / kSector,
                                                     count - static_cast<uint32_t>(index)});
            if (int status = document->ReadSectors(sector, run, out))
                return status;
            piece = run * kSector;
        } else {
            if (int status = document->ReadSectors(sector, 1, one.data()))
                return status;
            // Stops at the sector's end, so the next round starts aligned and can read whole
            // sectors directly.
            piece = std::min(length, kSector - within);
            std::memcpy(out, one.data() + within, piece);
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
    return 0;
}

StoreImageSink::StoreImageSink(OrvelCDMemMgr& store, OrvelISOControl* source) : store_(store), source_(source) {}

int StoreImageSink::Allocate(uint32_t sectors, _ISO_MEM_EXTENT** extent, uint32_t* first)
{
    return store_.Allocate(extent, first, sectors);
}

int StoreImageSink::AllocateBytes(uint64_t bytes, _ISO_MEM_EXTENT** extent, uint32_t* first)
{
    return store_.AllocateBytes(extent, first, bytes);
}

int StoreImageSink::ReserveAt(uint32_t first, uint32_t count, bool exact, _ISO_MEM_EXTENT** extent)
{
    return store_.AllocateAt(extent, first, count, exact);
}

int StoreImageSink::Release(_ISO_MEM_EXTENT* extent) { return store_.Free(extent); }

uint32_t StoreImageSink::UsedEnd()
{
    uint32_t end = 0;
    store_.GetUsedEnd(&end);
    return end;
}

OrvelISOMemMgr& StoreImageSink::Map() { return store_.Allocator(); }

int StoreImageSink::PutBytes(uint64_t offset, const void* data, size_t length)
{
    return store_.WriteBytes(offset, data, length) ? kImageCannotWrite : 0;
}

// Bytes put as spill records change where they are.  Bytes over data the
// store reads from elsewhere (a loader's boot information table over the
// copy of a file of the opened image) cannot: the blocks they fall on are
// read as they stand, changed, and become a spill record of their own.
int StoreImageSink::PatchBytes(uint64_t offset, const void* data, size_t length)
{
    if (store_.WriteBytes(offset, data, length) == 0)
        return 0;
    const uint64_t first = offset / kSector;
    const uint64_t end = (offset + length + kSector - 1) / kSector;
    // Tested before the buffer is sized and before the block numbers are narrowed to 32 bits
    // below.
    if (end > UINT32_MAX)
        return kImageCannotWrite;
    std::vector<uint8_t> blocks(static_cast<size_t>(end - first) * kSector);
    // Seek and Read move the store's own position. It is put back before the result is looked at,
    // so a failed read leaves it unchanged too.
    const uint64_t position = store_.Tell();
    const bool read = store_.Seek(static_cast<int64_t>(first * kSector), 0) == 0 &&
                      store_.Read(blocks.data(), blocks.size()) == blocks.size();
    store_.Seek(static_cast<int64_t>(position), 0);
    if (!read)
        return kImageCannotWrite;
    std::memcpy(blocks.data() + (offset - first * kSector), data, length);
    // The record replaces whole blocks, which is why the unchanged bytes around the patch had to
    // be read first.
    return store_.SetRangeSpill(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first), blocks.data(),
                                blocks.size())
               ? kImageCannotWrite
               : 0;
}

int StoreImageSink::PutDiskFile(uint32_t sector, const char* path, OrvelRAWFile&, uint64_t length,
                                const SinkProgress& progress)
{
    // Comes before the path test, so an empty file succeeds even with a null path and reports no
    // progress.
    if (length == 0)
        return 0;
    if (!path || store_.SetRangeDiskFile(sector, SectorsOf(length), path, length))
        return kImageCannotWrite;
    if (progress)
        progress(SectorsOf(length));
    return 0;
}

int StoreImageSink::PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader,
                            const SinkProgress& progress)
{
    if (length == 0)
        return 0;
    if (store_.SetRangeReader(sector, SectorsOf(length), length, reader))
        return kImageCannotWrite;
    // Nothing is copied here, so the whole range is reported as done in one step.
    if (progress)
        progress(SectorsOf(length));
    return 0;
}

int StoreImageSink::PutSourceSectors(uint32_t sector, uint32_t source, uint32_t count, const SinkProgress& progress)
{
    if (!source_)
        return kImageCannotOpenFile;
    if (count == 0)
        return 0;
    OrvelISOControl* document = source_;
    // Captures the document pointer and numbers by value, not the sink: GenerateToStore's sink is
    // a local that is gone by the time the store is read.
    auto reader = [document, source, count](uint64_t offset, void* buffer, uint32_t length) {
        return ReadSourceSectorBytes(document, source, count, offset, buffer, length);
    };
    if (store_.SetRangeReader(sector, count, uint64_t{count} * kSector, reader))
        return kImageCannotWrite;
    if (progress)
        progress(count);
    return 0;
}
