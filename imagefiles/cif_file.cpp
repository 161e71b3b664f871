#include "imagefiles/cif_file.h"

#include <algorithm>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/descriptor_scan.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/raw_sector.h"
#include "imagefiles/track_set_files.h"

namespace {

// The raw sector mode of a raw image whose sector 16 begins where a BIN's
// does (file sector k holds user sector k): 1 or 2 when that sector carries
// the sync pattern and the mode its data offset stands for, else 0.
int RawTrackMode(OrvelRAWFile* file, uint64_t dataStart)
{
    int mode = 0;
    if (dataStart == static_cast<uint64_t>(OrvelBINFile::kMode1DescriptorOffset))
        mode = 1;
    else if (dataStart == static_cast<uint64_t>(OrvelBINFile::kMode2DescriptorOffset))
        mode = 2;
    else
        return 0;
    uint8_t header[16];
    if (file->Seek(16 * OrvelBINFile::kRawSector, 0) != 0 || file->Read(header, 1, sizeof header) != sizeof header)
        return 0;
    return HasSectorSync(header) && header[15] == mode ? mode : 0;
}

}  // namespace

StridedLayout OrvelCIFFile::Layout() const
{
    StridedLayout layout;
    layout.DataStart = DataStart;
    layout.Stride = Stride;
    return layout;
}

uint64_t OrvelCIFFile::FileSize()
{
    return RawFileSize(RawFile);
}

bool OrvelCIFFile::Open(const char* path, const char* mode)
{
    if (!OpenDataFile(path, mode))
        return false;
    // An Xbox game disc is a plain run of 2048-byte sectors, descriptors or
    // not.
    if (HasXboxHeaderAtSector32(RawFile)) {
        if (!TakeLayout(kSystemAreaBytes, UserDataSize))
            return false;
        ChooseWriteForm(path);
        return true;
    }
    // Plain 2048-byte sectors from byte 0, the usual case (two descriptors
    // at sectors 16 and 17), are taken as such whatever the system area holds.
    VolumeDescriptorHit standard, next;
    if (AcceptableDescriptorAt(RawFile, kSystemAreaBytes, standard) &&
        DescriptorAt(RawFile, kSystemAreaBytes + UserDataSize, next)) {
        if (!TakeLayout(kSystemAreaBytes, UserDataSize))
            return false;
        ChooseWriteForm(path);
        return true;
    }
    VolumeDescriptorScanner scanner(RawFile, kScanLimit);
    VolumeDescriptorHit first;
    VolumeDescriptorHit second;
    if (!scanner.Next(first) || !IsAcceptableFirstDescriptor(first) || !scanner.Next(second)) {
        Close();
        return false;
    }
    uint64_t stride = second.Offset - first.Offset;
    if (stride < kMinStride || stride > kMaxStride) {
        Close();
        return false;
    }
    if (!TakeLayout(first.Offset, static_cast<uint32_t>(stride)))
        return false;
    ChooseWriteForm(path);
    // The mode test read sector 16's header.
    if (RawFile->Seek(0, 0) != 0) {
        Close();
        return false;
    }
    return true;
}

void OrvelCIFFile::ChooseWriteForm(const char* path)
{
    completeMode_ = Stride == kMaxStride ? RawTrackMode(RawFile, DataStart) : 0;
    // Plain 2048-byte sectors take data back as they are, and raw Mode 1 and
    // Mode 2 Form 1 tracks in the BIN layout are completed as written.  Any
    // other layout would keep stale EDC and parity (or no header at all) in
    // every sector written, so the image is only ever saved as a new file.
    if (Stride != UserDataSize && completeMode_ == 0)
        NoSaveInPlace = 1;
    if (IsDataFileOfATrackSet(path))
        NoSaveInPlace = 1;
}

bool OrvelCIFFile::TakeLayout(uint64_t dataStart, uint32_t stride)
{
    DataStart = dataStart;
    Stride = stride;
    Size = RawFileSize(RawFile);
    Position = 0;
    Written = 0;
    completeMode_ = 0;
    if (RawFile->Seek(0, 0) != 0) {
        Close();
        return false;
    }
    return true;
}

int OrvelCIFFile::Seek(int64_t offset, int whence)
{
    return SeekStrided(RawFile, Layout(), Position, offset, whence);
}

uint64_t OrvelCIFFile::Tell()
{
    return Position;
}

size_t OrvelCIFFile::Read(void* buffer, size_t length)
{
    return ReadStrided(RawFile, Layout(), Position, buffer, length);
}

size_t OrvelCIFFile::Write(const void* buffer, size_t length)
{
    if (!RawFile)
        return 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = SkipSystemArea(Position, length);
    while (done < length) {
        if (completeMode_) {
            // A raw track is rewritten in place: every write leaves whole
            // sectors, as the BIN writer does.
            const size_t within = static_cast<size_t>(Position % UserDataSize);
            const size_t wanted = static_cast<size_t>(
                std::min<uint64_t>(length - done, OrvelBINFile::kRewriteSectors * UserDataSize - within));
            if (!OrvelBINFile::RewriteSectors(RawFile, completeMode_, Position / UserDataSize, within, in + done,
                                              wanted, batch_))
                break;
            Written = 1;
            done += wanted;
            Position += wanted;
            continue;
        }
        size_t wanted = std::min<size_t>(length - done, UserDataSize - Position % UserDataSize);
        if (Stride == UserDataSize)
            wanted = length - done;  // contiguous: one write
        uint64_t offset;
        if (!Layout().FileOffset(Position, offset) || RawFile->Seek(static_cast<int64_t>(offset), 0) != 0)
            break;
        size_t put = RawFile->Write(in + done, 1, wanted);
        if (put > 0)
            Written = 1;
        done += put;
        Position += put;
        if (put < wanted)
            break;
    }
    return done;
}

int OrvelCIFFile::Close()
{
    int status = 0;
    // Only a layout that is never saved in place is padded here.  Plain
    // sectors and raw tracks are written back by a save in place, which
    // pads the stream itself unless another program's data lies behind the
    // volume; a raw track's writes leave whole sectors anyway.  A last
    // sector the save did not write (audio cut short behind the data) is
    // not this stream's to pad or complete.
    if (RawFile && Written && Stride != UserDataSize && !completeMode_)
        status = PadToWholeUnits(RawFile, Stride);
    int closed = OrvelFile::Close();
    DataStart = 0;
    Position = 0;
    Written = 0;
    completeMode_ = 0;
    batch_.clear();
    batch_.shrink_to_fit();
    return status != 0 ? status : closed;
}
