/*
 * Turns the document's track list into the bytes of the disc's control files. A Write function
 * passes a builder to SectorWriter or VectorWriter, which runs it on the size request, copies
 * reads out of a buffer held in the document and drops the content when reads end. The size
 * request therefore has to come before the first read, and a track list changed in between does
 * not show in the data. Addresses come from TrackStart, TrackAreaStart and FrontMargin, so they
 * are final only once the start of the track area is settled.
 */
#include "avdiscs/vcd_control_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "avdiscs/vcd_control.h"
#include "imagetree/iso_node_object.h"

namespace {

constexpr size_t kControlSector = 2048;
// 32 sectors of 2,048 bytes, the same room the image writer is asked to reserve for the LOT.
constexpr size_t kLotBytes = 65536;
constexpr uint32_t kPregapFrames = 150;  // the first track's pregap, counted in every address
// The flags fill 13 bytes of INFO from offset 30, which gives 104 bits and so covers the 98 tracks
// a disc can have.
constexpr unsigned kPalFlagBits = 13 * 8;
constexpr int kLongestPlayingTime = 6000;  // seconds: 100 minutes no longer fit MM

// Keeps the low 16 bits and drops the rest; PutBE32 relies on that when it passes the whole value
// for its lower half.
void PutBE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v)
{
    PutBE16(p, v >> 16);
    PutBE16(p + 2, v);
}

// A Super Video CD falls into the default of both functions and is marked version 1, profile 0.
// Video CD 1.1 is version 1, profile 1, and Video CD 2.0 is version 2, profile 0.
uint8_t VersionOf(const TOrvelVCDControl* document) { return document->Type == kVcdType20 ? 2 : 1; }
uint8_t ProfileOf(const TOrvelVCDControl* document) { return document->Type == kVcdType11 ? 1 : 0; }

bool IsPal(const TOrvelMPEGSource* source)
{
    return source->VideoFormat == 1 || source->VideoFormat == 4 || source->Height == 288 || source->Height == 576;
}

// MM:SS:FF of whole seconds and frames, all BCD.
void PutPlayingTime(uint8_t* out, long seconds, int frames)
{
    // Callers keep seconds below 6,000. At 100 minutes the tens digit would be 10, and BinaryToBcd
    // would return 0xA0, which is no BCD number.
    out[0] = BinaryToBcd(static_cast<unsigned>(seconds / 60));
    out[1] = BinaryToBcd(static_cast<unsigned>(seconds % 60));
    out[2] = BinaryToBcd(static_cast<unsigned>(frames));
}

int FractionFrames(double time)
{
    // 75 frames make a second, so a time of 12.5 gives 0.5 * 75 = 37.5 and thus frame 37. The
    // clamp keeps the result a valid frame number.
    return std::clamp(static_cast<int>(std::floor((time - std::floor(time)) * 75)), 0, 74);
}

// The playing time of TRACKS.SVD: held at 99:59:74.
void PutHeldTime(uint8_t* out, double duration)
{
    duration = std::max(duration, 0.0);
    if (duration >= kLongestPlayingTime)
        return PutPlayingTime(out, kLongestPlayingTime - 1, 74);
    PutPlayingTime(out, static_cast<long>(std::floor(duration)), FractionFrames(duration));
}

// The cumulative time of SCANDATA.DAT: wraps after 100 minutes.
void PutWrappedTime(uint8_t* out, double time)
{
    time = std::max(time, 0.0);
    long seconds = static_cast<long>(std::floor(time));
    // Taking off whole seconds leaves the fraction alone, so the frames can still come from the
    // full time: 6,030.5 seconds become 00:30:37.
    while (seconds >= kLongestPlayingTime)
        seconds -= kLongestPlayingTime;
    PutPlayingTime(out, seconds, FractionFrames(time));
}

uint8_t TrackContents(const TOrvelMPEGSource* source)
{
    // A known format code decides before the picture height is looked at; with neither known the
    // video bits stay 0. Format 1 with audio layout 2 gives (7 << 2) | 2 = 0x1E.
    uint8_t video = 0;
    if (source->VideoFormat == 1 || source->VideoFormat == 4)
        video = 7;
    else if (source->VideoFormat == 2 || source->VideoFormat == 5)
        video = 3;
    else if (source->Height == 240 || source->Height == 480)
        video = 3;
    else if (source->Height == 288 || source->Height == 576)
        video = 7;
    // Readers take the audio layout from bits 0-1 and the video kind from
    // bits 2-4.
    return static_cast<uint8_t>((video << 2) | (source->AudioLayout & 3));
}

struct TimedSector {
    double time;
    int sector;
};

// Moves *at forward while the next point is strictly nearer to t; the
// points rise in time, so the place found for one half second is where the
// search for the next begins, and a tie keeps the earlier point.
template <typename Points, typename TimeOf>
void SeekNearest(const Points& points, size_t* at, double t, TimeOf timeOf)
{
    // With points at 0, 0.4 and 1.2 and t = 0.5, the walk moves to 0.4 (0.1 away) and stops, since
    // 1.2 is 0.7 away. The index never goes back, so t must not fall from call to call with the
    // same index.
    while (*at + 1 < points.size() && std::fabs(timeOf(points[*at + 1]) - t) < std::fabs(timeOf(points[*at]) - t))
        ++*at;
}

int Serve(const uint8_t* data, size_t size, bool built, uint64_t position, void* buffer, uint32_t count,
          uint64_t* value)
{
    // A position equal to the size is a valid read of 0 bytes; a position past it fails. Reads
    // across the end are shortened: position 2000 of 2048 with a count of 100 delivers 48.
    if (!built || position > size)
        return 1;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - position));
    std::memcpy(buffer, data + position, n);
    if (value)
        *value = n;
    return 0;
}

template <typename Build>
int SectorWriter(uint8_t* sector, uint8_t* built, Build build, uint64_t code, void* buffer, uint32_t count,
                 uint64_t* value)
{
    // The same argument has two meanings: with a buffer it is a byte position, without one it is a
    // control code. That is why the buffer is tested first.
    if (buffer)
        return Serve(sector, kControlSector, *built != 0, code, buffer, count, value);
    if (code == kNodeDataSize) {
        // The builders set just the fields they use, so the sector has to be zeroed first or bytes
        // of an earlier build would remain in the gaps.
        std::memset(sector, 0, kControlSector);
        build(sector);
        *built = 1;
        if (value)
            *value = kControlSector;
        return 0;
    }
    if (code == kNodeDataEndReads) {
        std::memset(sector, 0, kControlSector);
        *built = 0;
        return 0;
    }
    return 1;
}

template <typename Build>
int VectorWriter(std::vector<uint8_t>& content, Build build, uint64_t code, void* buffer, uint32_t count,
                 uint64_t* value)
{
    // No separate flag is needed here: an empty vector stands for content that is not built, and
    // reads of it fail.
    if (buffer)
        return Serve(content.data(), content.size(), !content.empty(), code, buffer, count, value);
    if (code == kNodeDataSize) {
        content = build();
        if (value)
            *value = content.size();
        return 0;
    }
    if (code == kNodeDataEndReads) {
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity allocated.
        std::vector<uint8_t>().swap(content);
        return 0;
    }
    return 1;
}

}  // namespace

// Holds two digits, so value must be at most 99; 59 becomes 0x59.
uint8_t BinaryToBcd(unsigned value)
{
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

void FramesToBcdMsf(uint32_t sectors, uint8_t* out)
{
    // 4,500 sectors are one minute. 20,000 sectors give 4 minutes, 26 seconds and 50 frames,
    // stored as 04 26 50. Minutes are not wrapped, so the count has to stay below 450,000.
    out[0] = BinaryToBcd(sectors / 4500);
    out[1] = BinaryToBcd((sectors / 75) % 60);
    out[2] = BinaryToBcd(sectors % 75);
}

void SetBit(uint8_t* bytes, unsigned n)
{
    bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (1u << (n % 8)));
}

void CopyPadded(uint8_t* field, const char* text, size_t length)
{
    const size_t n = text ? std::min(std::strlen(text), length) : 0;
    std::memcpy(field, text, n);
    std::memset(field + n, ' ', length - n);
}

uint32_t TrackPackSector(const TOrvelVCDControl* document, const TOrvelMPEGSource* source, uint32_t index)
{
    // TrackStart is counted from the start of the track area. With TrackAreaStart 300, TrackStart
    // 152 and a margin of 30, pack 0 lies at sector 482. The 150 pregap frames are not in this
    // number; callers that need a disc address add them.
    return static_cast<uint32_t>(source->TrackStart) + document->TrackAreaStart +
           static_cast<uint32_t>(document->FrontMargin) + index;
}

void BuildVCDInfo(const TOrvelVCDControl* document, uint8_t* s)
{
    std::memcpy(s, document->Type == kVcdTypeSvcd ? "SUPERVCD" : "VIDEO_CD", 8);
    s[8] = VersionOf(document);
    s[9] = ProfileOf(document);
    CopyPadded(s + 10, document->AlbumId.c_str(), 16);
    PutBE16(s + 26, static_cast<uint32_t>(document->VolumeCount));
    PutBE16(s + 28, static_cast<uint32_t>(document->VolumeNumber));
    if (document->Type == kVcdType11)
        return;  // a Video CD 1.1 INFO ends with the volume number
    for (size_t i = 0; i < document->Tracks.size() && i < kPalFlagBits; ++i)
        if (IsPal(document->Tracks[i]))
            SetBit(s + 30, static_cast<unsigned>(i));
    PutBE32(s + 44, document->PsdSize());
    s[51] = 8;  // offset multiplier of the PSD
    PutBE16(s + 52, static_cast<uint32_t>(document->Tracks.size() + 1));
}

void BuildVCDEntries(const TOrvelVCDControl* document, uint8_t* s)
{
    std::memcpy(s, "ENTRYVCD", 8);
    s[8] = VersionOf(document);
    s[9] = ProfileOf(document);
    // The sector has room for (2048 - 12) / 4 = 509 entries, and the stored count is the limited
    // one, so it agrees with the entries that follow.
    const size_t count = std::min<size_t>(document->Tracks.size(), (kControlSector - 12) / 4);
    PutBE16(s + 10, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* entry = s + 12 + 4 * i;
        // CD track 1 is the ISO part, so the first MPEG track is number 2.
        entry[0] = BinaryToBcd(static_cast<unsigned>(i + 2));
        const uint32_t first = static_cast<uint32_t>(document->Tracks[i]->TrackStart) + document->TrackAreaStart;
        // The address is where the front margin begins, not the first pack. Image sector 452 plus
        // 150 is 602, stored as 00:08:02.
        FramesToBcdMsf(first + kPregapFrames, entry + 1);
    }
}

std::vector<uint8_t> BuildVCDLot(const TOrvelVCDControl* document)
{
    std::vector<uint8_t> lot(kLotBytes, 0xFF);
    lot[0] = lot[1] = 0;
    // Entries count in units of 8 bytes while a play list in the PSD takes 16, so list i starts at
    // 2 * i. Slots past the last track keep 0xFFFF from the fill.
    for (size_t i = 0; i < document->Tracks.size() && 2 + 2 * i + 1 < kLotBytes; ++i)
        PutBE16(lot.data() + 2 + 2 * i, static_cast<uint32_t>(2 * i));
    return lot;
}

std::vector<uint8_t> BuildVCDPsd(const TOrvelVCDControl* document)
{
    const size_t tracks = document->Tracks.size();
    const uint32_t size = document->PsdSize();
    // At least one sector is allocated, so the lists of 98 tracks and the end list after them (at
    // byte 1,568) fit before the vector is cut to PsdSize.
    std::vector<uint8_t> psd(std::max<size_t>(kControlSector, size), 0);
    for (size_t i = 0; i < tracks; ++i) {
        uint8_t* d = psd.data() + 16 * i;
        d[0] = 0x10;  // play list
        d[1] = 1;
        PutBE16(d + 2, static_cast<uint32_t>(i + 1));
        PutBE16(d + 4, i == 0 ? 0xFFFF : static_cast<uint32_t>(2 * (i - 1)));
        // The list after the last track's is the end list: with 3 tracks the third one points to
        // 6, which is byte 48, or 16 * 3. The first list has no predecessor and stores 0xFFFF
        // above.
        PutBE16(d + 6, static_cast<uint32_t>(2 * (i + 1)));
        // Points to the last 8 bytes of the file, in the same units of 8.
        PutBE16(d + 8, (size - 8) / 8);
        d[12] = 5;
        // The item played is the CD track number, in plain binary here and not BCD as in ENTRIES.
        PutBE16(d + 14, static_cast<uint32_t>(i + 2));
    }
    psd[16 * tracks] = 0x1F;  // end of list
    psd.resize(size);
    return psd;
}

std::vector<uint8_t> BuildSVCDTracks(const TOrvelVCDControl* document)
{
    std::vector<uint8_t> tracks(kControlSector, 0);
    const size_t n = std::min<size_t>(document->Tracks.size(), (kControlSector - 11) / 4);
    std::memcpy(tracks.data(), "TRACKSVD", 8);
    tracks[8] = 1;
    tracks[10] = static_cast<uint8_t>(n);
    // All times come first, then all content bytes. With 2 tracks the times start at 11 and 14 and
    // the content bytes lie at 17 and 18.
    for (size_t i = 0; i < n; ++i) {
        PutHeldTime(tracks.data() + 11 + 3 * i, document->Tracks[i]->Duration);
        tracks[11 + 3 * n + i] = TrackContents(document->Tracks[i]);
    }
    return tracks;
}

std::vector<int> TrackScanPoints(const TOrvelVCDControl* document, const TOrvelMPEGSource* source)
{
    std::vector<int> points(static_cast<size_t>(std::max(TrackScanPointCount(document, source), 0)), 0);
    const std::vector<_aps_data>& access = source->AccessPoints;
    if (access.empty())
        return points;
    size_t at = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        SeekNearest(access, &at, 0.5 * static_cast<double>(k), [](const _aps_data& a) { return a.Time; });
        points[k] = static_cast<int>(access[at].PackIndex);
    }
    return points;
}

void BuildSearchTable(const TOrvelVCDControl* document, std::vector<int>& table)
{
    table.clear();
    std::vector<TimedSector> joined;
    for (size_t i = 0; i < document->Tracks.size(); ++i) {
        const TOrvelMPEGSource* source = document->Tracks[i];
        // Shifting a track's points by the playing time of the tracks before it puts all of them
        // on one rising time line, as SeekNearest needs. A point at 1.5 seconds in a track that
        // follows 60 seconds lands at 61.5.
        const double before = PlayingTimeBefore(document, i);
        for (const _aps_data& point : source->AccessPoints)
            joined.push_back({point.Time + before, static_cast<int>(TrackPackSector(document, source, point.PackIndex))});
        if (source->AccessPoints.empty())
            joined.push_back({before, static_cast<int>(TrackPackSector(document, source, 0))});
    }
    const int count = std::max(SearchPointCount(document), 0);
    if (joined.empty())
        return;
    table.reserve(static_cast<size_t>(count));
    size_t at = 0;
    for (int k = 0; k < count; ++k) {
        SeekNearest(joined, &at, 0.5 * k, [](const TimedSector& p) { return p.time; });
        table.push_back(joined[at].sector);
    }
}

std::vector<uint8_t> BuildSVCDSearch(const TOrvelVCDControl* document)
{
    std::vector<int> table;
    BuildSearchTable(document, table);
    std::vector<uint8_t> search(13 + 3 * table.size(), 0);
    std::memcpy(search.data(), "SEARCHSV", 8);
    search[8] = 1;
    PutBE16(search.data() + 10, static_cast<uint32_t>(table.size()));
    search[12] = 1;  // a point every half second
    for (size_t k = 0; k < table.size(); ++k)
        FramesToBcdMsf(static_cast<uint32_t>(table[k]) + kPregapFrames, search.data() + 13 + 3 * k);
    return search;
}

std::vector<uint8_t> BuildVCDScanData(const TOrvelVCDControl* document)
{
    const size_t n = document->Tracks.size();
    std::vector<std::vector<int>> points(n);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        points[i] = TrackScanPoints(document, document->Tracks[i]);
        total += points[i].size();
    }
    // For n = 2 the cumulative times start at 16, the track records at 24 and the scan points at
    // 30.
    std::vector<uint8_t> scan(6 * n + 20 + 3 * total, 0);
    uint8_t* s = scan.data();
    std::memcpy(s, "SCAN_VCD", 8);
    s[8] = 1;
    PutBE16(s + 10, static_cast<uint32_t>(std::max(SearchPointCount(document), 0)));
    PutBE16(s + 12, static_cast<uint32_t>(n));
    size_t before = 0;
    uint8_t* table = s + 18 + 6 * n;
    for (size_t i = 0; i < n; ++i) {
        const TOrvelMPEGSource* source = document->Tracks[i];
        // Passing i + 1 includes the track itself, so this is the time at its end.
        PutWrappedTime(s + 16 + 3 * i, PlayingTimeBefore(document, i + 1));
        s[18 + 3 * n + 3 * i] = static_cast<uint8_t>(i + 2);
        // Byte offset of the track's first point within the point table: after a first track of
        // 120 points the second one gets 360.
        PutBE16(s + 19 + 3 * n + 3 * i, static_cast<uint32_t>(3 * before));
        for (int point : points[i]) {
            FramesToBcdMsf(TrackPackSector(document, source, static_cast<uint32_t>(point)) + kPregapFrames, table);
            table += 3;
        }
        before += points[i].size();
    }
    return scan;
}

int WriteVCDInfoFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer, uint32_t count,
                     uint64_t* value)
{
    return SectorWriter(
        document->InfoBuffer.data(), &document->InfoBuilt, [document](uint8_t* s) { BuildVCDInfo(document, s); },
        code, buffer, count, value);
}

int WriteVCDEntriesFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer,
                        uint32_t count, uint64_t* value)
{
    return SectorWriter(
        document->EntriesBuffer.data(), &document->EntriesBuilt,
        [document](uint8_t* s) { BuildVCDEntries(document, s); }, code, buffer, count, value);
}

int WriteVCDLotFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer, uint32_t count,
                    uint64_t* value)
{
    return VectorWriter(document->LotBuffer, [document] { return BuildVCDLot(document); }, code, buffer, count,
                        value);
}

int WriteVCDPsdFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer, uint32_t count,
                    uint64_t* value)
{
    return VectorWriter(document->PsdBuffer, [document] { return BuildVCDPsd(document); }, code, buffer, count,
                        value);
}

int WriteSVCDTracksFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer,
                        uint32_t count, uint64_t* value)
{
    return VectorWriter(document->TracksBuffer, [document] { return BuildSVCDTracks(document); }, code, buffer,
                        count, value);
}

int WriteSVCDSearchFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer,
                        uint32_t count, uint64_t* value)
{
    return VectorWriter(document->SearchBuffer, [document] { return BuildSVCDSearch(document); }, code, buffer,
                        count, value);
}

// A new size request rebuilds the content, so a second write of the image picks up addresses that
// changed since the first.
int WriteVCDScanDataFile(TOrvelVCDControl* document, OrvelISONodeObject*, uint64_t code, void* buffer,
                         uint32_t count, uint64_t* value)
{
    return VectorWriter(document->ScanDataBuffer, [document] { return BuildVCDScanData(document); }, code, buffer,
                        count, value);
}
