/*
 * Control codes come in through IoControl, which answers version and device list itself and hands
 * commands to Execute. There the request block is checked, copied to the output, run on the
 * simulated drive and completed in place with data, sense and status. The entry list and the drive
 * list run in parallel, so a device id less one indexes both.
 */
#include "drives/sim/sim_control_device.h"

#include <algorithm>
#include <cstring>

namespace orvel::sim {

namespace {

// Request block status values the port driver leaves.
constexpr uint32_t kSrbSuccess = 0x01;
constexpr uint32_t kSrbError = 0x04;
constexpr uint32_t kSrbSelectionTimeout = 0x0A;
constexpr uint32_t kSrbDataOverrun = 0x12;
constexpr uint32_t kSrbAutosenseValid = 0x80;

}  // namespace

void SimControlDevice::Attach(SimDrive* drive, const char* name, uint32_t maxTransfer)
{
    CdcDriverDeviceEntry entry;
    entry.deviceId = static_cast<uint32_t>(entries_.size() + 1);
    entry.maxTransfer = maxTransfer;
    // At most 24 characters are copied, and no terminator is added here.
    std::memcpy(entry.name, name, std::min<size_t>(std::strlen(name), 24));
    entries_.push_back(entry);
    drives_.push_back(drive);
}

void SimControlDevice::AddPhantoms(int count)
{
    for (int i = 0; i < count; ++i) Attach(nullptr, "PHANTOM UNIT");
}

bool SimControlDevice::IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                 uint32_t outputRoom, uint32_t* returned)
{
    *returned = 0;
    switch (code) {
    case IOCTL_CDC_GET_VERSION:
        // The version goes out lowest byte first. Too little room still succeeds, with a returned
        // length of 0.
        if (outputRoom >= 4) {
            for (int i = 0; i < 4; ++i) static_cast<uint8_t*>(output)[i] = static_cast<uint8_t>(version >> (8 * i));
            *returned = 4;
        }
        return true;
    case IOCTL_CDC_GET_DEVICES:
        deviceListRooms.push_back(outputRoom);
        *returned = CDC_WriteDeviceList(entries_, static_cast<uint8_t*>(output), outputRoom);
        return *returned != 0;
    case IOCTL_CDC_EXECUTE:
        return Execute(static_cast<const uint8_t*>(input), inputLength, static_cast<uint8_t*>(output), outputRoom,
                       returned);
    default:
        return true;
    }
}

// False means the request was malformed or named an unknown device. A command that fails on the
// drive still returns true, and its outcome is in the status field.
bool SimControlDevice::Execute(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputRoom,
                               uint32_t* returned)
{
    CdcDriverRequestFields f;
    if (!CDC_CheckDriverRequest(input, inputLength, outputRoom, &f)) return false;
    if (f.deviceId == 0 || f.deviceId > drives_.size()) return false;
    // The output block must hold the whole request before the drive runs, because data and sense
    // are written at offsets inside it. Callers may pass one buffer for both.
    if (output != input) std::memmove(output, input, f.totalSize);
    SimDrive* drive = drives_[f.deviceId - 1];
    uint32_t status = kSrbSelectionTimeout;
    if (drive != nullptr) {
        ++executed;
        uint8_t* data = f.dataLength != 0 ? output + f.dataOffset : nullptr;
        SimReply reply = drive->Execute(f.cdb, f.cdbLength, f.direction, data, f.dataLength);
        if (!reply.delivered) {
            status = kSrbSelectionTimeout;
        } else if (reply.status != 0) {
            status = kSrbError;
            // The last byte set is at index 13, so a smaller sense area is left alone and the
            // status stays 0x04 rather than 0x84.
            if (f.senseLength >= 14) {
                uint8_t* sense = output + f.senseOffset;
                std::memset(sense, 0, f.senseLength);
                sense[0] = 0x70;
                sense[2] = reply.key;
                sense[7] = 10;
                sense[12] = reply.asc;
                sense[13] = reply.ascq;
                status |= kSrbAutosenseValid;
            }
        } else {
            // A short read counts as an overrun: 36 bytes delivered for a 96-byte request give
            // 0x12.
            status = f.direction == 0 && reply.transferred < f.dataLength ? kSrbDataOverrun : kSrbSuccess;
        }
    }
    CDC_WriteDriverStatus(output, status);
    *returned = f.totalSize;
    return true;
}

}  // namespace orvel::sim
