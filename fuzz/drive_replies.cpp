// Drive replies are outside data: a drive (or something posing as one)
// answers every wrapper with the fuzzer's bytes.  Byte 0 picks how much of
// the reply area is filled and whether sense data comes back; the rest is
// the reply.  Also feeds the control driver's request checks and device
// list reader.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drive_commands/driver_request.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "imagefiles/raw_cd.h"

namespace {

// Stands in for a drive whose replies are the fuzzer's bytes, and passes one handle to it through
// the wrappers in turn. Execute keeps no position, so each command of a run gets the same control
// byte and the same reply from its start. The target ignores the wrappers' results, so a failed
// call does not keep the later ones from running. The last two calls parse the input directly,
// without the device.
class ReplayDevice : public CdcDevice {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool Execute(_CDC_REQUEST& request) override
    {
        // An empty input has no control byte, and size - 1 below would wrap round to a huge count.
        if (size == 0) return false;
        uint8_t control = data[0];
        if (request.buffer != nullptr && request.direction == kCdcDataIn) {
            // The shorter side sets the count: 11 input bytes against a 36-byte transfer copy 10,
            // and the rest of the buffer stays as the caller left it.
            size_t n = std::min<size_t>(size - 1, request.transferLength);
            std::memcpy(request.buffer, data + 1, n);
        }
        // Index 12 is the highest written, which the length test covers. A control byte of 0x31
        // gives 3 in sense[2] and 0x31 in sense[12].
        if ((control & 1) && request.sense != nullptr && request.senseLength >= 14) {
            request.sense[2] = static_cast<uint8_t>(control >> 4);
            request.sense[12] = control;
        }
        // Bit 1 fails the request through its status alone; Execute still returns true, unlike the
        // empty case above.
        request.status = (control & 2) ? 0x84 : 1;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto device = std::make_unique<ReplayDevice>();
    // The device borrows the input without copying it, and both fields must be set before the move
    // below empties this pointer.
    device->data = data;
    device->size = size;
    _CDC_HANDLE1 drive;
    drive.device = std::move(device);
    CDC_Layer().ready = 256;
    CDC_Layer().legacy = 0;

    int8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    CDC_ReadToc(&drive, &first, &last, toc);
    CDC_ReadFullToc(&drive, 1);
    CDC_ReadSessionInfo(&drive, 0);
    _Array<_CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    CDC_GetProfiles(&drive, profiles, &current);
    uint8_t feature[8];
    CDC_GetCurrentFeatures(&drive, 0x0020, feature, sizeof feature);
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities;
    CDC_ReadFormatCapacities(&drive, capacities);
    _CDC_CAPABILITIES caps;
    _Array<_CDC_WRITE_SPEED_DESC> speeds;
    CDC_GetWriteSpeeds(&drive, &caps, speeds);
    CDC_ReadCapabilities(&drive, &caps);
    _CDC_DISC_INFO info;
    CDC_ReadDiscInformation(&drive, &info);
    _CDC_TRACK_INFO track;
    CDC_ReadInvisibleTrackInfo(&drive, &track);
    CDC_ReadTrackInformation(&drive, 1, 1, &track);
    _CDC_PERFORMANCE_DESC performance;
    CDC_GetPerformance(&drive, &performance);
    uint32_t lastBlock = 0, blockLength = 0;
    CDC_ReadCapacity(&drive, &lastBlock, &blockLength);
    uint8_t ready = 0, mode = 0;
    CDC_TestUnitReady(&drive, &ready);
    CDC_ReadHeader(&drive, 0, &mode);

    uint32_t written = 0, total = 0;
    std::vector<CdcDriverDeviceEntry> entries;
    // Here byte 0 is part of the parsed data, not a control byte.
    CDC_ReadDeviceList(data, static_cast<uint32_t>(size), &written, &total, &entries);
    CdcDriverRequestFields fields;
    CDC_CheckDriverRequest(data, static_cast<uint32_t>(size), static_cast<uint32_t>(size), &fields);
    return 0;
}
