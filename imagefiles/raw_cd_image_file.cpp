#include "imagefiles/raw_cd_image_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drive_commands/cdc_command.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/stream_seek.h"

namespace {

constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kTocReplyFirst = 1024;
constexpr uint32_t kFullTocDescriptor = 11;
constexpr uint16_t kFeatureCdRead = 0x001E;

using Entries = std::vector<_ORVEL_TRACK_STRUCTURE>;

bool WritesWith(const char* mode)
{
    return mode != nullptr && std::strpbrk(mode, "+wa") != nullptr;
}

_ORVEL_TRACK_STRUCTURE PointEntry(uint8_t session, uint8_t point)
{
    _ORVEL_TRACK_STRUCTURE entry = NewTrackEntry(session);
    entry.Point = point;
    return entry;
}

// The full TOC of a CD, every descriptor but the ADR 5 ones.  The first
// reply area is asked for again at the size the drive reports when the
// table does not fit, and only descriptors the reply holds are taken.
bool EntriesFromFullToc(_CDC_HANDLE1* drive, Entries& entries)
{
    std::vector<uint8_t> reply(kTocReplyFirst);
    if (!CDC_ReadTocRaw(drive, 2, 0, reply.data(), static_cast<uint32_t>(reply.size())))
        return false;
    uint32_t stated = CdcGet16(reply.data());
    if (stated < 2)
        return false;
    if (stated + 2 > reply.size()) {
        reply.assign(std::min<uint32_t>(stated + 2, 0xFFFF), 0);
        if (!CDC_ReadTocRaw(drive, 2, 0, reply.data(), static_cast<uint32_t>(reply.size())))
            return false;
        stated = CdcGet16(reply.data());
        if (stated < 2)
            return false;
    }
    const size_t count =
        std::min<size_t>((stated - 2) / kFullTocDescriptor, (reply.size() - 4) / kFullTocDescriptor);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = &reply[4 + kFullTocDescriptor * i];
        if ((d[1] >> 4) == 5)
            continue;
        _ORVEL_TRACK_STRUCTURE entry = NewTrackEntry(d[0]);
        std::memcpy(&entry, d, kFullTocDescriptor);
        entries.push_back(entry);
    }
    return true;
}

struct SessionState {
    uint8_t session = 1;
    uint32_t firstTrack = 0;
    uint32_t lastTrack = 0;
    uint32_t leadOut = 0;
    size_t pointsAt = 0;  // index of the session's A0 entry
};

void AppendSessionPoints(Entries& entries, SessionState& s)
{
    s.pointsAt = entries.size();
    for (uint8_t point : {kPointFirstTrack, kPointLastTrack, kPointLeadOut})
        entries.push_back(PointEntry(s.session, point));
}

void CloseSession(Entries& entries, const SessionState& s)
{
    _ORVEL_TRACK_STRUCTURE* points = &entries[s.pointsAt];
    points[0].PMin = static_cast<uint8_t>(s.firstTrack);
    points[1].PMin = static_cast<uint8_t>(s.lastTrack);
    for (int i = 0; i < 3; ++i)
        points[i].AdrControl = 0x14;
    points[2].Session = s.session;
    SetEntryPMsf(points[2], s.leadOut + kLbaToFrames);
}

// A DVD (or a drive without the CD Read feature): the table built from the
// disc and track information.
bool EntriesFromTrackInformation(_CDC_HANDLE1* drive, Entries& entries)
{
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t current = 0;
    _CDC_DISC_INFO info{};
    if (!CDC_GetProfiles(drive, profiles, &current) || !CDC_ReadDiscInformation(drive, &info))
        return false;
    if (info.discStatus == 0 && info.lastSessionState == 0)
        return false;
    SessionState s;
    AppendSessionPoints(entries, s);
    bool appended = false;
    uint32_t lastStart = 0;
    std::vector<uint8_t> reply(kTocReplyFirst);
    for (uint32_t number = 1; number <= info.lastTrackLastSession; ++number) {
        if (!CDC_ReadTrackInformationRaw(drive, number, 1, reply.data(), static_cast<uint32_t>(reply.size())))
            return false;
        const uint8_t* r = reply.data();
        const uint32_t start = CdcGet32(r + 8);
        // An empty last track ends the walk.  A random-writable track (RT,
        // byte 6 bit 7: DVD+RW, restricted overwrite) reports its start as
        // the next writable address however full it is, so that test is not
        // made for it.
        const bool random = (r[6] & 0x80) != 0;
        if (((r[7] & 1) && !random && start == CdcGet32(r + 12)) || ((r[7] & 2) && CdcGet32(r + 28) == 0))
            break;
        if (appended && start <= lastStart)
            return false;
        _ORVEL_TRACK_STRUCTURE track = NewTrackEntry(r[3]);
        // CONTROL from the track mode (reply byte 5): a DVD's tracks say
        // data there; a CD's audio tracks must not pass for data.
        track.AdrControl = static_cast<uint8_t>(0x10 | (r[5] & 0x0F));
        track.Point = static_cast<uint8_t>(number);
        SetEntryPMsf(track, start + kLbaToFrames);
        if (r[3] != s.session) {
            if (s.firstTrack == 0 || s.lastTrack == 0 || s.leadOut == 0)
                return false;
            CloseSession(entries, s);
            s = SessionState{};
            s.session = r[3];
            AppendSessionPoints(entries, s);
        }
        s.leadOut = start + CdcGet32(r + 24);
        if (s.firstTrack == 0)
            s.firstTrack = number;
        s.lastTrack = number;
        entries.push_back(track);
        appended = true;
        lastStart = start;
    }
    if (s.leadOut == 0 && appended) {
        uint32_t last = 0, blockLength = 0;
        if (!CDC_ReadCapacity(drive, &last, &blockLength))
            last = 0;
        s.leadOut = lastStart < last ? last - lastStart : last;
    }
    if (s.firstTrack == 0 || s.lastTrack == 0 || s.leadOut == 0)
        return false;
    CloseSession(entries, s);
    return true;
}

// The plain table of contents as one session, for drives that have neither
// the full TOC nor READ TRACK INFORMATION (plain CD-ROM drives need not).
// The lead-out is the disc's block count.
bool EntriesFromPlainToc(_CDC_HANDLE1* drive, Entries& entries)
{
    _Array<_CDC_TOC_DESC> toc(186);
    int8_t first = 1, last = 0;
    uint32_t lastBlock = 0, blockLength = 0;
    if (!CDC_ReadToc(drive, &first, &last, toc) || toc.GetCount() == 0 ||
        !CDC_ReadCapacity(drive, &lastBlock, &blockLength))
        return false;
    SessionState s;
    AppendSessionPoints(entries, s);
    for (int i = 0; i < toc.GetCount(); ++i) {
        const _CDC_TOC_DESC& t = toc[i];
        if (t.track < 1 || t.track > 99)
            return false;
        _ORVEL_TRACK_STRUCTURE track = NewTrackEntry(1);
        track.AdrControl = static_cast<uint8_t>(0x10 | (t.control & 0x0F));
        track.Point = t.track;
        SetEntryPMsf(track, t.start + kLbaToFrames);
        entries.push_back(track);
    }
    s.firstTrack = toc[0].track;
    s.lastTrack = toc[toc.GetCount() - 1].track;
    s.leadOut = lastBlock + 1;
    CloseSession(entries, s);
    return true;
}

uint32_t LeadOutFramesOf(const Entries& entries, uint8_t session)
{
    for (const _ORVEL_TRACK_STRUCTURE& e : entries)
        if (e.Point == kPointLeadOut && e.Session == session)
            return EntryPMsfToFrames(e);
    return 0;
}

// Lengths, offsets, modes and pregaps of the track entries.
bool CompleteTracks(_CDC_HANDLE1* drive, Entries& entries)
{
    const _ORVEL_TRACK_STRUCTURE* previous = nullptr;
    std::vector<uint8_t> sector(kRawSectorSize);
    for (_ORVEL_TRACK_STRUCTURE& entry : entries) {
        if (!IsTrackPoint(entry.Point))
            continue;
        _CDC_TRACK_INFO info{};
        if (!CDC_ReadTrackInformation(drive, entry.Point, 1, &info))
            return false;
        const uint32_t frames = EntryPMsfToFrames(entry);
        if (frames < kLbaToFrames)
            return false;
        const uint32_t start = frames - kLbaToFrames;
        // Starts that do not increase would give wrapped lengths and gaps.
        const uint32_t previousStart = previous ? EntryPMsfToFrames(*previous) - kLbaToFrames : 0;
        if (previous && start <= previousStart)
            return false;
        uint32_t length = info.trackSize;
        if (length == 0) {
            // Without a track size the track runs to the next track of its
            // session, or to the session's lead-out.
            uint32_t end = LeadOutFramesOf(entries, entry.Session);
            for (const _ORVEL_TRACK_STRUCTURE* later = &entry + 1; later < entries.data() + entries.size(); ++later)
                if (IsTrackPoint(later->Point) && later->Session == entry.Session) {
                    end = EntryPMsfToFrames(*later);
                    break;
                }
            if (end <= frames)
                return false;
            length = end - frames;
        }
        entry.Length = length;
        entry.FileOffset = uint64_t{start} * kRawSectorSize;
        uint8_t mode = kTrackModeAudio;
        if (IsDataTrack(entry)) {
            mode = info.dataMode;
            // 15 means "not given"; a drive without READ TRACK INFORMATION
            // (plain CD-ROM drives need not have it) leaves the record zero.
            // Either way the mode byte of the track's first sector decides.
            if (mode != kTrackMode1 && mode != kTrackMode2) {
                mode = kTrackMode1;
                if (CDC_ReadCD(drive, start, 1, sector.data(), kRawSectorSize) && (sector[15] == 1 || sector[15] == 2))
                    mode = sector[15];
            }
            if (mode != kTrackMode1 && mode != kTrackMode2)
                return false;
        }
        if (previous) {
            const int64_t gap = int64_t{start} - (int64_t{previousStart} + previous->Length) - 2;
            entry.Pregap = gap > 0 ? static_cast<uint32_t>(gap) : 0;
        }
        if (!SetStoredLayout(entry, mode, kRawSectorSize))
            return false;
        previous = &entry;
    }
    return previous != nullptr;
}

}  // namespace

OrvelRawCDImageFile::~OrvelRawCDImageFile()
{
    OrvelRawCDImageFile::Close();
}

bool OrvelRawCDImageFile::Open(const char* path, const char* mode)
{
    std::string device;
    OpenStatus = ParseDrivePath(path, device);
    if (OpenStatus != 0)
        return false;
    CDC_Start();
    CDC_OpenDrives();
    _CDC_CDROM_INFO entry{};
    bool loaded = false;
    if (CDC_FindDrive(device, &entry))
        loaded = ReadDisc(entry.handle, entry.maxTransfer);
    // The drive file holds the list open for as long as it is attached.
    CDC_ReleaseDrives();
    if (!loaded && OpenStatus == 0)
        OpenStatus = Cancelled ? kImageFailed : kImageNotFound;
    // The disc may have been changed since it was opened for reading.
    if (loaded && WritesWith(mode) && !rawCd_->RandomWritable()) {
        Close();
        OpenStatus = kImageCannotWrite;
        return false;
    }
    return loaded;
}

bool OrvelRawCDImageFile::ReadDisc(_CDC_HANDLE1* drive, uint32_t maxTransfer)
{
    Close();
    uint8_t ready = 0;
    if (drive == nullptr || !CDC_TestUnitReady(drive, &ready) || ready != 1)
        return false;
    Entries entries;
    const bool fullToc = CDC_IsFeatureCurrent(drive, kFeatureCdRead) && EntriesFromFullToc(drive, entries);
    if (!fullToc) {
        entries.clear();
        if (!EntriesFromTrackInformation(drive, entries)) {
            entries.clear();
            if (!EntriesFromPlainToc(drive, entries))
                return false;
        }
    }
    if (!CompleteTracks(drive, entries))
        return false;
    auto file = std::make_unique<OrvelRAWCD>();
    if (!file->Attach(drive, maxTransfer))
        return false;
    OrvelRAWCD* attached = file.get();
    CdImageDescriptor descriptor;
    descriptor.Bytes = BuildDescriptorBytes("", "", entries);
    descriptor.OpenFile = std::move(file);
    if (!LoadDescriptor(std::move(descriptor)))
        return false;
    rawCd_ = attached;
    // Only a disc that takes writes anywhere can have its image saved back
    // in place; every other disc keeps the refusal of the multi-track images.
    NoSaveInPlace = attached->RandomWritable() ? 0 : 1;
    return true;
}

int OrvelRawCDImageFile::Close()
{
    rawCd_ = nullptr;
    pastRecorded_ = 0;
    NoSaveInPlace = 1;
    return OrvelImageFile::Close();
}

uint64_t OrvelRawCDImageFile::DiscBytes() const
{
    return rawCd_ ? rawCd_->Size() / kRawSectorSize * kUserSector : 0;
}

int OrvelRawCDImageFile::Seek(int64_t offset, int whence)
{
    if (rawCd_ == nullptr || !rawCd_->RandomWritable())
        return OrvelImageFile::Seek(offset, whence);
    const uint64_t end = SectorCount() * kUserSector;
    uint64_t target = 0;
    // Past the disc's end nothing can be written: refused, so that no
    // write lands anywhere else.
    if (!StreamSeekTarget(Tell(), end, offset, whence, target) || target > std::max(end, DiscBytes()))
        return 1;
    pastRecorded_ = target > end ? target : 0;
    return OrvelImageFile::Seek(static_cast<int64_t>(std::min(target, end)), 0);
}

uint64_t OrvelRawCDImageFile::Tell()
{
    return pastRecorded_ != 0 ? pastRecorded_ : OrvelImageFile::Tell();
}

size_t OrvelRawCDImageFile::Read(void* buffer, size_t length)
{
    // The image read at open ends at the recorded data.
    return pastRecorded_ != 0 ? 0 : OrvelImageFile::Read(buffer, length);
}

void OrvelRawCDImageFile::ReadPastRecorded(uint64_t sector, uint8_t* user)
{
    // A sector that was never written may be refused by the drive; it holds
    // nothing of the image then.
    if (!CDC_Read10(rawCd_->Drive(), static_cast<uint32_t>(sector), 1, user, kUserSector))
        std::memset(user, 0, kUserSector);
}

bool OrvelRawCDImageFile::WritePartial(uint64_t sector, uint32_t within, const uint8_t* data, uint32_t length)
{
    int offset = 0;
    OrvelRAWImage* raw = RawImage();
    if (raw == nullptr)
        return false;
    uint8_t user[kUserSector];
    raw->ForgetCachedSectors();
    if (sector >= SectorCount()) {
        ReadPastRecorded(sector, user);
    } else if (TrackOfSector(sector, &offset) < 0 ||
               raw->Seek(static_cast<int64_t>(sector * kRawSectorSize + static_cast<uint64_t>(offset)), 0) != 0 ||
               raw->Read(user, 1, kUserSector) != kUserSector) {
        return false;
    }
    std::memcpy(user + within, data, length);
    if (RawCDWriteSectors(rawCd_, static_cast<uint32_t>(sector), 1, user, 1) != 1)
        return false;
    SectorWritten(sector, user);
    return true;
}

size_t OrvelRawCDImageFile::Write(const void* buffer, size_t length)
{
    if (rawCd_ == nullptr || !rawCd_->RandomWritable() || length == 0 || buffer == nullptr)
        return 0;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    const uint64_t position = Tell();
    size_t done = 0;
    uint64_t sector = position / kUserSector;
    const uint32_t within = static_cast<uint32_t>(position % kUserSector);
    if (within != 0) {
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(kUserSector - within, length));
        if (!WritePartial(sector, within, data, part))
            return 0;
        done = part;
        ++sector;
    }
    const uint64_t whole = (length - done) / kUserSector;
    if (whole != 0) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX / kUserSector));
        const uint32_t written = RawCDWriteSectors(rawCd_, static_cast<uint32_t>(sector), count, data + done, 0);
        // Cached copies of what was just overwritten must never be served.
        if (RawImage())
            RawImage()->ForgetCachedSectors();
        for (uint32_t i = 0; i < written; ++i)
            SectorWritten(sector + i, data + done + size_t{i} * kUserSector);
        done += size_t{written} * kUserSector;
        sector += written;
        if (written != count) {
            Seek(static_cast<int64_t>(position + done), 0);
            return done;
        }
    }
    if (done < length && WritePartial(sector, 0, data + done, static_cast<uint32_t>(length - done)))
        done = length;
    Seek(static_cast<int64_t>(position + done), 0);
    return done;
}
