// The control driver's wire formats: the execute request record and the
// device list.  Both sides sit here, the layer's build and the driver's
// checks, so that they cannot drift apart.  All numbers are little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "drive_commands/cdc_request.h"

inline constexpr uint32_t IOCTL_CDC_GET_VERSION = 0x42400;
inline constexpr uint32_t IOCTL_CDC_GET_DEVICES = 0x42404;
inline constexpr uint32_t IOCTL_CDC_EXECUTE = 0x42408;

inline constexpr uint32_t kCdcDriverVersion = 256;
inline constexpr uint32_t kCdcDriverHeaderSize = 56;
inline constexpr uint32_t kCdcDeviceEntrySize = 72;
inline constexpr uint32_t kCdcDeviceListHeaderSize = 8;
inline constexpr uint32_t kCdcDeviceListMinimumRoom = 80;

// The fields of an execute request, in wire order.
struct CdcDriverRequestFields {
    uint32_t deviceId = 0;
    uint32_t totalSize = 0;
    uint32_t status = 0;
    uint32_t timeout = 0;
    uint32_t direction = 0;
    uint32_t dataLength = 0;
    uint32_t dataOffset = 0;
    uint32_t senseLength = 0;
    uint32_t senseOffset = 0;
    uint32_t cdbLength = 0;
    uint8_t cdb[16] = {};
};

// Builds the request buffer for one command: header, sense area holding the
// caller's sense bytes, data area holding the caller's buffer.
std::vector<uint8_t> CDC_BuildDriverRequest(uint32_t deviceId, const _CDC_REQUEST& request);

// Reads the header of a request buffer.
CdcDriverRequestFields CDC_ReadDriverRequest(const uint8_t* buffer);
void CDC_WriteDriverStatus(uint8_t* buffer, uint32_t status);

// The driver's checks on an execute request: false when the input is
// shorter than the header, the input or the output room is smaller than the
// total size, or an area runs past the total size.  (Whether the device id
// is listed is the driver's own check.)
bool CDC_CheckDriverRequest(const uint8_t* input, uint32_t inputLength, uint32_t outputRoom,
                            CdcDriverRequestFields* fields);

// One entry of the device list.
struct CdcDriverDeviceEntry {
    uint32_t deviceId = 0;
    uint32_t maxTransfer = 0;
    uint8_t name[64] = {};
};

// Writes as many entries as fit into the room and the header (written,
// total); returns the bytes written, 0 when the room is below 80 bytes.
uint32_t CDC_WriteDeviceList(const std::vector<CdcDriverDeviceEntry>& devices, uint8_t* out, uint32_t room);
bool CDC_ReadDeviceList(const uint8_t* in, uint32_t length, uint32_t* written, uint32_t* total,
                        std::vector<CdcDriverDeviceEntry>* entries);
