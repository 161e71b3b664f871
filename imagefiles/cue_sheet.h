// The cue-sheet text: FILE, TRACK, INDEX, SESSION, PREGAP, POSTGAP, FLAGS and
// REM lines, turned into the track list of a cue-sheet image.  Only the text
// is handled here; finding and reading the data files is OrvelCUEFile's job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_codes.h"

enum CueTrackMode : int32_t {
    kCueAudio = 0,
    kCueMode0 = 1,
    kCueMode1 = 2,
    kCueMode2 = 3,
};

// Control bits of a track, in the high nibble as a drive's cue sheet has them.
constexpr int32_t kCueFlagPre = 0x10;
constexpr int32_t kCueFlagDcp = 0x20;
constexpr int32_t kCueFlag4Ch = 0x80;

constexpr int32_t kCueRawSectorSize = 2352;
constexpr uint32_t kCueFramesPerSecond = 75;
constexpr uint32_t kCueFramesPerMinute = 60 * kCueFramesPerSecond;

// One TRACK of a cue sheet.
struct _CUE_TRACK_INFO {
    int32_t TrackNumber = 0;
    int32_t Session = 0;  // 1 when the sheet names none
    int32_t Mode = kCueAudio;
    int32_t IsoFound = 0;  // sector 16 of the track holds a primary volume descriptor
    int32_t SectorSize = 0;  // always 2352
    uint8_t StartMinute = 0;
    uint8_t StartSecond = 0;
    uint8_t StartFrame = 0;
    // Address of INDEX 01 in frames.  As parsed it counts from the start of
    // the track's own FILE; once the image is open it counts from the start
    // of the image's sector stream (the files laid end to end).
    uint32_t Start = 0;
    uint32_t Pregap = 0;   // frames
    uint32_t Postgap = 0;  // frames
    int32_t Flags = 0;
    // The FILE line this track's data comes from (index into CueSheet::Files).
    int32_t FileIndex = 0;
};

// Sets the start address and its minute/second/frame split together.
void SetCueTrackStart(_CUE_TRACK_INFO& track, uint32_t start);

// Bytes before the user data in a raw sector of the mode: 16 for MODE1 (sync
// and header), 24 for MODE2 (and the sub-header), 0 for AUDIO and MODE0.
int CueUserDataOffset(int32_t mode);

struct CueSheet {
    std::vector<std::string> Files;  // FILE names as written, in sheet order
    std::vector<_CUE_TRACK_INFO> Tracks;  // one per TRACK line, in sheet order
};

// The name of a FILE line, from position (just after the keyword): blanks,
// then a name quoted with ' or ".  A backslash inside it is a folder
// separator of a sheet written on Windows, not an escape, so "sub\a.bin"
// keeps its backslash to be found.  False for a missing quote or an empty
// name; position then stands past the closing quote.  The cue reader and the
// stored-descriptor parser both read FILE lines with it, so a sheet names
// the same data file to both.
bool ParseCueFileName(const char* line, size_t& position, std::string& name);

// Lines end at CR, LF or CR LF.  Returns 0, or kImageNotFound when the text
// is not a cue sheet this system reads (malformed line, out-of-sequence
// TRACK or SESSION, unknown mode, a data track that is not /2352, no FILE or
// no TRACK).  The sheet is left empty on failure.
ImageError ParseCueSheet(std::string_view text, CueSheet& sheet);
