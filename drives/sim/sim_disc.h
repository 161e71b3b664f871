// The medium in the simulated drive: its profile, sessions and tracks, and
// where each sector's bytes come from (a file it was loaded from, or what was
// written to it).  Saved to and loaded from a small text state file with a
// binary companion for the written sectors, so that separate runs of the
// programs see the same disc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvel::sim {

enum SimProfile : uint16_t {
    kNoMedia = 0x0000,
    kCdRom = 0x0008,
    kCdR = 0x0009,
    kCdRw = 0x000A,
    kDvdRom = 0x0010,
    kDvdR = 0x0011,
    kDvdRwOverwrite = 0x0013,
    kDvdRwSequential = 0x0014,
    kDvdPlusRw = 0x001A,
    kDvdPlusR = 0x001B,
};

bool IsCdProfile(uint16_t profile);
bool IsRecordable(uint16_t profile);
bool IsErasable(uint16_t profile);
// DVD+RW and restricted-overwrite DVD-RW: written anywhere, one track.
bool IsRandomWritable(uint16_t profile);
// Parses "CD-R", "DVD+RW", ... or a number; 0xFFFF when unknown.
uint16_t ProfileFromName(const std::string& name);

struct SimTrack {
    int number = 1;
    int session = 1;
    int32_t start = 0;
    uint32_t length = 0;  // recorded blocks
    uint8_t control = 4;  // 4 data, 0 audio
    uint8_t mode = 1;     // 1 or 2 for data, 0 for audio
    bool closed = true;
    uint32_t reserved = 0;  // blocks reserved by RESERVE TRACK, 0 when none
    // Blocks between this track's end and the next track of its session: the
    // run-out and pregap a drive leaves after a track written at once.
    uint32_t gapAfter = 0;
};

// Run-out (2) and the next track's pregap (150) after a track-at-once track.
constexpr uint32_t kTrackAtOnceGap = 152;

// A run of sectors read from a file: sector start + i is at
// offset + i * stride, sectorSize bytes long (2048 user data or 2352 raw).
struct SimSource {
    int32_t start = 0;
    uint32_t count = 0;
    uint64_t offset = 0;
    uint32_t stride = 2048;
    uint32_t sectorSize = 2048;
    std::string path;
};

// Open descriptors of the source files, so that a long read does not open
// the file once per sector.  Copies start empty.
class SimFileCache {
public:
    SimFileCache() = default;
    SimFileCache(const SimFileCache&) {}
    SimFileCache& operator=(const SimFileCache&) { return *this; }
    ~SimFileCache();
    int Get(const std::string& path);

private:
    std::map<std::string, int> open_;
};

class SimDisc {
public:
    uint16_t profile = kNoMedia;
    uint32_t capacity = 0;   // blocks the medium holds
    bool formatted = true;   // rewritable DVD media that need FORMAT UNIT start unformatted
    bool finalized = false;  // no further session may be written
    bool openSession = false;  // closed tracks wait for CLOSE SESSION
    std::vector<SimTrack> tracks;
    std::vector<SimSource> sources;
    std::map<int32_t, std::vector<uint8_t>> written;

    // Media set-ups.  Each replaces what the disc held.  False with a
    // message when a file cannot be read or does not fit.
    void MakeBlank(uint16_t profile, uint32_t capacity);
    bool LoadIso(const std::string& path, uint16_t profile, std::string* error);
    bool LoadBinCue(const std::string& cuePath, uint16_t profile, std::string* error);
    // Adds one closed data session holding an ISO file after the last one.
    bool AppendIsoSession(const std::string& path, std::string* error);

    // The bytes stored for one sector (2048 or 2352 of them); false when
    // nothing is recorded there.
    bool ReadStored(int32_t lba, std::vector<uint8_t>* out) const;
    // The sector as 2048 bytes of user data / as a complete 2352-byte raw
    // sector (synthesised from user data with sync, header, EDC and ECC).
    bool ReadUser(int32_t lba, uint8_t* out) const;
    bool ReadRaw(int32_t lba, uint8_t* out) const;

    const SimTrack* TrackAt(int32_t lba) const;
    int LastTrackNumber() const;
    int SessionCount() const;  // closed or open sessions holding tracks
    bool HasOpenTrack() const;
    bool SessionOpen() const;  // tracks written since the last session close
    int32_t RecordedEnd() const;  // one past the last recorded block
    int32_t NextWritable() const;
    // One past the last block holding data (loaded or written).
    int32_t DataEnd() const;

    // State file: text lines; written sectors in path + ".sectors".
    bool Save(const std::string& path, std::string* error) const;
    bool Load(const std::string& path, std::string* error);

    // The disc as a plain ISO (user data of its data tracks, from the first
    // track to the end of the last) or a BIN/CUE pair of raw sectors.
    bool ExportIso(const std::string& path, std::string* error) const;
    bool ExportBinCue(const std::string& binPath, const std::string& cuePath, std::string* error) const;

private:
    const SimSource* SourceAt(int32_t lba) const;
    bool ReadSource(const SimSource& source, int32_t lba, uint8_t* out, uint32_t length, uint32_t skip) const;
    mutable SimFileCache files_;
};

// The gap between one session's end and the next one's first block: lead-out,
// lead-in and pre-gap on CD (the first lead-out is longer), none on DVD.
int32_t SessionGap(uint16_t profile, int closedSessions);

// Logical block address to M:S:F (with the 150-frame offset) and back.
void LbaToMsf(int32_t lba, uint8_t* m, uint8_t* s, uint8_t* f);
int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f);

}  // namespace orvel::sim
