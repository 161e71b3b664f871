/*
 * Serves a disc described by a CD image descriptor both as single sectors and as one byte stream
 * of 2352-byte sectors. LoadDescriptor has to succeed first: it checks the descriptor, takes its
 * data source and builds the track list. A stream Read looks in the cache and otherwise calls
 * ReadRawSectors, which asks ReadCD for whole sectors and retries them one by one when the run
 * fails. ReadCD finds the track or pregap with FindRun, builds the selected parts from stored
 * bytes, defaults or zeros, and delivers them through SectorWriter. Sector numbers count from the
 * first track's frame.
 */
#include "imagefiles/raw_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imagefiles/edc_ecc.h"

namespace {

constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kC2Bytes = 294;
// Sequential 2048-byte reads fetch this many sectors at once and keep the
// last few runs, so one container read serves the next fifteen requests.
constexpr uint64_t kReadAheadSectors = 16;
constexpr int kCachedRuns = 8;
// Larger requests are served in pieces, so a huge Read never allocates more
// than this many sectors at a time.
constexpr uint64_t kLargestRun = 256;

bool C2Selected(uint8_t selection)
{
    // The field lies above bit 0 of the selection, hence the shift. Values other than 1 and 2 add
    // no C2 bytes.
    const int c2 = (selection & kSelectC2Mask) >> 1;
    return c2 == 1 || c2 == 2;
}

}  // namespace

// A track entry with its frames turned into image sectors. Its data covers Start to Start + Length
// - 1 and its pregap the Pregap sectors just before Start, so Length does not include the pregap.
// The fields are signed because Start - Pregap can fall below 0.
struct OrvelRAWImage::Track {
    _ORVEL_TRACK_STRUCTURE Entry;
    int64_t Start = 0;   // image sector of the track's first sector
    int64_t Length = 0;
    int64_t Pregap = 0;
    bool Data = false;
};

// A stretch of sectors served by one rule, from the sector asked for to the end of a track's
// pregap or data. ReadCD works it off before it searches again.
struct OrvelRAWImage::Run {
    int64_t First = 0;
    int64_t Last = 0;  // inclusive
    bool Pregap = false;
};

// The caller's buffer, filled part by part.  A part that does not fit stops
// the call; what went before it stays delivered.
class OrvelRAWImage::SectorWriter {
public:
    SectorWriter(uint8_t* buffer, size_t length) : buffer_(buffer), length_(length) {}

    bool Put(const uint8_t* data, size_t bytes)
    {
        if (!Fits(bytes))
            return false;
        std::memcpy(buffer_ + written_, data, bytes);
        written_ += bytes;
        return true;
    }
    bool PutZeros(size_t bytes)
    {
        if (!Fits(bytes))
            return false;
        std::memset(buffer_ + written_, 0, bytes);
        written_ += bytes;
        return true;
    }
    bool Stopped() const { return stopped_; }
    size_t Written() const { return written_; }

private:
    bool Fits(size_t bytes)
    {
        // Subtracting keeps a huge size from wrapping the test, since written_ never passes
        // length_. Once stopped, the writer refuses smaller parts too, so nothing is delivered
        // after a part that was left out.
        if (stopped_ || !buffer_ || bytes > length_ - written_)
            stopped_ = true;
        return !stopped_;
    }

    uint8_t* buffer_;
    size_t length_;
    size_t written_ = 0;
    bool stopped_ = false;
};

OrvelRAWImage::OrvelRAWImage() : cache_(kCachedRuns, 0) {}

OrvelRAWImage::~OrvelRAWImage()
{
    OrvelRAWImage::Close();
}

void OrvelRAWImage::Close()
{
    data_.reset();
    descriptor_.clear();
    tracks_.clear();
    position_ = 0;
    size_ = 0;
    leadOutFrame_ = firstTrackFrame_ = lastTrack_ = lastSession_ = 0;
    // The cached runs belong to the descriptor that was loaded.
    cache_.Clear();
    OrvelRAWFile::Close();
}

bool OrvelRAWImage::LoadDescriptor(CdImageDescriptor descriptor)
{
    // Closing first means that a descriptor that fails leaves the image closed, not still on the
    // earlier disc.
    Close();
    DescriptorSummary summary;
    if (CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary) != kImageOk)
        return false;
    // A nonzero path offset means that the descriptor names its data file. Otherwise the open file
    // that came with the descriptor is taken over, and data_ owns it from then on.
    if (summary.Header.DataPathOffset != 0) {
        data_.reset(RawFileOpen(summary.DataPath.c_str(), "rb"));
    } else {
        data_ = std::move(descriptor.OpenFile);
    }
    if (!data_)
        return false;

    descriptor_.assign(descriptor.Bytes.begin(), descriptor.Bytes.begin() + summary.Header.TotalSize);
    for (size_t i = 0; i < summary.Entries.size(); ++i) {
        const _ORVEL_TRACK_STRUCTURE& entry = summary.Entries[i];
        // The kept copy receives the entries as the check returned them, so descriptor_ and
        // tracks_ are built from the same values.
        WriteTrackEntry(descriptor_.data() + summary.Header.EntriesOffset + i * kTrackEntrySize, entry);
        // Such entries stay in the descriptor copy but get no Track, so FindRun does not see them.
        if (!IsTrackPoint(entry.Point) || entry.StartFrame < 0)
            continue;
        Track track;
        track.Entry = entry;
        // If FirstTrackFrame is 150, an entry at frame 10150 gets Start 10000.
        track.Start = int64_t(entry.StartFrame) - summary.FirstTrackFrame;
        track.Length = entry.Length;
        track.Pregap = entry.Pregap;
        track.Data = IsDataTrack(entry);
        tracks_.push_back(track);
    }
    leadOutFrame_ = summary.LeadOutFrame;
    firstTrackFrame_ = summary.FirstTrackFrame;
    lastTrack_ = summary.LastTrack;
    lastSession_ = summary.LastSession;
    // The stream runs on to the lead-out and so includes the gaps between tracks. A span of 1000
    // frames gives 2352000 bytes.
    size_ = uint64_t(leadOutFrame_ - firstTrackFrame_) * kRawSectorSize;
    position_ = 0;
    return true;
}

bool OrvelRAWImage::IsOpen()
{
    return data_ != nullptr && !descriptor_.empty();
}

bool OrvelRAWImage::BetweenTracks(int64_t sector) const
{
    for (size_t i = 0; i + 1 < tracks_.size(); ++i) {
        const Track& before = tracks_[i];
        const Track& after = tracks_[i + 1];
        // Neighbours are compared, so tracks_ has to be in ascending order. With data ending at
        // sector 999 and the next track at 2000 with a pregap of 150, the gap is sectors 1000 to
        // 1849.
        if (sector >= before.Start + before.Length && sector < after.Start - after.Pregap)
            return true;
    }
    return false;
}

bool OrvelRAWImage::ReadRawSectors(uint32_t first, uint32_t count, uint8_t* buffer, uint32_t* firstBad)
{
    const size_t bytes = size_t(count) * kRawSectorSize;
    uint32_t done = 0;
    size_t got = 0;
    // The counts are checked as well, because ReadCD also returns true when the buffer ran full
    // early.
    if (ReadCD(first, count, buffer, bytes, &done, &got, kSelectWholeSector, kSectorAny) && done == count &&
        got == bytes)
        return true;
    // One bad sector must not take the good ones read with it down: each is
    // tried alone, and only those that still fail are zeros.
    bool allGood = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = buffer + size_t(i) * kRawSectorSize;
        if (ReadCD(first + i, 1, sector, kRawSectorSize, &done, &got, kSelectWholeSector, kSectorAny) &&
            done == 1 && got == kRawSectorSize)
            continue;
        std::memset(sector, 0, kRawSectorSize);
        // ReadCD refuses a sector that lies in no track or pregap. Between tracks that is an
        // ordinary part of the stream, so it is served as zeros and does not count as bad.
        if (BetweenTracks(first + i))
            continue;
        // firstBad receives the lowest failing sector and is left unset when the result is true.
        if (allGood)
            *firstBad = first + i;
        allGood = false;
    }
    return allGood;
}

size_t OrvelRAWImage::Read(void* buffer, size_t elementSize, size_t count)
{
    // Reset on each call, so it describes the latest Read. Reaching the end of the stream leaves
    // it at kImageOk, which tells a return of 0 there from one caused by a bad sector.
    readStatus_ = kImageOk;
    size_t want;
    if (!IsOpen() || !buffer || __builtin_mul_overflow(elementSize, count, &want) || position_ >= size_)
        return 0;
    want = static_cast<size_t>(std::min<uint64_t>(want, size_ - position_));
    const uint64_t totalSectors = size_ / kRawSectorSize;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t delivered = 0;
    while (delivered < want) {
        const uint64_t first = position_ / kRawSectorSize;
        // At position 2000 with 1000 bytes wanted, first is 0 and last is 2999 / 2352 = 1, so two
        // sectors are needed.
        const uint64_t last = std::min((position_ + (want - delivered) - 1) / kRawSectorSize, first + kLargestRun - 1);
        std::shared_ptr<const uint8_t[]> data;
        uint64_t dataFirst = first;
        uint64_t goodEnd = std::numeric_limits<uint64_t>::max();  // stream byte where unreadable data begins
        // A block found may start before first; dataFirst records where, so that the copy below
        // can subtract it.
        if (const _ORVEL_CACHE_BLOCK* block = cache_.FindBlock(uint32_t(first), uint32_t(last))) {
            data = block->Data;
            dataFirst = block->FirstSector;
        } else {
            uint64_t sectors = last - first + 1;
            // Read-ahead, bounded in 64 bits by the end of the stream.
            if (sectors < kReadAheadSectors)
                sectors = std::min(kReadAheadSectors, totalSectors - first);
            std::shared_ptr<uint8_t[]> fresh(new uint8_t[sectors * kRawSectorSize]);
            uint32_t firstBad = 0;
            // A run with a bad sector serves this call but is not cached, so a later Read tries
            // the data source again.
            if (ReadRawSectors(uint32_t(first), uint32_t(sectors), fresh.get(), &firstBad)) {
                _ORVEL_CACHE_BLOCK block;
                block.FirstSector = uint32_t(first);
                block.LastSector = uint32_t(first + sectors - 1);
                block.Data = fresh;
                cache_.AddBlock(block);
            } else {
                goodEnd = uint64_t(firstBad) * kRawSectorSize;
            }
            data = fresh;
        }
        const uint64_t runEnd = std::min<uint64_t>((last + 1) * kRawSectorSize, position_ + (want - delivered));
        const size_t piece = static_cast<size_t>(runEnd - position_);
        std::memcpy(out + delivered, data.get() + (position_ - dataFirst * kRawSectorSize), piece);
        // Zeros may have been copied past goodEnd, but they are not counted. With firstBad 3,
        // goodEnd is 7056, and a read of 4000 bytes from 4704 returns 2352 with kImageReadFailed.
        // A bad sector that only the read-ahead touched lies beyond runEnd and does not matter
        // here.
        if (goodEnd < runEnd) {
            const size_t good = goodEnd > position_ ? static_cast<size_t>(goodEnd - position_) : 0;
            delivered += good;
            position_ += good;
            readStatus_ = kImageReadFailed;
            break;
        }
        delivered += piece;
        position_ += piece;
    }
    return delivered;
}

bool OrvelRAWImage::ReadStored(uint64_t offset, uint8_t* into, size_t bytes)
{
    // This moves the data file's own position, not position_ of the stream. A short read counts as
    // failure, so a half-filled buffer is not used.
    if (offset > uint64_t(std::numeric_limits<int64_t>::max()) || data_->Seek(int64_t(offset), 0) != 0)
        return false;
    return data_->Read(into, 1, bytes) == bytes;
}

bool OrvelRAWImage::FindRun(int64_t sector, size_t& trackIndex, Run& run) const
{
    // The search begins at the caller's trackIndex, which ReadCD carries from run to run, so
    // sectors must be asked for in rising order. With Start 2000, Length 500 and Pregap 150,
    // sector 1900 gives the pregap run 1900 to 1999 and sector 2100 the data run 2100 to 2499. On
    // false, trackIndex and run are unchanged.
    for (size_t i = trackIndex; i < tracks_.size(); ++i) {
        const Track& track = tracks_[i];
        if (sector >= track.Start && sector < track.Start + track.Length) {
            run = {sector, track.Start + track.Length - 1, false};
        } else if (sector >= track.Start - track.Pregap && sector < track.Start) {
            run = {sector, track.Start - 1, true};
        } else if (sector < track.Start) {
            return false;  // between a track's end and the next one's pregap
        } else {
            continue;
        }
        trackIndex = i;
        return true;
    }
    return false;
}

bool OrvelRAWImage::ServePregapSector(const Track& track, SectorWriter& out, uint8_t selection)
{
    // An audio pregap delivers the whole sector whatever parts were selected, as an audio sector
    // does.
    if (!track.Data) {
        out.PutZeros(kRawSectorSize);
        return true;
    }
    const uint8_t mode = track.Entry.Mode;
    // The size of the user data depends on the mode, so for another mode these parts are refused,
    // while sync and header alone can still be served.
    if ((selection & (kSelectUserData | kSelectEdcEcc)) && mode != kTrackMode1 && mode != kTrackMode2)
        return false;
    // The parts add up to a sector: 12 + 4 + 2048 + 288 = 2352 in mode 1 and 12 + 4 + 8 + 2328 =
    // 2352 in mode 2, where the user part already reaches the end and no EDC part follows.
    const size_t parts[] = {
        (selection & kSelectSync) ? 12u : 0u,
        (selection & kSelectHeader) ? 4u : 0u,
        (selection & kSelectSubHeader) && mode == kTrackMode2 ? 8u : 0u,
        (selection & kSelectUserData) ? (mode == kTrackMode1 ? 2048u : 2328u) : 0u,
        (selection & kSelectEdcEcc) && mode == kTrackMode1 ? 288u : 0u,
    };
    for (size_t bytes : parts)
        if (bytes && !out.PutZeros(bytes))
            return true;
    return true;
}

// Reads the stored bytes, splits them into parts, then delivers the selected ones, with the error
// codes rebuilt where needed. False means a failed read, a wrong sector type or a part that is not
// there. A full buffer returns true, and ReadCD learns of it from Stopped().
bool OrvelRAWImage::ServeDataSector(const Track& track, int64_t sector, uint64_t fileOffset, SectorWriter& out,
                                    uint8_t selection, int expectedType)
{
    const _ORVEL_TRACK_STRUCTURE& e = track.Entry;
    // The upper bound keeps the read within stored[].
    if (e.SectorBytes == 0 || e.SectorBytes > kRawSectorSize)
        return false;
    uint8_t stored[kRawSectorSize];
    if (!ReadStored(fileOffset, stored, e.SectorBytes))
        return false;

    // Walk the stored parts in their order: sync, header, sub-header, user
    // data, EDC/ECC.
    size_t at = 0;
    // Hands out the next stored bytes, or null when too few are left. The calls below must keep
    // the storage order, because each starts where the one before it ended.
    auto take = [&](size_t bytes) -> const uint8_t* {
        if (bytes > e.SectorBytes - at)
            return nullptr;
        at += bytes;
        return stored + at - bytes;
    };
    const uint8_t* sync = kSyncPattern;
    if (e.SyncStored == kPartStored && !(sync = take(12)))
        return false;
    uint8_t header[4];
    bool made = false;
    if (e.HeaderStored == kPartStored) {
        const uint8_t* p = take(4);
        if (!p)
            return false;
        std::memcpy(header, p, 4);
    } else {
        // A header that is not stored is made from the absolute frame, so the first track's frame
        // is added back to the sector number.
        FramesToBcdMsf(header, static_cast<uint32_t>(sector + firstTrackFrame_));
        header[3] = e.DefaultHeader[3];
        made = true;
    }
    // From here the header byte decides the layout, not the Mode of the track entry.
    const bool mode2 = header[3] == 2;
    uint8_t subHeader[8] = {};
    size_t userBytes = 2048;
    size_t edcBytes = 288;
    bool form2 = false;
    if (mode2) {
        if (e.SubHeaderStored == kPartStored) {
            const uint8_t* p = take(8);
            if (!p)
                return false;
            std::memcpy(subHeader, p, 8);
        } else {
            std::memcpy(subHeader, e.DefaultSubHeader, 8);
            made = true;
        }
        // Bit 5 of the submode byte marks Form 2. Both forms fill the sector after 24 leading
        // bytes: 2324 + 4 or 2048 + 280.
        form2 = (subHeader[2] & 0x20) != 0;
        // A request for formless mode 2 accepts either form, while a request for one form is
        // refused on the other.
        if (expectedType != kSectorAny && expectedType != kSectorMode2Formless &&
            expectedType != (form2 ? kSectorMode2Form2 : kSectorMode2Form1))
            return false;
        userBytes = form2 ? 2324 : 2048;
        edcBytes = form2 ? 4 : 280;
    } else if (expectedType != kSectorAny && expectedType != kSectorMode1) {
        return false;
    }
    const uint8_t* user = e.UserDataStored == kPartStored ? take(userBytes) : nullptr;
    if (e.UserDataStored == kPartStored && !user)
        return false;
    const uint8_t* edc = e.EdcEccStored == kPartStored ? take(edcBytes) : nullptr;
    if (e.EdcEccStored == kPartStored && !edc)
        return false;

    // A Form 2 sector's EDC travels with its user data.
    const bool wantUser = selection & kSelectUserData;
    const bool wantEdc = (selection & kSelectEdcEcc) || (form2 && wantUser);
    const size_t headerEnd = mode2 ? 24 : 16;

    // Stored codes are passed on when header and sub-header were stored too. A made one may not
    // match them, so they are computed anew, which needs the user data even if it was not
    // selected.
    if (wantEdc && (made || !edc)) {
        // Rebuild the whole sector so the EDC/ECC covers what is served.
        if (!user)
            return false;
        // Bytes that no step below fills go out as zeros, such as the four EDC bytes of a Form 2
        // sector.
        uint8_t raw[kRawSectorSize] = {};
        std::memcpy(raw, kSyncPattern, 12);
        std::memcpy(raw + 12, header, 4);
        if (mode2)
            std::memcpy(raw + 16, subHeader, 8);
        std::memcpy(raw + headerEnd, user, userBytes);
        if (header[3] == 1) {
            // The order matters: the parity covers the EDC, and Q covers P, so each must be in
            // place before the next is computed.
            const uint32_t code = ComputeEdc(raw, kMode1EdcOffset);
            for (int i = 0; i < 4; ++i)
                raw[kMode1EdcOffset + i] = uint8_t(code >> (8 * i));
            ComputeEccP(raw + 12);
            ComputeEccQ(raw + 12);
        } else if (mode2 && !form2) {
            // The Form 1 code starts at the sub-header and leaves out sync and header.
            const uint32_t code = ComputeEdc(raw + 16, kMode2Form1EdcOffset - 16);
            for (int i = 0; i < 4; ++i)
                raw[kMode2Form1EdcOffset + i] = uint8_t(code >> (8 * i));
            std::memset(raw + 12, 0, 4);  // Form 1 parity is taken over a zero header
            ComputeEccP(raw + 12);
            ComputeEccQ(raw + 12);
            // The real header may return only after both parities are done.
            std::memcpy(raw + 12, header, 4);
        }
        if ((selection & kSelectSync) && !out.Put(raw, 12))
            return true;
        if ((selection & kSelectHeader) && !out.Put(raw + 12, 4))
            return true;
        if ((selection & kSelectSubHeader) && mode2 && !out.Put(raw + 16, 8))
            return true;
        if (wantUser && !out.Put(raw + headerEnd, userBytes))
            return true;
        // The tail is always wanted in this branch: 288 bytes for mode 1, 280 for Form 1 and 4 for
        // Form 2.
        out.Put(raw + headerEnd + userBytes, kRawSectorSize - headerEnd - userBytes);
        return true;
    }

    // A part that is not stored fails the sector only when it is to be delivered.
    if ((wantUser && !user) || (wantEdc && !edc))
        return false;
    if ((selection & kSelectSync) && !out.Put(sync, 12))
        return true;
    if ((selection & kSelectHeader) && !out.Put(header, 4))
        return true;
    if ((selection & kSelectSubHeader) && mode2 && !out.Put(subHeader, 8))
        return true;
    if (wantUser && !out.Put(user, userBytes))
        return true;
    if (wantEdc)
        out.Put(edc, edcBytes);
    return true;
}

bool OrvelRAWImage::ReadCD(uint32_t first, uint32_t count, uint8_t* buffer, size_t length, uint32_t* sectorsDone,
                           size_t* bytesDone, uint8_t selection, int expectedType)
{
    // Both counts are cleared before any return. When a later sector fails, sectorsDone holds the
    // sectors finished before it, but bytesDone stays 0.
    if (sectorsDone)
        *sectorsDone = 0;
    if (bytesDone)
        *bytesDone = 0;
    if (selection == 0 || !IsOpen())
        return false;
    if (count == 0)
        return true;
    SectorWriter out(buffer, length);
    // Computed in 64 bits, since first + count can pass the range of uint32_t.
    const int64_t end = int64_t(first) + count;
    int64_t sector = first;
    size_t trackIndex = 0;
    uint32_t done = 0;
    while (sector < end && !out.Stopped()) {
        Run run;
        if (!FindRun(sector, trackIndex, run))
            return false;
        run.Last = std::min(run.Last, end - 1);
        const Track& track = tracks_[trackIndex];
        // Audio against data is settled here from the track. The finer data types wait for
        // ServeDataSector, which has the sector's header.
        if (track.Data ? expectedType == kSectorCdda
                       : (expectedType != kSectorAny && expectedType != kSectorCdda))
            return false;
        const uint64_t stride = track.Entry.Stride;
        for (; sector <= run.Last; ++sector) {
            bool ok;
            if (run.Pregap) {
                ok = ServePregapSector(track, out, selection);
            } else {
                const uint64_t into = uint64_t(sector - track.Start);
                uint64_t offset;
                // With a stride of 2448 and a FileOffset of 1000, the track's sector 10 lies at
                // byte 25480.
                if (__builtin_mul_overflow(into, stride, &offset) ||
                    __builtin_add_overflow(offset, track.Entry.FileOffset, &offset))
                    return false;
                if (!track.Data) {
                    // An audio sector is the first 2352 bytes of its stride.
                    uint8_t audio[kRawSectorSize];
                    ok = ReadStored(offset, audio, kRawSectorSize);
                    if (ok)
                        out.Put(audio, kRawSectorSize);
                } else {
                    ok = ServeDataSector(track, sector, offset, out, selection, expectedType);
                }
            }
            if (!ok)
                return false;
            // No error flags are kept, so the C2 bytes that follow a sector's parts are zeros.
            if (C2Selected(selection))
                out.PutZeros(kC2Bytes);
            // Tested before counting, so a sector cut short by a full buffer is not in
            // sectorsDone, although the parts that did fit are in bytesDone.
            if (out.Stopped())
                break;
            ++done;
            if (sectorsDone)
                *sectorsDone = done;
        }
    }
    if (bytesDone)
        *bytesDone = out.Written();
    return true;
}
