// Recording commands: profiles and features, formatting, performance and
// streaming, writing, closing, blanking, cue sheets, track reservation and
// the invisible track.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "drive_commands/cdc_request.h"

struct _CDC_DEVICE_PROFILE {
    uint16_t profile;
    uint8_t current;
    uint8_t reserved;
};

struct _CDC_FORMAT_CAPACITY_DESCRIPTOR {
    uint32_t blocks;
    uint8_t formatType;      // 0..63
    uint8_t descriptorType;  // 0..3
    uint32_t parameter;      // 24 bits
};

struct _CDC_PERFORMANCE_DESC {
    uint8_t flags;
    uint32_t endLba;
    uint32_t readSpeed;   // kB/s
    uint32_t writeSpeed;  // kB/s
};

struct _CDC_STREAMING_DESC {
    uint8_t flags;
    uint32_t startLba, endLba, readSize, readTime, writeSize, writeTime;
};

struct _CDC_TRACK_INFO {
    uint8_t trackNumber, sessionNumber, damage, copy, trackMode, dataMode, flags, lraValid, nwaValid;
    uint32_t trackStart, nextWritable, freeBlocks, packetSize, trackSize, lastRecorded;
};

uint8_t CDC_GetProfiles(_CDC_HANDLE1* drive, _Array<_CDC_DEVICE_PROFILE>& list, uint16_t* current);
// Copies the feature's descriptor into area, at most areaSize bytes and never
// more than the reply holds; 1 when the feature is listed as current.
uint8_t CDC_GetCurrentFeatures(_CDC_HANDLE1* drive, uint16_t feature, void* area, uint32_t areaSize);
// The walk behind it: one GET CONFIGURATION of the current features, looking
// for any of the given codes; the found descriptor is copied as above.
uint8_t CDC_FindCurrentFeature(_CDC_HANDLE1* drive, const uint16_t* codes, int codeCount, void* area,
                               uint32_t areaSize);
uint8_t CDC_ReadFormatCapacities(_CDC_HANDLE1* drive, _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list);
uint8_t CDC_FormatUnit(_CDC_HANDLE1* drive, const _CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, int count);
uint8_t CDC_GetPerformance(_CDC_HANDLE1* drive, _CDC_PERFORMANCE_DESC* performance);
uint8_t CDC_SetStreaming(_CDC_HANDLE1* drive, const _CDC_STREAMING_DESC& streaming);
// Repeated, with a pause, while the drive answers long write in progress,
// for no longer than the command timeout.
uint8_t CDC_Write10(_CDC_HANDLE1* drive, int32_t lba, uint16_t count, const void* buffer, uint32_t length);
uint8_t CDC_CloseTrackSession(_CDC_HANDLE1* drive, int immediate, int closeTrack, int closeSession, uint16_t track);
uint8_t CDC_Blank(_CDC_HANDLE1* drive, int immediate);
uint8_t CDC_SendCueSheet(_CDC_HANDLE1* drive, const void* cueSheet, uint32_t length);
uint8_t CDC_ReserveTrack(_CDC_HANDLE1* drive, uint32_t blocks);
uint8_t CDC_ReadInvisibleTrackInfo(_CDC_HANDLE1* drive, _CDC_TRACK_INFO* info);
void CDC_FramesToMsf3(uint8_t* address, uint32_t frames);

// Parses a READ TRACK INFORMATION reply into the record.
void CDC_ParseTrackInfo(const uint8_t* reply, _CDC_TRACK_INFO* info);
