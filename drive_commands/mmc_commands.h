// Drive status and reading commands: one wrapper per MMC command, each over
// one request.  Every wrapper takes the drive first and returns nonzero for
// success; nothing is shown to the user here.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/buffer_ptr.h"
#include "drive_commands/cdc_request.h"

// One track of the table of contents.
struct _CDC_TOC_DESC {
    uint8_t adr;
    uint8_t control;
    uint8_t track;
    uint32_t start;  // logical block address
    uint8_t msf[4];  // 0, minute, second, frame
};

struct _CDC_DISC_INFO {
    uint8_t discStatus;
    uint8_t lastSessionState;
    uint8_t erasable;
    uint8_t firstTrack;
    uint8_t sessions;
    uint8_t firstTrackLastSession;
    uint8_t lastTrackLastSession;
    uint8_t discType;
    uint32_t discId;
    uint8_t lastSessionLeadIn[4];  // 0, M, S, F
    uint8_t lastLeadOut[4];        // reply bytes 20..23
    uint8_t backgroundFormat;
};

struct _CDC_CAPABILITIES {
    uint8_t readCdR, readCdRw, readMethod2, readDvdRom, readDvdR, readDvdRam;
    uint8_t writeCdR, writeCdRw, testWrite, writeDvdR, writeDvdRam;
    uint16_t maxReadSpeed, bufferSize, currentReadSpeed, maxWriteSpeed, currentWriteSpeed;
    uint8_t lockSupported, locked;
};

struct _CDC_WRITE_SPEED_DESC {
    uint8_t reserved;
    uint8_t rotationControl;
    uint16_t writeSpeed;  // kB/s
};

uint8_t CDC_TestUnitReady(_CDC_HANDLE1* drive, uint8_t* ready);
uint8_t CDC_RezeroUnit(_CDC_HANDLE1* drive);
uint8_t CDC_StartStopUnit(_CDC_HANDLE1* drive, int eject);
uint8_t CDC_ModeSelect10(_CDC_HANDLE1* drive, int pageFormat, int savePages, const void* data, uint32_t length);
uint8_t CDC_SetCDSpeed(_CDC_HANDLE1* drive, uint16_t readSpeed, uint16_t writeSpeed);
uint8_t CDC_ReadDiscInformation(_CDC_HANDLE1* drive, _CDC_DISC_INFO* info);
uint8_t CDC_SynchronizeCache(_CDC_HANDLE1* drive);
uint8_t CDC_ReadCapabilities(_CDC_HANDLE1* drive, _CDC_CAPABILITIES* caps);
uint8_t CDC_GetWriteSpeeds(_CDC_HANDLE1* drive, _CDC_CAPABILITIES* caps, _Array<_CDC_WRITE_SPEED_DESC>& speeds);
uint8_t CDC_ReadCapacity(_CDC_HANDLE1* drive, uint32_t* lastBlock, uint32_t* blockLength);
// Callers pass 1 as the first track.  A table longer than the first reply
// area is fetched again with the size the drive reported (99 tracks fit).
uint8_t CDC_ReadToc(_CDC_HANDLE1* drive, int8_t* firstTrack, int8_t* lastTrack, _Array<_CDC_TOC_DESC>& toc);
// The reply area itself (grown when the drive has more), or an empty buffer.
_bufferPtr<char> CDC_ReadFullToc(_CDC_HANDLE1* drive, uint8_t session);
_bufferPtr<char> CDC_ReadSessionInfo(_CDC_HANDLE1* drive, uint8_t session);
uint8_t CDC_Read10(_CDC_HANDLE1* drive, uint32_t lba, uint32_t count, void* buffer, uint32_t length);
uint8_t CDC_ReadHeader(_CDC_HANDLE1* drive, uint32_t lba, uint8_t* dataMode);
uint8_t CDC_ReadCD(_CDC_HANDLE1* drive, uint32_t lba, uint32_t count, void* buffer, uint32_t length);

// M:S:F on a 4-byte address (0, minute, second, frame); no 150-frame offset.
void CDC_FramesToMsf(uint8_t* address, uint32_t frames);
void CDC_AddFramesToMsf(uint8_t* address, uint32_t frames);
