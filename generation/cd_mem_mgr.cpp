/*
 * Serves a generated image as a readable stream without holding its bytes, by mapping blocks to
 * the places their bytes come from. Blocks are first handed out by the allocator; the Set methods
 * then end in Attach, which carves old sources out of the range and enters one run in a map
 * ordered by first block. Read walks that map from the stream position, filling gaps with zeros
 * and sending each covered piece to ReadRun. The image end, Size, follows the allocator and not
 * the runs, so allocated blocks without a source still count. Reset must come before reuse, since
 * Clear drops the data but leaves placement, position and Size alone.
 */
#include "generation/cd_mem_mgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/status_codes.h"
#include "platform/temp_path.h"
#include "platform/work_folder.h"

namespace {

// Allocate, AllocateAt and Free hand the allocator's status on unchanged, and Free compares it
// with kOk, so these values must agree with the allocator's.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kNoRoom = 16;

// A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 3000 & 2999 is
// not. Zero would pass that test too, hence the separate check.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// File name patterns are appended straight to the result, so it must end in a slash.
std::string FolderWithSlash(const char* folder)
{
    std::string path = folder && *folder ? folder : orvel::platform::TempPath();
    if (path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

// A first block past the block count is cut to the count, which leaves no block to hand out. Reset
// then reserves the blocks below the first one, so the constructor and a later reuse start from
// the same state.
OrvelCDMemMgr::OrvelCDMemMgr(uint32_t blockSize, const char* tempFolder, uint32_t firstBlock, uint32_t blockCount)
    : blockSize_(IsPowerOfTwo(blockSize) ? blockSize : kDefaultBlockSize),
      firstBlock_(std::min(firstBlock, blockCount)),
      blockCount_(blockCount),
      tempFolder_(FolderWithSlash(tempFolder)),
      allocator_(nullptr, blockCount)
{
    Reset();
}

OrvelCDMemMgr::~OrvelCDMemMgr() { Clear(); }

// Bytes enter through extents and block ranges, so the writing half of the stream interface
// refuses.
bool OrvelCDMemMgr::Open(const char*, const char*) { return false; }
size_t OrvelCDMemMgr::Write(const void*, size_t) { return 0; }
bool OrvelCDMemMgr::Create(const char*) { return false; }

void OrvelCDMemMgr::Reset()
{
    // The runs go before the allocator's extents, because a callback run keeps a pointer to its
    // extent.
    Clear();
    allocator_.FreeAll();
    allocator_.Reset();
    // FreeAll has given up the extent this pointed to, and with a first block of 0 nothing sets it
    // again.
    belowFirst_ = nullptr;
    // The blocks below the first one belong to the disc's earlier sessions:
    // held here so that nothing is ever placed there.
    if (firstBlock_ > 0)
        allocator_.ReserveAt(&belowFirst_, 0, firstBlock_, true);
    position_ = 0;
    Size = 0;
    ExpandsVolumeSet = false;
    VolumeDescriptorBlocks = 0;
}

void OrvelCDMemMgr::Clear()
{
    // Runs are dropped before the adopted objects below, as a reader may still point into one of
    // them.
    runs_.clear();
    spill_.Close();
    if (!spillPath_.empty()) {
        ::unlink(spillPath_.c_str());
        spillPath_.clear();
    }
    spillEnd_ = 0;
    // The file read last may lie in the work folder, so it is closed before that folder is
    // removed.
    openFile_.Close();
    openPath_.clear();
    if (!workFolder_.empty()) {
        // Only a folder this store made is removed, never the folder it was
        // given.
        orvel::platform::RemoveWorkFolder(workFolder_);
        workFolder_.clear();
    }
    // The Data pointers in FixedBlocks point into memory that owned_ holds, so the two lists are
    // emptied together; pointers returned by AddFixedBlock end here.
    owned_.clear();
    FixedBlocks.clear();
}

// The sum is taken in 64 bits so that a large count cannot wrap past the check. With a first block
// of 0 each call returns null, as no block lies below it.
uint8_t* OrvelCDMemMgr::AddFixedBlock(uint32_t block, uint32_t count)
{
    // Blocks of the session itself are written with it; a fixed block there
    // would be written twice, with two contents.
    if (count == 0 || uint64_t{block} + count > firstBlock_)
        return nullptr;
    // The trailing parentheses zero the array. It sits on the heap, so the returned pointer stays
    // good while both vectors grow.
    auto data = std::shared_ptr<uint8_t[]>(new uint8_t[size_t{count} * blockSize_]());
    FixedBlocks.push_back(_CD_FIXED_BLOCK{block, count, data.get()});
    owned_.push_back(std::move(data));
    return FixedBlocks.back().Data;
}

// Allocate, AllocateAt and Free each end here to keep Size in step with the allocator. Extents
// placed directly through Allocator() change Size only at the next such call.
void OrvelCDMemMgr::UpdateImageEnd()
{
    uint32_t end = 0;
    allocator_.GetUsedEnd(&end);
    // Only the blocks held below the first block: nothing is in use.
    if (firstBlock_ > 0 && end <= firstBlock_)
        end = 0;
    Size = uint64_t{end} * blockSize_;
}

int OrvelCDMemMgr::Allocate(_CD_EXTENT** extent, uint32_t* first, uint32_t count)
{
    const int status = allocator_.Allocate(extent, first, count);
    UpdateImageEnd();
    return status;
}

int OrvelCDMemMgr::AllocateBytes(_CD_EXTENT** extent, uint32_t* first, uint64_t bytes)
{
    // Rounds up to whole blocks: with 2048-byte blocks, 2048 bytes take one block and 2049 take
    // two. Zero bytes give zero blocks and are refused.
    const uint64_t blocks = (bytes + blockSize_ - 1) / blockSize_;
    if (blocks == 0 || blocks > UINT32_MAX)
        return kNoRoom;
    return Allocate(extent, first, static_cast<uint32_t>(blocks));
}

int OrvelCDMemMgr::AllocateAt(_CD_EXTENT** extent, uint32_t start, uint32_t count, bool exact)
{
    // Checked before the allocator sees it: the blocks below the first are a used extent there,
    // and a start inside one would otherwise gain a holder when exact is false.
    if (start < firstBlock_ || count == 0)
        return kNoRoom;
    const int status = allocator_.ReserveAt(extent, start, count, exact);
    UpdateImageEnd();
    return status;
}

int OrvelCDMemMgr::Free(_CD_EXTENT* extent)
{
    if (!extent || !extent->InUse || extent == belowFirst_)
        return kFailed;
    // Taken before Release, after which the extent's fields can no longer be relied on.
    const uint32_t first = extent->FirstSector;
    const uint32_t count = extent->SectorCount;
    const int status = allocator_.Release(extent);
    // While other holders remain, Release does not return kOk and the data stays attached for
    // them.
    if (status == kOk) {
        Carve(first, count);
        UpdateImageEnd();
    }
    return status;
}

int OrvelCDMemMgr::GetUsedEnd(uint32_t* block)
{
    if (block)
        *block = static_cast<uint32_t>(Size / blockSize_);
    return kOk;
}

// Keeps the runs from overlapping. With 2048-byte blocks, carving blocks 12 to 14 out of a run
// over 10 to 19 leaves a head at 10 with 2 blocks and a tail at 15 with 5 blocks, whose Skip has
// grown by 5 × 2048 = 10240 bytes. The source itself is untouched; both parts still refer to it.
void OrvelCDMemMgr::Carve(uint32_t first, uint32_t count)
{
    const uint64_t end = uint64_t{first} + count;
    // The run just before the upper bound is the only one that starts at or before the range and
    // may still reach into it.
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin())
        --it;
    while (it != runs_.end() && it->first < end) {
        const uint32_t start = it->first;
        Run& run = it->second;
        const uint64_t runEnd = uint64_t{start} + run.Count;
        if (runEnd <= first) {
            ++it;
            continue;
        }
        // The tail is copied before the head is shortened or erased, since it needs the run's full
        // length. It starts at the range's end, so the loop stops when it gets there.
        if (runEnd > end) {
            // The part after the range keeps its source from further on.
            Run tail = run;
            const uint64_t cut = (end - start) * blockSize_;
            tail.Count = static_cast<uint32_t>(runEnd - end);
            tail.Skip += cut;
            // A source that ended before the cut gives the tail nothing, and it reads as zeros.
            tail.Length = run.Length > cut ? run.Length - cut : 0;
            runs_.emplace(static_cast<uint32_t>(end), std::move(tail));
        }
        if (start < first) {
            run.Count = first - start;
            run.Length = std::min<uint64_t>(run.Length, uint64_t{run.Count} * blockSize_);
            ++it;
        } else {
            it = runs_.erase(it);
        }
    }
}

int OrvelCDMemMgr::Attach(uint32_t first, Run run)
{
    if (run.Count == 0 || uint64_t{first} + run.Count > blockCount_ || first < firstBlock_)
        return kFailed;
    // Bytes beyond the run's blocks are cut off, so a source never spills over into the next run.
    run.Length = std::min<uint64_t>(run.Length, uint64_t{run.Count} * blockSize_);
    // Must precede emplace, which leaves an existing run with the same first block in place.
    Carve(first, run.Count);
    runs_.emplace(first, std::move(run));
    return kOk;
}

int OrvelCDMemMgr::AppendSpillRecord(const void* data, size_t length, uint64_t* dataOffset)
{
    if (!spill_.IsOpen()) {
        // A name of its own in the temporary folder, so that two stores over
        // one folder never write into each other's records.
        std::string pattern = tempFolder_ + "mmmmburn-XXXXXX.tmp";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // The 4 is the length of ".tmp", the suffix kept after the replaced letters. The file is
        // created here to claim the name, then opened again through the File class.
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0)
            return kFailed;
        ::close(fd);
        spillPath_ = name.data();
        if (!spill_.Open(spillPath_, orvel::platform::File::Mode::ReadWrite)) {
            ::unlink(spillPath_.c_str());
            spillPath_.clear();
            return kFailed;
        }
        spillEnd_ = 0;
    }
    // A record: its length (4 bytes, little-endian), then its bytes.
    uint8_t header[4];
    const uint32_t length32 = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(length32 >> (8 * i));
    if (spill_.WriteAt(header, sizeof header, spillEnd_) != static_cast<int64_t>(sizeof header))
        return kFailed;
    if (length && spill_.WriteAt(data, length, spillEnd_ + 4) != static_cast<int64_t>(length))
        return kFailed;
    *dataOffset = spillEnd_ + 4;
    // Moves on only after both writes succeeded, so the next record overwrites a failed one. A
    // first record of 10 bytes has its data at 4 and ends at 14; the next one's data starts at 18.
    // Space of replaced records is not used again before Clear.
    spillEnd_ += 4 + length;
    return kOk;
}

int OrvelCDMemMgr::SetRangeDiskFile(uint32_t first, uint32_t count, const std::string& path, uint64_t length)
{
    if (path.empty())
        return kFailed;
    Run run;
    run.Count = count;
    run.Kind = Source::DiskFile;
    run.Length = length;
    run.Path = path;
    return Attach(first, std::move(run));
}

int OrvelCDMemMgr::SetRangeReader(uint32_t first, uint32_t count, uint64_t length, StoreDataReader reader)
{
    if (!reader)
        return kFailed;
    Run run;
    run.Count = count;
    run.Kind = Source::Reader;
    run.Length = length;
    run.Reader = std::move(reader);
    return Attach(first, std::move(run));
}

int OrvelCDMemMgr::SetRangeSpill(uint32_t first, uint32_t count, const void* data, size_t length)
{
    if (!data || length == 0 || length > UINT32_MAX || count == 0)
        return kFailed;
    Run run;
    run.Count = count;
    run.Kind = Source::Spill;
    run.Length = length;
    // The record is written before Attach carves the range, so a failed write leaves the old
    // sources in place.
    if (int status = AppendSpillRecord(data, length, &run.SpillData))
        return status;
    return Attach(first, std::move(run));
}

// Works through the range piece by piece, each piece being either a gap or the part within one
// run. With 2048-byte blocks, 100 bytes at offset 5000 fall in block 2; if it has no source, it
// gets a 2048-byte zero record with the bytes at 904. A failure midway leaves the earlier pieces
// written.
int OrvelCDMemMgr::WriteBytes(uint64_t offset, const void* data, size_t length)
{
    if (length == 0)
        return kOk;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint64_t end = offset + length;
    uint64_t block = offset / blockSize_;
    const uint64_t endBlock = (end + blockSize_ - 1) / blockSize_;
    if (block < firstBlock_ || endBlock > blockCount_)
        return kFailed;
    while (block < endBlock) {
        auto it = runs_.upper_bound(static_cast<uint32_t>(block));
        // The run before the upper bound holds this block only if its end lies beyond it;
        // otherwise the block is in a gap.
        const bool inRun = it != runs_.begin() && std::prev(it)->first + uint64_t{std::prev(it)->second.Count} > block;
        if (!inRun) {
            // Blocks without a source up to the next run (or the end of the
            // bytes) become one zero-filled record holding these bytes.
            const uint64_t gapEnd = std::min<uint64_t>(endBlock, it == runs_.end() ? endBlock : it->first);
            const uint64_t gapStart = block * blockSize_;
            std::vector<uint8_t> record((gapEnd - block) * blockSize_, 0);
            const uint64_t from = std::max(offset, gapStart);
            const uint64_t to = std::min(end, gapEnd * blockSize_);
            std::memcpy(record.data() + (from - gapStart), bytes + (from - offset), to - from);
            if (int status = SetRangeSpill(static_cast<uint32_t>(block), static_cast<uint32_t>(gapEnd - block),
                                           record.data(), record.size()))
                return status;
            block = gapEnd;
            continue;
        }
        --it;
        const uint64_t runStart = uint64_t{it->first} * blockSize_;
        Run& run = it->second;
        const uint64_t runEnd = runStart + uint64_t{run.Count} * blockSize_;
        const uint64_t from = std::max(offset, runStart);
        const uint64_t to = std::min(end, runEnd);
        if (run.Kind != Source::Spill)
            return kFailed;  // file data is never rewritten in the store
        if (to - runStart > run.Length) {
            // The record is shorter than the bytes to change: a new record
            // of the run's whole size takes its place.
            std::vector<uint8_t> whole(uint64_t{run.Count} * blockSize_, 0);
            if (run.Length && spill_.ReadAt(whole.data(), run.Length, run.SpillData + run.Skip) !=
                                  static_cast<int64_t>(run.Length))
                return kFailed;
            uint64_t data = 0;
            if (int status = AppendSpillRecord(whole.data(), whole.size(), &data))
                return status;
            // The new record begins at the run's first byte, so a Skip left by an earlier cut no
            // longer applies.
            run.SpillData = data;
            run.Skip = 0;
            run.Length = whole.size();
        }
        // Overwrites the record in place. Other runs cut from the same record use different bytes
        // of it and are not affected.
        if (spill_.WriteAt(bytes + (from - offset), to - from, run.SpillData + run.Skip + (from - runStart)) !=
            static_cast<int64_t>(to - from))
            return kFailed;
        // A piece ends at a run's end or at the end of the bytes; rounding up makes the latter
        // finish the loop.
        block = (to + blockSize_ - 1) / blockSize_;
    }
    return kOk;
}

int OrvelCDMemMgr::SetExtentData(_CD_EXTENT* extent, int kind, const void* pointer, uintptr_t value)
{
    if (!extent || !extent->InUse || extent == belowFirst_)
        return kFailed;
    const uint32_t first = extent->FirstSector;
    const uint32_t count = extent->SectorCount;
    switch (kind) {
    case kExtentZeros:
        // Zeros need no run: taking the sources away is enough, as gaps read as zeros.
        Carve(first, count);
        return kOk;
    case kExtentDiskFile:
        if (!pointer)
            return kFailed;
        // The file's real size is not asked for; ReadDiskFile fills whatever the file does not
        // have with zeros.
        return SetRangeDiskFile(first, count, static_cast<const char*>(pointer), uint64_t{count} * blockSize_);
    case kExtentMemory: {
        Run run;
        run.Count = count;
        run.Kind = Source::Memory;
        run.Memory = static_cast<const uint8_t*>(pointer);
        // A null buffer gets length 0, so ReadRun returns zeros before it would touch the pointer.
        run.Length = pointer ? value : 0;
        return Attach(first, std::move(run));
    }
    case kExtentCallback: {
        auto callback = reinterpret_cast<ExtentDataCallback>(const_cast<void*>(pointer));
        if (!callback)
            return kFailed;
        return SetRangeReader(first, count, uint64_t{count} * blockSize_,
                              [callback, extent, value](uint64_t offset, void* buffer, uint32_t length) {
                                  // The extent pointer is kept until the run is replaced or carved
                                  // away, so it must stay valid for as long as the store is read.
                                  return callback(extent, value, buffer, static_cast<uint32_t>(offset), length);
                              });
    }
    case kExtentSpill:
        if (!pointer || value == 0)
            return kFailed;
        return SetRangeSpill(first, count, pointer, value);
    default:
        return kFailed;
    }
}

int OrvelCDMemMgr::WriteExtentData(_CD_EXTENT* extent, uint32_t offset, const void* source, uint32_t length)
{
    if (!extent || !extent->InUse)
        return kFailed;
    // Only a run starting at the extent's first block is found, and the write stays inside that
    // one run.
    auto it = runs_.find(extent->FirstSector);
    if (it == runs_.end() || offset >= it->second.Length)
        return kFailed;
    Run& run = it->second;
    // In the spill file, the bytes after a record belong to the next record, so the cut at the
    // run's length keeps that one whole.
    length = static_cast<uint32_t>(std::min<uint64_t>(length, run.Length - offset));
    if (run.Kind == Source::Memory) {
        std::memcpy(const_cast<uint8_t*>(run.Memory) + run.Skip + offset, source, length);
        return kOk;
    }
    if (run.Kind != Source::Spill)
        return kFailed;
    return spill_.WriteAt(source, length, run.SpillData + run.Skip + offset) == static_cast<int64_t>(length) ? kOk
                                                                                                            : kFailed;
}

bool OrvelCDMemMgr::ReadDiskFile(const std::string& path, uint64_t offset, uint8_t* out, size_t length)
{
    if (path != openPath_ || !openFile_.IsOpen()) {
        // Forgotten before the attempt, so that after a failed open no later call takes the path
        // for an open file.
        openPath_.clear();
        if (!openFile_.Open(path, orvel::platform::File::Mode::Read))
            return false;
        openPath_ = path;
    }
    const int64_t got = openFile_.ReadAt(out, length, offset);
    if (got < 0)
        return false;
    // A file that shrank since the image was generated reads as zeros past
    // its end.
    std::memset(out + got, 0, length - static_cast<size_t>(got));
    return true;
}

// With a Length of 3000, reading 2048 bytes from within 2048 takes 952 from the source and zeros
// the other 1096.
bool OrvelCDMemMgr::ReadRun(const Run& run, uint64_t within, uint8_t* out, size_t length)
{
    const size_t produced = within >= run.Length ? 0 : static_cast<size_t>(std::min<uint64_t>(length, run.Length - within));
    std::memset(out + produced, 0, length - produced);
    if (produced == 0)
        return true;
    // Skip turns a place in the run into a place in the source, which differ once Carve has cut
    // off the front.
    const uint64_t at = run.Skip + within;
    switch (run.Kind) {
    case Source::Zeros:
        std::memset(out, 0, produced);
        return true;
    case Source::DiskFile:
        return ReadDiskFile(run.Path, at, out, produced);
    case Source::Memory:
        std::memcpy(out, run.Memory + at, produced);
        return true;
    case Source::Reader:
        return run.Reader(at, out, static_cast<uint32_t>(produced)) == 0;
    case Source::Spill:
        return spill_.ReadAt(out, produced, run.SpillData + at) == static_cast<int64_t>(produced);
    }
    return false;
}

// Borrows the stream's Read by moving position_ and Size for the moment and putting both back, so
// it must not run beside another read. A partial result counts as failure and returns 0, though
// the buffer may already be partly filled.
size_t OrvelCDMemMgr::ReadExtent(_CD_EXTENT* extent, void* destination, uint64_t offset, uint32_t length)
{
    if (!destination || !extent)
        return 0;
    const uint64_t size = uint64_t{extent->SectorCount} * blockSize_;
    if (offset >= size)
        return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
    if (!extent->InUse) {
        std::memset(destination, 0, length);
        return length;
    }
    const uint64_t saved = position_;
    position_ = uint64_t{extent->FirstSector} * blockSize_ + offset;
    const uint64_t savedSize = Size;
    // An extent may lie past the image end only while its blocks are being
    // freed; read it whole all the same.
    Size = std::max<uint64_t>(Size, uint64_t{extent->EndSector()} * blockSize_);
    const size_t got = Read(destination, length);
    Size = savedSize;
    position_ = saved;
    return got == length ? got : 0;
}

// Clamping to Size means that seeking far ahead and asking Tell gives the image size, while a
// target before the start is refused.
int OrvelCDMemMgr::Seek(int64_t offset, int whence)
{
    int64_t base = 0;
    if (whence == 1)
        base = static_cast<int64_t>(position_);
    else if (whence == 2)
        base = static_cast<int64_t>(Size);
    else if (whence != 0)
        return kFailed;
    const int64_t target = base + offset;
    if ((offset < 0 && target > base) || target < 0)
        return kFailed;
    position_ = std::min<uint64_t>(static_cast<uint64_t>(target), Size);
    return kOk;
}

size_t OrvelCDMemMgr::Read(void* buffer, size_t length)
{
    if (!buffer || position_ >= Size)
        return 0;
    // The image ends at the end of its last extent in use: nothing past it.
    length = static_cast<size_t>(std::min<uint64_t>(length, Size - position_));
    // Below the first block lie the earlier sessions, which this store does
    // not hold.
    if (position_ < uint64_t{firstBlock_} * blockSize_)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // Ends on the run that holds the position or, in a gap, on the next run; the loop relies on
    // one of the two.
    auto it = runs_.upper_bound(static_cast<uint32_t>(position_ / blockSize_));
    if (it != runs_.begin() && std::prev(it)->first + uint64_t{std::prev(it)->second.Count} >
                                   position_ / blockSize_)
        --it;
    while (done < length) {
        // After the last run the gap has no end of its own, so the largest value lets the
        // remaining length limit the zeros.
        const uint64_t runStart = it == runs_.end() ? UINT64_MAX : uint64_t{it->first} * blockSize_;
        if (position_ < runStart) {
            // A gap: zeros up to the next run.
            const size_t zeros = static_cast<size_t>(std::min<uint64_t>(length - done, runStart - position_));
            std::memset(out + done, 0, zeros);
            done += zeros;
            position_ += zeros;
            continue;
        }
        const Run& run = it->second;
        const uint64_t runEnd = runStart + uint64_t{run.Count} * blockSize_;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, runEnd - position_));
        // On failure the position stays at the start of this piece, and only the bytes before it
        // are counted.
        if (!ReadRun(run, position_ - runStart, out + done, piece))
            break;
        done += piece;
        position_ += piece;
        if (position_ >= runEnd)
            ++it;
    }
    return done;
}

const std::string& OrvelCDMemMgr::CreateWorkFolder()
{
    if (!workFolder_.empty())
        return workFolder_;
    // Another process may take the name between rmdir and MakeWorkFolder, so a failure there is
    // tried again with a new name. If mkdtemp itself fails, the loop gives up at once and the
    // empty path is returned.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string pattern = tempFolder_ + "mmmmwork-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp picks a free name; the folder is then made again through
        // the work-folder registry, which alone may remove it later.
        if (!::mkdtemp(name.data()))
            return workFolder_;
        ::rmdir(name.data());
        if (orvel::platform::MakeWorkFolder(name.data())) {
            workFolder_ = name.data();
            break;
        }
    }
    return workFolder_;
}
