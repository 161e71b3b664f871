// The control driver transport: the layer's side of the control device
// with its three control codes.  The kernel driver itself does not exist on
// Linux; its device sits behind CdcControlDevice, which the simulated
// drive's stand-in implements.
#pragma once

#include <cstdint>

#include "drive_commands/cdc_request.h"

class CdcControlDevice {
public:
    virtual ~CdcControlDevice() = default;
    // One device control request, as DeviceIoControl would run it: false
    // when the request is refused; *returned holds the bytes written.
    virtual bool IoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                           uint32_t outputRoom, uint32_t* returned) = 0;
};

uint8_t CDC_DriverExecute(uintptr_t deviceId, _CDC_REQUEST* request);
