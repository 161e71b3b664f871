// The two small classes behind a Video CD track: a stream over the 2,324-byte
// user data of a run of raw Mode 2 Form 2 sectors (a track of an opened image
// or the sectors of a .DAT file), and the file node of a track file, whose
// extraction writes the track out as MPEG or RIFF/CDXA.
#pragma once

#include <cstdint>
#include <string>

#include "imagefiles/orvel_file.h"
#include "imagetree/iso_node_file.h"

class OrvelTrackMpegFile : public OrvelFile {
public:
    OrvelTrackMpegFile() = default;
    // The raw file is only borrowed: closing or destroying this object leaves
    // it open.
    ~OrvelTrackMpegFile() override;

    bool Open(const char* path, const char* mode) override;  // nothing to open: false
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;  // writes nothing: 0
    // 0, or nonzero for an unknown origin, a target before the start, or a
    // raw file that cannot be positioned.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;

    // count sectors from byte offset first of raw (a RIFF/CDXA data chunk).
    // False, with nothing attached, when the run does not lie in the file.
    bool AttachDatFile(OrvelRAWFile* raw, uint64_t offset, uint32_t count);
    // count sectors from sector first of a raw image of 2,352-byte sectors.
    bool AttachImageTrack(OrvelRAWFile* raw, uint32_t first, uint32_t count);
    // Reads at a logical position without disturbing the raw file's own
    // position (the image document reads the same file); *position moves on
    // by the bytes read.
    size_t ReadAt(uint64_t* position, void* buffer, size_t count);

    uint64_t FirstDataOffset = 37656;
    uint32_t BytesPerSector = 2048;
    uint64_t Position = 0;
    uint32_t SectorCount = 0;

private:
    bool Attach(OrvelRAWFile* raw, uint64_t firstSectorOffset, uint32_t count);
    uint64_t PhysicalOffset(uint64_t logical) const;
};

class TOrvelMPEGSource;

// A track file of a Video CD document (AVSEQ01.DAT ...).  Its data context
// holds its TOrvelMPEGSource.
class OrvelISOVCDNodeFile : public OrvelISONodeFile {
public:
    using OrvelISONodeFile::OrvelISONodeFile;

    int Extract(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user) override;
    // The track as "<name>.mpg" in folder: a plain source copied as it is, a
    // sector source as a RIFF/CDXA file of its sectors without the leading
    // empty ones.  0 on success or when an existing file is kept, else 1.
    int ExtractTo(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user);
};

// The 44-byte header of a RIFF/CDXA file holding dataBytes of raw sectors.
void MakeCdxaHeader(uint8_t* header, uint32_t dataBytes);
constexpr uint32_t kCdxaHeaderBytes = 44;
