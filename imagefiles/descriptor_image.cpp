/*
 * Turns the description of a disc image into a byte record, and reads such records back.
 * OpenDescriptorImage picks a parser by file extension. The cue parser builds track entries itself
 * from the sheet, while the ccd, mds and nrg ones go through the readers' descriptor form and
 * StoredFromReader. Both routes meet in BuildStoredDescriptor, whose block SourceRecord then
 * wraps; any other path is wrapped as plain text. CheckStoredDescriptor is the gate for reading a
 * block, so its offsets must stay in step with BuildStoredDescriptor. The functions that return
 * bytes report failure as an empty vector.
 */
#include "imagefiles/descriptor_image.h"

#include <cstring>
#include <memory>

#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/ccd_image_file.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/cue_sheet.h"
#include "imagefiles/mds_image_file.h"
#include "imagefiles/nrg_image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/small_routines.h"

#include "imagefiles/uif_format.h"

using orvel::uif::Le32;

namespace {

// Reads the NUL-terminated text at offset within block. False means that the offset or the text
// does not fit the block.
bool TextAt(const std::vector<uint8_t>& block, uint32_t offset, std::string* out)
{
    // Offset 0 stands for "no text" and is valid; it cannot be a real text, since the header lies
    // there.
    if (offset == 0) {
        out->clear();
        return true;
    }
    if (offset < kStoredDescriptorHeaderSize || offset >= block.size())
        return false;
    // The terminator must lie inside the block, because the assign below copies up to the first
    // NUL and knows no end of its own.
    const void* end = std::memchr(block.data() + offset, 0, block.size() - offset);
    if (!end)
        return false;
    out->assign(reinterpret_cast<const char*>(block.data() + offset));
    return true;
}

}  // namespace

// Checks a block's sizes and offsets before anything follows them. The header holds little-endian
// words: total size at 0, data path offset at 4, entry count at 8, entries offset at 12, source
// path offset at 16. A null view asks for the check alone, and the view is written only on
// success.
bool CheckStoredDescriptor(const std::vector<uint8_t>& descriptor, StoredDescriptorView* view)
{
    if (descriptor.size() < kStoredDescriptorHeaderSize)
        return false;
    const uint8_t* p = descriptor.data();
    // The size word must match exactly, so a truncated block and one with extra bytes behind it
    // are both refused.
    if (Le32(p) != descriptor.size())
        return false;
    StoredDescriptorView v;
    v.EntryCount = Le32(p + 8);
    v.EntriesOffset = Le32(p + 12);
    if (v.EntriesOffset < kStoredDescriptorHeaderSize || v.EntriesOffset > descriptor.size())
        return false;
    // The product is taken in 64 bits so that a huge count cannot wrap to a small one. The
    // subtraction cannot go below zero because EntriesOffset was checked against the size just
    // before.
    if (uint64_t(v.EntryCount) * kMcdTrackEntrySize > descriptor.size() - v.EntriesOffset)
        return false;
    if (!TextAt(descriptor, Le32(p + 4), &v.DataPath) || !TextAt(descriptor, Le32(p + 16), &v.SourcePath))
        return false;
    if (view)
        *view = std::move(v);
    return true;
}

// An empty result means either a block that fails the check or one that names no data path; the
// two cannot be told apart here.
std::string StoredDescriptorDataPath(const std::vector<uint8_t>& descriptor)
{
    StoredDescriptorView view;
    if (!CheckStoredDescriptor(descriptor, &view))
        return {};
    return view.DataPath;
}

// Compares point with byte 3 of each packed entry, from index first on, and returns the index or
// -1. To find a later entry with the same point, call again with the previous result plus 1.
int FindMcdTrackEntry(const uint8_t* entries, size_t count, uint8_t point, size_t first)
{
    for (size_t i = first; i < count; ++i)
        if (entries[i * kMcdTrackEntrySize + 3] == point)
            return int(i);
    return -1;
}


// Lays out header, data path, source path and entries in that order, both paths NUL-terminated.
// With "a.bin" and "a.cue", the source path starts 6 bytes after the header and the entries 12
// bytes after it. Paths must hold no NUL of their own, as TextAt stops at the first one.
std::vector<uint8_t> BuildStoredDescriptor(const std::string& dataPath, const std::string& sourcePath,
                                           const std::vector<_ORVEL_TRACK_STRUCTURE>& entries,
                                           const std::vector<uint32_t>& startFrames)
{
    const uint64_t size = kStoredDescriptorHeaderSize + dataPath.size() + 1 + sourcePath.size() + 1 +
                          uint64_t(entries.size()) * kMcdTrackEntrySize;
    // The size and offsets are stored as 32-bit words, and startFrames runs parallel to entries,
    // one value for each.
    if (size > UINT32_MAX || startFrames.size() != entries.size())
        return {};
    // The zero fill also supplies the terminators of both paths, which the copies below do not
    // write.
    std::vector<uint8_t> out(size_t(size), 0);
    const uint32_t sourceOffset = uint32_t(kStoredDescriptorHeaderSize + dataPath.size() + 1);
    const uint32_t entriesOffset = uint32_t(sourceOffset + sourcePath.size() + 1);
    orvel::uif::PutLe32(out.data(), uint32_t(size));
    orvel::uif::PutLe32(out.data() + 4, uint32_t(kStoredDescriptorHeaderSize));
    orvel::uif::PutLe32(out.data() + 8, uint32_t(entries.size()));
    orvel::uif::PutLe32(out.data() + 12, entriesOffset);
    orvel::uif::PutLe32(out.data() + 16, sourceOffset);
    std::memcpy(out.data() + kStoredDescriptorHeaderSize, dataPath.data(), dataPath.size());
    std::memcpy(out.data() + sourceOffset, sourcePath.data(), sourcePath.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t full[kTrackEntrySize];
        WriteTrackEntry(full, entries[i]);
        uint8_t* entry = out.data() + entriesOffset + i * kMcdTrackEntrySize;
        // The stored entry shares its first 64 bytes with the full one; the word after them holds
        // the start frame instead of what the full form has there.
        std::memcpy(entry, full, 64);
        orvel::uif::PutLe32(entry + 64, startFrames[i]);
    }
    return out;
}

// Frames a body as size word, kind byte, body and tail. The size word counts the whole record,
// header and tail included, and the tail stays zero from the fill.
std::vector<uint8_t> SourceRecord(uint8_t kind, const uint8_t* body, size_t length)
{
    std::vector<uint8_t> record(kSourceRecordHeader + length + kSourceRecordTail, 0);
    orvel::uif::PutLe32(record.data(), uint32_t(record.size()));
    record[kSourceRecordKind] = kind;
    std::memcpy(record.data() + kSourceRecordHeader, body, length);
    return record;
}

// Rebuilds the readers' descriptor form from a stored block. A block that fails the check gives a
// descriptor with empty Bytes.
CdImageDescriptor DescriptorFromStored(const std::vector<uint8_t>& stored)
{
    CdImageDescriptor out;
    StoredDescriptorView view;
    if (!CheckStoredDescriptor(stored, &view))
        return out;
    // The check has already bounded EntryCount by the block's size, so a false count cannot ask
    // for a huge vector here.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries(view.EntryCount);
    for (uint32_t i = 0; i < view.EntryCount; ++i) {
        const uint8_t* in = stored.data() + view.EntriesOffset + size_t(i) * kMcdTrackEntrySize;
        // Zeroed first, so that whatever the full form has beyond the stored entry reads as zero.
        // The copy needs kMcdTrackEntrySize to be no larger than kTrackEntrySize.
        uint8_t full[kTrackEntrySize] = {};
        std::memcpy(full, in, kMcdTrackEntrySize);
        ReadTrackEntry(full, entries[i]);
        // Stored descriptors keep no pregap: every track gets the standard two seconds.
        entries[i].Pregap = kLbaToFrames;
    }
    // Both paths are left empty here; StoredDescriptorDataPath gives the data path of the same
    // block.
    out.Bytes = BuildDescriptorBytes({}, {}, entries);
    return out;
}

namespace {

// "Disc.CUE" gives "cue"; a name with no dot, or with nothing after its last dot, gives an empty
// string.
std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder name, so "disc.cue/track" has no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char& c : ext)
        c = char(std::tolower(uint8_t(c)));
    return ext;
}

// The latest time a sheet may give: a track's start is kept as a signed
// 32-bit frame count and 150 frames are added to it.
constexpr uint64_t kLatestCueFrame = uint64_t(INT32_MAX) - kLbaToFrames;

// "mm:ss:ff" with blanks allowed around the colons; seconds below 60, frames
// below 75, and a time no later than kLatestCueFrame (minutes such as
// 954438 would otherwise wrap into a small start).
bool ParseCueTime(const char* line, size_t& at, uint32_t* frames)
{
    int32_t parts[3];
    for (int i = 0; i < 3; ++i) {
        SkipBlanks(line, at);
        if (i > 0) {
            if (line[at] != ':')
                return false;
            ++at;
            SkipBlanks(line, at);
        }
        std::string digits;
        ParseIdentifier(line, digits, at);
        if (digits.empty() || !ParseIntegerNumber(digits.c_str(), parts[i]) || parts[i] < 0)
            return false;
    }
    if (parts[1] >= 60 || parts[2] >= 75)
        return false;
    // 01:02:03 is 4500 + 150 + 3 = 4653 frames. The 64-bit sum holds even the largest minutes
    // value, so the limit below sees the true total.
    const uint64_t total = uint64_t(parts[0]) * kFramesPerMinute + uint64_t(parts[1]) * kFramesPerSecond +
                           uint64_t(parts[2]);
    if (total > kLatestCueFrame)
        return false;
    *frames = uint32_t(total);
    return true;
}

// Reads the next word as a number; a missing word fails rather than counting as 0. No range is
// checked here: the callers compare with the expected number or test the sign where it matters.
// They must look at the result before using value.
bool NextNumber(const char* line, size_t& at, int32_t* value)
{
    SkipBlanks(line, at);
    std::string word;
    ParseIdentifier(line, word, at);
    return !word.empty() && ParseIntegerNumber(word.c_str(), *value);
}

// Case is ignored, so "Track" and "TRACK" are the same keyword.
bool SameWord(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// A track while the sheet is being read. Its place in the file, length and P time are worked out
// only in ParseCueDescriptor, since they need the next track's start or the data file's size.
struct CueTrack {
    _ORVEL_TRACK_STRUCTURE Entry;
    uint32_t Size = 0;          // bytes per sector in the data file
    // Sheet frames of the track's first INDEX line, whatever its number: the
    // stored form has no pregap field, so a track starts where its pregap
    // (INDEX 00) opens when the sheet gives one.  -1 until then.
    int32_t Start = -1;
    // Index into the list of FILE names; ParseCueDescriptor requires it to be the same for all
    // tracks.
    int FileIndex = -1;
};

// One line of the sheet; false when it breaks a rule.
bool ParseCueLine(const char* line, std::vector<std::string>& files, std::vector<CueTrack>& tracks, int& session)
{
    size_t at = 0;
    SkipBlanks(line, at);
    std::string word;
    ParseIdentifier(line, word, at);
    if (SameWord(word, "FILE")) {
        std::string name;
        if (!ParseCueFileName(line, at, name))
            return false;
        files.push_back(name);
        return true;
    }
    if (SameWord(word, "SESSION")) {
        int32_t number;
        // Sessions must count up by one. The number serves only this order check and is not
        // written to the track entry.
        if (!NextNumber(line, at, &number) || number != session + 1)
            return false;
        session = number;
        return true;
    }
    if (SameWord(word, "TRACK")) {
        int32_t number;
        // A track needs a FILE line before it, and numbers run from 1 without gaps up to 99, so
        // the number fits the Point byte.
        if (files.empty() || !NextNumber(line, at, &number) || number != int32_t(tracks.size()) + 1 || number > 99)
            return false;
        // A track before any SESSION line opens session 1, so a SESSION line that follows must say
        // 2.
        if (session == 0)
            session = 1;
        SkipBlanks(line, at);
        std::string mode;
        ParseIdentifier(line, mode, at);
        CueTrack track;
        track.Entry = NewTrackEntry(1);
        track.Entry.Point = uint8_t(number);
        track.FileIndex = int(files.size()) - 1;
        uint8_t entryMode;
        // MODE0 is stored just like audio, and neither takes a "/size" part.
        if (SameWord(mode, "AUDIO") || SameWord(mode, "MODE0")) {
            entryMode = kTrackModeAudio;
            track.Size = kRawSectorSize;
        } else if (SameWord(mode, "MODE1") || SameWord(mode, "MODE2")) {
            entryMode = SameWord(mode, "MODE1") ? kTrackMode1 : kTrackMode2;
            int32_t size;
            // The slash must follow the mode word directly. Unlike ParseCueSheet, which takes only
            // 2352, any positive size passes here; SetStoredLayout later accepts or refuses it
            // together with the mode.
            if (line[at] != '/')
                return false;
            ++at;
            // A size of 0 would give a track no bytes per sector.
            if (!NextNumber(line, at, &size) || size <= 0)
                return false;
            track.Size = uint32_t(size);
        } else {
            return false;
        }
        // The low nibble holds the control bits, where 0x04 marks a data track. FLAGS adds its
        // bits to the same nibble.
        track.Entry.AdrControl = entryMode == kTrackModeAudio ? 0x10 : 0x14;
        track.Entry.Mode = entryMode;
        track.Entry.Stride = track.Size;
        track.Entry.SectorBytes = track.Size;
        tracks.push_back(track);
        return true;
    }
    if (SameWord(word, "INDEX")) {
        int32_t number;
        uint32_t frames;
        if (tracks.empty() || !NextNumber(line, at, &number) || !ParseCueTime(line, at, &frames))
            return false;
        // The first INDEX line of a track decides its start; later ones
        // only need a valid time.
        if (tracks.back().Start < 0)
            tracks.back().Start = int32_t(frames);
        return true;
    }
    if (SameWord(word, "PREGAP") || SameWord(word, "POSTGAP")) {
        // The time must be valid, but it is then dropped: the stored form has no field for a gap.
        uint32_t frames;
        return ParseCueTime(line, at, &frames);
    }
    // Bits are only added, so the data bit from TRACK survives: an audio track with PRE and 4CH
    // becomes 0x10 | 0x01 | 0x08 = 0x19. Unknown flags are skipped, and a FLAGS line before the
    // first track has no effect.
    if (SameWord(word, "FLAGS") && !tracks.empty()) {
        for (;;) {
            SkipBlanks(line, at);
            std::string flag;
            ParseIdentifier(line, flag, at);
            if (flag.empty())
                break;
            if (SameWord(flag, "DCP"))
                tracks.back().Entry.AdrControl |= 0x02;
            else if (SameWord(flag, "PRE"))
                tracks.back().Entry.AdrControl |= 0x01;
            else if (SameWord(flag, "4CH"))
                tracks.back().Entry.AdrControl |= 0x08;
        }
    }
    return true;  // REM, CATALOG, TITLE ... and empty lines
}

constexpr size_t kMaxCueLine = 4096;
// Far beyond any real sheet; it only bounds what is read into memory.
constexpr uint64_t kMaxCueSheet = 64ull << 20;

// A description file read whole (bounded only to keep memory in check).
bool ReadTextFile(const char* path, std::string& text)
{
    // Seeking to the end and asking for the position gives the size. A short read counts as
    // failure, so text is never used half filled.
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path, "rb"));
    if (!file || file->Seek(0, 2) != 0)
        return false;
    const int64_t size = file->Tell();
    if (size < 0 || uint64_t(size) > kMaxCueSheet || file->Seek(0, 0) != 0)
        return false;
    text.assign(size_t(size), '\0');
    return file->Read(text.data(), 1, text.size()) == text.size();
}

// Splits the sheet at CR, LF or CR LF and stops at the first bad line. On failure files and tracks
// may already hold earlier lines, so the caller must drop them.
bool ReadCueLines(const char* path, std::vector<std::string>& files, std::vector<CueTrack>& tracks)
{
    std::string text;
    if (!ReadTextFile(path, text))
        return false;
    int session = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        if (end - at > kMaxCueLine)
            return false;
        const std::string line = text.substr(at, end - at);
        // ParseCueLine takes a C string, so a NUL inside a line would hide the rest of it; such a
        // line is refused instead.
        if (line.find('\0') != std::string::npos || !ParseCueLine(line.c_str(), files, tracks, session))
            return false;
        at = end;
        if (at < text.size() && text[at] == '\r')
            ++at;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    return true;
}

// The three lead-in points in front of the tracks: first track, last track,
// lead-out.
void AddLeadInPoints(std::vector<_ORVEL_TRACK_STRUCTURE>& entries, std::vector<uint32_t>& starts,
                     uint32_t trackCount, uint32_t leadOut)
{
    // This reference points into entries, so the new points are gathered in their own vector and
    // inserted only after its last use; inserting could move the storage under it. entries must
    // not be empty.
    const _ORVEL_TRACK_STRUCTURE& first = entries.front();
    std::vector<_ORVEL_TRACK_STRUCTURE> points;
    for (uint8_t point : {kPointFirstTrack, kPointLastTrack, kPointLeadOut}) {
        _ORVEL_TRACK_STRUCTURE e{};
        e.Session = 1;
        e.AdrControl = first.AdrControl;
        e.Point = point;
        e.Mode = first.Mode;
        e.Stride = kRawSectorSize;
        e.SectorBytes = kRawSectorSize;
        if (point == kPointFirstTrack) {
            // For the first two points the P fields carry track numbers rather than a time: 1
            // here, and the track count for the last-track point. Only the lead-out holds an
            // address.
            e.PMin = 1;
            e.PSec = first.Mode == kTrackMode2 ? 2 : 0;
        } else if (point == kPointLastTrack) {
            e.PMin = uint8_t(trackCount);
        } else {
            // Beyond 255 minutes the high byte goes to ZERO, as for the tracks.
            SetEntryPMsf(e, leadOut);
        }
        points.push_back(e);
    }
    entries.insert(entries.begin(), points.begin(), points.end());
    // Three zeros keep starts in step with entries, which BuildStoredDescriptor checks.
    starts.insert(starts.begin(), 3, 0);
}

}  // namespace

// Builds the record for a cue sheet: reads the lines, finds the one data file and its size, then
// walks the tracks in order to give each its offset and length. The order matters, because each
// offset depends on the length of the track before it.
std::vector<uint8_t> ParseCueDescriptor(const char* path)
{
    std::vector<std::string> files;
    std::vector<CueTrack> tracks;
    if (!path || !ReadCueLines(path, files, tracks) || files.empty() || tracks.empty())
        return {};
    // A stored descriptor names one data file.  A sheet whose tracks come
    // from several files is refused rather than stored as one of them.
    for (const CueTrack& track : tracks)
        if (track.FileIndex != tracks.front().FileIndex)
            return {};
    // The path stored is this resolved one, not the name as the sheet writes it.
    const std::string dataPath = OrvelCUEFile::ResolveDataPath(path, files[size_t(tracks.front().FileIndex)]);
    std::unique_ptr<OrvelRAWFile> data(RawFileOpen(dataPath.c_str(), "rb"));
    if (!data || data->Seek(0, 2) != 0 || data->Tell() < 0)
        return {};
    const uint64_t dataSize = uint64_t(data->Tell());
    data.reset();

    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    std::vector<uint32_t> starts;
    uint32_t leadOut = 0;
    uint64_t fileOffset = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CueTrack& track = tracks[i];
        // A track without any INDEX line still has -1 here and cannot be placed.
        if (track.Start < 0)
            return {};
        _ORVEL_TRACK_STRUCTURE entry = track.Entry;
        // Set aside and put back after SetStoredLayout, so that the control bits from the FLAGS
        // line are the ones stored.
        const uint8_t adrControl = entry.AdrControl;
        if (!SetStoredLayout(entry, entry.Mode, track.Size))
            return {};
        entry.AdrControl = adrControl;
        entry.Stride = track.Size;
        // The tracks follow one another in the file, each one's sectors at
        // its own size.  Sheet times count sectors of the file, so the first
        // track lies where its time says (the cue reader reads sector n of
        // the file as address n, and so must the stored layout).
        if (i == 0)
            fileOffset = uint64_t(uint32_t(track.Start)) * track.Size;
        else
            fileOffset += uint64_t(entries.back().Length) * tracks[i - 1].Size;
        // If track 1 starts at 00:00:00 and track 2 at 10:00:00 with 2352-byte sectors, track 2
        // lies at 45000 * 2352 = 105840000.
        entry.FileOffset = fileOffset;
        // Refuses a track that begins at or past the end of the data, which includes an empty
        // file. It also keeps the subtraction for the last track's length from wrapping.
        if (entry.FileOffset >= dataSize)
            return {};
        const uint32_t start = uint32_t(track.Start) + kLbaToFrames;
        uint64_t length;
        if (i + 1 < tracks.size()) {
            const uint32_t next = uint32_t(tracks[i + 1].Start) + kLbaToFrames;
            // A next track without an INDEX line has Start -1, which the line above turns into
            // 149; the sign test catches it before that value is used. Starts must strictly rise,
            // so no track is empty and the difference cannot wrap.
            if (tracks[i + 1].Start < 0 || next <= start)
                return {};
            length = next - start;
        } else {
            // The last track takes what is left, in whole sectors: 5000 bytes at 2352 make 2
            // sectors, and the remaining 296 bytes are not counted.
            length = (dataSize - entry.FileOffset) / track.Size;
            if (length == 0)
                return {};
        }
        // The sum is formed in 64 bits, so the casts of length and lead-out below lose nothing.
        if (length > UINT32_MAX || start + length > UINT32_MAX)
            return {};
        entry.Length = uint32_t(length);
        SetEntryPMsf(entry, start);
        entry.Zero = 0;
        entries.push_back(entry);
        starts.push_back(start);
        // Overwritten on each pass, so after the loop it is the end of the last track.
        leadOut = uint32_t(start + length);
    }
    AddLeadInPoints(entries, starts, uint32_t(tracks.size()), leadOut);
    std::vector<uint8_t> stored = BuildStoredDescriptor(dataPath, path, entries, starts);
    if (stored.empty())
        return {};
    return SourceRecord(kSourceRecordMultiTrack, stored.data(), stored.size());
}

namespace {

// The start frame a stored entry keeps: the P time without ZERO.
uint32_t StoredStartFrame(const _ORVEL_TRACK_STRUCTURE& entry)
{
    // 00:02:00 gives 150, the frame of address 0.
    return entry.PMin * kFramesPerMinute + entry.PSec * kFramesPerSecond + entry.PFrame;
}

// A reader's descriptor as a stored one: the same paths and entries, each
// with the start frame the rule gives (0 for entries that are no track).
std::vector<uint8_t> StoredFromReader(const CdImageDescriptor& descriptor, const char* sourcePath, bool startFrames)
{
    DescriptorSummary summary;
    // The empty test comes first, and summary is read only once CheckDescriptor has accepted the
    // bytes.
    if (descriptor.Bytes.empty() || CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary) != kImageOk)
        return {};
    std::vector<uint32_t> starts;
    for (const auto& entry : summary.Entries) {
        const bool track = IsTrackPoint(entry.Point);
        const uint32_t start = startFrames && track ? StoredStartFrame(entry) : 0;
        // With start frames asked for, 0 is kept for entries that are no track, so a track that
        // works out to 0 makes the whole descriptor fail.
        if (startFrames && track && start == 0)
            return {};
        starts.push_back(start);
    }
    std::vector<uint8_t> stored = BuildStoredDescriptor(summary.DataPath, sourcePath, summary.Entries, starts);
    if (stored.empty())
        return {};
    return SourceRecord(kSourceRecordMultiTrack, stored.data(), stored.size());
}

}  // namespace

// Parses the control file, lays the tracks out over the data file by its size, then passes the
// result through the same check and conversion as the mds and nrg images.
std::vector<uint8_t> ParseCcdDescriptor(const char* path)
{
    if (!path)
        return {};
    std::string text;
    if (!ReadTextFile(path, text))
        return {};
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    if (ParseCcdControlFile(text, entries) != kImageOk)
        return {};
    // INDEX lines are not read here: a track runs up to the next one's start.
    for (auto& entry : entries)
        entry.Pregap = 0;
    const std::string dataPath = CcdDataPath(path);
    std::unique_ptr<OrvelRAWFile> data(RawFileOpen(dataPath.c_str(), "rb"));
    // An empty data file is refused as well, since there would be nothing to lay out.
    if (!data || data->Seek(0, 2) != 0 || data->Tell() <= 0)
        return {};
    if (LayOutCcdTracks(entries, uint64_t(data->Tell())) != kImageOk)
        return {};
    CdImageDescriptor descriptor;
    descriptor.Bytes = BuildDescriptorBytes(dataPath, path, entries);
    return StoredFromReader(descriptor, path, true);
}

std::vector<uint8_t> ParseMdsDescriptor(const char* path)
{
    CdImageDescriptor descriptor;
    if (!path || BuildMdsDescriptor(path, descriptor) != kImageOk)
        return {};
    return StoredFromReader(descriptor, path, true);
}

// Unlike the ccd and mds parsers, this one asks for no start frames, so every entry stores 0 and
// no track is refused for its start.
std::vector<uint8_t> ParseNrgDescriptor(const char* path)
{
    CdImageDescriptor descriptor;
    if (!path || BuildNrgDescriptor(path, descriptor) != kImageOk)
        return {};
    return StoredFromReader(descriptor, path, false);
}

// Case of the extension does not matter. The two flags count only for paths outside the four
// description formats, and a nonzero skipCheck overrides check.
std::vector<uint8_t> OpenDescriptorImage(const char* path, int skipCheck, int check)
{
    if (!path)
        return {};
    const std::string ext = LowerExtension(path);
    if (ext == "cue")
        return ParseCueDescriptor(path);
    if (ext == "ccd")
        return ParseCcdDescriptor(path);
    if (ext == "mds")
        return ParseMdsDescriptor(path);
    if (ext == "nrg")
        return ParseNrgDescriptor(path);
    // Only .iso leaves the choice to the caller. With skipCheck 0 and check 0, "a.bin" is tried
    // but "a.iso" is recorded without being opened.
    if (ext != "iso")
        check = 1;
    if (skipCheck == 0 && check == 1) {
        std::unique_ptr<OrvelFile> image;
        // The image is opened only to see that a reader accepts it; the object is released at the
        // end of this block.
        if (OpenImageFileForReading(path, {}, image) != 0)
            return {};
    }
    // The body is the path with its terminating NUL, so "a.iso" takes 6 bytes.
    return SourceRecord(kSourceRecordPlain, reinterpret_cast<const uint8_t*>(path), std::strlen(path) + 1);
}
