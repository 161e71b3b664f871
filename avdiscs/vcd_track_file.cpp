/*
 * Presents the data bytes of a run of raw sectors as one continuous stream, so the reader never
 * meets the bytes around them. Both public attach calls reduce their start to a byte offset and
 * meet in Attach, which checks the run before it sets any field; until one succeeds, Seek and Read
 * refuse. Position counts stream bytes, and PhysicalOffset turns it into a place in the raw file,
 * which other readers may share.
 */
#include "avdiscs/vcd_track_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"

namespace {

// Sync (12), header (4) and subheader (8) before a sector's user data.
constexpr uint64_t kUserDataLead = 24;

}  // namespace

OrvelTrackMpegFile::~OrvelTrackMpegFile()
{
    OrvelTrackMpegFile::Close();
}

bool OrvelTrackMpegFile::Open(const char*, const char*)
{
    return false;
}

size_t OrvelTrackMpegFile::Write(const void*, size_t)
{
    return 0;
}

int OrvelTrackMpegFile::Close()
{
    RawFile = nullptr;  // borrowed
    Size = 0;
    FirstDataOffset = 0;
    Position = 0;
    SectorCount = 0;
    return 0;
}

uint64_t OrvelTrackMpegFile::PhysicalOffset(uint64_t logical) const
{
    // With a run starting at byte 0, logical 5000 is byte 352 of sector 2, so it maps to 2 * 2352
    // + 352 + 24 = 5080.
    return (logical / kMpegPackBytes) * kRawSectorBytes + logical % kMpegPackBytes + FirstDataOffset;
}

bool OrvelTrackMpegFile::Attach(OrvelRAWFile* raw, uint64_t firstSectorOffset, uint32_t count)
{
    // Detaching first means a refused run leaves the stream empty instead of still on the previous
    // one.
    Close();
    if (!raw)
        return false;
    const uint64_t fileSize = RawFileSize(raw);
    // Widened before multiplying: in 32 bits the product would wrap from 1,826,092 sectors on and
    // let an oversized run pass.
    const uint64_t runBytes = uint64_t{count} * kRawSectorBytes;
    // The whole run must lie in the file, whatever its size: a track past
    // the end would be read as short, silently losing its packs.
    if (firstSectorOffset > fileSize || runBytes > fileSize - firstSectorOffset)
        return false;
    RawFile = raw;
    FirstDataOffset = firstSectorOffset + kUserDataLead;
    BytesPerSector = kMpegPackBytes;
    SectorCount = count;
    Size = uint64_t{count} * kMpegPackBytes;
    Position = 0;
    return true;
}

bool OrvelTrackMpegFile::AttachDatFile(OrvelRAWFile* raw, uint64_t offset, uint32_t count)
{
    return Attach(raw, offset, count);
}

bool OrvelTrackMpegFile::AttachImageTrack(OrvelRAWFile* raw, uint32_t first, uint32_t count)
{
    return Attach(raw, uint64_t{first} * kRawSectorBytes, count);
}

int OrvelTrackMpegFile::Seek(int64_t offset, int whence)
{
    if (!RawFile)
        return 1;
    int64_t base = 0;
    if (whence == 1)
        base = static_cast<int64_t>(Position);
    else if (whence == 2)
        base = static_cast<int64_t>(uint64_t{SectorCount} * kMpegPackBytes);
    else if (whence != 0)
        return 1;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return 1;
    // A target past the end is accepted and later reads give 0 bytes. The physical offset outgrows
    // the target by 28 bytes per sector, so it needs its own range check. Position changes only
    // once the raw file has moved.
    const uint64_t physical = PhysicalOffset(static_cast<uint64_t>(target));
    if (physical > uint64_t{INT64_MAX} || RawFile->Seek(static_cast<int64_t>(physical), 0) != 0)
        return 1;
    Position = static_cast<uint64_t>(target);
    return 0;
}

uint64_t OrvelTrackMpegFile::Tell()
{
    return Position;
}

size_t OrvelTrackMpegFile::Read(void* buffer, size_t length)
{
    if (!RawFile)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t streamEnd = uint64_t{SectorCount} * kMpegPackBytes;
    size_t done = 0;
    while (done < length && Position < streamEnd) {
        // A piece stops at the sector's last data byte, since the next raw bytes are not data: 100
        // bytes from position 2300 are read as 24, then 76 from the next sector.
        const uint64_t inSector = kMpegPackBytes - Position % kMpegPackBytes;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>({inSector, length - done, streamEnd - Position}));
        if (RawFile->Seek(static_cast<int64_t>(PhysicalOffset(Position)), 0) != 0)
            break;
        const size_t got = RawFile->Read(out + done, 1, piece);
        done += got;
        Position += got;
        if (got < piece)
            break;
    }
    // After a piece that ends a sector, the raw file stands 28 bytes before the next data byte;
    // this brings it back in step with Position.
    if (done)
        RawFile->Seek(static_cast<int64_t>(PhysicalOffset(Position)), 0);
    return done;
}

size_t OrvelTrackMpegFile::ReadAt(uint64_t* position, void* buffer, size_t count)
{
    if (!RawFile)
        return 0;
    const int64_t rawPosition = RawFile->Tell();
    size_t got = 0;
    // If the seek fails, *position stays as it was and 0 is returned. Only the raw file is put
    // back afterwards; this stream's Position stays where the read ended.
    if (*position <= uint64_t{INT64_MAX} && Seek(static_cast<int64_t>(*position), 0) == 0) {
        got = Read(buffer, count);
        *position = Position;
    }
    if (rawPosition >= 0)
        RawFile->Seek(rawPosition, 0);
    return got;
}

void MakeCdxaHeader(uint8_t* header, uint32_t dataBytes)
{
    static constexpr uint8_t kFormat[16] = {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0, 0, 0};
    auto putLe32 = [](uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36.
    putLe32(header + 4, dataBytes + 36);
    std::memcpy(header + 8, "CDXAFmt ", 8);
    putLe32(header + 16, 16);
    std::memcpy(header + 20, kFormat, sizeof kFormat);
    std::memcpy(header + 36, "data", 4);
    putLe32(header + 40, dataBytes);
}
