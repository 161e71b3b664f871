// The device interface every pass-through drive sits behind: a real drive
// through SG_IO or the simulated MMC drive of drives/sim/.
#pragma once

#include <string>

#include "drives/cdc_request.h"

class CdcDevice {
public:
    virtual ~CdcDevice() = default;

    // Sends one command and waits for it.  True when it was delivered and
    // completed (GOOD, or CHECK CONDITION with sense data copied into the
    // request's sense area); the request status is then 1.  False when the
    // transport failed; status and sense are left untouched.
    virtual bool Execute(_CDC_REQUEST& request) = 0;

    // Largest number of bytes one command may move.
    virtual uint32_t MaxTransfer() const { return kCdcDefaultMaxTransfer; }
};
