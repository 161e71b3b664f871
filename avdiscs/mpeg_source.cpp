/*
 * Opens an MPEG track, scans it pack by pack and answers where its packs or sectors lie. A plain
 * file is held in PlainFile, while .DAT files and image tracks are read through SectorReader, with
 * SectorFile as the raw file beneath; Scan picks its path by which of these is set. Both paths
 * feed ParseProgramStream with up to 2,324 bytes at a time, gather its results in one
 * PackParseState and hand that to FinishScan, which fills the public fields. ClassifyPacket relies
 * on the PackCount of a finished scan, whereas LocateSector needs only an open sector source.
 */
#include "avdiscs/mpeg_source.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "avdiscs/vcd_control.h"
#include "avdiscs/vcd_track_file.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"
#include "imagetree/iso_node_object.h"

namespace {

// The plain scan reads the file in windows of this size and hands the
// parser one pack's worth at a time from it, so a stream costs a few large
// reads rather than one read per pack.
constexpr size_t kScanWindow = 256 * 1024;
// Skipped unreadable sectors after which a sector scan gives up.
constexpr uint32_t kMaxSkippedReads = 4095;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The RIFF/CDXA data chunk of raw, when the file is one: the byte offset of
// its first sector and its size in bytes (cut to what the file holds).
bool FindCdxaData(OrvelRAWFile* raw, uint64_t fileSize, uint64_t* dataOffset, uint64_t* dataBytes)
{
    uint8_t head[20];
    if (RawFileReadAt(raw, 0, head, sizeof head) != sizeof head)
        return false;
    // The RIFF size in bytes 4 to 7 is not checked. Letter case is ignored, so both "Fmt " and
    // "fmt " pass.
    if (strncasecmp(reinterpret_cast<char*>(head), "RIFF", 4) != 0 ||
        strncasecmp(reinterpret_cast<char*>(head + 8), "CDXAFmt ", 8) != 0)
        return false;
    const uint64_t formatSize = Le32(head + 16);
    // The 20 bytes just read prove that fileSize is at least 20, so the subtraction cannot wrap.
    if (formatSize <= 13 || formatSize > fileSize - 20)
        return false;
    uint8_t format[8];
    if (RawFileReadAt(raw, 20, format, sizeof format) != sizeof format)
        return false;
    // The format chunk holds a CD-XA record: bit 0x10 of byte 4 is the Form 2 attribute, and bytes
    // 6 and 7 are the signature.
    if (!(format[4] & 0x10) || format[6] != 'X' || format[7] != 'A')
        return false;
    // Each chunk moves the walk on by at least its 8-byte head, and a chunk
    // that would end past the file ends the walk: no data chunk then.
    for (uint64_t at = 20 + formatSize; at + 8 <= fileSize;) {
        uint8_t chunk[8];
        if (RawFileReadAt(raw, at, chunk, sizeof chunk) != sizeof chunk)
            return false;
        const uint64_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            *dataOffset = at + 8;
            *dataBytes = std::min(size, fileSize - *dataOffset);
            return true;
        }
        // at has 64 bits and size comes from 32, so the sum cannot wrap back into the file. With a
        // 16-byte format chunk the walk starts at 36, and a data chunk there has its first sector
        // at 44.
        at += 8 + size;
    }
    return false;
}

// The 14-byte CD-XA record in the system-use area of a directory record, or
// null when the record has none within its length.
const uint8_t* FindXARecord(std::span<const uint8_t> record)
{
    if (record.size() < 34)
        return nullptr;
    // The record's own length byte may claim more than the span holds; the smaller of the two
    // bounds the reads below.
    const size_t length = std::min<size_t>(record[0], record.size());
    const size_t nameLength = record[32];
    // The name starts at byte 33, and a name of even length is padded by one byte so that the
    // system-use area starts on an even offset: 11 characters give 44, 12 give 46.
    const size_t systemUse = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (systemUse + 14 > length)
        return nullptr;
    const uint8_t* xa = record.data() + systemUse;
    return xa[6] == 'X' && xa[7] == 'A' ? xa : nullptr;
}

// Scales a byte count for the int-sized progress values, keeping the ratio.
void ScaleForProgress(uint64_t& total, uint64_t& done)
{
    // Both values are shifted together, in steps of 1,024: a total of 3,221,225,472 becomes
    // 3,145,728.
    while (total > uint64_t{INT_MAX}) {
        total >>= 10;
        done >>= 10;
    }
}

}  // namespace

bool IsForm2TrackRecord(std::span<const uint8_t> record)
{
    const uint8_t* xa = FindXARecord(record);
    return xa && (xa[4] & 0x10);
}

TOrvelMPEGSource::~TOrvelMPEGSource()
{
    Close();
}

// Also run at the start of both open calls, so an open that fails leaves no source behind.
// SectorFile is merely forgotten: for a .DAT file it is the same handle as DatFile, closed here,
// and for an image track it belongs to the document.
int TOrvelMPEGSource::Close()
{
    RawFileClose(PlainFile);
    PlainFile = nullptr;
    RawFileClose(DatFile);
    DatFile = nullptr;
    delete SectorReader;
    SectorReader = nullptr;
    OwnerDocument = nullptr;
    SectorFile = nullptr;
    StartSector = 0;
    SectorCount = 0;
    Scanned = 0;
    return 0;
}

// Turns an opened plain file into a sector source when it is a RIFF/CDXA file. On failure
// PlainFile keeps the handle, and the file is scanned as a plain stream.
bool TOrvelMPEGSource::TryRiffCdxa()
{
    const uint64_t fileSize = RawFileSize(PlainFile);
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
    if (!FindCdxaData(PlainFile, fileSize, &dataOffset, &dataBytes))
        return false;
    DataOffset = dataOffset;
    // A partial sector at the end is dropped by the division.
    SectorCount = static_cast<uint32_t>(std::min<uint64_t>(dataBytes / kRawSectorBytes, UINT32_MAX));
    SectorReader = new OrvelTrackMpegFile;
    if (!SectorReader->AttachDatFile(PlainFile, DataOffset, SectorCount)) {
        delete SectorReader;
        SectorReader = nullptr;
        SectorFile = nullptr;
        OwnerDocument = nullptr;
        SectorCount = 0;
        return false;
    }
    // Ownership moves from PlainFile to DatFile. PlainFile must become null, since Scan tests it
    // first and would otherwise read the raw sectors as a plain stream, and Close would close the
    // handle twice.
    DatFile = PlainFile;
    SectorFile = PlainFile;
    PlainFile = nullptr;
    return true;
}

int TOrvelMPEGSource::OpenFile(const char* path)
{
    Close();
    if (!path)
        return kMpegCannotOpen;
    Path = path;
    PlainFile = RawFileOpen(path, "rb");
    if (!PlainFile)
        return kMpegCannotOpen;
    // The check for a RIFF header reads from the file, so a file that stays plain is set back to
    // its start.
    if (!TryRiffCdxa())
        RawFileSeek(PlainFile, 0, 0);
    Scanned = 0;
    return kMpegOk;
}

int TOrvelMPEGSource::OpenNode(OrvelISONodeObject* node)
{
    Close();
    // A record whose extent runs past the image's end holds no sectors in the
    // tree (it is damage there), but a track is still read from its record
    // up to the image's end.
    const bool damaged = node && (node->Flags & kNodeDamaged);
    OrvelISONodeObject::RecordBuffer buffer;
    if (!node || !node->IsFile() || (!node->Extent && !damaged) ||
        (node->Flags & (kNodeOutsideImage | kNodeCallbackData)))
        return kMpegCannotOpen;
    const std::span<const uint8_t> record = node->GetDirRecord(buffer);
    if (record.size() < 34)
        return kMpegCannotOpen;
    auto* document = dynamic_cast<TOrvelVCDControl*>(node->Control);
    if (!document || !document->SourceFile || !document->SourceFile->RawFile)
        return kMpegCannotOpen;
    // Sector offsets are worked out in raw 2,352-byte units below, so only these two image types
    // are accepted.
    if (!dynamic_cast<OrvelBINFile*>(document->SourceFile) && !dynamic_cast<OrvelCUEFile*>(document->SourceFile))
        return kMpegCannotOpen;
    // Start and size are stored in both byte orders, little-endian first. They are taken from the
    // record, not from node->Extent, which may be 0 for a damaged node.
    const uint32_t start = Le32(record.data() + 2);
    const uint32_t size = Le32(record.data() + 10);
    if (size == 0 || !IsForm2TrackRecord(record))
        return kMpegCannotOpen;
    OrvelRAWFile* raw = document->SourceFile->RawFile;
    // Our images and other tools' record a track file in 2,048-byte units
    // (front margin, packs and rear margin); others count its 2,324-byte
    // sectors.  Either way the run stops at the image's end.
    uint64_t count = size % 2048 == 0 ? size / 2048 : (uint64_t{size} + kMpegPackBytes - 1) / kMpegPackBytes;
    const uint64_t imageSectors = RawFileSize(raw) / kRawSectorBytes;
    // Also keeps the subtraction below from wrapping.
    if (start >= imageSectors)
        return kMpegCannotOpen;
    // For example, 204,800 bytes is a multiple of 2,048 and gives 100 sectors; 232,400 is not, and
    // gives 100 units of 2,324.
    count = std::min<uint64_t>(count, imageSectors - start);
    SectorReader = new OrvelTrackMpegFile;
    if (!SectorReader->AttachImageTrack(raw, start, static_cast<uint32_t>(count))) {
        Close();
        return kMpegCannotOpen;
    }
    StartSector = start;
    SectorCount = static_cast<uint32_t>(count);
    // The raw file remains the document's, so the image must stay open for as long as this source
    // is read.
    SectorFile = raw;
    OwnerDocument = document;
    DataOffset = uint64_t{start} * kRawSectorBytes;
    Path = node->Name;
    Scanned = 0;
    return kMpegOk;
}

int TOrvelMPEGSource::Report(uint64_t total, uint64_t done)
{
    if (!Callback)
        return 0;
    // total and done are this method's own copies, so the scaling does not touch the caller's
    // counts.
    ScaleForProgress(total, done);
    return Callback(this, kMpegScanProgress, static_cast<intptr_t>(total), static_cast<intptr_t>(done)) ? kMpegStopped : 0;
}

// Reached only by a scan that ran to its end. A stopped or failed scan leaves Scanned at 0, and
// the next one starts over.
void TOrvelMPEGSource::FinishScan(const PackParseState& state)
{
    std::copy(std::begin(state.AudioStreamEver), std::end(state.AudioStreamEver), AudioStreamSeen);
    AudioLayout = AudioLayoutOf(AudioStreamSeen);
    PackCount = static_cast<int>(std::min<uint32_t>(state.PacksParsed, INT_MAX));
    // Time codes need not start at zero: with a first GOP at 3,600 seconds and a last picture at
    // 3,660, the duration is 60.
    Duration = std::max(state.LastPictureTime, state.LargestGopTime) - state.FirstGopTime;
    // The scan stores access points with the stream's own time codes. They may be shifted only
    // once, which holds because each scan clears the list before it fills it.
    for (_aps_data& point : AccessPoints)
        point.Time -= state.FirstGopTime;
    Width = state.Width;
    Height = state.Height;
    AspectRatio = state.AspectRatio;
    FrameRate = state.FrameRate;
    BitRate = state.BitRate;
    VbvBufferSize = state.VbvBufferSize;
    Constrained = state.Constrained;
    MpegVersion = state.MpegVersion;
    // Needs the size and frame rate assigned above.
    VideoFormat = FindVideoFormat(Width, Height, FrameRate);
    Scanned = 1;
}

int TOrvelMPEGSource::Scan()
{
    if (Scanned)
        return kMpegOk;
    if (PlainFile)
        return ScanPlain();
    if (SectorFile)
        return ScanSectors();
    return kMpegNoSource;
}

int TOrvelMPEGSource::ScanPlain()
{
    const uint64_t size = RawFileSize(PlainFile);
    AccessPoints.clear();
    PackParseState state;
    if (int status = Report(size, 0))
        return status;
    std::vector<uint8_t> window(kScanWindow);
    uint64_t windowStart = 0;
    uint64_t windowBytes = 0;
    uint64_t position = 0;
    while (position < size) {
        const uint64_t want = std::min<uint64_t>(kMpegPackBytes, size - position);
        // The window is refilled from position itself whenever the next piece would pass its end,
        // so the parser never gets a pack cut at a window boundary.
        if (position < windowStart || position + want > windowStart + windowBytes) {
            windowStart = position;
            windowBytes = RawFileReadAt(PlainFile, position, window.data(),
                                        static_cast<size_t>(std::min<uint64_t>(kScanWindow, size - position)));
            if (windowBytes == 0)
                return kMpegInvalidStream;  // the file shrank under the scan
        }
        const uint32_t count = static_cast<uint32_t>(std::min(want, windowStart + windowBytes - position));
        // Taken before the call, because the parser raises PacksParsed: the first pack gets index
        // 0.
        const uint32_t index = state.PacksParsed;
        int64_t consumed = 0;
        // Unlike the sector scan, a plain file gets no second chance: one position without a pack
        // start ends the scan.
        if (int status = ParseProgramStream(this, window.data() + (position - windowStart), count, true, state,
                                            &consumed))
            return status;
        if (state.AccessPointFound)
            AccessPoints.push_back(_aps_data{index, 0, state.AccessPointTime});
        // consumed is less than 2,324 when another pack starts earlier and more when a packet runs
        // on, even past the file's end; hence the limit when progress is reported.
        position += static_cast<uint64_t>(consumed);
        // The callback is asked once every 256 packs.
        if ((state.PacksParsed & 0xFF) == 0)
            if (int status = Report(size, std::min(position, size)))
                return status;
    }
    // An empty file is no program stream: as a track it would be written
    // without a sector.
    if (state.PacksParsed == 0)
        return kMpegInvalidStream;
    if (int status = Report(size, std::min(position, size)))
        return status;
    RawFileSeek(PlainFile, 0, 0);
    FinishScan(state);
    return kMpegOk;
}

int TOrvelMPEGSource::ScanSectors()
{
    if (!SectorReader)
        return kMpegNoSource;
    if (Scanned)
        return kMpegOk;
    // Positions here count user data only, 2,324 bytes per sector, without the raw sector's other
    // bytes.
    const uint64_t total = uint64_t{SectorCount} * kMpegPackBytes;
    AccessPoints.clear();
    PackParseState state;
    if (int status = Report(total, 0))
        return status;
    uint8_t buffer[kMpegPackBytes];
    uint32_t skipped = 0;
    uint64_t position = 0;
    while (position < total) {
        uint64_t at = position;
        // ReadAt gets a copy of the position, since position has to advance by what the parser
        // consumed.
        const size_t got = SectorReader->ReadAt(&at, buffer, std::min<uint64_t>(kMpegPackBytes, total - position));
        if (got == 0)
            return kMpegInvalidStream;  // the image shrank under the scan
        const uint32_t index = state.PacksParsed;
        int64_t consumed = 0;
        if (ParseProgramStream(this, buffer, static_cast<uint32_t>(got), true, state, &consumed) != 0) {
            // A damaged sector still takes its place, so pack indexes keep
            // matching sector indexes.
            if (skipped >= kMaxSkippedReads)
                return kMpegInvalidStream;
            ++skipped;
            // Replaces the -1 the parser left, which would move the scan backwards. The parser has
            // already counted the pack and cleared its access-point flag, so no point is added for
            // it.
            consumed = static_cast<int64_t>(got);
        }
        if (state.AccessPointFound)
            AccessPoints.push_back(_aps_data{index, 0, state.AccessPointTime});
        position += static_cast<uint64_t>(consumed);
        if ((state.PacksParsed & 0xFF) == 0)
            if (int status = Report(total, std::min(position, total)))
                return status;
    }
    if (state.PacksParsed == 0)
        return kMpegInvalidStream;  // not one whole sector
    if (int status = Report(total, std::min(position, total)))
        return status;
    FinishScan(state);
    return kMpegOk;
}

// Packs vary in length, so the method walks forward from the last pack it found. Rising indexes
// cost one or two parses each, while a lower index starts again from the first pack.
int TOrvelMPEGSource::ClassifyPacket(uint32_t index, uint64_t* position, uint32_t* length, PackKind* kind)
{
    if (!PlainFile || index >= static_cast<uint32_t>(std::max(PackCount, 0)))
        return -1;
    if (index < CachedPackIndex) {
        CachedPackIndex = 0;
        CachedPackOffset = 0;
    }
    const uint64_t size = RawFileSize(PlainFile);
    uint8_t buffer[kMpegPackBytes];
    PackParseState state;
    for (uint64_t at = CachedPackOffset;; ) {
        if (at >= size)
            return -1;
        // Must be the same piece size as in ScanPlain: where a pack ends depends on the bytes the
        // parser is given, and other sizes could give indexes that differ from the scan's.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kMpegPackBytes, size - at));
        const size_t got = RawFileReadAt(PlainFile, at, buffer, want);
        int64_t consumed = 0;
        // Video payloads are not parsed, as the kind follows from the packet codes alone. The
        // state is local, so the scan's results stay untouched.
        if (got == 0 || ParseProgramStream(this, buffer, static_cast<uint32_t>(got), false, state, &consumed) != 0)
            return -1;
        if (CachedPackIndex == index) {
            // The cache stays on the pack just found, so asking for the same index again parses a
            // single pack.
            CachedPackOffset = at;
            *position = at;
            *length = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(consumed), size - at));
            *kind = PackKind{};
            // The order decides mixed packs: one with both video and audio counts as video, and a
            // system header matters only when no stream packet or private stream was seen.
            if (state.VideoSeen)
                kind->Kind = kPackVideo;
            else if (state.AudioSeen) {
                kind->Kind = kPackAudio;
                std::copy(std::begin(state.AudioStream), std::end(state.AudioStream), kind->AudioStream);
            } else if (state.Empty)
                kind->Kind = kPackEmpty;
            else if (state.PrivateStreamSeen)
                kind->Kind = kPackPrivate;
            else if (state.SystemHeaderSeen || state.PaddingSeen)
                kind->Kind = kPackSystem;
            kind->EndCode = state.EndCodeSeen;
            kind->HeaderStream = state.SystemHeaderStream;
            return 0;
        }
        at += static_cast<uint64_t>(consumed);
        ++CachedPackIndex;
        CachedPackOffset = at;
    }
}

int TOrvelMPEGSource::LocateSector(uint32_t index, uint64_t* position, uint32_t* length, uint8_t* subheader)
{
    if (!SectorFile || index >= SectorCount)
        return -1;
    // A raw sector starts with 12 sync and 4 header bytes, then the 8-byte subheader, so user data
    // begins at byte 24. With a DataOffset of 44, sector 2 starts at 4,748 and its data at 4,772.
    const uint64_t sector = DataOffset + uint64_t{index} * kRawSectorBytes;
    const int64_t here = RawFileTell(SectorFile);
    const size_t got = RawFileReadAt(SectorFile, sector + 16, subheader, 8);
    // Other readers share this file, so its position is put back before the result is checked, and
    // a failed read restores it too.
    if (here >= 0)
        RawFileSeek(SectorFile, here, 0);
    if (got != 8)
        return -1;
    *position = sector + 24;
    *length = kMpegPackBytes;
    return 0;
}

std::string TOrvelMPEGSource::FormatDuration() const
{
    const double whole = std::floor(std::max(Duration, 0.0));
    const long seconds = static_cast<long>(whole);
    const int frames = static_cast<int>((Duration - whole) * FrameRate);
    char text[64];
    // Minutes are not carried into hours: 3,725.5 seconds at 25 frames per second gives 62:05.12,
    // the half frame being cut off.
    std::snprintf(text, sizeof text, "%02ld:%02ld.%02d", seconds / 60, seconds % 60, frames);
    return text;
}
