// The one door from the drive list to the simulated drives.  The drive list
// opens them when ORVEL_SIM_DRIVES names state files; the simulator, which
// builds its sectors with the image files' routines and so stands above this
// layer, defines the function (drives/sim/sim_device.cpp).
#pragma once

#include <memory>
#include <string>

#include "drive_commands/cdc_device.h"

// The simulated drive kept in statePath, or null when it cannot be opened.
std::unique_ptr<CdcDevice> OrvelOpenSimulatedDrive(const std::string& statePath);
