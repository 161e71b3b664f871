// A stand-in for the control driver's device over simulated drives: it
// answers the three control codes with the driver's own checks, so that the
// layer's request format and its grow-and-retry of the device list run
// against a drive here.  The kernel side (SCSI port discovery, request
// blocks, queue release) has no counterpart on Linux.
#pragma once

#include <vector>

#include "drive_commands/driver_request.h"
#include "drive_commands/driver_transport.h"
#include "drives/sim/sim_drive.h"

namespace orvel::sim {

class SimControlDevice : public CdcControlDevice {
public:
    // Lists a drive; its device id is its place in the list plus one.
    void Attach(SimDrive* drive, const char* name, uint32_t maxTransfer = 65536);
    // Further listed units that are not attached to any drive (to make the
    // list long).
    void AddPhantoms(int count);

    bool IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputRoom,
                   uint32_t* returned) override;

    uint32_t version = kCdcDriverVersion;
    int executed = 0;  // commands that reached a drive
    std::vector<uint32_t> deviceListRooms;  // the room of every device-list request

private:
    bool Execute(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom, uint32_t* returned);
    std::vector<CdcDriverDeviceEntry> entries_;
    std::vector<SimDrive*> drives_;
};

}  // namespace orvel::sim
