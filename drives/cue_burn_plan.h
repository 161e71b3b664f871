// What a session-at-once recording of a cue image sends: the MMC cue sheet
// and the run of raw 2352-byte sectors behind it.  PREGAP frames of the
// sheet are written as generated sectors (silence, or empty data sectors of
// the track's mode), so every later position moves on by them; a sheet of
// several FILE lines is written file after file, each track from its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/cue_sheet.h"
#include "imagefiles/orvel_file.h"

class OrvelCUEFile;
class OrvelRAWFile;

inline constexpr uint32_t kRawSector = 2352;
// A disc numbers at most 99 tracks.
inline constexpr int kCueSheetTracks = 99;

// Frames of a position as the cue sheet's M, S, F bytes (no offset added).
void FramesToCueMsf(uint32_t frames, uint8_t* m, uint8_t* s, uint8_t* f);

// One run of sectors on the disc: from a data file, or generated.
struct RawRun {
    int File = -1;            // index into the plan's files; -1 generated
    uint64_t FileSector = 0;  // first sector within that file
    uint64_t Count = 0;
    int32_t Lba = 0;          // disc address of the first sector
    int32_t Mode = kCueAudio; // of a generated run: the track's mode
};

struct CueBurnPlan {
    std::vector<std::string> Files;  // data files in sheet order
    std::vector<RawRun> Runs;
    uint64_t Sectors = 0;            // everything written from LBA 0 on
    std::vector<uint8_t> CueSheet;   // (2n + 2) x 8 bytes
};

// The cue sheet for the tracks (at most 99 get entries) and the runs, from
// the track list of an open sheet (starts counted over the files laid end to
// end) and the data files with their whole-sector counts.
CueBurnPlan PlanCueBurn(const std::vector<_CUE_TRACK_INFO>& tracks, const std::vector<std::string>& files,
                        const std::vector<uint64_t>& fileSectors);

// The same for an open cue reader.
CueBurnPlan PlanCueBurn(const OrvelCUEFile& cue);

// The plan's sectors as one stream of raw bytes, for the ring buffer and
// the write loop: reads go to the data files or fill generated sectors.
class RawPlanStream : public OrvelFile {
public:
    explicit RawPlanStream(const CueBurnPlan& plan) : plan_(plan) {}
    ~RawPlanStream() override;

    // Opens every data file of the plan; false when one does not open.
    bool OpenFiles();
    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool IsOpen() override;

private:
    bool ReadSector(uint64_t sector, uint8_t* out);

    const CueBurnPlan& plan_;
    std::vector<std::unique_ptr<OrvelRAWFile>> files_;
    uint64_t position_ = 0;
    size_t run_ = 0;  // where the last read was, so sequential reads find their run at once
};
