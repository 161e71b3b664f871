#include "drive_commands/driver_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drive_commands/driver_request.h"

uint8_t CDC_DriverExecute(uintptr_t deviceId, _CDC_REQUEST* request)
{
    CdcLayerState& layer = CDC_Layer();
    if (layer.ready == 0 || layer.legacy != 1 || request == nullptr || request->size != sizeof(_CDC_REQUEST) ||
        deviceId == 0 || layer.control == nullptr)
        return 0;
    if (deviceId > UINT32_MAX) return 0;
    std::vector<uint8_t> buffer = CDC_BuildDriverRequest(static_cast<uint32_t>(deviceId), *request);
    uint32_t total = static_cast<uint32_t>(buffer.size());
    uint32_t returned = 0;
    if (!layer.control->IoControl(IOCTL_CDC_EXECUTE, buffer.data(), total, buffer.data(), total, &returned) ||
        returned < total)
        return 0;
    CdcDriverRequestFields reply = CDC_ReadDriverRequest(buffer.data());
    uint32_t senseLength = std::min(request->senseLength, kCdcSenseLength);
    if (senseLength != 0 && request->sense != nullptr)
        std::memcpy(request->sense, buffer.data() + kCdcDriverHeaderSize, senseLength);
    if (request->transferLength != 0 && request->buffer != nullptr)
        std::memcpy(request->buffer, buffer.data() + kCdcDriverHeaderSize + senseLength, request->transferLength);
    request->status = reply.status;
    // A request block that failed on the bus without sense data (selection
    // timeout, bus reset) did not complete: reporting it as delivered would
    // let the wrappers that look only at sense take it for a success.
    if (!CDC_StatusGood(*request) && !(reply.status & kCdcStatusSenseValid)) return 0;
    return 1;
}

bool CDC_OpenControlDevice()
{
    CdcLayerState& layer = CDC_Layer();
    if (layer.legacy == 0) return false;
    CDC_CloseControlDevice();
    layer.control = layer.controlSource;
    if (layer.control == nullptr) return false;
    uint8_t version[4] = {};
    uint32_t returned = 0;
    if (!layer.control->IoControl(IOCTL_CDC_GET_VERSION, nullptr, 0, version, 4, &returned) || returned < 4)
        return false;
    uint32_t value = uint32_t{version[0]} | (uint32_t{version[1]} << 8) | (uint32_t{version[2]} << 16) |
                     (uint32_t{version[3]} << 24);
    return value > 255;
}

void CDC_CloseControlDevice()
{
    CdcLayerState& layer = CDC_Layer();
    if (layer.legacy == 1) layer.control = nullptr;
}

bool CDC_EnumerateDriverDrives(std::vector<CdcFoundDrive>* list)
{
    CdcLayerState& layer = CDC_Layer();
    if (layer.legacy == 0 || layer.control == nullptr) return false;
    list->clear();
    std::vector<uint8_t> reply(10240, 0);
    // Grows once to the size the driver asked for; a driver that keeps
    // asking for more after that is not believed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t returned = 0;
        if (!layer.control->IoControl(IOCTL_CDC_GET_DEVICES, nullptr, 0, reply.data(),
                                      static_cast<uint32_t>(reply.size()), &returned) ||
            returned < 8)
            return false;
        uint32_t written = 0, total = 0;
        std::vector<CdcDriverDeviceEntry> entries;
        CDC_ReadDeviceList(reply.data(), std::min<uint32_t>(returned, static_cast<uint32_t>(reply.size())), &written,
                           &total, &entries);
        if (written >= total) {
            for (const CdcDriverDeviceEntry& entry : entries) {
                CdcFoundDrive found;
                found.value = entry.deviceId;
                found.path = "cdc:" + std::to_string(entry.deviceId);
                found.info.maxTransfer = entry.maxTransfer;
                std::memcpy(found.info.name, entry.name, 64);
                found.info.name[63] = 0;
                list->push_back(std::move(found));
            }
            return true;
        }
        uint64_t needed = uint64_t{total} * kCdcDeviceEntrySize + kCdcDeviceListHeaderSize;
        // A count beyond any real machine would make us allocate by a number
        // read from outside; 65536 devices is far past every SCSI setup.
        if (reply.size() >= needed || total > 65536) return false;
        reply.assign(static_cast<size_t>(needed), 0);
    }
    return false;
}
