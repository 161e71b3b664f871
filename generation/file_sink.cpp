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
// Writes of the writer thread: large enough that a tree of small files
// costs a few hundred write calls instead of one or more per file; few
// enough queued that the save stays small in memory.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr size_t kMaxQueuedBlocks = 4;

bool AllZero(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

uint32_t SectorsOf(uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + ImageSink::kSectorSize - 1) / ImageSink::kSectorSize);
}

}  // namespace

FileImageSink::FileImageSink(OrvelISOMemMgr& map, OrvelFile* target, OrvelISOControl* source)
    : map_(map), target_(target), source_(source), piece_(kPieceBytes)
{
}

FileImageSink::~FileImageSink()
{
    if (!writer_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void FileImageSink::StartWriteBehind()
{
    if (writeBehind_ || !target_)
        return;
    writeBehind_ = true;
    writer_ = std::thread(&FileImageSink::WriterLoop, this);
}

int FileImageSink::Finish()
{
    if (!writeBehind_)
        return 0;
    HandOver();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    // Anything after this (there is nothing in a save) goes out at once.
    writeBehind_ = false;
    return failure_;
}

// The writer drains the queue before it stops, so a block handed over is
// always written (or counted as failed).
void FileImageSink::WriterLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty())
            return;
        Block block = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        const bool failed = failure_ != 0;
        lock.unlock();
        // After a failure nothing more goes out: the save is lost anyway.
        const int status = failed ? 0 : WriteNow(block.Offset, block.Bytes.data(), block.Bytes.size());
        lock.lock();
        writing_ = false;
        if (status && !failure_)
            failure_ = status;
        block.Bytes.clear();
        spare_.push_back(std::move(block.Bytes));
        changed_.notify_all();
    }
}

void FileImageSink::HandOver()
{
    if (open_.Bytes.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedBlocks; });
    queue_.push_back(std::move(open_));
    open_ = Block{};
    if (!spare_.empty()) {
        open_.Bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

uint8_t* FileImageSink::Reserve(uint64_t offset, size_t length)
{
    const bool follows = !open_.Bytes.empty() && offset == open_.Offset + open_.Bytes.size();
    if (!follows || open_.Bytes.size() + length > kBlockBytes) {
        HandOver();
        open_.Offset = offset;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_)
            return nullptr;
    }
    if (open_.Bytes.capacity() < kBlockBytes)
        open_.Bytes.reserve(std::max(kBlockBytes, length));
    const size_t at = open_.Bytes.size();
    open_.Bytes.resize(at + length);
    return open_.Bytes.data() + at;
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
    if (!writeBehind_)
        return WriteNow(offset, data, length);
    // Bytes still in the open block (a ".." record, a length put in after
    // its area) change there: the block goes out after everything queued,
    // so the last word is still the last one given.
    if (!open_.Bytes.empty() && offset >= open_.Offset && offset + length <= open_.Offset + open_.Bytes.size()) {
        std::memcpy(open_.Bytes.data() + (offset - open_.Offset), data, length);
        return 0;
    }
    // A large run (the directory of a folder of many thousands of files) goes
    // through the blocks a block at a time: a block as large as the run
    // would be fresh memory for every such directory, where the blocks of
    // the write-behind are used again and again.
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < length;) {
        const size_t count = std::min(length - done, kBlockBytes);
        uint8_t* room = Reserve(offset + done, count);
        if (!room)
            return kImageCannotWrite;
        std::memcpy(room, bytes + done, count);
        done += count;
    }
    return 0;
}

int FileImageSink::WriteNow(uint64_t offset, const void* data, size_t length)
{
    if (!target_)
        return kImageCannotWrite;
    // What lies behind the volume of an image saved in place is not the
    // save's to write.
    if (offset + length > uint64_t{map_.Ceiling()} * kSectorSize)
        return kImageDataBehindVolume;
    // Nothing was ever written there: the target reads zeros already.
    if (holes_ && offset >= writtenEnd_ && AllZero(data, length))
        return 0;
    if (holes_)
        writtenEnd_ = std::max(writtenEnd_, offset + length);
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
        const size_t whole = size_t{SectorsOf(count)} * kSectorSize;
        // Behind a writer thread the data is read straight into the block
        // that goes out.
        uint8_t* into = writeBehind_ ? Reserve(offset, whole) : piece_.data();
        if (!into)
            return kImageCannotWrite;
        if (reader(done, into, count) != 0) {
            // Nothing of a failed file reaches the image.
            if (writeBehind_)
                open_.Bytes.resize(open_.Bytes.size() - whole);
            return kImageReadFailed;
        }
        // The last piece goes out as whole sectors, its tail zero, so the
        // image never shows bytes of an earlier piece there.
        std::memset(into + count, 0, whole - count);
        if (!writeBehind_) {
            if (int status = WriteNow(offset, piece_.data(), whole))
                return status;
        }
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
