#include "generation/file_sink.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"

namespace {

constexpr size_t kPieceBytes = size_t{ImageSink::kPieceSectors} * ImageSink::kSectorSize;

uint32_t SectorsOf(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + ImageSink::kSectorSize - 1) / ImageSink::kSectorSize);
}

}  // namespace

FileImageSink::FileImageSink(OrvelISOMemMgr& map, OrvelFile* target, OrvelISOControl* source)
    : map_(map), target_(target), source_(source), piece_(kPieceBytes)
{
}

int FileImageSink::Allocate(uint32_t sectors, _ISO_MEM_EXTENT** extent, uint32_t* first)
{
    return map_.Allocate(extent, first, sectors);
}

int FileImageSink::AllocateBytes(uint64_t bytes, _ISO_MEM_EXTENT** extent, uint32_t* first)
{
    return map_.AllocateBytes(extent, first, bytes);
}

int FileImageSink::ReserveAt(uint32_t first, uint32_t count, bool exact, _ISO_MEM_EXTENT** extent)
{
    return map_.ReserveAt(extent, first, count, exact);
}

int FileImageSink::Release(_ISO_MEM_EXTENT* extent) { return map_.Release(extent); }

uint32_t FileImageSink::UsedEnd()
{
    uint32_t end = 0;
    map_.GetUsedEnd(&end);
    return end;
}

int FileImageSink::PutBytes(uint64_t offset, const void* data, size_t length)
{
    if (!target_)
        return kImageCannotWrite;
    // A refused seek would put the bytes somewhere else in the image.
    if (target_->Seek(static_cast<int64_t>(offset), 0) != 0)
        return kImageCannotWrite;
    return target_->Write(data, length) == length ? 0 : kImageCannotWrite;
}

int FileImageSink::PatchBytes(uint64_t offset, const void* data, size_t length)
{
    return PutBytes(offset, data, length);
}

int FileImageSink::PutDiskFile(uint32_t sector, const char*, OrvelRAWFile& file, uint64_t length,
                               const SinkProgress& progress)
{
    if (file.Seek(0, 0) != 0)
        return kImageReadFailed;
    return PutData(
        sector, length,
        [&file](uint64_t, void* buffer, uint32_t count) {
            return file.Read(buffer, 1, count) == count ? 0 : kImageReadFailed;
        },
        progress);
}

int FileImageSink::PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader, const SinkProgress& progress)
{
    uint64_t offset = uint64_t{sector} * kSectorSize;
    for (uint64_t done = 0; done < length;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPieceBytes, length - done));
        if (reader(done, piece_.data(), count) != 0)
            return kImageReadFailed;
        // The last piece goes out as whole sectors, its tail zero, so the
        // image never shows bytes of an earlier piece there.
        const size_t whole = size_t{SectorsOf(count)} * kSectorSize;
        std::memset(piece_.data() + count, 0, whole - count);
        if (int status = PutBytes(offset, piece_.data(), whole))
            return status;
        if (progress)
            progress(SectorsOf(count));
        done += count;
        offset += whole;
    }
    return 0;
}

int FileImageSink::PutSourceSectors(uint32_t sector, uint32_t source, uint32_t count, const SinkProgress& progress)
{
    if (!source_)
        return kImageCannotOpenFile;
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = std::min(kPieceSectors, count - done);
        if (int status = source_->ReadSectors(source + done, run, piece_.data()))
            return status;
        if (int status = PutBytes(uint64_t{sector + done} * kSectorSize, piece_.data(), size_t{run} * kSectorSize))
            return status;
        if (progress)
            progress(run);
        done += run;
    }
    return 0;
}
