// The process-wide drive list and handle list: start-up, the reference-
// counted opening and release, and finding the optical drives.
//
// On Linux the transport is always pass-through: SG_IO on /dev/sr* (and on
// /dev/sg* for CD/DVD units that have no sr node), or, when the environment
// variable ORVEL_SIM_DRIVES names simulated drives, those instead.  The
// legacy transports (ASPI, the control driver) are never chosen here; their
// request formats stay reachable through CDC_InitializeLegacy for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/array.h"
#include "drive_commands/cdc_request.h"

class AspiLayer;
class CdcControlDevice;

// The variable that names simulated drives: state-file paths separated by ':'.
inline constexpr const char* kSimDrivesVariable = "ORVEL_SIM_DRIVES";

// Layer state, one per process.  The user-interface thread, the reading and
// burning threads and the background release of a replaced disc document
// all open and release the list; one lock keeps the count, the two lists and
// the handles' closing together, so an opener never sees a list that is
// still being filled or emptied and no handle closes while a user holds it.
struct CdcLayerState {
    // Recursive: start-up opens the list, and an enumeration adds drives,
    // while holding it.
    std::recursive_mutex lock;
    std::vector<_CDC_CDROM_INFO> drives;
    std::vector<std::unique_ptr<_CDC_HANDLE1>> handles;
    uint8_t platform = 1;  // always the NT family here
    uint8_t legacy = 1;    // 1 while ASPI or the control driver is the transport
    int32_t openCount = 0;
    uint32_t ready = 0;  // 256 once CDC_Initialize ran
    AspiLayer* aspi = nullptr;
    CdcControlDevice* control = nullptr;  // the open control device, or none
    CdcControlDevice* controlSource = nullptr;  // what CDC_OpenControlDevice opens
};

CdcLayerState& CDC_Layer();

// One drive found by an enumeration, before it gets its handle record.
struct CdcFoundDrive {
    uintptr_t value = 0;
    std::unique_ptr<CdcDevice> device;
    std::string path;
    _CDC_CDROM_INFO info{};
};

uint32_t CDC_Initialize();
// Readies the layer as CDC_Initialize does, without listing the drives: the
// machine's devices are looked at only when a user opens the list.  A layer
// that is ready already is left as it is.
uint32_t CDC_Start();
void CDC_OpenDrives();
void CDC_ReleaseDrives();
bool CDC_GetDriveList(_Array<_CDC_CDROM_INFO>& list);
bool CDC_AddDrive(uint32_t kind, CdcFoundDrive&& entry);
void CDC_Shutdown();

// Opens one pass-through device and fills its entry from INQUIRY; false when
// the device does not open.
bool CDC_Inquiry(const std::string& path, CdcFoundDrive* entry);

// The drive whose device path is the given one, from the open drive list.
bool CDC_FindDrive(const std::string& path, _CDC_CDROM_INFO* entry);

// The legacy transports, for the stand-ins.  Starts the layer as the
// Windows 9x (ASPI) or NT 4 (control driver) start-up would, with the given
// stand-in in place of the system's library or device.
struct CdcLegacyTransport {
    AspiLayer* aspi = nullptr;           // platform 9x when set
    CdcControlDevice* control = nullptr;  // platform NT 4 when set
};
uint32_t CDC_InitializeLegacy(const CdcLegacyTransport& transport, std::string* message);

bool CDC_OpenControlDevice();
void CDC_CloseControlDevice();
bool CDC_EnumerateDriverDrives(std::vector<CdcFoundDrive>* list);
