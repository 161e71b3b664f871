#include "avdiscs/disc_burn.h"

#include <algorithm>
#include <cstdio>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_track.h"
#include "avdiscs/vcd_control.h"
#include "core/status_codes.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"

namespace {

constexpr uint32_t kPregap = 150;
constexpr uint32_t kAudioBlock = 2352;
constexpr uint32_t kMaxWrite = 65536;
constexpr int kBurnFailed = 1;
constexpr int kBurnReadFailed = 5;
constexpr int kBurnDiscTooSmall = 24;

std::vector<uint8_t> WriteParameters(uint8_t writeType, uint8_t trackByte, uint8_t blockType, bool testWrite,
                                     bool burnProof)
{
    std::vector<uint8_t> list(60, 0);
    uint8_t* page = &list[8];
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = static_cast<uint8_t>(writeType | (burnProof ? 0x40 : 0) | (testWrite ? 0x10 : 0));
    page[3] = trackByte;
    page[4] = blockType;
    page[14] = 0x00;
    page[15] = 0x96;
    return list;
}

std::string Format(const char* format, uint32_t a, uint32_t b)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Reads the disc information and checks that sectors (+ the first pregap)
// fit before the disc's last possible lead-out start.
int CheckFreeSpace(_CDC_HANDLE1* drive, uint32_t sectors)
{
    CDC_RezeroUnit(drive);  // some drives want it before the information is current
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive, &info))
        return kBurnFailed;
    const uint32_t capacity = DiscCapacityFrames(info.lastLeadOut[1], info.lastLeadOut[2], info.lastLeadOut[3]);
    return uint64_t{sectors} + kPregap < capacity ? 0 : kBurnDiscTooSmall;
}

uint32_t SectorsPerWrite(const DiscBurnSettings& settings, uint32_t blockSize)
{
    const uint32_t transfer = std::min(settings.MaxTransfer == 0 ? kMaxWrite : settings.MaxTransfer, kMaxWrite);
    return std::max<uint32_t>(transfer / blockSize, 1);
}

// The first track's pregap: silence the host sends from -150 on, in writes
// of at most perWrite sectors.
bool WriteAudioPregap(_CDC_HANDLE1* drive, uint32_t perWrite, std::vector<uint8_t>& zeros)
{
    int32_t address = -static_cast<int32_t>(kPregap);
    for (uint32_t left = kPregap; left > 0;) {
        const uint32_t n = std::min(left, perWrite);
        if (!CDC_Write10(drive, address, static_cast<uint16_t>(n), zeros.data(), n * kAudioBlock))
            return false;
        address += static_cast<int32_t>(n);
        left -= n;
    }
    return true;
}

// The audio between the pregap and the lead-out: 0 when every sector went
// out (or the user cancelled between blocks), else the burn's status.
int WriteAudioData(TOrvelAudioControl& document, _CDC_HANDLE1* drive, uint32_t perWrite, DiscBurnLink& link,
                   uint32_t* done)
{
    std::vector<uint8_t> buffer(size_t{perWrite} * kAudioBlock);
    document.ReadStatus = 0;
    while (*done < document.TotalSectors && !link.CancelRequested()) {
        const uint32_t n = std::min(document.TotalSectors - *done, perWrite);
        std::fill(buffer.begin(), buffer.end(), 0);
        // Silence written in place of a source that failed would make a
        // disc that sounds finished but is not: a failed read ends the burn.
        if (document.ReadSectors(*done, buffer.data(), n) != n || document.ReadStatus != 0)
            return kBurnReadFailed;
        if (!CDC_Write10(drive, static_cast<int32_t>(*done), static_cast<uint16_t>(n), buffer.data(),
                         n * kAudioBlock))
            return kBurnFailed;
        *done += n;
        link.SetStatus(Format("%d / %d", *done, document.TotalSectors), static_cast<int32_t>(*done));
    }
    return 0;
}

int BurnAudioSteps(TOrvelAudioControl& document, const DiscBurnSettings& settings, DiscBurnLink& link)
{
    _CDC_HANDLE1* drive = settings.Drive;
    if (link.CancelRequested() || !settings.Allowed)
        return kBurnFailed;
    if (int status = CheckFreeSpace(drive, document.TotalSectors))
        return status;
    const std::vector<uint8_t> page = AudioCdWriteParameters(settings.TestWrite, settings.BurnProof);
    if (!CDC_ModeSelect10(drive, 1, 0, page.data(), static_cast<uint32_t>(page.size())))
        return kBurnFailed;
    CDC_SetCDSpeed(drive, 0xFFFF, settings.WriteSpeed);  // a drive may keep its own speed
    const std::vector<uint8_t> cue = AudioCueSheet(document);
    if (!CDC_SendCueSheet(drive, cue.data(), static_cast<uint32_t>(cue.size())))
        return kBurnFailed;
    const uint32_t perWrite = SectorsPerWrite(settings, kAudioBlock);
    std::vector<uint8_t> zeros(size_t{perWrite} * kAudioBlock, 0);
    if (!WriteAudioPregap(drive, perWrite, zeros))
        return kBurnFailed;
    link.SetRange(0, static_cast<int32_t>(document.TotalSectors));
    link.SetStatus(Format("%d / %d", 0, document.TotalSectors), 0);
    uint32_t done = 0;
    const int written = WriteAudioData(document, drive, perWrite, link, &done);
    // Flushed after a failure or a cancel too, so the drive stops with what
    // it holds instead of keeping the laser on.
    const bool synced = CDC_SynchronizeCache(drive) != 0;
    if (written != 0)
        return written;
    if (!synced)
        return kBurnFailed;
    if (done < document.TotalSectors || link.CancelRequested())
        return kBurnFailed;
    link.SetStatus(link.Text("43", "Close Session ..."), static_cast<int32_t>(done));
    // Session at once: the drive closes the session itself once the cached
    // data is on the disc; the page is sent again as the drive's last word.
    return CDC_ModeSelect10(drive, 1, 0, page.data(), static_cast<uint32_t>(page.size())) ? 0 : kBurnFailed;
}

constexpr uint32_t kVcdBlock = 2332;

// One track of the Video CD burn: where it starts on the disc, its length.
struct BurnTrack {
    uint32_t start;
    uint32_t length;
};

// The ISO part, then each MPEG track from its first margin to its last (the
// drive itself lays the gap before each track).
std::vector<BurnTrack> VideoCdTracks(const TOrvelVCDControl& document)
{
    std::vector<BurnTrack> tracks{{0, document.TrackAreaStart}};
    for (const TOrvelMPEGSource* source : document.Tracks)
        tracks.push_back({document.TrackAreaStart + static_cast<uint32_t>(source->TrackStart),
                          static_cast<uint32_t>(source->PackCount + document.FrontMargin + document.RearMargin)});
    return tracks;
}

struct VideoCdBurnState {
    DiscBurnLink* link;
    bool rangeSet = false;
};

// Writes one track from the drive's next writable address, which has to be
// where the ISO part and ENTRIES put the track: a drive that placed it
// elsewhere would make a disc whose table points beside its streams.
int WriteVideoCdTrack(TOrvelVCDControl& document, const BurnTrack& track, const std::vector<uint8_t>& page,
                      _CDC_HANDLE1* drive, uint32_t perWrite, DiscBurnLink& link, uint32_t* done)
{
    _CDC_TRACK_INFO info{};
    if (!CDC_ReadInvisibleTrackInfo(drive, &info) || !info.nwaValid || info.nextWritable != track.start)
        return kBurnFailed;
    if (!CDC_ModeSelect10(drive, 1, 0, page.data(), static_cast<uint32_t>(page.size())))
        return kBurnFailed;
    std::vector<uint8_t> buffer(size_t{perWrite} * kVcdBlock);
    uint32_t address = track.start;
    for (uint32_t written = 0; written < track.length && !link.CancelRequested();) {
        const uint32_t n = std::min(track.length - written, perWrite);
        if (document.ReadSectors2332(address, buffer.data(), n) != n)
            return kBurnReadFailed;
        if (!CDC_Write10(drive, static_cast<int32_t>(address), static_cast<uint16_t>(n), buffer.data(), n * kVcdBlock))
            return kBurnFailed;
        address += n;
        written += n;
        *done += n;
        link.SetStatus(Format("Burning VCD (%d / %d)", *done, document.TotalSectors), static_cast<int32_t>(*done));
    }
    return 0;
}

int BurnVideoCdSteps(TOrvelVCDControl& document, const std::string& tempFolder, const DiscBurnSettings& settings,
                     DiscBurnLink& link)
{
    _CDC_HANDLE1* drive = settings.Drive;
    if (int status = document.PrepareImage(tempFolder.c_str()))
        return status;
    if (link.CancelRequested() || !settings.Allowed)
        return kBurnFailed;
    if (int status = CheckFreeSpace(drive, document.TotalSectors))
        return status;
    const std::vector<uint8_t> page = VideoCdWriteParameters(settings.TestWrite, settings.BurnProof);
    if (!CDC_ModeSelect10(drive, 1, 0, page.data(), static_cast<uint32_t>(page.size())))
        return kBurnFailed;
    CDC_SetCDSpeed(drive, 0xFFFF, settings.WriteSpeed);
    const uint32_t perWrite = SectorsPerWrite(settings, kVcdBlock);
    link.SetRange(0, static_cast<int32_t>(document.TotalSectors));
    link.SetStatus(Format("%d / %d", 0, document.TotalSectors), 0);
    const std::vector<BurnTrack> tracks = VideoCdTracks(document);
    uint32_t done = 0;
    for (size_t i = 0; i < tracks.size() && !link.CancelRequested(); ++i) {
        if (i > 0) {
            uint8_t ready = 0;
            CDC_TestUnitReady(drive, &ready);
            // The gap the drive writes before this track counts as done.
            done += static_cast<uint32_t>(document.Pregap);
            link.SetStatus(Format("Burning VCD (%d / %d)", done, document.TotalSectors), static_cast<int32_t>(done));
        }
        const int status = WriteVideoCdTrack(document, tracks[i], page, drive, perWrite, link, &done);
        // The track ends at the flush, also after a failure or a cancel.
        const bool synced = CDC_SynchronizeCache(drive) != 0;
        if (status != 0)
            return status;
        if (!synced)
            return kBurnFailed;
    }
    if (done < document.TotalSectors || link.CancelRequested())
        return kBurnFailed;
    link.SetStatus("Closing session now, please wait ...", static_cast<int32_t>(done));
    if (!CDC_ModeSelect10(drive, 1, 0, page.data(), static_cast<uint32_t>(page.size())))
        return kBurnFailed;
    return CDC_CloseTrackSession(drive, 0, 0, 1, 0) ? 0 : kBurnFailed;
}

}  // namespace

std::vector<uint8_t> VideoCdWriteParameters(bool testWrite, bool burnProof)
{
    return WriteParameters(0x01, 0xC4, 0x0D, testWrite, burnProof);
}

std::vector<uint8_t> AudioCdWriteParameters(bool testWrite, bool burnProof)
{
    return WriteParameters(0x02, 0x04, 0x00, testWrite, burnProof);
}

uint32_t DiscCapacityFrames(uint8_t minute, uint8_t second, uint8_t frame)
{
    return (uint32_t{minute} * 60 + second) * 75 + frame;
}

std::vector<uint8_t> AudioCueSheet(const TOrvelAudioControl& document)
{
    const size_t tracks = std::min(document.Tracks.size(), kAudioMaxTracks);
    std::vector<uint8_t> sheet;
    auto entry = [&sheet](uint8_t track, uint8_t index, uint8_t form, uint32_t frames) {
        uint8_t msf[3] = {0, 0, 0};
        if (frames != 0)
            CDC_FramesToMsf3(msf, frames);
        const uint8_t bytes[8] = {0x01, track, index, form, 0, msf[0], msf[1], msf[2]};
        sheet.insert(sheet.end(), bytes, bytes + 8);
    };
    entry(0, 0, 0x01, 0);
    uint32_t before = 0;
    for (size_t i = 0; i < tracks; ++i) {
        const auto number = static_cast<uint8_t>(i + 1);
        // Only the first track has a pregap of its own; the silence between
        // later tracks is the end of the track before.
        entry(number, 0, 0x00, i == 0 ? 0 : before + kPregap);
        entry(number, 1, 0x00, before + kPregap);
        before += document.Tracks[i]->Length;
    }
    entry(0xAA, 1, 0x01, document.TotalSectors + kPregap);
    return sheet;
}

int BurnAudioDisc(TOrvelAudioControl* document, DiscBurnLink& link)
{
    if (document == nullptr || document->Tracks.empty())
        return kBurnFailed;
    const DiscBurnSettings settings = link.BeginBurn();
    if (settings.Drive == nullptr)
        return kBurnFailed;
    const int status = BurnAudioSteps(*document, settings, link);
    CDC_StartStopUnit(settings.Drive, 1);
    return status;
}

int VideoCdPrepareProgress(TOrvelVCDObject* document, int event, intptr_t a, intptr_t b)
{
    auto* state = static_cast<VideoCdBurnState*>(document->UserData);
    DiscBurnLink& link = *state->link;
    switch (event) {
    case kVcdEventFirstPass:
        if (!state->rangeSet) {
            link.SetRange(0, static_cast<int32_t>(a));
            state->rangeSet = true;
        }
        link.SetStatus("Preparing data", static_cast<int32_t>(b));
        break;
    case kVcdEventSecondPass:
    case kVcdEventSectorMap:
        link.SetProgress(static_cast<int32_t>(a), static_cast<int32_t>(b));
        break;
    case kVcdEventStatusText:
        link.SetStatusText(a != 0 ? reinterpret_cast<const char*>(a) : "");
        break;
    case kVcdEventTrack: {
        auto* control = static_cast<TOrvelVCDControl*>(document);
        if (a >= 0 && static_cast<size_t>(a) < control->Tracks.size()) {
            const std::string& path = control->Tracks[static_cast<size_t>(a)]->Path;
            const size_t cut = path.find_last_of("/\\");
            link.SetStatusText("Writing '" + (cut == std::string::npos ? path : path.substr(cut + 1)) + "' track");
        }
        break;
    }
    default:
        break;
    }
    return link.CancelRequested() ? 1 : 0;
}

int BurnVideoCdDisc(TOrvelVCDControl* document, const std::string& tempFolder, DiscBurnLink& link)
{
    if (document == nullptr)
        return kBurnFailed;
    const DiscBurnSettings settings = link.BeginBurn();
    if (settings.Drive == nullptr)
        return kBurnFailed;
    VideoCdBurnState state{&link};
    document->Callback = VideoCdPrepareProgress;
    document->UserData = &state;
    const int status = BurnVideoCdSteps(*document, tempFolder, settings, link);
    document->CloseTempFiles();
    document->Callback = nullptr;
    document->UserData = nullptr;
    CDC_StartStopUnit(settings.Drive, 1);
    return status;
}

int EraseCdDisc(DiscBurnLink& link)
{
    const DiscBurnSettings settings = link.BeginErase();
    if (settings.Drive == nullptr || !settings.Allowed)
        return 0;
    // Not immediate: the call returns when the drive has finished.
    return CDC_Blank(settings.Drive, 0) ? 0 : kBurnFailed;
}
