// ASPI for Win32 request formats and the send-with-retries rule.  ASPI does
// not exist on Linux and is never chosen here; the formats stay behind the
// AspiLayer interface so that they can be exercised against a stand-in over
// the simulated drive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drive_commands/cdc_request.h"

struct CdcFoundDrive;

// ASPI status values, commands and flags.
enum : uint8_t {
    SS_PENDING = 0x00,
    SS_COMP = 0x01,
    SS_ABORTED = 0x02,
    SS_ERR = 0x04,
    SS_NO_ADAPTERS = 0xE8,
};
enum : uint8_t {
    SC_HA_INQUIRY = 0x00,
    SC_GET_DEV_TYPE = 0x01,
    SC_EXEC_SCSI_CMD = 0x02,
    SC_GETSET_TIMEOUTS = 0x08,
};
enum : uint8_t {
    SRB_DIR_IN = 0x08,
    SRB_DIR_OUT = 0x10,
    SRB_EVENT_NOTIFY = 0x40,
};
inline constexpr uint8_t kAspiTargetCheckCondition = 2;
inline constexpr uint32_t kAspiSenseLength = 14;

// The event an SRB posts its completion to (a manual-reset event).
class AspiEvent {
public:
    void Set();
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

// Every SRB starts with this header; the layer reads the command byte to
// know which record it was given.
struct SRB_Header {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
    SRB_Header hdr;
    uint8_t HA_Count;
    uint8_t HA_SCSI_ID;
    uint8_t HA_ManagerId[16];
    uint8_t HA_Identifier[16];
    uint8_t HA_Unique[16];
};

struct SRB_GDEVBlock {
    SRB_Header hdr;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DeviceType;
};

struct SRB_ExecSCSICmd {
    SRB_Header hdr;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint32_t SRB_BufLen;
    uint8_t* SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    AspiEvent* SRB_PostProc;
    uint8_t CDBByte[16];
    uint8_t SenseArea[kAspiSenseLength + 2];
};

struct SRB_GetSetTimeouts {
    SRB_Header hdr;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint32_t SRB_Timeout;  // half-seconds
};

// The two entry points of the ASPI library.
class AspiLayer {
public:
    virtual ~AspiLayer() = default;
    // Status byte in bits 8 to 15, host adapter count in bits 0 to 7.
    virtual uint32_t GetSupportInfo() = 0;
    // Takes any SRB (its header tells which); SS_PENDING when the request
    // completes later through the SRB's event.
    virtual uint32_t SendCommand(SRB_Header* srb) = 0;
};

// Loads the transport: false, with the message the user would see, when
// the layer is missing or reports no usable adapter.
bool CDC_LoadAspi(AspiLayer* layer, std::string* message);
bool CDC_EnumerateAspiDrives(AspiLayer* layer, std::vector<CdcFoundDrive>* list);
// Sends one SRB, at most 12 times; true when it completed with SS_COMP.
bool CDC_SendAspiSrb(AspiLayer* layer, SRB_ExecSCSICmd* srb);
uint8_t CDC_AspiExecute(AspiLayer* layer, uintptr_t address, _CDC_REQUEST* request);
