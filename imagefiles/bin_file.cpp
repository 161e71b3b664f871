#include "imagefiles/bin_file.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/descriptor_scan.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/raw_sector.h"
#include "imagefiles/track_set_files.h"

namespace {

// Sectors completed per file read and write; large batches keep a
// conversion at the speed of the disk rather than of the system calls.
constexpr uint64_t kBatchSectors = 256;

}  // namespace

OrvelBINFile::~OrvelBINFile()
{
    // Finish a written image even when the owner forgets to close it; the
    // status has nowhere to go from here.
    Close();
}

StridedLayout OrvelBINFile::Layout() const
{
    StridedLayout layout;
    layout.DataStart = DescriptorOffset > 0 ? static_cast<uint64_t>(DescriptorOffset) : 0;
    layout.Stride = kRawSector;
    return layout;
}

int OrvelBINFile::LayoutMode() const
{
    if (DescriptorOffset == kMode2DescriptorOffset)
        return 2;
    if (DescriptorOffset == kMode1DescriptorOffset)
        return 1;
    return 0;
}

bool OrvelBINFile::CanComplete() const
{
    return LayoutMode() != 0;
}

uint64_t OrvelBINFile::FileSize()
{
    return RawFileSize(RawFile);
}

bool OrvelBINFile::Open(const char* path, const char* mode)
{
    if (!OpenDataFile(path, mode))
        return false;
    // No limit on the scan: a raw track can carry a long lead of audio or
    // another program's header before its first descriptor.
    // Sector 16 of a Mode 1 or Mode 2 track starting at byte 0 is taken
    // before any earlier bytes that merely look like a descriptor.
    VolumeDescriptorScanner scanner(RawFile, UINT64_MAX);
    VolumeDescriptorHit hit;
    const bool standard = AcceptableDescriptorAt(RawFile, kMode1DescriptorOffset, hit) ||
                          AcceptableDescriptorAt(RawFile, kMode2DescriptorOffset, hit);
    if (!standard && (!scanner.Next(hit) || !IsAcceptableFirstDescriptor(hit) ||
                      hit.Offset > static_cast<uint64_t>(INT64_MAX))) {
        Close();
        return false;
    }
    DescriptorOffset = static_cast<int64_t>(hit.Offset);
    Size = RawFileSize(RawFile);
    Position = 0;
    Written = 0;
    fresh_ = false;
    // Sectors written into a layout of unknown form could not be given a
    // correct EDC and ECC; such an image is never rewritten in place, nor
    // is the data file of a set whose other files describe its length.
    if (!CanComplete() || IsDataFileOfATrackSet(path))
        NoSaveInPlace = 1;
    if (RawFile->Seek(0, 0) != 0) {
        Close();
        return false;
    }
    return true;
}

int OrvelBINFile::Seek(int64_t offset, int whence)
{
    return SeekStrided(RawFile, Layout(), Position, offset, whence);
}

uint64_t OrvelBINFile::Tell()
{
    return Position;
}

size_t OrvelBINFile::Read(void* buffer, size_t length)
{
    return ReadStrided(RawFile, Layout(), Position, buffer, length);
}

size_t OrvelBINFile::Write(const void* buffer, size_t length)
{
    if (!RawFile || !CanComplete())
        return 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = SkipSystemArea(Position, length);
    while (done < length) {
        uint64_t sector = Position / UserDataSize;
        size_t within = static_cast<size_t>(Position % UserDataSize);
        uint64_t whole = (length - done) / UserDataSize;
        size_t put;
        size_t wanted;
        if (!fresh_) {
            // An opened track is rewritten in place: every write leaves
            // whole sectors.
            wanted = static_cast<size_t>(std::min<uint64_t>(length - done, kRewriteSectors * UserDataSize - within));
            put = RewriteSectors(RawFile, LayoutMode(), sector, within, in + done, wanted, batch_) ? wanted : 0;
            if (put)
                Written = 1;
        } else if (within == 0 && whole > 0) {
            uint64_t count = std::min(whole, kBatchSectors);
            wanted = static_cast<size_t>(count * UserDataSize);
            put = WriteWholeSectors(in + done, sector, count);
        } else {
            wanted = std::min<size_t>(length - done, UserDataSize - within);
            put = WritePiece(in + done, wanted);
        }
        done += put;
        Position += put;
        if (put < wanted)
            break;
    }
    return done;
}

size_t OrvelBINFile::WritePiece(const uint8_t* data, size_t length)
{
    uint64_t offset;
    if (!Layout().FileOffset(Position, offset) || RawFile->Seek(static_cast<int64_t>(offset), 0) != 0)
        return 0;
    size_t put = RawFile->Write(data, 1, length);
    if (put > 0) {
        Written = 1;
        // The sector's user data changed: its EDC and ECC must be made anew.
        completed_.Remove(Position / UserDataSize, Position / UserDataSize + 1);
    }
    return put;
}

// A new track written in whole sectors: build each raw sector complete in
// memory and write the batch in one go, so Close has nothing left to do for
// them.
size_t OrvelBINFile::WriteWholeSectors(const uint8_t* data, uint64_t sector, uint64_t count)
{
    // Both layouts that can be written keep user sector s in file sector s.
    uint64_t fileSector = sector;
    uint64_t dataInSector = static_cast<uint64_t>(DescriptorOffset) % kRawSector;
    uint64_t start;
    if (__builtin_mul_overflow(fileSector, static_cast<uint64_t>(kRawSector), &start) ||
        start > static_cast<uint64_t>(INT64_MAX) || fileSector + count > UINT32_MAX - kLeadInFrames)
        return 0;
    // Every byte of each sector is laid below (header, data, EDC, the Mode 1
    // zero area, parity), so the batch needs no clearing.
    batch_.resize(static_cast<size_t>(count * kRawSector));
    auto mode = static_cast<uint8_t>(LayoutMode());
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* raw = batch_.data() + i * kRawSector;
        LayRawSectorHeader(raw, static_cast<uint32_t>(fileSector + i + kLeadInFrames), mode);
        std::memcpy(raw + dataInSector, data + i * UserDataSize, UserDataSize);
        CompleteRawSector(raw);
    }
    if (RawFile->Seek(static_cast<int64_t>(start), 0) != 0)
        return 0;
    size_t put = RawFile->Write(batch_.data(), 1, batch_.size());
    if (put > 0)
        Written = 1;
    uint64_t full = put / kRawSector;
    completed_.Add(sector, sector + full);
    if (full < count)
        completed_.Remove(sector + full, sector + full + 1);  // a torn sector
    return static_cast<size_t>(full * UserDataSize);
}

int OrvelBINFile::Close()
{
    int status = 0;
    // Every write into an opened track left whole sectors already; a last
    // sector it did not write (an audio sector cut short behind the data
    // track) is not its to pad or complete.
    if (RawFile && Written && fresh_) {
        status = PadToWholeUnits(RawFile, kRawSector);
        int converted = ConvertToRaw(0);
        if (status == 0)
            status = converted;
    }
    int closed = OrvelFile::Close();
    if (status == 0)
        status = closed;
    DescriptorOffset = 0;
    Position = 0;
    Written = 0;
    fresh_ = false;
    completed_.Clear();
    batch_.clear();
    batch_.shrink_to_fit();
    return status;
}

bool OrvelBINFile::Create(const char* path)
{
    Close();
    RawFile = RawFileOpen(path, "wb");
    if (!RawFile)
        return false;
    std::vector<uint8_t> zeros(16 * kRawSector, 0);
    if (RawFile->Write(zeros.data(), 1, zeros.size()) != zeros.size() || RawFile->Seek(0, 0) != 0) {
        OrvelFile::Close();
        return false;
    }
    Size = 0;
    Position = 0;
    DescriptorOffset = kMode2DescriptorOffset;
    Written = 1;
    fresh_ = true;
    return true;
}

int OrvelBINFile::ConvertToRaw(int mode)
{
    if (!RawFile)
        return 0;
    if (mode == 0)
        mode = LayoutMode();
    if (mode != 1 && mode != 2)
        return Written ? kImageCannotWrite : 0;
    uint64_t sectors = FileSize() / kRawSector;
    if (!fresh_)
        return 0;
    // File sector k holds user sector k in both layouts.
    SectorRangeSet pending;
    pending.Add(0, sectors);
    for (const auto& [first, end] : completed_.Ranges())
        pending.Remove(first, end);
    const int status = CompleteSectors(RawFile, pending, mode, batch_);
    if (status == 0)
        completed_.Add(0, sectors);
    return status;
}

int OrvelBINFile::CompleteSectors(OrvelRAWFile* file, const SectorRangeSet& sectors, int mode,
                                  std::vector<uint8_t>& batch)
{
    const uint64_t whole = RawFileSize(file) / kRawSector;
    int status = 0;
    for (const auto& [first, end] : sectors.Ranges()) {
        const uint64_t last = std::min(end, whole);
        if (first < last && status == 0)
            status = CompleteRange(file, first, last, mode, batch);
    }
    return status;
}

// Completes file sectors [first, end) in batches: one read and one write per
// batch.  A sector that already carries a sync pattern keeps its own
// header, sub-header and form; one without gets the layout's header and the
// address of its place.
int OrvelBINFile::CompleteRange(OrvelRAWFile* file, uint64_t first, uint64_t end, int mode,
                                std::vector<uint8_t>& batch)
{
    int status = 0;
    for (uint64_t at = first; at < end; at += kBatchSectors) {
        uint64_t count = std::min(kBatchSectors, end - at);
        batch.resize(static_cast<size_t>(count * kRawSector));
        auto offset = static_cast<int64_t>(at * kRawSector);
        if (file->Seek(offset, 0) != 0 || file->Read(batch.data(), 1, batch.size()) != batch.size())
            return kImageReadFailed;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* raw = batch.data() + i * kRawSector;
            if (!HasSectorSync(raw)) {
                LayRawSectorHeader(raw, static_cast<uint32_t>((at + i + kLeadInFrames) & UINT32_MAX),
                                   static_cast<uint8_t>(mode));
            } else if (raw[15] != mode) {
                // The stream put this sector's user data where the layout's
                // mode has it; completing it as another mode would seal
                // misplaced bytes as good data.
                status = kImageCannotWrite;
                continue;
            }
            CompleteRawSector(raw);
        }
        if (file->Seek(offset, 0) != 0 || file->Write(batch.data(), 1, batch.size()) != batch.size())
            return kImageCannotWrite;
    }
    return status;
}

namespace {

// Lays out, patches and completes `count` raw sectors from file sector
// `first` in batch and writes them back; see RewriteSectors.
bool RewriteRun(OrvelRAWFile* file, int mode, uint64_t first, uint64_t count, size_t within, const uint8_t* data,
                size_t length, std::vector<uint8_t>& batch)
{
    constexpr uint64_t kRaw = OrvelBINFile::kRawSector;
    constexpr size_t kUser = 2048;
    uint64_t start;
    if (__builtin_mul_overflow(first, kRaw, &start) || start > static_cast<uint64_t>(INT64_MAX) - count * kRaw ||
        first + count > UINT32_MAX - kLeadInFrames)
        return false;
    batch.assign(static_cast<size_t>(count * kRaw), 0);
    const uint64_t fileSize = RawFileSize(file);
    // What the file already holds of these sectors, a part of the last one
    // included, is kept around the new data.
    const size_t have = fileSize > start ? static_cast<size_t>(std::min<uint64_t>(batch.size(), fileSize - start)) : 0;
    if (have && (file->Seek(static_cast<int64_t>(start), 0) != 0 || file->Read(batch.data(), 1, have) != have))
        return false;
    const size_t dataInSector = mode == 1 ? 16 : 24;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* raw = batch.data() + i * kRaw;
        if (!HasSectorSync(raw))
            LayRawSectorHeader(raw, static_cast<uint32_t>(first + i + kLeadInFrames), static_cast<uint8_t>(mode));
        else if (raw[15] != mode)
            return false;
        // The part of [within, within + length) that falls into sector i.
        const size_t from = std::max<size_t>(within, static_cast<size_t>(i * kUser));
        const size_t to = std::min<size_t>(within + length, static_cast<size_t>((i + 1) * kUser));
        if (data && from < to)
            std::memcpy(raw + dataInSector + (from - i * kUser), data + (from - within), to - from);
        CompleteRawSector(raw);
    }
    return file->Seek(static_cast<int64_t>(start), 0) == 0 && file->Write(batch.data(), 1, batch.size()) == batch.size();
}

}  // namespace

bool OrvelBINFile::RewriteSectors(OrvelRAWFile* file, int mode, uint64_t first, size_t within, const uint8_t* data,
                                  size_t length, std::vector<uint8_t>& batch)
{
    if (mode != 1 && mode != 2)
        return false;
    // Sectors past the end of the file up to the first one written: new to
    // the track, they are laid out whole before anything lands behind them.
    for (uint64_t gap = RawFileSize(file) / kRawSector; gap < first;) {
        const uint64_t count = std::min(kRewriteSectors, first - gap);
        if (!RewriteRun(file, mode, gap, count, 0, nullptr, 0, batch))
            return false;
        gap += count;
    }
    const uint64_t count = (within + length + 2047) / 2048;
    return count == 0 || RewriteRun(file, mode, first, count, within, data, length, batch);
}
