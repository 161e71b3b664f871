// The command record every SCSI/MMC command of the drive layer travels in,
// the open-drive record the wrappers take first, and the drive-list entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>


// Transport kinds of a drive record.  Linux always uses pass-through (SG_IO
// or the simulated drive); the other two keep their request formats behind
// stand-in interfaces (aspi_transport.h, driver_transport.h).
enum : uint32_t {
    kCdcTransportDriver = 0,
    kCdcTransportPassThrough = 1,
    kCdcTransportAspi = 2,
};

inline constexpr uint32_t kCdcTimeoutSeconds = 7200;
inline constexpr uint32_t kCdcSenseLength = 18;
inline constexpr uint32_t kCdcDefaultMaxTransfer = 65536;

// Direction of a command's data.
enum : uint32_t {
    kCdcDataIn = 0,
    kCdcDataOut = 1,
};

struct _CDC_REQUEST;

// The device interface every pass-through drive sits behind: a real drive
// through SG_IO or the simulated MMC drive of drives/sim/.
class CdcDevice {
public:
    virtual ~CdcDevice() = default;

    // Sends one command and waits for it.  True when it was delivered and
    // completed (GOOD, or CHECK CONDITION with sense data copied into the
    // request's sense area); the request status is then 1.  False when the
    // transport failed; status and sense are left untouched.
    virtual bool Execute(_CDC_REQUEST& request) = 0;

    // Largest number of bytes one command may move.
    virtual uint32_t MaxTransfer() const;
};

// One open drive as the command layer addresses it; made only by
// CDC_AddDrive and owned by the layer's handle list.
struct _CDC_HANDLE1 {
    uint32_t kind = kCdcTransportPassThrough;
    // Kind 0: the device id the control driver reported; kind 2: the ASPI
    // address (host adapter * 65536 + target).  Pointer-sized on purpose.
    uintptr_t value = 0;
    // Kind 1: the open pass-through device.
    std::unique_ptr<CdcDevice> device;
    // The device path the drive is named by ("/dev/sr0", a simulated
    // drive's state file, or "aspi:H:T" / "cdc:ID" for the legacy stand-ins).
    std::string path;
};

// One entry of the drive list, copied by value into callers' lists.
struct _CDC_CDROM_INFO {
    _CDC_HANDLE1* handle;
    uint32_t maxTransfer;
    char name[64];
};

// One SCSI/MMC command.  The wrappers zero it (and their sense area) before
// filling it.
struct _CDC_REQUEST {
    uint32_t size;            // sizeof(_CDC_REQUEST); the driver transport checks it
    uint32_t status;          // written by the transport
    uint32_t timeout;         // seconds
    uint32_t direction;       // kCdcDataIn / kCdcDataOut
    uint32_t transferLength;  // bytes
    void* buffer;
    uint32_t senseLength;  // at most 18
    uint8_t* sense;
    uint32_t cdbLength;  // 6, 10 or 12
    uint8_t cdb[16];
};

// Request status values the transports leave.
enum : uint32_t {
    kCdcStatusSuccess = 1,
    kCdcStatusDataOverrun = 0x12,
    kCdcStatusQueueFrozen = 0x40,
    kCdcStatusSenseValid = 0x80,
};

// Fixed-format sense data as a record.
struct CdcSense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool present = false;  // byte 2 was not 0
};

CdcSense CDC_ParseSense(const uint8_t* sense, size_t length);

// A zeroed request with record size and timeout filled, the CDB copied and
// the data area and sense area attached.
_CDC_REQUEST CDC_MakeRequest(const uint8_t* cdb, uint32_t cdbLength, uint32_t direction, void* buffer,
                             uint32_t transferLength, uint8_t* sense);

// True when the request status (queue-frozen and sense-valid bits cleared)
// says the command completed: 1, or 12h for a short transfer.
bool CDC_StatusGood(const _CDC_REQUEST& request);

// Sends one request over the drive's transport; 1 when the transport
// delivered it and collected its completion, 0 otherwise.  Status and sense
// say what the drive made of it.
uint8_t CDC_ExecuteCommand(_CDC_HANDLE1* drive, _CDC_REQUEST* request);

// Big-endian helpers for CDBs and replies.
inline void CdcPut16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void CdcPut24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void CdcPut32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint32_t CdcGet16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t CdcGet24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t CdcGet32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
