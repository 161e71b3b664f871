// The simulated drive behind the device interface, as the drive list opens
// it when ORVEL_SIM_DRIVES names state files.  The state file is loaded on
// open and the disc saved back when the device closes; every command is also
// appended to the state file's ".log" companion so that tests of the real
// programs can check what was sent.
#pragma once

#include <memory>
#include <string>

#include "drive_commands/cdc_device.h"
#include "drive_commands/simulated_drive.h"
#include "drives/sim/sim_drive.h"

namespace orvel::sim {

class SimDevice : public CdcDevice {
public:
    // A drive that lives only in memory.
    SimDevice() = default;
    // A drive kept in a state file; null (with a message) when the file
    // cannot be loaded.
    static std::unique_ptr<SimDevice> Open(const std::string& statePath, std::string* error);
    ~SimDevice() override;

    bool Execute(_CDC_REQUEST& request) override;
    uint32_t MaxTransfer() const override { return drive.maxTransfer; }

    // Writes the disc and the remaining faults back to the state file now.
    bool Save(std::string* error);

    SimDrive drive;

private:
    std::string statePath_;
};

// A fresh state file: the given disc, no faults, an empty log.
bool CreateSimulatedDrive(const std::string& statePath, const SimDisc& disc, std::string* error);

// The simulated drive behind a drive record's device, or null.
SimDevice* AsSimDevice(CdcDevice* device);

}  // namespace orvel::sim

