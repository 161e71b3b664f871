/*
 * Presents an optical disc as a byte-addressed file of 2352-byte sectors and sends the drive
 * commands that support it. Attach takes a reference on the drive list, sizes the disc and records
 * what the drive can do; Read then splits a request into a partial head, whole sectors and a
 * partial tail, fetched through ReadRawSectors. Close gives the reference back and clears the
 * drive pointer, which Read tests. RawCDWriteSectors takes the drive and its limits from an
 * attached file but counts in 2048-byte sectors.
 */
#include "imagefiles/raw_cd.h"

#include <algorithm>
#include <cstring>

#include "drive_commands/cdc_command.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "imagefiles/edc_ecc.h"
#include "imagefiles/small_routines.h"

namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;

// A Mode 1 sector around 2048 bytes that READ(10) delivered: sync, the BCD
// time of the block, the mode, then EDC and ECC over the real data.
void CompleteMode1(uint8_t* slot, uint32_t lba)
{
    // Bytes 0 and 11 stay zero around ten 0xFF bytes, which forms the sync pattern.
    std::memset(slot, 0, 16);
    std::memset(slot + 1, 0xFF, 10);
    // Block 0 lies at 00:02:00, hence the 150 frames: block 16 becomes 166 frames, stored as
    // 00:02:16.
    uint32_t frames = lba + 150;
    slot[12] = ByteToBcd(frames / 4500);
    slot[13] = ByteToBcd((frames / 75) % 60);
    slot[14] = ByteToBcd(frames % 75);
    slot[15] = 1;
    // The order matters: the parity covers the EDC, and Q also covers the P bytes, so EDC, P and Q
    // are computed in turn.
    uint32_t edc = ComputeEdc(slot, kMode1EdcOffset);
    for (int i = 0; i < 4; ++i) slot[kMode1EdcOffset + i] = static_cast<uint8_t>(edc >> (8 * i));
    std::memset(slot + kMode1EdcOffset + 4, 0, 8);
    ComputeEccP(slot + 12);
    ComputeEccQ(slot + 12);
}

// One sector alone.  READ CD first, for what the disc really holds (an audio
// or Mode 2 sector); a data sector that READ CD will not deliver is often
// still read by READ(10), and is then completed as a Mode 1 sector.
bool ReadOneRaw(_CDC_HANDLE1* drive, uint32_t lba, uint8_t* slot, bool useReadCd)
{
    if (useReadCd && CDC_ReadCD(drive, lba, 1, slot, kRawSector)) return true;
    // The user data lands 16 bytes in, where a Mode 1 sector keeps it, so CompleteMode1 fills in
    // the bytes around it.
    if (!CDC_Read10(drive, lba, 1, slot + 16, kUserSector)) return false;
    CompleteMode1(slot, lba);
    return true;
}

}  // namespace

bool ReadRawSectors(_CDC_HANDLE1* drive, uint32_t firstLba, uint32_t count, void* buffer, uint32_t length,
                    bool useReadCd, uint32_t* sectorsRead)
{
    // A short buffer lowers the count without an error: 5000 bytes hold 2 sectors, and a
    // successful read then reports 2.
    count = std::min(count, length / kRawSector);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    *sectorsRead = 0;
    if (count == 0) return true;
    if (useReadCd && CDC_ReadCD(drive, firstLba, count, buffer, count * kRawSector)) {
        *sectorsRead = count;
        return true;
    }
    // The run failed (or READ(10) reads one block at a time anyway): sector
    // by sector, so that only a sector that really cannot be read stops us.
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadOneRaw(drive, firstLba + i, out + size_t{i} * kRawSector, useReadCd)) return false;
        *sectorsRead = i + 1;
    }
    return true;
}

OrvelRAWCD::~OrvelRAWCD()
{
    if (drive_ != nullptr) OrvelRAWCD::Close();
}

void OrvelRAWCD::Close()
{
    if (drive_ == nullptr) return;  // released once per Attach
    drive_ = nullptr;
    // With the flag cleared, RawCDWriteSectors refuses this file before it asks for the drive.
    randomWritable_ = false;
    CDC_ReleaseDrives();
}

// The sector goes through a local buffer, so a failed read leaves out untouched; from + length
// must stay within 2352.
bool OrvelRAWCD::ReadPartial(uint64_t sector, uint32_t from, uint8_t* out, uint32_t length)
{
    uint8_t scratch[kRawSector];
    uint32_t got = 0;
    if (!ReadRawSectors(drive_, static_cast<uint32_t>(sector), 1, scratch, kRawSector, useReadCd_, &got)) {
        failedBlock_ = static_cast<int64_t>(sector);
        return false;
    }
    std::memcpy(out, scratch + from, length);
    return true;
}

size_t OrvelRAWCD::Read(void* buffer, size_t elementSize, size_t count)
{
    failedBlock_ = -1;
    if (drive_ == nullptr || position_ >= size_ || elementSize == 0) return 0;
    // A product beyond 64 bits is clamped, not wrapped, and then cut to the bytes left on the
    // disc.
    uint64_t wanted = count > UINT64_MAX / elementSize ? UINT64_MAX : uint64_t{elementSize} * count;
    wanted = std::min(wanted, size_ - position_);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    // Position 5000 lies 296 bytes into sector 2, so the head takes up to 2056 bytes and the loop
    // below starts on a sector boundary.
    uint32_t offset = static_cast<uint32_t>(position_ % kRawSector);
    if (offset != 0) {
        uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(kRawSector - offset, wanted));
        if (!ReadPartial(position_ / kRawSector, offset, out, part)) return 0;
        done = part;
    }
    uint32_t perCommand = std::max<uint32_t>(maxTransfer_ / kRawSector, 1);
    while (wanted - done >= kRawSector) {
        uint64_t sector = (position_ + done) / kRawSector;
        uint32_t run = static_cast<uint32_t>(std::min<uint64_t>((wanted - done) / kRawSector, perCommand));
        uint32_t got = 0;
        bool ok = ReadRawSectors(drive_, static_cast<uint32_t>(sector), run, out + done, run * kRawSector, useReadCd_,
                                 &got);
        // Sectors read before a failure still count: if a run from sector 100 stops after 3, the
        // position moves past those 3 and failedBlock_ becomes 103.
        done += uint64_t{got} * kRawSector;
        if (!ok) {
            failedBlock_ = static_cast<int64_t>(sector + got);
            position_ += done;
            return static_cast<size_t>(done);
        }
    }
    if (done < wanted) {
        uint32_t part = static_cast<uint32_t>(wanted - done);
        // A failed tail leaves done at the last whole sector; ReadPartial has already recorded the
        // block.
        if (ReadPartial((position_ + done) / kRawSector, 0, out + done, part)) done += part;
    }
    position_ += done;
    return static_cast<size_t>(done);
}

bool OrvelRAWCD::IsOpen() { return drive_ != nullptr; }

bool OrvelRAWCD::Attach(_CDC_HANDLE1* drive, uint32_t maxTransfer)
{
    // A transfer that cannot hold one raw sector could never read anything.
    if (drive == nullptr || maxTransfer < kRawSector) return false;
    // An earlier drive gives up its reference first, so the list is not left with one user too
    // many.
    if (drive_ != nullptr) Close();
    CDC_OpenDrives();
    uint32_t last = 0, blockLength = 0;
    // The capacity reply names the last block; the disc holds one more.
    size_ = CDC_ReadCapacity(drive, &last, &blockLength) ? (uint64_t{last} + 1) * kRawSector : 0;
    position_ = 0;
    useReadCd_ = CDC_HasReadCDFeature(drive);
    maxTransfer_ = maxTransfer;
    drive_ = drive;
    // Stays false unless the profile query succeeds and both the profile and the feature match.
    randomWritable_ = false;
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t current = 0;
    if (CDC_GetProfiles(drive, profiles, &current) && current == 0x1A)
        randomWritable_ = CDC_IsFeatureCurrent(drive, 0x0020);
    return true;
}

uint32_t RawCDWriteSectors(OrvelRAWCD* file, uint32_t firstLba, uint32_t count, const void* data, int streaming)
{
    if (file == nullptr || !file->RandomWritable() || count == 0 || data == nullptr) return 0;
    _CDC_HANDLE1* drive = file->Drive();
    _CDC_PERFORMANCE_DESC performance{};
    // When the drive reports no performance data, the write goes ahead with its streaming settings
    // unchanged.
    if (streaming == 1 && CDC_GetPerformance(drive, &performance)) {
        _CDC_STREAMING_DESC s{0, 0, performance.endLba, performance.readSpeed, 1000,
                              std::min<uint32_t>(performance.writeSpeed, 1500), 1000};
        CDC_SetStreaming(drive, s);
    }
    // WRITE(10) counts blocks in 16 bits, hence the cap. Attach insists on at least 2352 bytes, so
    // the result is at least 1 and the loop advances; 65536 bytes give 32 sectors a command.
    uint32_t perCommand = std::min<uint32_t>(file->MaxTransfer() / kUserSector, 0xFFFF);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t written = 0;
    while (written < count) {
        uint32_t run = std::min(count - written, perCommand);
        if (!CDC_Write10(drive, static_cast<int32_t>(firstLba + written), static_cast<uint16_t>(run),
                         bytes + size_t{written} * kUserSector, run * kUserSector))
            break;
        written += run;
    }
    return written;
}

bool CDC_IsFeatureCurrent(_CDC_HANDLE1* drive, uint16_t feature)
{
    return CDC_FindCurrentFeature(drive, &feature, 1, nullptr, 0) != 0;
}

bool CDC_HasReadCDFeature(_CDC_HANDLE1* drive)
{
    const uint16_t codes[] = {0x001D, 0x001E};
    return CDC_FindCurrentFeature(drive, codes, 2, nullptr, 0) != 0;
}

bool CDC_ReadTocRaw(_CDC_HANDLE1* drive, uint8_t format, uint8_t number, void* buffer, uint32_t length)
{
    if (buffer == nullptr) return false;
    length = std::min<uint32_t>(length, 0xFFFF);
    std::memset(buffer, 0, length);
    CdcCommand command({0x43, 0, static_cast<uint8_t>(format & 0x0F), 0, 0, 0, number}, 10, kCdcDataIn);
    CdcPut16(command.cdb() + 7, length);
    command.SetData(buffer, length);
    command.WantSense();
    command.Send(drive);
    // The sense data decides the result; Send's own return value is not looked at.
    return command.BySense() != 0;
}

bool CDC_ReadTrackInformationRaw(_CDC_HANDLE1* drive, uint32_t number, uint8_t addressType, void* buffer,
                                 uint32_t length)
{
    if (buffer == nullptr || length < 2) return false;
    std::memset(buffer, 0, length);
    CdcCommand command({0x52, static_cast<uint8_t>(addressType & 0x0F)}, 10, kCdcDataIn);
    CdcPut32(command.cdb() + 2, number);
    CdcPut16(command.cdb() + 7, std::min<uint32_t>(length, 0xFFFF));
    command.SetData(buffer, length);
    command.WantSense();
    if (!command.Send(drive)) return false;
    // Without sense data, a zero length word at the start of the reply counts as a failure. With
    // sense data the call still returns true, whatever the buffer holds.
    if (!command.SenseCameBack() && CdcGet16(static_cast<uint8_t*>(buffer)) == 0) return false;
    return true;
}

// True does not mean the record is filled: when sense data comes back it stays zero.
// CompleteTracks takes a zero trackSize as the cue to work out the length from the next track or
// the lead-out.
bool CDC_ReadTrackInformation(_CDC_HANDLE1* drive, uint32_t number, uint8_t addressType, _CDC_TRACK_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    uint8_t r[255] = {};
    CdcCommand command({0x52, static_cast<uint8_t>(addressType & 0x0F)}, 10, kCdcDataIn);
    CdcPut32(command.cdb() + 2, number);
    command.cdb()[8] = 64;
    command.SetData(r, sizeof r);
    command.WantSense();
    if (!command.Send(drive)) return false;
    if (command.SenseCameBack()) return true;  // the record stays zero
    if (CdcGet16(r) == 0) return false;
    CDC_ParseTrackInfo(r, info);
    return true;
}
