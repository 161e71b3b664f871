// A stand-in for the ASPI library over simulated drives, so that the ASPI
// request formats and the send-with-retries rule run against a drive here.
#pragma once

#include <map>
#include <thread>
#include <vector>

#include "drive_commands/aspi_transport.h"
#include "drives/sim/sim_drive.h"

namespace orvel::sim {

class SimAspiLayer : public AspiLayer {
public:
    ~SimAspiLayer() override;

    // Puts a drive at host adapter / target (logical unit 0).
    void Attach(uint8_t adapter, uint8_t target, SimDrive* drive);

    uint32_t GetSupportInfo() override;
    uint32_t SendCommand(SRB_Header* srb) override;

    uint8_t supportStatus = SS_COMP;  // what GetSupportInfo reports
    uint8_t adapters = 1;
    // Answer SS_PENDING and complete on another thread, as the library does.
    bool completeLater = false;
    int executed = 0;  // SC_EXEC_SCSI_CMD requests run
    uint32_t timeoutSet = 0;  // last SC_GETSET_TIMEOUTS value

private:
    void Run(SRB_ExecSCSICmd* srb);
    std::map<uint32_t, SimDrive*> drives_;
    std::vector<std::thread> workers_;
};

}  // namespace orvel::sim
