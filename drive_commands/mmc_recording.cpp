/*
 * Prepares media, writes and closes tracks, and reads what the drive reports about its profiles,
 * features, speeds and tracks. Commands are built in a CdcCommand and sent once, except that
 * writing and track reservation go through a loop that waits out a long write. Commands that
 * change the medium ask for sense data, because a drive can refuse them although the transport
 * worked. The two configuration readers share one request and walk its descriptors within the
 * reply's bounds. Nothing is kept between calls.
 */
#include "drive_commands/mmc_recording.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "drive_commands/cdc_command.h"

namespace {

// Used both as the size of a local reply area and as the allocation length sent to the drive, so
// the two must stay equal.
constexpr uint32_t kReplyArea = 1024;
// A drive busy with a long write wants time, not a flood of commands.
constexpr auto kLongWritePause = std::chrono::milliseconds(20);

// Only this exact triple is worth waiting for; other not-ready answers, such as a missing medium,
// end the attempt.
bool LongWriteInProgress(const CdcSense& sense) { return sense.key == 2 && sense.asc == 0x04 && sense.ascq == 0x08; }

// Sends a command again while the drive reports a long write in progress.
uint8_t SendRetryingLongWrite(_CDC_HANDLE1* drive, CdcCommand& command)
{
    // The command must already have WantSense set, or a busy drive could not be recognized. The
    // deadline is fixed once for all attempts and uses the steady clock, so a change of the system
    // time cannot stretch or shorten it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCdcTimeoutSeconds);
    for (;;) {
        uint8_t transport = command.Send(drive);
        // Ends the loop on a transport failure, or on success when no sense data came back.
        if (!transport || !command.SenseCameBack()) return transport;
        if (!LongWriteInProgress(command.Sense())) return 0;
        // Checked after sending, so at least one attempt is made.
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(kLongWritePause);
    }
}

// An rt of 0x02 asks for a single feature and 0x01 for the current features; the starting feature
// number stays 0. The command is copied out so that the caller can still ask it about sense data.
// The reply must hold kReplyArea bytes.
uint8_t GetConfiguration(_CDC_HANDLE1* drive, uint8_t rt, uint8_t* reply, bool sense, CdcCommand* out)
{
    CdcCommand command({0x46, rt}, 10, kCdcDataIn);
    CdcPut16(command.cdb() + 7, kReplyArea);
    command.SetData(reply, kReplyArea);
    if (sense) command.WantSense();
    uint8_t result = command.Send(drive);
    *out = command;
    return result;
}

}  // namespace

uint8_t CDC_GetProfiles(_CDC_HANDLE1* drive, _Array<_CDC_DEVICE_PROFILE>& list, uint16_t* current)
{
    list.Clear();
    uint8_t r[kReplyArea] = {};
    CdcCommand command({0}, 10, kCdcDataIn);
    uint8_t result = GetConfiguration(drive, 0x02, r, false, &command);
    if (!result) return 0;
    // The length does not count its own four bytes, hence the 4 added below. A length beyond the
    // area is cut instead of added to, so the sum cannot wrap.
    uint32_t length = CdcGet32(r);
    // The first descriptor must be the profile list, feature 0x0000, for the offsets below to
    // hold.
    if (length == 0 || CdcGet16(r + 8) != 0x0000) return 0;
    if (current != nullptr) *current = static_cast<uint16_t>(CdcGet16(r + 6));
    // Descriptors are taken only as far as the reply and the area reach.
    uint32_t end = std::min<uint32_t>(kReplyArea, length > kReplyArea ? kReplyArea : length + 4);
    uint32_t count = r[11] / 4u;
    // Profiles start at 12, after the 8-byte header and the feature's own 4 bytes. With a length
    // of 20, end is 24; three profiles fit exactly, the last one ending at 12 + 8 + 4 = 24.
    for (uint32_t i = 0; i < count && 12 + 4 * i + 4 <= end; ++i) {
        const uint8_t* d = r + 12 + 4 * i;
        list.Add(_CDC_DEVICE_PROFILE{static_cast<uint16_t>(CdcGet16(d)), static_cast<uint8_t>(d[2] & 1), 0});
    }
    return result;
}

uint8_t CDC_FindCurrentFeature(_CDC_HANDLE1* drive, const uint16_t* codes, int codeCount, void* area,
                               uint32_t areaSize)
{
    // A result of 0 means either that the command failed or that none of the codes is current; the
    // caller cannot tell which.
    uint8_t r[kReplyArea] = {};
    CdcCommand command({0}, 10, kCdcDataIn);
    if (!GetConfiguration(drive, 0x01, r, true, &command) || command.SenseCameBack()) return 0;
    // Added in 64 bits, so a huge length from the drive is cut to the area instead of wrapping to
    // a small number.
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{CdcGet32(r)} + 4, kReplyArea));
    for (uint32_t at = 8; at + 4 <= end;) {
        // The length byte leaves out the descriptor's first four bytes. Adding them also moves the
        // walk on by at least 4, so it ends even when the byte is 0. A descriptor at 8 with length
        // byte 8 is followed by one at 20.
        uint32_t length = r[at + 3] + 4u;
        // The first match in the drive's order wins, whatever the order of the codes.
        if (std::find(codes, codes + codeCount, CdcGet16(r + at)) != codes + codeCount) {
            // A null area only asks whether a feature is current. Bytes of the area beyond the
            // copy are left as they were.
            if (area != nullptr) std::memcpy(area, r + at, std::min({length, areaSize, end - at}));
            return 1;
        }
        at += length;
    }
    return 0;
}

uint8_t CDC_GetCurrentFeatures(_CDC_HANDLE1* drive, uint16_t feature, void* area, uint32_t areaSize)
{
    return CDC_FindCurrentFeature(drive, &feature, 1, area, areaSize);
}

uint8_t CDC_ReadFormatCapacities(_CDC_HANDLE1* drive, _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list)
{
    list.Clear();
    uint8_t r[kReplyArea] = {};
    CdcCommand command({0x23}, 10, kCdcDataIn);
    CdcPut16(command.cdb() + 7, kReplyArea);
    command.SetData(r, kReplyArea);
    if (!command.Send(drive)) return 0;
    // The list length is a single byte, so at most 255 / 8 = 31 descriptors follow, ending at byte
    // 252. The loop therefore stays inside the area without a check of its own.
    uint32_t length = r[3];
    if (length < 8) return 0;
    for (uint32_t i = 0; i < length / 8; ++i) {
        const uint8_t* d = r + 4 + 8 * i;
        // Byte 4 packs the format type in its upper six bits and the descriptor type in its lower
        // two.
        list.Add(_CDC_FORMAT_CAPACITY_DESCRIPTOR{CdcGet32(d), static_cast<uint8_t>(d[4] >> 2),
                                                 static_cast<uint8_t>(d[4] & 3), CdcGet24(d + 5)});
    }
    return 1;
}

uint8_t CDC_FormatUnit(_CDC_HANDLE1* drive, const _CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, int count)
{
    // The header's length field is 16 bits.
    if (count < 0 || count > 8191 || (count > 0 && descriptors == nullptr)) return 0;
    std::vector<uint8_t> list(4 + 8 * size_t(count), 0);
    // Marks the option bits in this byte as valid; the others stay 0, so the drive uses its
    // defaults and answers only when formatting ends.
    list[1] = 0x80;
    // 8191 descriptors give 65528, the largest multiple of 8 that fits the field.
    CdcPut16(&list[2], 8u * static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        uint8_t* d = &list[4 + 8 * size_t(i)];
        CdcPut32(d, descriptors[i].blocks);
        // Puts the format type back in the upper six bits; the descriptor type is not sent.
        d[4] = static_cast<uint8_t>(descriptors[i].formatType * 4);
        CdcPut24(d + 5, descriptors[i].parameter & 0xFFFFFF);
    }
    CdcCommand command({0x04, 0x11}, 6, kCdcDataOut);
    command.SetData(list.data(), static_cast<uint32_t>(list.size()));
    // A drive that cannot format the medium (or not in this format) says so
    // in its sense data; taken as formatted, the burn would fail only at its
    // first write.
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_GetPerformance(_CDC_HANDLE1* drive, _CDC_PERFORMANCE_DESC* performance)
{
    uint8_t r[kReplyArea] = {};
    CdcCommand command({0xAC}, 12, kCdcDataIn);
    // At most 50 descriptors of 16 bytes are requested, which with the 8-byte header is 808 bytes
    // and fits the area.
    CdcPut16(command.cdb() + 8, 50);
    command.cdb()[10] = 3;
    command.SetData(r, kReplyArea);
    uint8_t result = command.Send(drive);
    // The length covers the last 4 header bytes and the descriptors, so 20 is the least that holds
    // one full descriptor. Only the first is read, and on failure the record is untouched.
    if (!result || CdcGet32(r) < 20) return 0;
    performance->flags = r[8];
    performance->endLba = CdcGet32(r + 12);
    performance->readSpeed = CdcGet32(r + 16);
    performance->writeSpeed = CdcGet32(r + 20);
    return result;
}

uint8_t CDC_SetStreaming(_CDC_HANDLE1* drive, const _CDC_STREAMING_DESC& s)
{
    uint8_t list[28] = {};
    list[0] = s.flags;
    // The order is that of the parameter list, where each value takes four bytes from offset 4;
    // reordering it would send a size as a time.
    const uint32_t values[] = {s.startLba, s.endLba, s.readSize, s.readTime, s.writeSize, s.writeTime};
    for (size_t i = 0; i < 6; ++i) CdcPut32(list + 4 + 4 * i, values[i]);
    CdcCommand command({0xB6}, 12, kCdcDataOut);
    CdcPut16(command.cdb() + 9, sizeof list);
    command.SetData(list, sizeof list);
    return command.Send(drive);
}

// The address is signed because writing can begin before block 0: -150 goes out as 0xFFFFFF6A. The
// length must be count times the block size in use, which is not checked here. The buffer must
// stay unchanged until the call returns, since a retry sends it again.
uint8_t CDC_Write10(_CDC_HANDLE1* drive, int32_t lba, uint16_t count, const void* buffer, uint32_t length)
{
    CdcCommand command({0x2A}, 10, kCdcDataOut);
    CdcPut32(command.cdb() + 2, static_cast<uint32_t>(lba));
    CdcPut16(command.cdb() + 7, count);
    command.SetData(const_cast<void*>(buffer), length);
    command.WantSense();
    return SendRetryingLongWrite(drive, command);
}

uint8_t CDC_CloseTrackSession(_CDC_HANDLE1* drive, int immediate, int closeTrack, int closeSession, uint16_t track)
{
    // The two flags combine, so closing both gives 3.
    uint8_t function = static_cast<uint8_t>((closeTrack == 1 ? 0x01 : 0) | (closeSession == 1 ? 0x02 : 0));
    CdcCommand command({0x5B, static_cast<uint8_t>(immediate & 1), function}, 10, kCdcDataOut);
    CdcPut16(command.cdb() + 4, track);
    // A drive that cannot close says so in its sense data; a burn judges its
    // outcome by this answer, so the transport alone is not enough.
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_Blank(_CDC_HANDLE1* drive, int immediate)
{
    // The low bits ask for a minimal blank, which erases the disc's tables but not all user data.
    // With 0x10 added the drive answers at once, and success then means only that blanking was
    // accepted.
    CdcCommand command({0xA1, static_cast<uint8_t>(immediate ? 0x11 : 0x01)}, 12, kCdcDataOut);
    // A medium that cannot be blanked is refused with sense data.
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_SendCueSheet(_CDC_HANDLE1* drive, const void* cueSheet, uint32_t length)
{
    CdcCommand command({0x5D}, 10, kCdcDataOut);
    CdcPut24(command.cdb() + 6, length);
    command.SetData(const_cast<void*>(cueSheet), length);
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_ReserveTrack(_CDC_HANDLE1* drive, uint32_t blocks)
{
    CdcCommand command({0x53}, 10, kCdcDataOut);
    CdcPut32(command.cdb() + 5, blocks);
    command.WantSense();
    return SendRetryingLongWrite(drive, command);
}

// Reads 32 bytes of r and sets every field, so the record needs no clearing first. nextWritable
// means something only when nwaValid is 1, and lastRecorded only when lraValid is 1.
void CDC_ParseTrackInfo(const uint8_t* r, _CDC_TRACK_INFO* info)
{
    info->trackNumber = r[2];
    info->sessionNumber = r[3];
    info->damage = r[5] >> 5 & 1;
    info->copy = r[5] >> 4 & 1;
    info->trackMode = r[5] & 0x0F;
    info->dataMode = r[6] & 0x0F;
    info->flags = r[6] >> 4;
    info->lraValid = r[7] >> 1 & 1;
    info->nwaValid = r[7] & 1;
    info->trackStart = CdcGet32(r + 8);
    info->nextWritable = CdcGet32(r + 12);
    info->freeBlocks = CdcGet32(r + 16);
    info->packetSize = CdcGet32(r + 20);
    info->trackSize = CdcGet32(r + 24);
    info->lastRecorded = CdcGet32(r + 28);
}

uint8_t CDC_ReadInvisibleTrackInfo(_CDC_HANDLE1* drive, _CDC_TRACK_INFO* info)
{
    // Cleared before sending because an answer with sense data returns the result of Send without
    // parsing; the record is then all zeros, with nwaValid at 0.
    std::memset(info, 0, sizeof *info);
    uint8_t r[255] = {};
    // Address type 1 looks up by track number, and number 0xFF stands for the invisible track.
    CdcCommand command({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 64}, 10, kCdcDataIn);
    command.SetData(r, sizeof r);
    command.WantSense();
    uint8_t result = command.Send(drive);
    if (!result || command.SenseCameBack()) return result;
    if (CdcGet16(r) == 0) return 0;
    CDC_ParseTrackInfo(r, info);
    return 1;
}

// Like CDC_FramesToMsf, but for a 3-byte address with the minute at index 0: 4650 frames become
// 1:02:00.
void CDC_FramesToMsf3(uint8_t* address, uint32_t frames)
{
    address[0] = static_cast<uint8_t>(frames / 4500);
    address[1] = static_cast<uint8_t>((frames % 4500) / 75);
    address[2] = static_cast<uint8_t>(frames % 75);
}
