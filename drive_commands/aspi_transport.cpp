/*
 * Finds CD and DVD drives behind an AspiLayer and runs SCSI commands on them. CDC_LoadAspi checks
 * that the layer is usable and sets its timeouts. CDC_EnumerateAspiDrives packs adapter and target
 * into one number, which CDC_AspiExecute unpacks to address the drive again. The search's INQUIRY
 * and ordinary commands both pass through CDC_SendAspiSrb, which repeats RunOnce until success or
 * a reason to stop. These requests and their events live on the stack, so a pending send blocks
 * until it completes.
 */
#include "drive_commands/aspi_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive_commands/drive_list.h"

// Notifying under the lock matters: the waiter can't leave Wait, and destroy its event in RunOnce,
// until notify_all is done.
void AspiEvent::Set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    signalled_.notify_all();
}

void AspiEvent::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag covers a completion posted before the wait began, as well as spurious wake-ups.
    signalled_.wait(lock, [this] { return set_; });
}

namespace {

constexpr const char* kAspiMissing = "Not found wnaspi32.dll,Please install it!";

uint8_t SupportStatus(uint32_t info) { return static_cast<uint8_t>(info >> 8); }
uint8_t AdapterCount(uint32_t info) { return static_cast<uint8_t>(info); }

// Runs one SRB once and waits for its completion.
void RunOnce(AspiLayer* layer, SRB_ExecSCSICmd* srb)
{
    // A new event for each attempt, as set_ is never cleared and a used one would end the wait at
    // once.
    AspiEvent event;
    srb->hdr.SRB_Flags |= SRB_EVENT_NOTIFY;
    srb->SRB_PostProc = &event;
    // Only a pending request signals later; waiting after another answer could block for good.
    if (layer->SendCommand(&srb->hdr) == SS_PENDING) event.Wait();
    srb->SRB_PostProc = nullptr;
}

// An INQUIRY of one target through the retrying send.
bool InquireTarget(AspiLayer* layer, uint8_t adapter, uint8_t target, uint8_t* reply)
{
    SRB_ExecSCSICmd srb{};
    srb.hdr.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_HaId = adapter;
    srb.hdr.SRB_Flags = SRB_DIR_IN;
    srb.SRB_Target = target;
    srb.SRB_BufLen = 255;
    srb.SRB_BufPointer = reply;
    srb.SRB_SenseLen = kAspiSenseLength;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = 0x12;
    // Allows 255 reply bytes, matching SRB_BufLen, so reply must hold at least that many.
    srb.CDBByte[4] = 0xFF;
    return CDC_SendAspiSrb(layer, &srb);
}

}  // namespace

bool CDC_LoadAspi(AspiLayer* layer, std::string* message)
{
    if (layer == nullptr) {
        if (message) *message = kAspiMissing;
        return false;
    }
    uint32_t info = layer->GetSupportInfo();
    if (SupportStatus(info) == SS_COMP && AdapterCount(info) != 0) {
        SRB_GetSetTimeouts timeouts{};
        timeouts.hdr.SRB_Cmd = SC_GETSET_TIMEOUTS;
        timeouts.hdr.SRB_HaId = 0xFF;
        timeouts.hdr.SRB_Flags = SRB_DIR_OUT;
        timeouts.SRB_Target = 0xFF;
        timeouts.SRB_Lun = 0xFF;
        timeouts.SRB_Timeout = kCdcTimeoutSeconds * 2;
        layer->SendCommand(&timeouts.hdr);  // outcome not looked at
        return true;
    }
    if (message) {
        char caption[32];
        // A status of 0xE8 is shown as 232(E8).
        std::snprintf(caption, sizeof caption, "%d(%02X)", SupportStatus(info), SupportStatus(info));
        *message = std::string("Occur error when initializing aspi \n") + caption;
    }
    return false;
}

bool CDC_EnumerateAspiDrives(AspiLayer* layer, std::vector<CdcFoundDrive>* list)
{
    list->clear();
    uint32_t info = layer->GetSupportInfo();
    if (SupportStatus(info) != SS_COMP && SupportStatus(info) != SS_NO_ADAPTERS) return false;
    for (uint8_t adapter = 0; adapter < AdapterCount(info); ++adapter) {
        SRB_HAInquiry inquiry{};
        inquiry.hdr.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.hdr.SRB_HaId = adapter;
        layer->SendCommand(&inquiry.hdr);
        if (inquiry.hdr.SRB_Status != SS_COMP) continue;
        uint8_t targets = inquiry.HA_Unique[3];
        // A reported count other than 8 or 16 is replaced, so 0, for example, searches 8 targets.
        if (targets != 8 && targets != 16) targets = 8;
        for (uint8_t target = 0; target < targets; ++target) {
            SRB_GDEVBlock type{};
            type.hdr.SRB_Cmd = SC_GET_DEV_TYPE;
            type.hdr.SRB_HaId = adapter;
            type.SRB_Target = target;
            layer->SendCommand(&type.hdr);
            if (type.hdr.SRB_Status != SS_COMP || type.SRB_DeviceType != 5) continue;
            uint8_t reply[256] = {};
            // The mask keeps the device type, 5 for CD/DVD, and drops the three qualifier bits
            // above it.
            if (!InquireTarget(layer, adapter, target, reply) || (reply[0] & 0x1F) != 5) continue;
            CdcFoundDrive found;
            // Adapter 1, target 3 becomes 65539; CDC_AspiExecute gets them back from bits 16 to 23
            // and 0 to 7.
            found.value = uintptr_t{adapter} * 65536u + target;
            found.path = "aspi:" + std::to_string(adapter) + ":" + std::to_string(target);
            std::memcpy(found.info.name, reply + 8, 24);
            found.info.maxTransfer = kCdcDefaultMaxTransfer;
            list->push_back(std::move(found));
        }
    }
    return true;
}

bool CDC_SendAspiSrb(AspiLayer* layer, SRB_ExecSCSICmd* srb)
{
    if (layer == nullptr || srb == nullptr) return false;
    bool retry = true;
    int failures = 0;
    for (;;) {
        RunOnce(layer, srb);
        if (srb->hdr.SRB_Status == SS_COMP) return true;
        if (!retry) return false;
        // A unit attention reports a changed medium; sending the command
        // again would only hide it.
        if (srb->SRB_TargStat == kAspiTargetCheckCondition && (srb->SenseArea[2] & 0x0F) == 6) return false;
        // The eleventh failure clears retry, so a twelfth send is the last.
        if (++failures > 10) retry = false;
    }
}

// Returns 0 when the send fails, leaving the request's status and sense as they were. request->cdb
// must have 16 readable bytes whatever cdbLength says.
uint8_t CDC_AspiExecute(AspiLayer* layer, uintptr_t address, _CDC_REQUEST* request)
{
    SRB_ExecSCSICmd srb{};
    srb.hdr.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.hdr.SRB_HaId = static_cast<uint8_t>(address >> 16);
    srb.hdr.SRB_Flags = request->direction == kCdcDataOut ? SRB_DIR_OUT : SRB_DIR_IN;
    srb.SRB_Target = static_cast<uint8_t>(address);
    srb.SRB_BufLen = request->transferLength;
    srb.SRB_BufPointer = static_cast<uint8_t*>(request->buffer);
    srb.SRB_SenseLen = kAspiSenseLength;
    srb.SRB_CDBLen = static_cast<uint8_t>(std::min<uint32_t>(request->cdbLength, 16));
    std::memcpy(srb.CDBByte, request->cdb, 16);
    if (!CDC_SendAspiSrb(layer, &srb)) return 0;
    if (request->sense != nullptr && request->senseLength != 0)
        std::memcpy(request->sense, srb.SenseArea, std::min(request->senseLength, kAspiSenseLength));
    request->status = kCdcStatusSuccess;
    return 1;
}
