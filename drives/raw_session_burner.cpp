/*
 * Both burn routines check the disc and the image first, then send the write parameters, the speed
 * and the cue sheet, and only then write sectors in ascending address order. WriteZeros supplies
 * the pre-gap below address 0, and WriteRange streams the rest from the image, through the
 * read-ahead ring if wanted, and flushes the drive. A cue image is one such pass. A multi-track
 * image repeats it per session, asking the disc in between where the next one begins. Times are in
 * frames, 75 to the second, and a disc address is the frame time less 150.
 */
#include "drives/raw_session_burner.h"

#include <algorithm>
#include <vector>

#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "drive_commands/write_parameters.h"
#include "drives/cue_burn_plan.h"
#include "drives/data_image_burner.h"
#include "drives/iso_file_cache.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/wrap_file.h"

namespace {

constexpr uint32_t kMaxCommandBytes = 65536;
constexpr uint32_t kPreGap = 150;
// CD Mastering, and its session-at-once bit.
constexpr uint16_t kFeatureCdMastering = 0x002E;
constexpr uint8_t kMasteringSao = 0x20;
// Session byte of the multi-track page: next session allowed, data track.
constexpr uint8_t kMultiSessionPage = 0xC4;
constexpr uint8_t kSingleSessionPage = 0x04;

// The table of contents keeps ADR in the high half and the control bits in the low half, while a
// cue sheet wants them the other way round: 0x14 becomes 0x41.
uint8_t SwapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

// Appends one eight-byte entry. Byte 4 stays zero and the last three bytes take the time, so 150
// frames are stored as 0, 2, 0.
void PutEntry(std::vector<uint8_t>& sheet, uint8_t control, uint8_t point, uint8_t index, uint8_t form,
              uint32_t frames)
{
    uint8_t e[8] = {control, point, index, form, 0, 0, 0, 0};
    CDC_FramesToMsf3(e + 5, frames);
    sheet.insert(sheet.end(), e, e + 8);
}

uint8_t LeadForm(const _ORVEL_TRACK_STRUCTURE& t)
{
    if (!IsDataTrack(t)) return 0x01;
    return t.Mode == kTrackMode1 ? 0x14 : 0x34;
}

uint8_t TrackForm(const _ORVEL_TRACK_STRUCTURE& t)
{
    if (!IsDataTrack(t)) return 0x00;
    return t.Mode == kTrackMode1 ? 0x11 : 0x21;
}

// The table-of-contents time of a track or lead-out entry, in frames.
uint32_t StartOf(const _ORVEL_TRACK_STRUCTURE& t) { return EntryPMsfToFrames(t); }

}  // namespace

// One lead-in entry, two entries per track (index 0 at the pre-gap, index 1 at the start) and one
// lead-out entry: two tracks give 6 entries, 48 bytes. The lead-in borrows the control bits and
// form of the first track, the lead-out those of the last. No tracks gives an empty sheet.
std::vector<uint8_t> BuildSessionCueSheet(const std::vector<_ORVEL_TRACK_STRUCTURE>& tracks,
                                          const _ORVEL_TRACK_STRUCTURE& leadOut)
{
    std::vector<uint8_t> sheet;
    if (tracks.empty()) return sheet;
    PutEntry(sheet, SwapNibbles(tracks.front().AdrControl), 0, 0, LeadForm(tracks.front()), 0);
    for (const _ORVEL_TRACK_STRUCTURE& t : tracks) {
        uint32_t start = StartOf(t);
        // Capped so that the unsigned subtraction below cannot wrap. A track starting at 150 with
        // a pre-gap of 150 gets index 0 at 0; without a pre-gap both indexes share one time.
        uint32_t pregap = std::min(t.Pregap, start);
        PutEntry(sheet, SwapNibbles(t.AdrControl), t.Point, 0, TrackForm(t), start - pregap);
        PutEntry(sheet, SwapNibbles(t.AdrControl), t.Point, 1, TrackForm(t), start);
    }
    PutEntry(sheet, SwapNibbles(tracks.back().AdrControl), 0xAA, 1, LeadForm(tracks.back()), StartOf(leadOut));
    return sheet;
}

int RawSessionBurner::CdLeadOut(uint32_t* leadOut)
{
    CDC_RezeroUnit(drive_);
    // Bytes 1 to 3 of lastLeadOut are minute, second and frame: 79:59:74 gives (79 * 60 + 59) * 75
    // + 74 = 359999.
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    *leadOut = (uint32_t{info.lastLeadOut[1]} * 60 + info.lastLeadOut[2]) * 75 + info.lastLeadOut[3];
    if (*leadOut == 0) return kBurnFailed;
    // Session at once with a cue sheet is a CD recording; the profile, not
    // the lead-out field, tells a DVD apart.
    if (IsDvdProfile(CurrentProfile(drive_))) return kBurnFailed;
    return kBurnOk;
}

// With the full 65536 bytes this is 27 sectors, 63504 bytes. A transfer limit below 2352 gives 0,
// which both burn routines must refuse before writing, since the write loops would never advance.
uint32_t RawSessionBurner::SectorsPerCommand() const
{
    return std::min(settings_.MaxTransfer, kMaxCommandBytes) / kRawSector;
}

// The address may be negative: the 150 pre-gap sectors from -150 go out as five commands of 27 and
// one of 15.
int RawSessionBurner::WriteZeros(int32_t lba, uint32_t count)
{
    uint32_t per = SectorsPerCommand();
    std::vector<uint8_t> zeros(size_t{per} * kRawSector, 0);
    while (count != 0) {
        if (observer_.Cancelled()) return kBurnFailed;
        uint32_t n = std::min(per, count);
        if (!CDC_Write10(drive_, lba, static_cast<uint16_t>(n), zeros.data(), n * kRawSector)) return kBurnFailed;
        lba += static_cast<int32_t>(n);
        count -= n;
    }
    return kBurnOk;
}

// Any short read ends the range with kBurnShortRead, and the partial piece is not written. The
// source must stay open and untouched by others for the whole call, as the ring's thread may be
// reading it.
int RawSessionBurner::WriteRange(OrvelFile* source, uint64_t offset, int32_t first, int32_t end,
                                 uint32_t gaugeTotal)
{
    uint32_t per = SectorsPerCommand();
    uint64_t bytes = uint64_t(end - first) * kRawSector;
    ISOFileCache* ring = settings_.UseRing ? ISOFileCache::Open(source, kCacheSizeRaw, offset, bytes) : nullptr;
    // A ring that could not be opened is no error: the sectors are then read directly. Open may
    // have moved the source already, so the position is set here.
    if (ring == nullptr && source->Seek(static_cast<int64_t>(offset), 0) != 0) return kBurnShortRead;
    std::vector<uint8_t> buffer(size_t{per} * kRawSector);
    int status = kBurnOk;
    for (int32_t w = first; w < end;) {
        if (observer_.Cancelled()) {
            status = kBurnFailed;
            break;
        }
        uint32_t n = std::min<uint32_t>(per, static_cast<uint32_t>(end - w));
        size_t want = size_t{n} * kRawSector;
        size_t got = ring != nullptr ? ISOFileCache::Read(ring, buffer.data(), want) : source->Read(buffer.data(), want);
        if (got != want) {
            status = kBurnShortRead;
            break;
        }
        if (!CDC_Write10(drive_, w, static_cast<uint16_t>(n), buffer.data(), static_cast<uint32_t>(want))) {
            status = kBurnFailed;
            break;
        }
        w += static_cast<int32_t>(n);
        // The gauge follows the disc address, not a count of sectors written, so it carries on
        // across sessions.
        done_ = static_cast<uint32_t>(std::max(w, 0));
        observer_.Progress(done_, gaugeTotal, ring);
    }
    // The loop leaves by break rather than return so that the ring's thread is always stopped
    // here. Without a ring this does nothing.
    ISOFileCache::Close(ring);
    if (status != kBurnOk) return status;
    // In session at once the drive writes the lead-in and lead-out once its
    // cache is flushed: this answer says whether the session made it.
    return CDC_SynchronizeCache(drive_) ? kBurnOk : kBurnFailed;
}

int RawSessionBurner::BurnCue(OrvelCUEFile& cue)
{
    uint32_t leadOut = 0;
    if (int status = CdLeadOut(&leadOut)) return status;
    if (cue.DataFiles().empty() || cue.Tracks().empty()) return kBurnCannotOpen;
    CueBurnPlan plan = PlanCueBurn(cue);
    RawPlanStream stream(plan);
    if (!stream.OpenFiles()) return kBurnCannotOpen;
    // The pre-gap takes space too, and the end must stay below the lead-out limit: with a limit of
    // 359999, 359848 sectors fit and 359849 do not.
    if (plan.Sectors + kPreGap >= leadOut) return kBurnDiscTooSmall;
    if (SectorsPerCommand() == 0) return kBurnFailed;
    WritePageValues page = RawSessionPage(kSingleSessionPage, settings_.TestWrite);
    if (!SendWriteParameters(drive_, page)) return kBurnFailed;
    CDC_SetCDSpeed(drive_, 0xFFFF, settings_.WriteSpeed);
    // The drive needs the write page before it can take the sheet, and the sheet before the first
    // sector, whose address must be -150.
    if (!CDC_SendCueSheet(drive_, plan.CueSheet.data(), static_cast<uint32_t>(plan.CueSheet.size())))
        return kBurnFailed;
    if (int status = WriteZeros(-static_cast<int32_t>(kPreGap), kPreGap)) return status;
    uint32_t sectors = static_cast<uint32_t>(plan.Sectors);
    observer_.Begin(sectors);
    int status = WriteRange(&stream, 0, 0, static_cast<int32_t>(sectors), sectors);
    if (status != kBurnOk) return status;
    observer_.Closing(sectors);
    SendWriteParameters(drive_, page);
    return kBurnOk;
}

// Returns the disc address at which the next session's pre-gap starts. The reply is a 4-byte
// header followed by 11-byte entries, and its length field does not count its own two bytes, hence
// the + 2. The smaller of that and the received size bounds the scan, so a truncated reply is not
// overrun.
bool RawSessionBurner::NextProgramArea(uint8_t session, int32_t* next)
{
    _bufferPtr<char> toc = CDC_ReadFullToc(drive_, 1);
    if (toc.GetSize() >= 4) {
        const uint8_t* r = reinterpret_cast<const uint8_t*>(toc.GetData());
        uint32_t length = CdcGet16(r);
        uint32_t end = std::min<uint32_t>(length + 2, static_cast<uint32_t>(toc.GetSize()));
        for (uint32_t at = 4; length >= 2 && at + 11 <= end; at += 11) {
            const uint8_t* d = r + at;
            if (d[0] == session && d[3] == 0xB0) {
                *next = static_cast<int32_t>((uint32_t{d[4]} * 60 + d[5]) * 75 + d[6]) - 150;
                return true;
            }
        }
    }
    _CDC_TRACK_INFO track{};
    if (CDC_ReadInvisibleTrackInfo(drive_, &track) && track.nwaValid) {
        *next = static_cast<int32_t>(track.nextWritable) - 150;
        return true;
    }
    return false;
}

int RawSessionBurner::BurnMultiTrack(OrvelImageFile& image)
{
    CDC_RezeroUnit(drive_);
    uint8_t mastering[8] = {};
    if (!CDC_GetCurrentFeatures(drive_, kFeatureCdMastering, mastering, sizeof mastering) ||
        !(mastering[4] & kMasteringSao))
        return kBurnFailed;
    OrvelRAWImage* raw = image.RawImage();
    if (raw == nullptr) return kBurnFailed;
    uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(raw->Size() / kRawSector, 0xFFFFFFFFu));
    uint32_t leadOut = 0;
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive_, &info)) return kBurnFailed;
    leadOut = (uint32_t{info.lastLeadOut[1]} * 60 + info.lastLeadOut[2]) * 75 + info.lastLeadOut[3];
    // A lead-out of zero is turned away here as well, since any sector count plus 150 reaches it.
    if (uint64_t{sectors} + kPreGap >= leadOut) return kBurnDiscTooSmall;
    DescriptorSummary summary;
    const std::vector<uint8_t>& bytes = raw->Descriptor();
    if (bytes.empty() || CheckDescriptor(bytes.data(), bytes.size(), summary) != kImageOk || summary.Entries.empty())
        return kBurnWrongKind;
    if (SectorsPerCommand() == 0) return kBurnFailed;
    OrvelWrapFile wrap;
    if (!wrap.Attach(raw)) return kBurnFailed;
    // Sector n of the raw stream is frame n + the first track's start frame.
    const int64_t streamBase = int64_t{kPreGap} - raw->FirstTrackFrame();
    // The loop below counts sessions from 1 up to this number, so a gap in the numbering ends the
    // burn with kBurnWrongKind.
    uint8_t lastSession = summary.Entries.back().Session;
    observer_.Begin(sectors);
    int32_t next = -static_cast<int32_t>(kPreGap);
    for (uint8_t session = 1;; ++session) {
        std::vector<_ORVEL_TRACK_STRUCTURE> tracks;
        const _ORVEL_TRACK_STRUCTURE* leadOutEntry = nullptr;
        for (const _ORVEL_TRACK_STRUCTURE& e : summary.Entries) {
            // Only position entries (ADR 1) place tracks and the lead-out.
            if (e.Session != session || EntryAdr(e) != 1) continue;
            if (IsTrackPoint(e.Point)) tracks.push_back(e);
            else if (e.Point == kPointLeadOut && leadOutEntry == nullptr) leadOutEntry = &e;
        }
        if (tracks.empty() || leadOutEntry == nullptr) return kBurnWrongKind;
        uint32_t start = StartOf(tracks.front());
        uint32_t pregap = std::min(tracks.front().Pregap, start);
        // The image's times are written as they stand, so the session has to begin exactly where
        // the disc continues. In the first session next is -150, so the pre-gap must begin at
        // frame 0; if next is 112500, it must begin at frame 112650.
        if (int64_t{start} - pregap != int64_t{next} + kPreGap) return kBurnWrongKind;
        uint8_t sessionByte = settings_.Finalize ? (kMultiSessionPage & 0x3F) : kMultiSessionPage;
        if (!SendWriteParameters(drive_, RawSessionPage(sessionByte, settings_.TestWrite))) return kBurnFailed;
        CDC_SetCDSpeed(drive_, 0xFFFF, settings_.WriteSpeed);
        std::vector<uint8_t> sheet = BuildSessionCueSheet(tracks, *leadOutEntry);
        if (!CDC_SendCueSheet(drive_, sheet.data(), static_cast<uint32_t>(sheet.size()))) return kBurnFailed;
        int32_t first = static_cast<int32_t>(start - pregap) - static_cast<int32_t>(kPreGap);
        int32_t end = static_cast<int32_t>(StartOf(*leadOutEntry)) - static_cast<int32_t>(kPreGap);
        if (first >= end) return kBurnFailed;
        // Addresses below 0 are written as zeros, not read from the image. A first track at frame
        // 150 with a pre-gap of 150 gives first = -150, so 150 zero sectors are sent and the image
        // is read from address 0. Later sessions take their pre-gap from the image.
        int32_t from = std::max(first, 0);
        if (first < 0)
            if (int status = WriteZeros(first, static_cast<uint32_t>(-first))) return status;
        // If the first track starts at frame 150, streamBase is 0 and address 0 reads stream
        // sector 0.
        int64_t streamSector = from + streamBase;
        if (streamSector < 0) return kBurnWrongKind;
        int status = WriteRange(&wrap, uint64_t(streamSector) * kRawSector, from, end, sectors);
        if (status != kBurnOk) return status;
        if (session >= lastSession) break;
        // Asked only after WriteRange has flushed the drive, since the answer depends on the
        // session just written.
        if (!NextProgramArea(session, &next)) return kBurnFailed;
    }
    observer_.Closing(done_);
    SendWriteParameters(drive_, RawSessionPage(kSingleSessionPage, settings_.TestWrite));
    return kBurnOk;
}
