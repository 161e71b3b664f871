/*
 * Puts a SimDrive behind the CdcDevice interface. Open loads the disc and its faults, Execute
 * turns one request into a drive command and the reply into sense data, and the destructor saves
 * what changed. A device with an empty state path lives in memory and touches no file.
 */
#include "drives/sim/sim_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace orvel::sim {

std::unique_ptr<SimDevice> SimDevice::Open(const std::string& statePath, std::string* error)
{
    auto device = std::make_unique<SimDevice>();
    if (!device->drive.disc.Load(statePath, error) || !device->drive.faults.Load(statePath + ".faults", error))
        return nullptr;
    device->statePath_ = statePath;
    return device;
}

SimDevice::~SimDevice()
{
    std::string error;
    if (!statePath_.empty() && !Save(&error)) std::fprintf(stderr, "simulated drive: %s\n", error.c_str());
}

bool SimDevice::Save(std::string* error)
{
    if (statePath_.empty()) return true;
    // Faults are saved even when the disc is unchanged, because commands use up their counters
    // without setting modified.
    if (drive.modified && !drive.disc.Save(statePath_, error)) return false;
    drive.modified = false;
    if (!drive.faults.Save(statePath_ + ".faults")) {
        *error = "cannot write " + statePath_ + ".faults";
        return false;
    }
    return true;
}

bool SimDevice::Execute(_CDC_REQUEST& request)
{
    SimReply reply = drive.Execute(request.cdb, request.cdbLength, request.direction,
                                   static_cast<uint8_t*>(request.buffer),
                                   request.buffer != nullptr ? request.transferLength : 0);
    if (!statePath_.empty()) {
        std::ofstream log(statePath_ + ".log", std::ios::app);
        // Must come before the trimming below: the last log entry is the command just run.
        log << drive.log.back().Text() << '\n';
    }
    // The log of a long run would grow without bound in memory otherwise;
    // tests look at the recent commands.
    if (drive.log.size() > 100000) drive.log.erase(drive.log.begin(), drive.log.begin() + 50000);
    if (!reply.delivered) return false;
    uint8_t sense[kCdcSenseLength] = {};
    if (reply.status != 0) {
        sense[0] = 0x70;
        sense[2] = reply.key;
        sense[7] = 10;
        sense[12] = reply.asc;
        sense[13] = reply.ascq;
    }
    if (request.sense != nullptr && request.senseLength != 0)
        std::memcpy(request.sense, sense, std::min(request.senseLength, kCdcSenseLength));
    // Success means only that the command reached the drive; a SCSI error travels in the sense
    // bytes, which stay all zero for a good status.
    request.status = kCdcStatusSuccess;
    return true;
}

bool CreateSimulatedDrive(const std::string& statePath, const SimDisc& disc, std::string* error)
{
    // A log or fault file left from an earlier disc would otherwise carry over to this one.
    std::remove((statePath + ".log").c_str());
    std::remove((statePath + ".faults").c_str());
    return disc.Save(statePath, error);
}

SimDevice* AsSimDevice(CdcDevice* device) { return dynamic_cast<SimDevice*>(device); }

}  // namespace orvel::sim

std::unique_ptr<CdcDevice> OrvelOpenSimulatedDrive(const std::string& statePath)
{
    std::string error;
    std::unique_ptr<orvel::sim::SimDevice> device = orvel::sim::SimDevice::Open(statePath, &error);
    if (!device) std::fprintf(stderr, "simulated drive: %s\n", error.c_str());
    return device;
}
