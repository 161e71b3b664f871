#include "imagefiles/cif_file.h"

#include <algorithm>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/descriptor_scan.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"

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
    if (HasXboxHeaderAtSector32(RawFile))
        return TakeLayout(kSystemAreaBytes, UserDataSize);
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
    return TakeLayout(first.Offset, static_cast<uint32_t>(stride));
}

bool OrvelCIFFile::TakeLayout(uint64_t dataStart, uint32_t stride)
{
    DataStart = dataStart;
    Stride = stride;
    Size = RawFileSize(RawFile);
    Position = 0;
    Written = 0;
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
    if (RawFile && Written)
        status = PadToWholeUnits(RawFile, Stride);
    int closed = OrvelFile::Close();
    DataStart = 0;
    Position = 0;
    Written = 0;
    return status != 0 ? status : closed;
}
