#include "imagefiles/iso_file.h"

#include <cstring>
#include <vector>

#include "imagefiles/descriptor_scan.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"


bool OrvelISOFile::Open(const char* path, const char* mode)
{
    if (!OpenDataFile(path, mode))
        return false;
    VolumeDescriptorHit hit;
    if (HasXboxHeaderAtSector32(RawFile)) {
        // An Xbox game disc is read as it lies, descriptors or not.
        hit.Offset = kSystemAreaBytes;
    } else if (!AcceptableDescriptorAt(RawFile, kSystemAreaBytes, hit)) {
        VolumeDescriptorScanner scanner(RawFile, kScanLimit);
        if (!scanner.Next(hit) || !IsAcceptableFirstDescriptor(hit)) {
            Close();
            return false;
        }
    }
    HeaderOffset = static_cast<int64_t>(hit.Offset);
    uint64_t fileSize = FileSize();
    // A file that ends before its first descriptor's sector is complete
    // cannot happen (the scan needed the descriptor's bytes), so the
    // subtraction stays positive.
    Size = fileSize - hit.Offset + kSystemAreaBytes;
    Position = 0;
    if (PlaceRawFile() != 0) {
        Close();
        return false;
    }
    return true;
}

uint64_t OrvelISOFile::FileSize()
{
    return RawFileSize(RawFile);
}

int OrvelISOFile::PlaceRawFile()
{
    if (Position < kSystemAreaBytes)
        return RawFile->Seek(0, 0);
    uint64_t offset = Position - kSystemAreaBytes + static_cast<uint64_t>(HeaderOffset);
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return 1;
    return RawFile->Seek(static_cast<int64_t>(offset), 0);
}

int OrvelISOFile::Seek(int64_t offset, int whence)
{
    if (!IsShifted())
        return OrvelFile::Seek(offset, whence);
    if (!RawFile)
        return 1;
    int64_t origin;
    switch (whence) {
    case 0:
        origin = 0;
        break;
    case 1:
        origin = static_cast<int64_t>(Position);
        break;
    case 2:
        origin = static_cast<int64_t>(FileSize()) - HeaderOffset + static_cast<int64_t>(kSystemAreaBytes);
        break;
    default:
        return 1;
    }
    int64_t target;
    if (__builtin_add_overflow(origin, offset, &target) || target < 0)
        return 1;  // a position before the stream's start does not exist
    Position = static_cast<uint64_t>(target);
    return PlaceRawFile();
}

uint64_t OrvelISOFile::Tell()
{
    if (!IsShifted())
        return OrvelFile::Tell();
    return Position;
}

size_t OrvelISOFile::Read(void* buffer, size_t length)
{
    if (!IsShifted())
        return OrvelFile::Read(buffer, length);
    // An empty read may come with no buffer at all.
    if (!RawFile || length == 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    if (Position < kSystemAreaBytes) {
        // The system area that the file lacks (or whose place another
        // program's header takes) reads as zeros.
        uint64_t gap = kSystemAreaBytes - Position;
        size_t zeros = length < gap ? length : static_cast<size_t>(gap);
        std::memset(out, 0, zeros);
        Position += zeros;
        done = zeros;
        if (PlaceRawFile() != 0 || done == length)
            return done;
    }
    size_t got = RawFile->Read(out + done, 1, length - done);
    Position += got;
    return done + got;
}

size_t OrvelISOFile::Write(const void* buffer, size_t length)
{
    if (!IsShifted())
        return OrvelFile::Write(buffer, length);
    if (!RawFile)
        return 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    if (Position < kSystemAreaBytes) {
        // There is no place in the file for these bytes; they are taken as
        // written so that a writer laying out a whole image goes on.
        uint64_t gap = kSystemAreaBytes - Position;
        size_t dropped = length < gap ? length : static_cast<size_t>(gap);
        Position += dropped;
        done = dropped;
        if (PlaceRawFile() != 0 || done == length)
            return done;
    }
    size_t put = RawFile->Write(in + done, 1, length - done);
    Position += put;
    return done + put;
}

int OrvelISOFile::Close()
{
    int status = OrvelFile::Close();
    HeaderOffset = 0;
    Position = 0;
    return status;
}

bool OrvelISOFile::Create(const char* path)
{
    Close();
    RawFile = RawFileOpen(path, "wb");
    if (!RawFile)
        return false;
    std::vector<uint8_t> zeros(kSystemAreaBytes, 0);
    if (RawFile->Write(zeros.data(), 1, zeros.size()) != zeros.size()) {
        Close();
        return false;
    }
    Size = 0;
    Position = 0;
    HeaderOffset = static_cast<int64_t>(kSystemAreaBytes);
    if (RawFile->Seek(0, 0) != 0) {
        Close();
        return false;
    }
    return true;
}
