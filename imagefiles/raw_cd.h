// OrvelRAWCD: an optical drive presented as a file of raw 2352-byte sectors
// (byte n * 2352 is the first byte of the sector at block address n), and
// the drive commands that the disc-as-image reader and the burners use
// beside it: feature queries, READ TOC into a caller's buffer, READ TRACK
// INFORMATION and the raw sector read.
#pragma once

#include <cstdint>

#include "drive_commands/cdc_request.h"
#include "drive_commands/mmc_recording.h"
#include "imagefiles/raw_view.h"

// A drive file is never opened by path: Attach it.
class OrvelRAWCD : public OrvelRAWView {
public:
    OrvelRAWCD() = default;
    ~OrvelRAWCD() override;

    // Forgets the drive and releases the drive list.
    void Close() override;
    // Raw bytes from the position.  Stops at a sector that cannot be read
    // even alone: fewer bytes than asked then mean a read error, and
    // FailedBlock() names the sector.
    size_t Read(void* buffer, size_t elementSize, size_t count) override;
    bool IsOpen() override;

    // Attaches a drive of the open drive list (one more user of the list
    // until Close).  The maximum transfer length must hold one raw sector.
    bool Attach(_CDC_HANDLE1* drive, uint32_t maxTransfer);

    _CDC_HANDLE1* Drive() const { return drive_; }
    bool UsesReadCd() const { return useReadCd_; }
    bool RandomWritable() const { return randomWritable_; }
    uint32_t MaxTransfer() const { return maxTransfer_; }
    // The block that stopped the last short read, or -1.
    int64_t FailedBlock() const { return failedBlock_; }

private:
    bool ReadPartial(uint64_t sector, uint32_t from, uint8_t* out, uint32_t length);

    _CDC_HANDLE1* drive_ = nullptr;
    bool useReadCd_ = false;
    uint32_t maxTransfer_ = 0;
    bool randomWritable_ = false;
    int64_t failedBlock_ = -1;
};

// Writes 2048-byte sectors to a random-writable disc; returns the sectors
// that reached the drive (fewer than count when a write failed; 0 when the
// disc is not random-writable).
uint32_t RawCDWriteSectors(OrvelRAWCD* file, uint32_t firstLba, uint32_t count, const void* data, int streaming);

// Reads raw 2352-byte sectors: READ CD when the drive has it, otherwise
// READ(10) per sector completed as Mode 1 sectors.  A run that fails is read
// again sector by sector, each with READ CD and then READ(10); a sector that
// neither reads ends the read: false, with *sectorsRead the sectors before it.
bool ReadRawSectors(_CDC_HANDLE1* drive, uint32_t firstLba, uint32_t count, void* buffer, uint32_t length,
                    bool useReadCd, uint32_t* sectorsRead);

bool CDC_IsFeatureCurrent(_CDC_HANDLE1* drive, uint16_t feature);
bool CDC_HasReadCDFeature(_CDC_HANDLE1* drive);
bool CDC_ReadTocRaw(_CDC_HANDLE1* drive, uint8_t format, uint8_t number, void* buffer, uint32_t length);
bool CDC_ReadTrackInformation(_CDC_HANDLE1* drive, uint32_t number, uint8_t addressType, _CDC_TRACK_INFO* info);
bool CDC_ReadTrackInformationRaw(_CDC_HANDLE1* drive, uint32_t number, uint8_t addressType, void* buffer,
                                 uint32_t length);
