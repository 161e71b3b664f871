/*
 * Requests arrive at SendCommand, which sorts them by command code and answers inquiries from the
 * table of attached drives. SCSI commands go through Run, which executes them on the simulated
 * drive and translates its reply into ASPI status and sense bytes. With completeLater set, Run
 * works on a worker thread and the caller learns of the end through the request's event.
 */
#include "drives/sim/sim_aspi.h"

#include <algorithm>
#include <cstring>

namespace orvel::sim {

SimAspiLayer::~SimAspiLayer()
{
    // The workers use this object, the drives and the callers' requests, so all of these must live
    // until the joins are done.
    for (std::thread& worker : workers_) worker.join();
}

void SimAspiLayer::Attach(uint8_t adapter, uint8_t target, SimDrive* drive)
{
    // The key joins both numbers, adapter 1 and target 2 giving 0x0102. Attaching to a used
    // address replaces the drive there.
    drives_[uint32_t{adapter} << 8 | target] = drive;
}

uint32_t SimAspiLayer::GetSupportInfo() { return uint32_t{supportStatus} << 8 | adapters; }

void SimAspiLayer::Run(SRB_ExecSCSICmd* srb)
{
    ++executed;
    auto hit = drives_.find(uint32_t{srb->hdr.SRB_HaId} << 8 | srb->SRB_Target);
    if (hit == drives_.end()) {
        // The host, target and sense fields keep the caller's values on this path.
        srb->hdr.SRB_Status = SS_ERR;
        return;
    }
    uint32_t direction = (srb->hdr.SRB_Flags & SRB_DIR_OUT) ? 1 : 0;
    SimReply reply = hit->second->Execute(srb->CDBByte, srb->SRB_CDBLen, direction, srb->SRB_BufPointer,
                                          srb->SRB_BufPointer != nullptr ? srb->SRB_BufLen : 0);
    std::memset(srb->SenseArea, 0, sizeof srb->SenseArea);
    srb->SRB_TargStat = 0;
    srb->SRB_HaStat = 0;
    if (!reply.delivered) {
        srb->SRB_HaStat = 0x11;  // selection timeout
        srb->hdr.SRB_Status = SS_ERR;
    } else if (reply.status != 0) {
        srb->SRB_TargStat = kAspiTargetCheckCondition;
        srb->SenseArea[0] = 0x70;
        srb->SenseArea[2] = reply.key;
        // Ten further bytes follow the first eight, which covers the codes at 12 and 13.
        srb->SenseArea[7] = 10;
        srb->SenseArea[12] = reply.asc;
        srb->SenseArea[13] = reply.ascq;
        srb->hdr.SRB_Status = SS_ERR;
    } else {
        srb->hdr.SRB_Status = SS_COMP;
    }
}

uint32_t SimAspiLayer::SendCommand(SRB_Header* header)
{
    switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY: {
        auto* srb = reinterpret_cast<SRB_HAInquiry*>(header);
        srb->HA_Count = adapters;
        srb->HA_Unique[3] = 8;
        header->SRB_Status = header->SRB_HaId < adapters ? SS_COMP : SS_ERR;
        return header->SRB_Status;
    }
    case SC_GET_DEV_TYPE: {
        auto* srb = reinterpret_cast<SRB_GDEVBlock*>(header);
        bool present = drives_.count(uint32_t{header->SRB_HaId} << 8 | srb->SRB_Target) != 0;
        srb->SRB_DeviceType = present ? 5 : 0x1F;
        header->SRB_Status = present ? SS_COMP : 0x82;  // no device
        return header->SRB_Status;
    }
    case SC_GETSET_TIMEOUTS:
        timeoutSet = reinterpret_cast<SRB_GetSetTimeouts*>(header)->SRB_Timeout;
        header->SRB_Status = SS_COMP;
        return SS_COMP;
    case SC_EXEC_SCSI_CMD: {
        auto* srb = reinterpret_cast<SRB_ExecSCSICmd*>(header);
        if (!completeLater) {
            Run(srb);
            if (srb->SRB_PostProc != nullptr) srb->SRB_PostProc->Set();
            return srb->hdr.SRB_Status;
        }
        // Set before the thread starts, or it could overwrite the final status. The request and
        // its event must stay valid until the event is signalled.
        srb->hdr.SRB_Status = SS_PENDING;
        workers_.emplace_back([this, srb] {
            Run(srb);
            srb->SRB_PostProc->Set();
        });
        return SS_PENDING;
    }
    default:
        header->SRB_Status = SS_ERR;
        return SS_ERR;
    }
}

}  // namespace orvel::sim
