// Linux SG_IO pass-through on /dev/sr* and /dev/sg*.
#pragma once

#include <memory>
#include <string>

#include "drive_commands/cdc_device.h"

struct sg_io_hdr;

class SgDevice : public CdcDevice {
public:
    // Opens the device read-write and non-blocking, so that an empty drive
    // opens and write-class commands pass.  Null when it cannot be opened.
    static std::unique_ptr<SgDevice> Open(const std::string& path);
    ~SgDevice() override;

    bool Execute(_CDC_REQUEST& request) override;

private:
    explicit SgDevice(int fd) : fd_(fd) {}
    int fd_;
};

// Judges one finished SG_IO header: true when the command was delivered and
// completed (GOOD, or CHECK CONDITION that came with sense bytes).  Kept apart
// so the rules can be tested without a drive.
bool SgCompleted(const sg_io_hdr& header);
