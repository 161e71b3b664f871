/*
 * Writes the source's whole 2048-byte blocks to the disc in the drive. Burn picks a routine by the
 * current profile; each routine measures the source, checks that it fits, sends the write
 * parameters, runs WriteLoop and finishes the disc as its medium needs, with a format before the
 * write on rewritable DVDs where required. MeasureSource sets blocks_ and rewinds the source, and
 * the size checks and WriteLoop depend on both. Failures come back as status codes, while the
 * observer hears of formatting, progress and closing.
 */
#include "drives/data_image_burner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "drive_commands/write_parameters.h"
#include "drives/iso_file_cache.h"
#include "imagefiles/orvel_file.h"

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kEccBlocks = 16;
// 65536 / 2048 = 32 blocks, so a full command carries two whole ECC blocks.
constexpr uint32_t kMaxCommandBytes = 65536;
// Room a disc must keep behind an image (the run-out a drive adds).
constexpr uint32_t kRunOutBlocks = 150;
// DVD+R and DVD+RW format type, DVD-RW quick format type.
constexpr uint8_t kFormatPlusRw = 0x26;
constexpr uint8_t kFormatQuick = 0x15;
// Streaming write size cap in kB/s handed to SET STREAMING.
constexpr uint32_t kStreamingWriteCap = 1760;

// The closing result: both commands must succeed.
bool CloseTrackThenSession(_CDC_HANDLE1* drive)
{
    // Both results are taken before they are combined, so the session close is sent even when the
    // track close fails.
    bool track = CDC_CloseTrackSession(drive, 0, 1, 0, 1) != 0;
    bool session = CDC_CloseTrackSession(drive, 0, 0, 1, 0xFF) != 0;
    return track && session;
}

}  // namespace

// A failed query gives 0, which Burn passes on to BurnCD like a CD profile.
uint16_t CurrentProfile(_CDC_HANDLE1* drive)
{
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t current = 0;
    if (!CDC_GetProfiles(drive, profiles, &current)) return 0;
    return current;
}

// Adds in 64 bits so that the sum cannot wrap. 1000 blocks with a padding of 20 give 1020, rounded
// down to 1008. Rounding can take off up to 15 blocks, so it takes a padding of at least 15 to be
// sure that the image is covered. The cap is the largest multiple of 16 that fits 32 bits.
uint32_t PaddedDvdTotal(uint32_t blocks, uint32_t padding)
{
    uint64_t total = uint64_t{blocks} + padding;
    total -= total % kEccBlocks;
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFF0u));
}

// Finds the size by seeking to the end, then rewinds so that WriteLoop starts at the first block.
// A partial block at the end is not counted: 5000 bytes give 2 blocks.
bool DataImageBurner::MeasureSource()
{
    if (source_ == nullptr || source_->Seek(0, 2) != 0) return false;
    uint64_t size = source_->Tell();
    if (source_->Seek(0, 0) != 0) return false;
    uint64_t blocks = size / kBlock;
    // A disc holds far fewer blocks than 32 bits count.
    if (blocks > 0xFFFFFFFFu) return false;
    blocks_ = static_cast<uint32_t>(blocks);
    return true;
}

int DataImageBurner::Burn()
{
    CDC_RezeroUnit(drive_);
    _CDC_DISC_INFO info{};
    // Only tests that the disc can be read; the routines that need the disc information read it
    // again.
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    uint16_t profile = CurrentProfile(drive_);
    switch (profile) {
    case kProfileDvdPlusRw: return BurnDVDPlusRW();
    case kProfileDvdMinusRwOverwrite:
    case kProfileDvdMinusRwSequential: return BurnDVDMinusRW();
    case kProfileDvdMinusR: return BurnDVDMinusR();
    case kProfileDvdPlusR: return BurnDVDPlusR();
    default: break;
    }
    // DVD profiles without a routine stop here, so that they are not written as a CD.
    if (IsDvdProfile(profile)) return kBurnFailed;
    // A CD profile, or a drive that names none: a CD only when the disc has
    // a lead-out to write before.
    return BurnCD();
}

int DataImageBurner::BurnCD()
{
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    // On a CD the field holds minute, second and frame in bytes 1 to 3: 79, 59, 74 gives (79 * 60
    // + 59) * 75 + 74 = 359999.
    uint32_t leadOut = (uint32_t{info.lastLeadOut[1]} * 60 + info.lastLeadOut[2]) * 75 + info.lastLeadOut[3];
    if (leadOut == 0) return kBurnFailed;
    if (!MeasureSource()) return kBurnShortRead;
    // The image and its run-out must end below the lead-out: with 359999, the largest image
    // accepted has 359848 blocks.
    if (uint64_t{blocks_} + kRunOutBlocks >= leadOut) return kBurnDiscTooSmall;
    WritePageValues page = DataWritePage(WritePageKind::CdTrackAtOnce, settings_.Mode1, settings_.Finalize,
                                         settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    CDC_SetCDSpeed(drive_, 0xFFFF, settings_.WriteSpeed);
    Loop loop;
    loop.total = blocks_;
    // Can be 0 when MaxTransfer is below one block; WriteLoop refuses that before it writes.
    loop.per = std::min(settings_.MaxTransfer, kMaxCommandBytes) / kBlock;
    int status = WriteLoop(loop);
    if (status != kBurnOk) return status;
    observer_.Closing(blocks_);
    // The page is sent once more as the drive expects before the close; the
    // close itself says whether the session was written.
    SendWriteParameters(drive_, page);
    return CDC_CloseTrackSession(drive_, 0, 0, 1, 0) ? kBurnOk : kBurnFailed;
}

DataImageBurner::Loop DataImageBurner::PaddedLoop() const
{
    Loop loop;
    loop.total = PaddedDvdTotal(blocks_, settings_.DvdPadding);
    // Cut down to whole ECC blocks: a MaxTransfer of 61440 gives 30 blocks, which becomes 16. A
    // limit of 16384 gives 8, then 0, and so falls back to 16, more than MaxTransfer itself.
    uint32_t per = std::min(settings_.MaxTransfer, kMaxCommandBytes) / kBlock;
    per -= per % kEccBlocks;
    // A drive that takes less than one ECC block still gets whole ones.
    loop.per = per != 0 ? per : kEccBlocks;
    loop.padded = true;
    loop.every64 = true;
    return loop;
}

// The first match wins, and found is left untouched when there is none.
bool FindFormatDescriptor(_Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list, uint8_t type,
                          _CDC_FORMAT_CAPACITY_DESCRIPTOR* found)
{
    for (int i = 1; i < list.GetCount(); ++i)
        if (list[i].formatType == type) {
            *found = list[i];
            return true;
        }
    return false;
}

void RequestDvdStreaming(_CDC_HANDLE1* drive)
{
    _CDC_PERFORMANCE_DESC performance{};
    if (!CDC_GetPerformance(drive, &performance)) return;
    _CDC_STREAMING_DESC streaming{};
    streaming.endLba = performance.endLba;
    streaming.readSize = performance.readSpeed;
    // A size per 1000 ms is a rate in kB/s, so the reported speeds can be used as sizes without
    // conversion.
    streaming.readTime = 1000;
    streaming.writeSize = std::min(performance.writeSpeed, kStreamingWriteCap);
    streaming.writeTime = 1000;
    CDC_SetStreaming(drive, streaming);
}

int DataImageBurner::BurnDVDPlusR()
{
    if (!MeasureSource()) return kBurnShortRead;
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    // For DVD the same field is read as one 32-bit block number, not as the minute, second and
    // frame that BurnCD takes from it.
    uint32_t capacity = CdcGet32(info.lastLeadOut);
    Loop loop = PaddedLoop();
    // The padded recording is what reaches the disc: it must fit whole, or
    // the write-once disc would be left unclosed at its end.
    if (uint64_t{blocks_} + kRunOutBlocks > capacity || loop.total > capacity) return kBurnDiscTooSmall;
    WritePageValues page = DataWritePage(WritePageKind::DvdSessionAtOnce, settings_.Mode1, settings_.Finalize,
                                         settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    RequestDvdStreaming(drive_);
    int status = WriteLoop(loop);
    if (status != kBurnOk) return status;
    observer_.Closing(loop.total);
    // The result is kept across the pause, so the drive gets its pause after a failed close too.
    bool closed = CloseTrackThenSession(drive_);
    if (settings_.DvdPlusRClosePauseMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.DvdPlusRClosePauseMs));
    return closed ? kBurnOk : kBurnFailed;
}

int DataImageBurner::BurnDVDMinusR()
{
    if (!MeasureSource()) return kBurnShortRead;
    Loop loop = PaddedLoop();
    uint32_t capacity = kDvdDefaultCapacity;
    // The blank invisible track tells how much the disc still takes.
    _CDC_TRACK_INFO track{};
    // The disc can only lower the limit: a failed query, or a free count of 0, leaves the default
    // in place.
    if (CDC_ReadInvisibleTrackInfo(drive_, &track) && track.freeBlocks != 0)
        capacity = std::min(capacity, track.freeBlocks);
    if (loop.total > capacity) return kBurnDiscTooSmall;
    WritePageValues page = DataWritePage(WritePageKind::DvdIncremental, settings_.Mode1, settings_.Finalize,
                                         settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    RequestDvdStreaming(drive_);
    int status = WriteLoop(loop);
    if (status != kBurnOk) return status;
    observer_.Closing(loop.total);
    return CloseTrackThenSession(drive_) ? kBurnOk : kBurnFailed;
}

int DataImageBurner::FormatDVDMinusRW(uint32_t total)
{
    _CDC_DISC_INFO info{};
    // Goes on only when both the disc and its last session are reported empty; a disc with data is
    // refused before any format command.
    if (!CDC_ReadDiscInformation(drive_, &info) || info.discStatus != 0 || info.lastSessionState != 0)
        return kBurnFailed;
    observer_.Formatting(total);
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    if (!CDC_ReadFormatCapacities(drive_, capacities)) return kBurnFailed;
    _CDC_FORMAT_CAPACITY_DESCRIPTOR quick{};
    // A drive that lists no quick format is measured against the default capacity instead.
    uint32_t capacity = FindFormatDescriptor(capacities, kFormatQuick, &quick) ? quick.blocks : kDvdDefaultCapacity;
    if (total > capacity) return kBurnDiscTooSmall;
    _CDC_FORMAT_CAPACITY_DESCRIPTOR format{0, kFormatQuick, 0, 16};
    bool ok = CDC_FormatUnit(drive_, &format, 1) != 0;
    // Told before the failure return, so the observer also learns of a format that failed.
    observer_.Formatted(ok);
    if (!ok) return kBurnFailed;
    CDC_SynchronizeCache(drive_);
    return kBurnOk;
}

int DataImageBurner::BurnDVDMinusRW()
{
    if (!MeasureSource()) return kBurnShortRead;
    Loop loop = PaddedLoop();
    // Relies on kBurnOk being 0: any other status ends the burn here.
    if (int status = FormatDVDMinusRW(loop.total)) return status;
    WritePageValues page = DataWritePage(WritePageKind::DvdIncremental, settings_.Mode1, settings_.Finalize,
                                         settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    RequestDvdStreaming(drive_);
    int status = WriteLoop(loop);
    if (status != kBurnOk) return status;
    observer_.Closing(loop.total);
    return CDC_CloseTrackSession(drive_, 0, 0, 1, 0) ? kBurnOk : kBurnFailed;
}

// Decides from the drive's answers whether a format is needed, and sets formatted only after one
// has succeeded. BurnDVDPlusRW uses that flag to choose whether to close the session.
int DataImageBurner::FormatDVDPlusRW(bool* formatted)
{
    *formatted = false;
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    uint8_t background = info.backgroundFormat & 0x03;
    const uint64_t needed = uint64_t{blocks_} + kRunOutBlocks;
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    // Background bits of 0 call for a format at once. Otherwise the first descriptor, the current
    // capacity, decides: type 1 is formatted, type 2 only when it is too small, and other types
    // fail. An image of 1000 blocks needs 1150, so a current capacity of 1100 is formatted again
    // and one of 1150 is kept.
    bool format = background == 0;
    if (!format) {
        if (!CDC_ReadFormatCapacities(drive_, capacities) || capacities.GetCount() == 0) return kBurnFailed;
        const _CDC_FORMAT_CAPACITY_DESCRIPTOR& current = capacities[0];
        if (current.descriptorType == 1) format = true;
        else if (current.descriptorType == 2) format = current.blocks < needed;
        else return kBurnFailed;
    }
    if (!format) return kBurnOk;
    // Needed here because the list has not been read yet when the background bits alone asked for
    // the format.
    if (!CDC_ReadFormatCapacities(drive_, capacities) || capacities.GetCount() == 0) return kBurnFailed;
    _CDC_FORMAT_CAPACITY_DESCRIPTOR descriptor{};
    if (!FindFormatDescriptor(capacities, kFormatPlusRw, &descriptor)) return kBurnFailed;
    // Checked before FORMAT UNIT, so a disc that cannot hold the image is left as it was.
    if (descriptor.blocks < needed) return kBurnDiscTooSmall;
    descriptor.parameter = background != 0 ? 1 : 0;
    observer_.Formatting(blocks_);
    bool ok = CDC_FormatUnit(drive_, &descriptor, 1) != 0;
    observer_.Formatted(ok);
    if (!ok) return kBurnFailed;
    CDC_SynchronizeCache(drive_);
    *formatted = true;
    return kBurnOk;
}

int DataImageBurner::BurnDVDPlusRW()
{
    if (!MeasureSource()) return kBurnShortRead;
    bool formatted = false;
    if (int status = FormatDVDPlusRW(&formatted)) return status;
    WritePageValues page = DataWritePage(WritePageKind::DvdSessionAtOnce, settings_.Mode1, settings_.Finalize,
                                         settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    RequestDvdStreaming(drive_);
    Loop loop;
    loop.total = blocks_;
    loop.per = std::min(settings_.MaxTransfer, kMaxCommandBytes) / kBlock;
    int status = WriteLoop(loop);
    if (status != kBurnOk) return status;
    observer_.Closing(blocks_);
    SendWriteParameters(drive_, page);
    // A disc that already had a usable format needs no session close; the burn is done once the
    // loop has flushed the cache.
    if (!formatted) return kBurnOk;
    return CDC_CloseTrackSession(drive_, 0, 0, 1, 0) ? kBurnOk : kBurnFailed;
}

// Sends the image in commands of at most loop.per blocks from LBA 0. It needs MeasureSource to
// have run, and an unpadded loop needs total equal to blocks_, because each of its blocks is then
// read from the source.
int DataImageBurner::WriteLoop(const Loop& loop)
{
    // A drive that takes less than one block per command could never make
    // progress; nothing is written then.
    if (loop.per == 0) return kBurnFailed;
    // Without a ring, whether not wanted or not opened, the loop reads straight from the source.
    ISOFileCache* ring = settings_.UseRing && blocks_ != 0 ? ISOFileCache::Open(source_, kCacheSizeUser, 0, 0) : nullptr;
    std::vector<uint8_t> buffer(size_t{loop.per} * kBlock);
    observer_.Begin(loop.total);
    int status = kBurnOk;
    uint32_t w = 0;
    while (w < loop.total) {
        // Looked at between commands, so a command already sent is completed; cancelling is
        // reported as kBurnFailed.
        if (observer_.Cancelled()) {
            status = kBurnFailed;
            break;
        }
        uint32_t n = std::min(loop.per, loop.total - w);
        // Of the n blocks in this command, r come from the image. With 1000 blocks padded to 1008
        // and 32 per command, the last one starts at w = 992 with n = 16 and r = 8.
        uint32_t r = w < blocks_ ? std::min(n, blocks_ - w) : 0;
        if (!loop.padded) r = n;
        size_t want = size_t{r} * kBlock;
        size_t got = 0;
        if (want != 0) got = ring != nullptr ? ISOFileCache::Read(ring, buffer.data(), want) : source_->Read(buffer.data(), want);
        if (got != want) {
            status = kBurnShortRead;
            break;
        }
        // The buffer still holds the previous command's data, so the part behind the image has to
        // be cleared each time.
        std::memset(buffer.data() + want, 0, size_t{n} * kBlock - want);
        if (!CDC_Write10(drive_, static_cast<int32_t>(w), static_cast<uint16_t>(n), buffer.data(), n * kBlock)) {
            status = kBurnFailed;
            break;
        }
        w += n;
        // With 32 blocks per command this reports after every second one; the last test makes sure
        // that the end is reported when the total is no multiple of 64.
        if (!loop.every64 || w % 64 == 0 || w >= loop.total) observer_.Progress(w, loop.total, ring);
    }
    // Cancelling, short reads and failed writes leave the loop by break and not by return, so that
    // the ring is closed on those paths too.
    ISOFileCache::Close(ring);
    if (status != kBurnOk) return status;
    // The data is on the disc only once the drive's cache is flushed.
    return CDC_SynchronizeCache(drive_) ? kBurnOk : kBurnFailed;
}
