/*
 * Lays out and checks the byte buffers exchanged with the control driver. An execute request is
 * one block of header, sense and data, and CDC_DriverExecute takes the reply in the same block, so
 * one layout serves both ways. The device list reports entries written and entries in total, which
 * lets a reader that got too few ask again with a larger buffer.
 */
#include "drive_commands/driver_request.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    // Lowest byte first, whatever the host's order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

std::vector<uint8_t> CDC_BuildDriverRequest(uint32_t deviceId, const _CDC_REQUEST& request)
{
    uint32_t senseLength = std::min(request.senseLength, kCdcSenseLength);
    uint32_t dataLength = request.transferLength;
    // With 18 sense and 2048 data bytes the block is 56 + 18 + 2048 = 2122 long, with sense at 56
    // and data at 74.
    std::vector<uint8_t> buffer(size_t{kCdcDriverHeaderSize} + senseLength + dataLength, 0);
    uint8_t* p = buffer.data();
    PutLe32(p + 0, deviceId);
    PutLe32(p + 4, static_cast<uint32_t>(buffer.size()));
    PutLe32(p + 12, request.timeout);
    PutLe32(p + 16, request.direction);
    PutLe32(p + 20, dataLength);
    // An empty area gets offset 0, which CDC_CheckDriverRequest accepts only together with length
    // 0.
    PutLe32(p + 24, dataLength != 0 ? kCdcDriverHeaderSize + senseLength : 0);
    PutLe32(p + 28, senseLength);
    PutLe32(p + 32, senseLength != 0 ? kCdcDriverHeaderSize : 0);
    PutLe32(p + 36, std::min<uint32_t>(request.cdbLength, 16));
    std::memcpy(p + 40, request.cdb, 16);
    if (senseLength != 0 && request.sense != nullptr) std::memcpy(p + kCdcDriverHeaderSize, request.sense, senseLength);
    if (dataLength != 0 && request.buffer != nullptr)
        std::memcpy(p + kCdcDriverHeaderSize + senseLength, request.buffer, dataLength);
    return buffer;
}

CdcDriverRequestFields CDC_ReadDriverRequest(const uint8_t* p)
{
    CdcDriverRequestFields f;
    f.deviceId = GetLe32(p + 0);
    f.totalSize = GetLe32(p + 4);
    f.status = GetLe32(p + 8);
    f.timeout = GetLe32(p + 12);
    f.direction = GetLe32(p + 16);
    f.dataLength = GetLe32(p + 20);
    f.dataOffset = GetLe32(p + 24);
    f.senseLength = GetLe32(p + 28);
    f.senseOffset = GetLe32(p + 32);
    f.cdbLength = GetLe32(p + 36);
    std::memcpy(f.cdb, p + 40, 16);
    return f;
}

void CDC_WriteDriverStatus(uint8_t* buffer, uint32_t status) { PutLe32(buffer + 8, status); }

bool CDC_CheckDriverRequest(const uint8_t* input, uint32_t inputLength, uint32_t outputRoom,
                            CdcDriverRequestFields* fields)
{
    // CDC_ReadDriverRequest reads 56 bytes without a length of its own, so this test must come
    // first.
    if (input == nullptr || inputLength < kCdcDriverHeaderSize) return false;
    CdcDriverRequestFields f = CDC_ReadDriverRequest(input);
    if (f.totalSize < kCdcDriverHeaderSize) return false;
    if (inputLength < f.totalSize || outputRoom < f.totalSize) return false;
    // 64-bit sums: offsets near 4 GiB must not wrap past the check.
    if (uint64_t{f.dataOffset} + f.dataLength > f.totalSize) return false;
    if (uint64_t{f.senseOffset} + f.senseLength > f.totalSize) return false;
    // An area that holds bytes may not start inside the header, or filling it would overwrite
    // fields such as the status at byte 8.
    if (f.dataLength != 0 && f.dataOffset < kCdcDriverHeaderSize) return false;
    if (f.senseLength != 0 && f.senseOffset < kCdcDriverHeaderSize) return false;
    if (f.cdbLength > 16) return false;
    *fields = f;
    return true;
}

uint32_t CDC_WriteDeviceList(const std::vector<CdcDriverDeviceEntry>& devices, uint8_t* out, uint32_t room)
{
    if (room < kCdcDeviceListMinimumRoom) return 0;
    uint32_t written = 0, total = 0;
    uint64_t needed = kCdcDeviceListHeaderSize;
    for (const CdcDriverDeviceEntry& device : devices) {
        needed += kCdcDeviceEntrySize;
        // For three devices and 200 bytes of room, needed runs 80, 152, 224: two entries are
        // written, total is 3 and 152 is returned.
        if (needed <= room) {
            uint8_t* entry = out + kCdcDeviceListHeaderSize + size_t{written} * kCdcDeviceEntrySize;
            std::memset(entry, 0, kCdcDeviceEntrySize);
            PutLe32(entry, device.deviceId);
            PutLe32(entry + 4, device.maxTransfer);
            // Only 24 name bytes go out; the memset leaves the other 40 zero.
            std::memcpy(entry + 8, device.name, 24);
            ++written;
        }
        ++total;
    }
    PutLe32(out, written);
    PutLe32(out + 4, total);
    return kCdcDeviceListHeaderSize + written * kCdcDeviceEntrySize;
}

bool CDC_ReadDeviceList(const uint8_t* in, uint32_t length, uint32_t* written, uint32_t* total,
                        std::vector<CdcDriverDeviceEntry>* entries)
{
    // Also keeps the subtraction below from wrapping.
    if (length < kCdcDeviceListHeaderSize) return false;
    *written = GetLe32(in);
    *total = GetLe32(in + 4);
    entries->clear();
    // Only the entries the reply really holds are taken.
    uint32_t fit = (length - kCdcDeviceListHeaderSize) / kCdcDeviceEntrySize;
    // The caller's written count is not lowered to match: a 100-byte reply holds (100 - 8) / 72 =
    // 1 entry, even if it claims 5.
    uint32_t count = std::min(*written, fit);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = in + kCdcDeviceListHeaderSize + size_t{i} * kCdcDeviceEntrySize;
        CdcDriverDeviceEntry e;
        e.deviceId = GetLe32(entry);
        e.maxTransfer = GetLe32(entry + 4);
        std::memcpy(e.name, entry + 8, 64);
        entries->push_back(e);
    }
    return true;
}
