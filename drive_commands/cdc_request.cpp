/*
 * Builds a SCSI command record, hands it to the transport its drive uses and reads the outcome.
 * CDC_MakeRequest comes first, CDC_ExecuteCommand has status and sense filled in through the
 * record, and CDC_StatusGood and CDC_ParseSense then interpret them. The record only points at the
 * caller's data and sense areas, so both must outlive the send.
 */
#include "drive_commands/cdc_request.h"

#include <algorithm>
#include <cstring>

#include "drive_commands/aspi_transport.h"
#include "drive_commands/cdc_device.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/driver_transport.h"

uint32_t CdcDevice::MaxTransfer() const { return kCdcDefaultMaxTransfer; }

CdcSense CDC_ParseSense(const uint8_t* sense, size_t length)
{
    CdcSense s;
    if (sense == nullptr || length < 3) return s;
    // The whole byte counts, not just the key: 0x20 gives key 0, yet present is true.
    s.present = sense[2] != 0;
    s.key = sense[2] & 0x0F;
    if (length > 12) s.asc = sense[12];
    if (length > 13) s.ascq = sense[13];
    return s;
}

_CDC_REQUEST CDC_MakeRequest(const uint8_t* cdb, uint32_t cdbLength, uint32_t direction, void* buffer,
                             uint32_t transferLength, uint8_t* sense)
{
    _CDC_REQUEST request;
    std::memset(&request, 0, sizeof request);
    request.size = sizeof(_CDC_REQUEST);
    request.timeout = kCdcTimeoutSeconds;
    request.direction = direction;
    request.buffer = buffer;
    request.transferLength = buffer != nullptr ? transferLength : 0;
    if (sense != nullptr) {
        // Without this, sense left from an earlier command would read as this one's.
        std::memset(sense, 0, kCdcSenseLength);
        request.sense = sense;
        request.senseLength = kCdcSenseLength;
    }
    request.cdbLength = std::min<uint32_t>(cdbLength, 16);
    std::memcpy(request.cdb, cdb, request.cdbLength);
    return request;
}

bool CDC_StatusGood(const _CDC_REQUEST& request)
{
    // Flag bits come off first: 0x92 becomes 0x12 and passes, 0x84 becomes 4 and fails.
    uint32_t status = request.status & ~(kCdcStatusQueueFrozen | kCdcStatusSenseValid);
    return status == kCdcStatusSuccess || status == kCdcStatusDataOverrun;
}

uint8_t CDC_ExecuteCommand(_CDC_HANDLE1* drive, _CDC_REQUEST* request)
{
    if (drive == nullptr || request == nullptr) return 0;
    switch (drive->kind) {
    case kCdcTransportPassThrough:
        return drive->device != nullptr && drive->device->Execute(*request) ? 1 : 0;
    case kCdcTransportAspi:
        return CDC_AspiExecute(CDC_Layer().aspi, drive->value, request);
    case kCdcTransportDriver:
        return CDC_Layer().legacy == 1 ? CDC_DriverExecute(drive->value, request) : 0;
    default:
        return 0;
    }
}
