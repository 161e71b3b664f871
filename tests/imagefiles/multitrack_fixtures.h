// Small writers of CCD/IMG, MDS/MDF and NRG images for the multi-track
// tests, written straight from the formats' layouts (sharing nothing with
// the readers), over one simple disc model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

struct DiscTrack {
    uint8_t Mode = 1;  // 1, 2 (Form 1) or 15 (audio)
    // Sectors before the track's start that belong to it (not for track 1,
    // whose 150-sector pregap lies before LBA 0).
    uint32_t Pregap = 0;
    std::vector<std::vector<uint8_t>> Raw;  // complete 2352-byte sectors
    uint8_t Session = 1;
};

struct Disc {
    std::vector<DiscTrack> Tracks;

    // LBA of each track's start; the lead-out follows the last track.
    uint32_t Start(size_t track) const;
    uint32_t LeadOut() const;
    // The raw sector at an LBA (zeros in a pregap).
    std::vector<uint8_t> SectorAt(uint32_t lba) const;
};

// A data track from 2048-byte user data (an ISO image), starting at lba.
DiscTrack DataTrack(const std::vector<uint8_t>& user, uint32_t lba, uint8_t mode = 1);
// An audio track of count patterned frames.
DiscTrack AudioTrack(uint32_t count, uint32_t pregap, uint8_t salt);

// name.ccd (CR LF lines) and name.img holding every sector from LBA 0 to the
// lead-out.  extraTrackLines go into every [TRACK n] section.
void WriteCcdImage(const std::filesystem::path& ccdPath, const Disc& disc, bool withIndex0 = true);
std::string CcdText(const Disc& disc, bool withIndex0);

// name.mds and its data file (named "*.mdf" in the descriptor unless
// dataName is given): data tracks stored with dataStride bytes per sector
// (2352 raw, or 2048 user data only), audio tracks raw.
void WriteMdsImage(const std::filesystem::path& mdsPath, const Disc& disc, uint32_t dataStride,
                   const std::string& dataName = "*.mdf");
std::vector<uint8_t> MdsBytes(const Disc& disc, uint32_t dataStride, const std::string& dataName,
                              std::vector<uint64_t>* trackOffsets = nullptr);

// An NRG file: each track's pregap and sectors (raw, 2352 bytes), then
// CUEX, DAOX and END! chunks and the NER5 footer.
void WriteNrgImage(const std::filesystem::path& nrgPath, const Disc& disc);

// A fresh ISO 9660 image made by xorriso from a few files; 2048-byte sectors.
std::vector<uint8_t> MakeIsoImage(const std::filesystem::path& workDir, const std::string& volumeId, int fileCount);

}  // namespace orvel::test
