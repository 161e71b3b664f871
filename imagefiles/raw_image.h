// OrvelRAWImage: a loaded CD image descriptor served as one run of complete
// raw 2352-byte sectors, from the start of track 1 to the lead-out of the
// last session, whatever the container stores per sector.  Missing sync
// patterns and headers are synthesised, missing EDC/ECC computed, pregap
// sectors read as zeros.  ReadCD does what the MMC READ CD command does on a
// disc: it serves a selection of sector parts and checks the sector type.
//
// Sector n of the stream is frame address n + the start frame of track 1
// (LBA n on every standard disc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/cache_array.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/raw_view.h"

// Part selection of ReadCD (byte 9 of READ CD).
constexpr uint8_t kSelectSync = 0x80;
constexpr uint8_t kSelectSubHeader = 0x40;
constexpr uint8_t kSelectHeader = 0x20;
constexpr uint8_t kSelectUserData = 0x10;
constexpr uint8_t kSelectEdcEcc = 0x08;
constexpr uint8_t kSelectC2Mask = 0x06;
constexpr uint8_t kSelectWholeSector = 0xF8;

// Expected sector type of ReadCD.
constexpr int kSectorAny = 0;
constexpr int kSectorCdda = 1;
constexpr int kSectorMode1 = 2;
constexpr int kSectorMode2Formless = 3;
constexpr int kSectorMode2Form1 = 4;
constexpr int kSectorMode2Form2 = 5;

// A raw image comes only from a descriptor (LoadDescriptor).
class OrvelRAWImage : public OrvelRAWView {
public:
    OrvelRAWImage();
    ~OrvelRAWImage() override;

    // Drops the descriptor and closes the data file.
    void Close() override;
    // Raw bytes at the position.  Sectors that cannot be read are zeros in
    // the buffer, but the count stops before the first of them and the
    // position moves only by the count, so a caller never takes a zero-filled
    // sector for data; ReadStatus() then says kImageReadFailed.  The sectors
    // between two tracks (the lead-out and lead-in between two sessions, or a
    // gap that neither track nor pregap holds within one: no disc and no
    // image holds data there) are no failure: they read as zeros.
    size_t Read(void* buffer, size_t elementSize, size_t count) override;
    bool IsOpen() override;

    // Takes the descriptor (and the open file beside it, which it then owns,
    // also when the load fails).  True when the descriptor passed its checks
    // and its data file is available.
    bool LoadDescriptor(CdImageDescriptor descriptor);

    // Serves count image sectors from first into buffer: the selected parts
    // of each, then 294 zero bytes per sector when the C2 field is 1 or 2.
    // A part that does not fit ends the call early but successfully; the
    // counters say how far it got.  False on a sector outside every track and
    // its pregap, a sector of another type than expected, a part that the
    // track does not store and cannot be made, or a short read.
    virtual bool ReadCD(uint32_t first, uint32_t count, uint8_t* buffer, size_t length, uint32_t* sectorsDone,
                        size_t* bytesDone, uint8_t selection, int expectedType);

    // Forgets every cached run, for a writer that changed sectors under it.
    void ForgetCachedSectors() { cache_.Clear(); }

    // The loaded descriptor with the start frames filled in; empty when none.
    const std::vector<uint8_t>& Descriptor() const { return descriptor_; }
    uint32_t LeadOutFrame() const { return leadOutFrame_; }
    uint32_t FirstTrackFrame() const { return firstTrackFrame_; }
    uint32_t LastTrack() const { return lastTrack_; }
    uint32_t LastSession() const { return lastSession_; }
    // kImageReadFailed after a Read that met an unreadable sector; kImageOk
    // after one that read everything.
    ImageError ReadStatus() const { return readStatus_; }

private:
    struct Track;
    struct Run;
    class SectorWriter;

    bool FindRun(int64_t sector, size_t& trackIndex, Run& run) const;
    // Whether the sector lies after the end of a track and before the next
    // track's pregap, in one session or between two.
    bool BetweenTracks(int64_t sector) const;
    bool ServePregapSector(const Track& track, SectorWriter& out, uint8_t selection);
    bool ServeDataSector(const Track& track, int64_t sector, uint64_t fileOffset, SectorWriter& out,
                         uint8_t selection, int expectedType);
    bool ReadStored(uint64_t offset, uint8_t* into, size_t bytes);
    // Fills buffer with the raw sectors first..first+count-1, retrying sector
    // by sector when the run fails; false when any sector stayed unreadable
    // (it is zeros then) and *firstBad names the first of them.
    bool ReadRawSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint32_t* firstBad);

    std::vector<uint8_t> descriptor_;
    std::vector<Track> tracks_;
    std::unique_ptr<OrvelRAWFile> data_;
    uint32_t leadOutFrame_ = 0;
    uint32_t firstTrackFrame_ = 0;
    uint32_t lastTrack_ = 0;
    uint32_t lastSession_ = 0;
    ImageError readStatus_ = kImageOk;
    OrvelCacheArray cache_;
};
