// The reading job's NRG and UIF routines: both take the disc's layout from
// the disc-as-image reader and describe it with the NRG chunk chain; UIF
// pulls the image through the UIF writer's source callback instead of a
// file of its own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "drives/cd_read_thread.h"
#include "imagefiles/descriptor_image.h"
#include "imagefiles/nrg_chunk_chain.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_cd.h"
#include "imagefiles/raw_cd_image_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/uif_writer.h"

namespace {

// Used for single data tracks and for the progress gauge. Raw layouts count in 2352-byte frames
// instead, so the same position gives different indices in the two units.
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kRawSector = 2352;
// The MMC feature that must be current for the drive to take READ CD. Both jobs ask for it before
// they decide whether audio can be copied.
constexpr uint16_t kFeatureCdRead = 0x001E;
// 150 frames before block 0 (the first track's pregap) lead every NRG image.
constexpr uint64_t kLeadingBytes = 150ull * kRawSector;

// Both halves matter: a command that fails and a drive that answers "not ready" give the same
// false.
bool DriveReady(_CDC_HANDLE1* drive)
{
    uint8_t ready = 0;
    return CDC_TestUnitReady(drive, &ready) && ready == 1;
}

// The disc's layout through the disc-as-image reader: its entries with start
// frames filled in, and the drive file that knows the disc's size.
struct DiscLayout {
    OrvelRawCDImageFile reader;
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    // Counted in 2352-byte frames from block 0, without the 150 leading frames; callers add
    // kLeadingBytes where they need the NRG offset.
    uint64_t discBytes = 0;

    // False leaves the layout unusable, so callers must stop. The image descriptor has to pass
    // CheckDescriptor before its entries are taken, since later code does arithmetic on their
    // start frames and lengths.
    bool Read(_CDC_HANDLE1* drive, uint32_t maxTransfer)
    {
        if (!reader.ReadDisc(drive, maxTransfer) || reader.RawImage() == nullptr || reader.DriveFile() == nullptr)
            return false;
        DescriptorSummary summary;
        const std::vector<uint8_t>& bytes = reader.RawImage()->Descriptor();
        if (CheckDescriptor(bytes.data(), bytes.size(), summary) != kImageOk)
            return false;
        entries = std::move(summary.Entries);
        discBytes = reader.DriveFile()->Size();
        // A drive that refuses READ CAPACITY still says in its table of
        // contents where the last lead-out starts.  Without either the disc's
        // end is unknown: an image cut at block 0 must not pass for a copy.
        if (discBytes == 0)
            discBytes = uint64_t{LastLeadOutBlock()} * kRawSector;
        return discBytes != 0;
    }
    // A multisession disc has one lead-out per session, so the highest one marks the disc's end.
    // The test against kLbaToFrames comes before the subtraction because an unsigned result would
    // wrap to a huge block. Returns 0 when no usable lead-out exists, which makes Read fail.
    uint32_t LastLeadOutBlock() const
    {
        uint32_t last = 0;
        for (const _ORVEL_TRACK_STRUCTURE& e : entries)
            if (e.Point == kPointLeadOut && EntryPMsfToFrames(e) > kLbaToFrames)
                last = std::max(last, EntryPMsfToFrames(e) - kLbaToFrames);
        return last;
    }
    bool HasAudio() const
    {
        return std::any_of(entries.begin(), entries.end(),
                           [](const _ORVEL_TRACK_STRUCTURE& e) { return IsTrackPoint(e.Point) && !IsDataTrack(e); });
    }
    // The pointers lead into entries, so they hold only while that vector is neither changed nor
    // moved. Tracks come out in descriptor order; lead-in and lead-out points and entries with an
    // ADR other than 1 are left out.
    std::vector<const _ORVEL_TRACK_STRUCTURE*> Tracks() const
    {
        std::vector<const _ORVEL_TRACK_STRUCTURE*> tracks;
        for (const _ORVEL_TRACK_STRUCTURE& e : entries)
            if (IsTrackPoint(e.Point) && EntryAdr(e) == 1)
                tracks.push_back(&e);
        return tracks;
    }
};

// Borrows the caller's read buffer and clears it, so its old contents are lost. The buffer must
// hold at least one sector, or perWrite would be 0 and the loop would never end. With 2352-byte
// sectors and a 27-sector buffer, 150 frames go out as five writes of 27 and one of 15.
bool WriteZeroFrames(OrvelRAWFile* out, uint64_t frames, uint32_t sectorSize, std::vector<uint8_t>& buffer)
{
    std::fill(buffer.begin(), buffer.end(), 0);
    const uint64_t perWrite = buffer.size() / sectorSize;
    while (frames != 0) {
        const uint64_t n = std::min(frames, perWrite);
        const size_t bytes = static_cast<size_t>(n * sectorSize);
        if (RawFileWrite(buffer.data(), 1, bytes, out) != bytes)
            return false;
        frames -= n;
    }
    return true;
}

// ---- UIF source callbacks -------------------------------------------------

struct PlainSource {
    TCDReadThread* thread;
    // Length of the image in 2048-byte sectors; it bounds every read the callback serves.
    uint64_t sectors;
    _CDC_HANDLE1* drive;
    uint32_t maxTransfer;
    SectorSource* source;
    // Counter owned by ReadToUIF, which adds it to the settings after the writer returns.
    uint64_t* lost;
};

// Answers the UIF writer's requests for a single data track. Positions are bytes and need not fall
// on sector boundaries, so whole sectors are read into a scratch chunk and the wanted part is
// copied out.
uint8_t PlainCallback(uintptr_t user, int event, void* record, uint32_t)
{
    auto* s = reinterpret_cast<PlainSource*>(user);
    if (event == kUIFSourceSize) {
        *static_cast<uint64_t*>(record) = s->sectors * kUserSector;
        return 1;
    }
    if (event != kUIFSourceRead)
        return 0;  // no descriptor, no container record
    auto* request = static_cast<UIFSourceReadRecord*>(record);
    const uint64_t total = s->sectors * kUserSector;
    // Clamping both ends makes a request past the image's end an empty one: from equals to, the
    // loop is skipped and Length comes back as 0.
    const uint64_t from = std::min(request->Position, total);
    const uint64_t to = std::min(from + request->Length, total);
    uint8_t* out = static_cast<uint8_t*>(request->Buffer);
    // A transfer limit below one sector still gives 1, which keeps the loop moving.
    const uint32_t perRead = std::max<uint32_t>(s->maxTransfer / kUserSector, 1);
    std::vector<uint8_t> chunk(size_t{perRead} * kUserSector);
    for (uint64_t at = from; at < to;) {
        const uint64_t sector = at / kUserSector;
        // The last sector is found from to - 1, so an end exactly on a boundary does not pull in
        // one sector too many. For position 3000 and length 5000, to is 8000: sectors 1 to 3 are
        // needed, within is 952 and all 5000 bytes come from one read if perRead allows 3.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perRead, (to - 1) / kUserSector - sector + 1));
        *s->lost += s->source->Read(static_cast<uint32_t>(sector), n, chunk.data());
        const uint64_t within = at - sector * kUserSector;
        const uint64_t piece = std::min<uint64_t>(uint64_t{n} * kUserSector - within, to - at);
        std::memcpy(out + (at - from), chunk.data() + within, static_cast<size_t>(piece));
        at += piece;
    }
    // Length is both input and output: the bytes wanted, then the bytes delivered.
    request->Length = static_cast<uint32_t>(to - from);
    return 1;
}

// State behind the virtual NRG image, which exists only as answers to read requests: 150 leading
// frames, the disc's frames, then the chunk chain. The pointers refer to locals of ReadToUIF and
// must outlive the WriteUIFImage call.
struct RawSource {
    TCDReadThread* thread;
    uint32_t maxTransfer;
    const DiscLayout* layout;
    std::vector<uint8_t> chain;
    std::vector<uint8_t> stored;  // the compact descriptor
    SectorSource* source;
    uint64_t* lost;
};

// Fills frames [first, first + count) of the virtual NRG image.
void ReadFrames(RawSource* s, uint64_t first, uint64_t count, uint8_t* out)
{
    const std::vector<const _ORVEL_TRACK_STRUCTURE*> tracks = s->layout->Tracks();
    const uint32_t perRead = std::max<uint32_t>(s->maxTransfer / kRawSector, 1);
    // Everything starts as silence, so gaps between tracks and frames past the last track need no
    // further work.
    std::memset(out, 0, static_cast<size_t>(count * kRawSector));
    uint64_t v = first;
    const uint64_t end = first + count;
    while (v < end) {
        // The run of frames from v that one track (or its pregap) holds.
        uint64_t runEnd = end;
        bool readable = false;
        // The search stops at the first track that ends after v, so it relies on tracks in
        // ascending start order. If none matches, runEnd stays at end and the rest remains zero.
        for (const _ORVEL_TRACK_STRUCTURE* t : tracks) {
            const uint64_t start = EntryPMsfToFrames(*t);
            // The pregap is cut to start, so an oversized one cannot wrap below frame 0.
            const uint64_t from = start - std::min<uint64_t>(t->Pregap, start);
            const uint64_t stop = start + t->Length;
            // v lies in a gap before this track's pregap; the zeros run up to where the pregap
            // begins.
            if (v < from) {
                runEnd = std::min(runEnd, from);
                break;
            }
            if (v < stop) {
                runEnd = std::min(runEnd, stop);
                readable = true;
                break;
            }
        }
        // Frames before block 0 lie at negative addresses: always zeros.
        if (readable && v < 150) {
            // Splits the run at block 0. For a track at frame 150 with a pregap of 150 and a
            // length of 1000, the first run would be 0 to 1150; it is cut to 0 to 150 and left
            // zero, and the next pass reads from block 0.
            runEnd = std::min<uint64_t>(runEnd, 150);
            readable = false;
        }
        for (uint64_t at = v; readable && at < runEnd;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perRead, runEnd - at));
            *s->lost += s->source->Read(static_cast<uint32_t>(at - 150), n, out + (at - first) * kRawSector);
            at += n;
        }
        // Each way of setting runEnd leaves it above v, so every pass advances.
        v = runEnd;
    }
}

// Serves the virtual image to the UIF writer. A read may straddle the end of the disc data, so the
// chain part and the frame part are filled separately and their byte counts added.
uint8_t RawCallback(uintptr_t user, int event, void* record, uint32_t recordSize)
{
    auto* s = reinterpret_cast<RawSource*>(user);
    const uint64_t dataEnd = s->layout->discBytes + kLeadingBytes;
    switch (event) {
    case kUIFSourceSize:
        *static_cast<uint64_t*>(record) = dataEnd + s->chain.size();
        return 1;
    case kUIFSourceDescriptor:
        // Refuses a record too small for the descriptor instead of writing past its end.
        if (recordSize < s->stored.size())
            return 0;
        std::memcpy(record, s->stored.data(), s->stored.size());
        return 1;
    case kUIFSourceFiles: {
        auto* files = static_cast<UIFSourceFileRecord*>(record);
        files->Kind = 4;  // NRG
        files->Size = 0;
        return 1;
    }
    case kUIFSourceRead: break;
    default: return 0;
    }
    auto* request = static_cast<UIFSourceReadRecord*>(record);
    uint8_t* out = static_cast<uint8_t*>(request->Buffer);
    const uint64_t from = request->Position;
    const uint64_t to = from + request->Length;
    uint64_t delivered = 0;
    // The chain part of the request.
    if (to > dataEnd) {
        // With 1000 disc frames dataEnd is 2704800. A request at 2700000 for 10000 bytes and a
        // 500-byte chain gives chainFrom 0 and n 500, copied to out + 4800; the frame part below
        // supplies the first 4800 bytes, so 5300 are delivered.
        const uint64_t chainFrom = std::max(from, dataEnd) - dataEnd;
        if (chainFrom < s->chain.size()) {
            const uint64_t n = std::min<uint64_t>(s->chain.size() - chainFrom, to - std::max(from, dataEnd));
            std::memcpy(out + (std::max(from, dataEnd) - from), s->chain.data() + chainFrom, static_cast<size_t>(n));
            delivered += n;
        }
    }
    if (from < dataEnd) {
        const uint64_t sectorEnd = std::min(to, dataEnd);
        const uint64_t firstFrame = from / kRawSector;
        const uint64_t lastFrame = (sectorEnd - 1) / kRawSector;
        // Whole frames through a bounded scratch area, a run at a time.
        const uint64_t perRun = std::max<uint32_t>(s->maxTransfer / kRawSector, 1) * 8;
        std::vector<uint8_t> frames;
        for (uint64_t f = firstFrame; f <= lastFrame;) {
            const uint64_t n = std::min(perRun, lastFrame - f + 1);
            frames.assign(static_cast<size_t>(n * kRawSector), 0);
            ReadFrames(s, f, n, frames.data());
            // Trims the first and last run to the request. For position 2700000 the first frame is
            // 1147, starting at 2697744, so copying begins 2256 bytes into the scratch area.
            const uint64_t runFrom = std::max(from, f * kRawSector);
            const uint64_t runTo = std::min(sectorEnd, (f + n) * kRawSector);
            std::memcpy(out + (runFrom - from), frames.data() + (runFrom - f * kRawSector),
                        static_cast<size_t>(runTo - runFrom));
            delivered += runTo - runFrom;
            f += n;
        }
    }
    request->Length = static_cast<uint32_t>(delivered);
    return 1;
}

struct ProgressContext {
    TCDReadThread* thread;
    const std::atomic<bool>* cancelled;
};

// Scaling to 2048-byte units keeps large byte counts within the gauge's 32 bits. An image smaller
// than one unit leaves the gauge alone, but cancellation is still reported through a return of 0.
uint8_t UifProgress(void* context, uint64_t total, uint64_t done)
{
    auto* p = static_cast<ProgressContext*>(context);
    if (total / kUserSector != 0)
        p->thread->SetProgress(static_cast<uint32_t>(total / kUserSector), 0, static_cast<uint32_t>(done / kUserSector));
    return p->cancelled->load() ? 0 : 1;
}

// Initialisation comes first because the password flag is added to the existing Flags. The source
// callback and its user value are left for the caller, which knows which kind of image it writes.
void PrepareOptions(UIFWriteOptions& options, const CdReadSettings& settings, ProgressContext* progress)
{
    InitUIFWriteOptions(&options);
    if (settings.UsePassword) {
        options.Flags |= kUIFWriteEncrypt;
        // At most 31 characters count; the rest is cut.
        const size_t n = std::min<size_t>(settings.Password.size(), sizeof options.Password - 1);
        std::memcpy(options.Password, settings.Password.data(), n);
        options.Password[n] = 0;
    }
    options.Progress = UifProgress;
    options.ProgressContext = progress;
}

// The compact descriptor a multi-track UIF keeps: the entries with each
// track's data at its start frame of the NRG image.
std::vector<uint8_t> CompactDescriptor(const DiscLayout& layout)
{
    // Works on a copy: the layout's own entries are still needed unchanged for the chunk chain.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries = layout.entries;
    std::vector<uint32_t> frames;
    for (_ORVEL_TRACK_STRUCTURE& e : entries) {
        const uint32_t start = e.StartFrame > 0 ? static_cast<uint32_t>(e.StartFrame) : 0;
        if (IsTrackPoint(e.Point))
            e.FileOffset = uint64_t{EntryPMsfToFrames(e)} * kRawSector;
        // One frame per entry, in the same order, so the two vectors stay parallel. A track at
        // 00:02:00 gets frame 150 and file offset 352800, the place where ReadFrames puts block 0.
        frames.push_back(IsTrackPoint(e.Point) ? EntryPMsfToFrames(e) : start);
    }
    return BuildStoredDescriptor({}, {}, entries, frames);
}

}  // namespace

// Writes the image front to back: zeros up to each track, the track's sectors, then the chunk
// chain. The output is opened only after the layout and audio checks, so a disc refused there
// creates no file.
void TCDReadThread::ReadToNRG()
{
    _CDC_HANDLE1* drive = settings_.Drive;
    DiscLayout layout;
    if (!layout.Read(drive, settings_.MaxTransfer)) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    const bool raw = CDC_IsFeatureCurrent(drive, kFeatureCdRead);
    // Without READ CD audio would come out as silence that looks like a copy.
    if (!raw && layout.HasAudio()) {
        settings_.ErrorCode = kCdReadNoAudioRead;
        return;
    }
    OrvelRAWFile* out = RawFileOpen(settings_.OutputPath.c_str(), "wb");
    if (!out) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    SectorSource source(drive, raw, SessionGaps(drive));
    // The source decides the sector size, and the same value must go to the zero frames, the reads
    // and the chunk chain, or the chain's offsets would miss the tracks.
    const uint32_t sectorSize = source.SectorSize();
    const uint32_t perRead = std::max<uint32_t>(settings_.MaxTransfer / sectorSize, 1);
    std::vector<uint8_t> buffer(size_t{perRead} * sectorSize);
    const uint64_t total = layout.discBytes / kRawSector;
    SetRange(0, static_cast<uint32_t>(total));
    uint64_t frame = 0, lost = 0;
    bool written = true;
    for (const _ORVEL_TRACK_STRUCTURE* t : layout.Tracks()) {
        const uint64_t start = EntryPMsfToFrames(*t);
        // The file is written strictly forwards, so a track starting before the end of the
        // previous one cannot be placed. The check also keeps the unsigned start - frame below
        // from wrapping.
        if (start < frame) {
            settings_.ErrorCode = kCdReadSectorFailed;
            break;
        }
        // Covers the 150 leading frames before the first track and any gap between later ones.
        // Pregaps are written as zeros here, whereas the UIF path reads those after block 0 from
        // the disc.
        written = WriteZeroFrames(out, start - frame, sectorSize, buffer);
        frame = start;
        SetPosition(static_cast<uint32_t>(frame));
        for (uint64_t left = t->Length; written && left != 0 && !settings_.Cancelled.load();) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, perRead));
            // frame counts from the image's start, so 150 is taken off to get the disc block:
            // frame 150 is block 0.
            lost += source.Read(static_cast<uint32_t>(frame - 150), n, buffer.data());
            const size_t bytes = size_t{n} * sectorSize;
            written = RawFileWrite(buffer.data(), 1, bytes, out) == bytes;
            frame += n;
            left -= n;
            SetPosition(static_cast<uint32_t>(frame));
        }
        if (!written || settings_.Cancelled.load())
            break;
    }
    settings_.LostSectors += lost;
    // A cancelled or failed copy gets no chain. Otherwise the chain is built with the current file
    // position, which is where the track data ends, and must directly follow that data.
    if (written && !settings_.Cancelled.load()) {
        SetPosition(static_cast<uint32_t>(total));
        const std::vector<uint8_t> chain =
            BuildNrgChunkChain(layout.entries, sectorSize, static_cast<uint64_t>(RawFileTell(out)));
        written = RawFileWrite(chain.data(), 1, chain.size(), out) == chain.size();
    }
    RawFileClose(out);
    // A write failure outranks everything else. Lost sectors are reported only when no earlier
    // error was set, though their number is in LostSectors either way.
    if (!written)
        settings_.ErrorCode = kCdReadWriteFailed;
    else if (settings_.ErrorCode == kCdReadOk && lost != 0)
        settings_.ErrorCode = kCdReadSectorsLost;
}

// Picks one of two image kinds. One data track, or any disc in a drive without READ CD, becomes a
// plain image of 2048-byte sectors; other discs become a virtual NRG image. Both go through
// WriteUIFImage, which pulls its data by callback.
void TCDReadThread::ReadToUIF()
{
    _CDC_HANDLE1* drive = settings_.Drive;
    if (!DriveReady(drive)) {
        settings_.ErrorCode = kCdReadNoMedium;
        return;
    }
    const bool readCd = CDC_IsFeatureCurrent(drive, kFeatureCdRead);
    _Array<_CDC_TOC_DESC> toc(186);
    int8_t firstTrack = 1, lastTrack = 0;
    if (!CDC_ReadToc(drive, &firstTrack, &lastTrack, toc) || toc.GetCount() == 0 || !TrackStartsIncrease(toc)) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    bool audio = false;
    // Bit 4 of the control field marks a data track, so a single track without it makes audio
    // true.
    for (int i = 0; i < toc.GetCount(); ++i)
        audio = audio || (toc[i].control & 4) == 0;
    ProgressContext progress{this, &settings_.Cancelled};
    UIFWriteOptions options;
    PrepareOptions(options, settings_, &progress);
    uint64_t lost = 0;
    const bool plain = !readCd || (toc.GetCount() == 1 && !audio);
    if (plain) {
        // Only a drive without READ CD can get here with audio. An audio first track and audio
        // after a data track get different error codes, so this test must come before the general
        // one.
        if ((toc[0].control & 4) == 0) {
            settings_.ErrorCode = kCdReadAudioTrack;
            return;
        }
        if (audio) {
            settings_.ErrorCode = kCdReadNoAudioRead;
            return;
        }
        uint32_t end = 0;
        // The plain image ends where the volume does, and end becomes the sector count that
        // PlainCallback serves. A volume end of 0 would give an empty image and is refused.
        if (!VolumeEnd(drive, 16, &end) || end == 0) {
            settings_.ErrorCode = kCdReadNoTrackInfo;
            return;
        }
        SectorSource source(drive, false, SessionGaps(drive));
        // source and lost are passed by address and must stay alive until WriteUIFImage returns.
        PlainSource context{this, end, drive, settings_.MaxTransfer, &source, &lost};
        OrvelFile target;
        if (!target.Open(settings_.OutputPath.c_str(), "wb")) {
            settings_.ErrorCode = kCdReadCannotCreate;
            return;
        }
        options.SourceCallback = PlainCallback;
        options.SourceUser = reinterpret_cast<uintptr_t>(&context);
        WriteUIFImage(nullptr, &target, &options);
        target.Close();
    } else {
        DiscLayout layout;
        if (!layout.Read(drive, settings_.MaxTransfer)) {
            settings_.ErrorCode = kCdReadNoTrackInfo;
            return;
        }
        SectorSource source(drive, true, SessionGaps(drive));
        RawSource context{this, settings_.MaxTransfer, &layout, {}, CompactDescriptor(layout), &source, &lost};
        // The offset given here must equal dataEnd in RawCallback, since the chain is served from
        // exactly that position; 1000 disc frames give 2352000 + 352800 = 2704800.
        context.chain = BuildNrgChunkChain(layout.entries, kRawSector, layout.discBytes + kLeadingBytes);
        OrvelFile target;
        if (!target.Open(settings_.OutputPath.c_str(), "wb")) {
            settings_.ErrorCode = kCdReadCannotCreate;
            return;
        }
        options.SourceCallback = RawCallback;
        options.SourceUser = reinterpret_cast<uintptr_t>(&context);
        WriteUIFImage(nullptr, &target, &options);
        target.Close();
    }
    // The writer's failure is reported in UifError while ErrorCode keeps its value. Lost sectors
    // set ErrorCode only when the image itself was written without error.
    settings_.UifError = options.Error;
    settings_.LostSectors += lost;
    if (options.Error == 0 && lost != 0)
        settings_.ErrorCode = kCdReadSectorsLost;
}
