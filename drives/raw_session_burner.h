// Session-at-once recordings of raw 2352-byte sectors with a cue sheet: cue
// images (one session, the sheet's tracks) and multi-track images (CCD, MDS,
// NRG, multi-track UIF: each session of the image's own table of contents in
// turn).  The caller opens the image and ejects the disc after.
#pragma once

#include <cstdint>
#include <vector>

#include "drive_commands/cdc_request.h"
#include "drives/burn_settings.h"
#include "imagefiles/cd_image_descriptor.h"

class OrvelCUEFile;
class OrvelFile;
class OrvelImageFile;

// The cue sheet of one session of a multi-track image: its tracks (POINT 1
// to 99, in descriptor order) and its lead-out entry.
std::vector<uint8_t> BuildSessionCueSheet(const std::vector<_ORVEL_TRACK_STRUCTURE>& tracks,
                                          const _ORVEL_TRACK_STRUCTURE& leadOut);

class RawSessionBurner {
public:
    RawSessionBurner(_CDC_HANDLE1* drive, const BurnSettings& settings, BurnObserver& observer)
        : drive_(drive), settings_(settings), observer_(observer)
    {
    }

    // An opened cue image: 2 when it names no data or no tracks or a data
    // file does not open.
    int BurnCue(OrvelCUEFile& cue);
    // An opened multi-track image.
    int BurnMultiTrack(OrvelImageFile& image);

private:
    // The last possible lead-out start of a blank CD in frames, or a status.
    int CdLeadOut(uint32_t* leadOut);
    uint32_t SectorsPerCommand() const;
    // Zero sectors from lba on (the pre-gap before the first track).
    int WriteZeros(int32_t lba, uint32_t count);
    // Sectors [first, end) of the disc from the source, the source's byte
    // offset of sector `first` given; done counts on from `done` for the gauge.
    int WriteRange(OrvelFile* source, uint64_t offset, int32_t first, int32_t end, uint32_t gaugeTotal);
    // Where the next session's program area begins, from the full table of
    // contents (B0h) or the invisible track; false when the disc says neither.
    bool NextProgramArea(uint8_t session, int32_t* next);

    _CDC_HANDLE1* drive_;
    BurnSettings settings_;
    BurnObserver& observer_;
    uint32_t done_ = 0;
};
