/*
 * Converts the track table of a multi-track image between structures in memory and one contiguous
 * little-endian block, and checks such a block before it is used. On the building side, an entry
 * starts in NewTrackEntry, gets its layout from SetStoredLayout, and BuildDescriptorBytes packs
 * the entries behind the header and paths. On the loading side, CheckDescriptor decodes the same
 * bytes into a summary and works out the start frames. The Read and Write pairs must agree on
 * every offset, since both directions meet only in the stored bytes. No state is kept between
 * calls.
 */
#include "imagefiles/cd_image_descriptor.h"

#include <cstring>
#include <limits>

#include "imagefiles/byte_fields.h"
#include "imagefiles/small_routines.h"

using namespace orvel::bytes;

// The five stored-part fields stay 0 here, which is neither kPartStored nor kPartNotStored, until
// SetStoredLayout fills them.
_ORVEL_TRACK_STRUCTURE NewTrackEntry(uint8_t session)
{
    _ORVEL_TRACK_STRUCTURE entry{};
    entry.Session = session;
    entry.Mode = kTrackModeAudio;
    entry.Stride = kRawSectorSize;
    entry.SectorBytes = kRawSectorSize;
    entry.Pregap = 150;
    return entry;
}

// Time 0:02:00 gives 2 * 75 = 150. Even with every byte at 255 the result stays below 2^31, so
// CheckDescriptor can keep it in the signed StartFrame.
uint32_t EntryPMsfToFrames(const _ORVEL_TRACK_STRUCTURE& entry)
{
    return (uint32_t(entry.Zero) * 256 + entry.PMin) * kFramesPerMinute + uint32_t(entry.PSec) * kFramesPerSecond +
           entry.PFrame;
}

// Minutes beyond 255 carry into Zero: 1156651 frames are 257 minutes, 2 seconds and 1 frame,
// stored as Zero 1, PMin 1, PSec 2, PFrame 1. From 65536 minutes on, the cast to Zero drops the
// upper bits and the time no longer converts back.
void SetEntryPMsf(_ORVEL_TRACK_STRUCTURE& entry, uint32_t frames)
{
    entry.Zero = static_cast<uint8_t>(frames / (256 * kFramesPerMinute));
    entry.PMin = static_cast<uint8_t>((frames / kFramesPerMinute) % 256);
    entry.PSec = static_cast<uint8_t>((frames / kFramesPerSecond) % 60);
    entry.PFrame = static_cast<uint8_t>(frames % kFramesPerSecond);
}

// Frame 450150 is 100:02:00 and comes out as 00 02 00, the same bytes as frame 150.
void FramesToBcdMsf(uint8_t msf[3], uint32_t frames)
{
    msf[0] = ByteToBcd((frames / kFramesPerMinute) % 100);
    msf[1] = ByteToBcd((frames / kFramesPerSecond) % 60);
    msf[2] = ByteToBcd(frames % kFramesPerSecond);
}

namespace {

// Mode and SectorBytes together are the key of a row; the other fields are what SetStoredLayout
// copies into an entry.
struct StoredLayout {
    uint8_t Mode;
    uint32_t SectorBytes;
    bool Sync, Header, SubHeader, UserData, EdcEcc;
    uint8_t DefaultMode;
    uint8_t DefaultSubHeader[8];
};

// The one table of stored sector layouts: which parts a container keeps for
// a track of each mode and sector size, and what stands in for the others.
constexpr StoredLayout kStoredLayouts[] = {
    {kTrackModeAudio, 2352, false, false, false, true, false, 0, {}},
    {kTrackMode1, 2352, true, true, false, true, true, 0, {}},
    {kTrackMode1, 2048, false, false, false, true, false, 1, {}},
    {kTrackMode2, 2352, true, true, true, true, true, 0, {}},
    {kTrackMode2, 2336, false, false, true, true, true, 2, {}},
    {kTrackMode2, 2048, false, false, false, true, false, 2, {0, 0, 0x08, 0, 0, 0, 0x08, 0}},
    {kTrackMode2, 2324, false, false, false, true, false, 2, {0, 0, 0x28, 0, 0, 0, 0x28, 0}},
};

// Turns a table flag into the signed form entries use, 1 or -1.
int32_t Stored(bool stored) { return stored ? kPartStored : kPartNotStored; }

// A zero-terminated text at offset inside the block, or false.
bool TextInside(const uint8_t* bytes, size_t size, uint32_t offset, std::string& text)
{
    // Tested first because size - offset below would wrap around for an offset past the end.
    if (offset >= size)
        return false;
    // The search stops at the end of the block, so a text whose terminator is missing is refused
    // instead of being read on into foreign memory.
    const void* end = std::memchr(bytes + offset, 0, size - offset);
    if (!end)
        return false;
    text.assign(reinterpret_cast<const char*>(bytes + offset), static_cast<const uint8_t*>(end) - (bytes + offset));
    return true;
}

}  // namespace

// Stride, Pregap, Length and FileOffset are left alone, so a caller whose sectors are not 2352
// bytes apart in the data file must set Stride itself. Mode 2 with 2336 bytes, for example, marks
// sync and header as not stored and puts 2 into DefaultHeader[3].
bool SetStoredLayout(_ORVEL_TRACK_STRUCTURE& entry, uint8_t mode, uint32_t sectorBytes)
{
    for (const StoredLayout& layout : kStoredLayouts) {
        if (layout.Mode != mode || layout.SectorBytes != sectorBytes)
            continue;
        entry.Mode = mode;
        entry.SectorBytes = sectorBytes;
        entry.SyncStored = Stored(layout.Sync);
        entry.HeaderStored = Stored(layout.Header);
        entry.SubHeaderStored = Stored(layout.SubHeader);
        entry.UserDataStored = Stored(layout.UserData);
        entry.EdcEccStored = Stored(layout.EdcEcc);
        std::memset(entry.DefaultHeader, 0, sizeof entry.DefaultHeader);
        entry.DefaultHeader[3] = layout.DefaultMode;
        std::memcpy(entry.DefaultSubHeader, layout.DefaultSubHeader, sizeof entry.DefaultSubHeader);
        return true;
    }
    return false;
}

// Checks nothing: the caller must have made sure that 64 bytes can be read at p.
void ReadDescriptorHeader(const uint8_t* p, _CD_IMAGE_DESCRIPTOR& header)
{
    header.TotalSize = Le32(p);
    header.DataPathOffset = Le32(p + 4);
    header.EntryCount = Le32(p + 8);
    header.EntriesOffset = Le32(p + 12);
    header.SourcePathOffset = Le32(p + 16);
    header.OpenFileField = Le32(p + 20);
    std::memcpy(header.Reserved, p + 24, sizeof header.Reserved);
}

void WriteDescriptorHeader(uint8_t* p, const _CD_IMAGE_DESCRIPTOR& header)
{
    PutLe32(p, header.TotalSize);
    PutLe32(p + 4, header.DataPathOffset);
    PutLe32(p + 8, header.EntryCount);
    PutLe32(p + 12, header.EntriesOffset);
    PutLe32(p + 16, header.SourcePathOffset);
    PutLe32(p + 20, header.OpenFileField);
    std::memcpy(p + 24, header.Reserved, sizeof header.Reserved);
}

void ReadTrackEntry(const uint8_t* p, _ORVEL_TRACK_STRUCTURE& e)
{
    // One copy works because the twelve fields are single bytes without padding; a wider field
    // among them would break both this and WriteTrackEntry.
    std::memcpy(&e.Session, p, 12);  // the twelve single bytes, Session to Mode
    e.Length = Le32(p + 12);
    e.FileOffset = Le64(p + 16);
    e.Stride = Le32(p + 24);
    e.SectorBytes = Le32(p + 28);
    // The flags are signed: stored 0xFFFFFFFF comes back as -1.
    e.SyncStored = static_cast<int32_t>(Le32(p + 32));
    e.HeaderStored = static_cast<int32_t>(Le32(p + 36));
    e.SubHeaderStored = static_cast<int32_t>(Le32(p + 40));
    e.UserDataStored = static_cast<int32_t>(Le32(p + 44));
    e.EdcEccStored = static_cast<int32_t>(Le32(p + 48));
    std::memcpy(e.DefaultHeader, p + 52, 4);
    std::memcpy(e.DefaultSubHeader, p + 56, 8);
    e.StartFrame = static_cast<int32_t>(Le32(p + 64));
    e.Pregap = Le32(p + 68);
    std::memcpy(e.Reserved, p + 72, sizeof e.Reserved);
}

void WriteTrackEntry(uint8_t* p, const _ORVEL_TRACK_STRUCTURE& e)
{
    std::memcpy(p, &e.Session, 12);
    PutLe32(p + 12, e.Length);
    PutLe64(p + 16, e.FileOffset);
    PutLe32(p + 24, e.Stride);
    PutLe32(p + 28, e.SectorBytes);
    PutLe32(p + 32, static_cast<uint32_t>(e.SyncStored));
    PutLe32(p + 36, static_cast<uint32_t>(e.HeaderStored));
    PutLe32(p + 40, static_cast<uint32_t>(e.SubHeaderStored));
    PutLe32(p + 44, static_cast<uint32_t>(e.UserDataStored));
    PutLe32(p + 48, static_cast<uint32_t>(e.EdcEccStored));
    std::memcpy(p + 52, e.DefaultHeader, 4);
    std::memcpy(p + 56, e.DefaultSubHeader, 8);
    PutLe32(p + 64, static_cast<uint32_t>(e.StartFrame));
    PutLe32(p + 68, e.Pregap);
    std::memcpy(p + 72, e.Reserved, sizeof e.Reserved);
}

// With paths of 10 and 8 characters and two entries, the source path starts at 75, the entries at
// 84, and the total is 324.
std::vector<uint8_t> BuildDescriptorBytes(const std::string& dataPath, const std::string& sourcePath,
                                          const std::vector<_ORVEL_TRACK_STRUCTURE>& entries)
{
    // One path that is not empty is enough to store both; the empty one then takes a single zero
    // byte and still gets an offset.
    const bool paths = !dataPath.empty() || !sourcePath.empty();
    const uint64_t pathBytes = paths ? dataPath.size() + 1 + sourcePath.size() + 1 : 0;
    const uint64_t total = kDescriptorHeaderSize + pathBytes + uint64_t(kTrackEntrySize) * entries.size();
    if (total > std::numeric_limits<uint32_t>::max())
        return {};
    // The zero fill also supplies the terminators, since the path copies below leave them out.
    std::vector<uint8_t> bytes(static_cast<size_t>(total), 0);
    _CD_IMAGE_DESCRIPTOR header{};
    header.TotalSize = static_cast<uint32_t>(total);
    header.EntryCount = static_cast<uint32_t>(entries.size());
    header.EntriesOffset = static_cast<uint32_t>(kDescriptorHeaderSize + pathBytes);
    if (paths) {
        header.DataPathOffset = kDescriptorHeaderSize;
        header.SourcePathOffset = static_cast<uint32_t>(kDescriptorHeaderSize + dataPath.size() + 1);
        std::memcpy(bytes.data() + header.DataPathOffset, dataPath.data(), dataPath.size());
        std::memcpy(bytes.data() + header.SourcePathOffset, sourcePath.data(), sourcePath.size());
    }
    WriteDescriptorHeader(bytes.data(), header);
    for (size_t i = 0; i < entries.size(); ++i)
        WriteTrackEntry(bytes.data() + header.EntriesOffset + i * kTrackEntrySize, entries[i]);
    return bytes;
}

ImageError CheckDescriptor(const uint8_t* bytes, size_t size, DescriptorSummary& summary)
{
    // Filled while the checks run, so after a failure the summary may hold part of a descriptor
    // and must not be used.
    summary = DescriptorSummary();
    if (!bytes || size < kDescriptorHeaderSize)
        return kImageInvalidDiskFormat;
    ReadDescriptorHeader(bytes, summary.Header);
    const _CD_IMAGE_DESCRIPTOR& header = summary.Header;
    // The block is what the header says it is, never more than was handed over.
    if (header.TotalSize < kDescriptorHeaderSize || header.TotalSize > size)
        return kImageInvalidDiskFormat;
    // Later bounds use the size the header states; bytes handed over behind it are ignored.
    const size_t total = header.TotalSize;
    if (header.DataPathOffset != 0 && !TextInside(bytes, total, header.DataPathOffset, summary.DataPath))
        return kImageInvalidDiskFormat;

    uint32_t lastSession = 0;
    for (uint32_t i = 0; i < header.EntryCount; ++i) {
        // Computed in 64 bits so that a large offset or count cannot wrap. As each entry is
        // checked before it is read, an overstated EntryCount ends the loop at the first entry
        // that does not fit.
        const uint64_t end = uint64_t(header.EntriesOffset) + uint64_t(kTrackEntrySize) * (i + 1);
        if (end > total)
            return kImageInvalidDiskFormat;
        _ORVEL_TRACK_STRUCTURE entry;
        ReadTrackEntry(bytes + end - kTrackEntrySize, entry);
        if (entry.Session < lastSession)
            return kImageInvalidDiskFormat;
        lastSession = entry.Session;
        // Whatever value the block stored is replaced; only lead-outs and tracks get a frame
        // below.
        entry.StartFrame = -1;
        // A later lead-out overwrites an earlier one, which leaves the last session's.
        if (EntryAdr(entry) == 1 && entry.Point == kPointLeadOut) {
            summary.LeadOutFrame = EntryPMsfToFrames(entry);
            entry.StartFrame = static_cast<int32_t>(summary.LeadOutFrame);
        } else if (EntryAdr(entry) == 1 && IsTrackPoint(entry.Point)) {
            // LastTrack carries on across sessions, so numbering may not restart in a new one; an
            // equal number passes.
            if (entry.Point < summary.LastTrack)
                return kImageInvalidDiskFormat;
            entry.StartFrame = static_cast<int32_t>(EntryPMsfToFrames(entry));
            summary.LastTrack = entry.Point;
            if (entry.Point == 1)
                summary.FirstTrackFrame = static_cast<uint32_t>(entry.StartFrame);
        }
        summary.Entries.push_back(entry);
    }
    summary.LastSession = lastSession;
    // A block without entries ends here, with both values still 0.
    if (summary.LastSession == 0 || summary.LastTrack == 0)
        return kImageInvalidDiskFormat;
    // Without a lead-out behind track 1 the raw stream would have no size (or
    // a negative one read as a huge one).
    if (summary.LeadOutFrame <= summary.FirstTrackFrame)
        return kImageInvalidDiskFormat;
    return kImageOk;
}
