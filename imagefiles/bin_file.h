// OrvelBINFile: a single-track raw image of 2352-byte sectors (".bin"),
// presented as the stream of 2048-byte user-data sectors.  The image writer
// writes BIN output through it: Create lays out an empty Mode 2 Form 1
// track, and every sector that was written ends with its sync pattern,
// address header, EDC and ECC, so the file is a valid raw track.
#pragma once

#include <cstdint>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/sector_range_set.h"
#include "imagefiles/strided_stream.h"

class OrvelBINFile : public OrvelFile {
public:
    static constexpr uint32_t kRawSector = 2352;
    // The descriptor offsets of the two layouts this class can complete:
    // user data of raw sector 16 at byte 16 (Mode 1) or 24 (Mode 2 Form 1).
    static constexpr int64_t kMode1DescriptorOffset = 16 * 2352 + 16;
    static constexpr int64_t kMode2DescriptorOffset = 16 * 2352 + 24;

    OrvelBINFile() = default;
    ~OrvelBINFile() override;

    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool Create(const char* path) override;
    bool KeepsSystemArea() const override { return false; }

    // Completes the sectors of a track made by Create that are not complete
    // yet: mode 0 takes the mode from the descriptor offset (1 or 2).
    // Sectors that already carry a sync pattern keep their header,
    // sub-header and form; sectors without one get the layout's header and
    // the address of their place.  An opened track has nothing to complete
    // (its writes leave whole sectors).  0 on success, a status code when
    // the file could not be read or written or a written sector's form
    // does not fit the layout.
    int ConvertToRaw(int mode);

    // Completes, in a raw track whose file sector k holds user sector k,
    // every sector of `sectors` that the file holds whole, as mode 1 or 2 (see
    // ConvertToRaw).  Shared with the generic reader, which completes the
    // raw images it writes in this layout the same way.  batch is work room.
    static int CompleteSectors(OrvelRAWFile* file, const SectorRangeSet& sectors, int mode,
                               std::vector<uint8_t>& batch);

    // Writes length bytes of user data from `within` bytes into user sector
    // `first` of a raw track whose file sector k holds user sector k (mode
    // 1 or 2), leaving every sector it touches whole on disk: the sectors are
    // read as they are, given the new data and completed, and written back
    // in one go; sectors between the end of the file and `first` become
    // whole sectors of zero user data first.  So an in-place save stopped
    // after any write leaves no sector without its header, EDC or parity.
    // A sector that already carries a sync pattern keeps its header,
    // sub-header and form; one of another mode refuses the write (its user
    // data is not where the layout puts it).  within + length must not pass
    // kRewriteSectors sectors.  True when everything was written.
    static constexpr uint64_t kRewriteSectors = 256;
    static bool RewriteSectors(OrvelRAWFile* file, int mode, uint64_t first, size_t within, const uint8_t* data,
                               size_t length, std::vector<uint8_t>& batch);

    // Whether sectors written through this object can be completed (the
    // layout is one of the two above).  A BIN of another layout opens for
    // reading, refuses writes and is marked NoSaveInPlace.
    bool CanComplete() const;

    // File offset of the user data of sector 16 (the first volume
    // descriptor's type byte).
    int64_t DescriptorOffset = kMode2DescriptorOffset;
    uint32_t UserDataSize = 2048;
    uint64_t Position = 0;
    uint8_t Written = 0;

private:
    StridedLayout Layout() const;
    int LayoutMode() const;
    uint64_t FileSize();
    size_t WriteWholeSectors(const uint8_t* data, uint64_t sector, uint64_t count);
    size_t WritePiece(const uint8_t* data, size_t length);
    static int CompleteRange(OrvelRAWFile* file, uint64_t first, uint64_t end, int mode,
                             std::vector<uint8_t>& batch);

    // A file made by Create: every sector of it is new, so at Close every
    // sector that Write has not already completed gets completed.
    bool fresh_ = false;
    SectorRangeSet completed_;  // fresh files: sectors complete on disk
    std::vector<uint8_t> batch_;
};
