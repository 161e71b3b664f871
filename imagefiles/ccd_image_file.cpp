/*
 * Turns a text control file of bracketed sections and key=value lines into track entries, and
 * those into the descriptor bytes the image is opened from. The parser goes line by line and
 * remembers the current section and track; an entry is checked when the next one begins or the
 * text ends. A second pass derives file offsets and lengths from the entries' start times and
 * pregaps, so it must run after parsing. The first failure stops the build with its status.
 */
#include "imagefiles/ccd_image_file.h"

#include <strings.h>

#include <string>

#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/small_file_read.h"
#include "imagefiles/small_routines.h"

namespace {

// A longer line rejects the file, and since only carriage returns end lines, so does a text over
// this size that has none.
constexpr size_t kLongestLine = 4096;
// Control files are a few kilobytes; anything far larger is not one.
constexpr uint64_t kLargestControlFile = 16u << 20;

// None, the state before the first header, is treated like Other: key lines are skipped unread.
enum class Section { None, Disc, Entry, Track, Other };

bool Is(const std::string& word, const char* name) { return strcasecmp(word.c_str(), name) == 0; }

// A run of letters, digits and underscores after blanks, read as hexadecimal
// with "0x" in front and as decimal otherwise; the whole run must parse.
bool ParseDecimalOrHex(const char* line, size_t& position, uint32_t& value)
{
    SkipBlanks(line, position);
    std::string run;
    ParseIdentifier(line, run, position);
    if (run.size() >= 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X'))
        return ParseHexNumber(run.c_str(), value);
    int32_t decimal;
    if (!ParseIntegerNumber(run.c_str(), decimal))
        return false;
    value = static_cast<uint32_t>(decimal);
    return true;
}

// Appends straight to the caller's vector, so entries remain there after a bad line until
// ParseCcdControlFile clears them.
class ControlFileParser {
public:
    explicit ControlFileParser(std::vector<_ORVEL_TRACK_STRUCTURE>& entries) : entries_(entries) {}

    bool Line(const char* line)
    {
        size_t at = 0;
        SkipBlanks(line, at);
        if (line[at] == '[')
            return SectionLine(line, at + 1);
        return KeyLine(line, at);
    }

    // The last entry passes the order check once the file has ended.
    bool Finish() { return entries_.empty() || CheckCompleted(); }

private:
    bool SectionLine(const char* line, size_t at)
    {
        SkipBlanks(line, at);
        std::string name;
        ParseIdentifier(line, name, at);
        if (Is(name, "Disc")) {
            section_ = Section::Disc;
            return true;
        }
        if (!Is(name, "Entry") && !Is(name, "Track")) {
            section_ = Section::Other;
            return true;
        }
        uint32_t number;
        if (!ParseDecimalOrHex(line, at, number))
            return false;
        if (Is(name, "Track")) {
            section_ = Section::Track;
            // A track section is tied to its entry by point number, so that entry must already
            // have been read; otherwise the file is rejected.
            track_ = FindTrack(number);
            return track_ >= 0;
        }
        // Entries are numbered from 0 without gaps, and TocEntries comes first.
        if (number != entries_.size() || number >= tocEntries_)
            return false;
        // The previous entry can be checked only now, because its keys may come in any order until
        // the next entry begins.
        if (!entries_.empty() && !CheckCompleted())
            return false;
        section_ = Section::Entry;
        entries_.push_back(NewTrackEntry(0));
        return true;
    }

    // Decides whether the key matters before asking for '=' and a number, so blank lines, unknown
    // keys and their free-form values pass without error.
    bool KeyLine(const char* line, size_t at)
    {
        std::string key;
        ParseIdentifier(line, key, at);
        uint8_t* field = nullptr;
        bool index0 = false;
        if (section_ == Section::Disc) {
            if (!Is(key, "TocEntries"))
                return true;
        } else if (section_ == Section::Entry) {
            field = EntryField(key);
            if (!field && !Is(key, "ADR") && !Is(key, "Control"))
                return true;
        } else if (section_ == Section::Track) {
            if (Is(key, "INDEX")) {
                uint32_t index;
                if (!ParseDecimalOrHex(line, at, index))
                    return false;
                // Other indexes are skipped because a track's start comes from its entry's PMin,
                // PSec and PFrame.
                if (index != 0)
                    return true;
                index0 = true;
            } else if (!Is(key, "MODE")) {
                return true;
            }
        } else {
            return true;
        }
        SkipBlanks(line, at);
        if (line[at] != '=')
            return false;
        ++at;
        uint32_t value;
        if (!ParseDecimalOrHex(line, at, value))
            return false;
        if (section_ == Section::Disc) {
            tocEntries_ = value;
            return true;
        }
        if (section_ == Section::Track)
            return index0 ? SetIndex0(value) : SetMode(value);
        _ORVEL_TRACK_STRUCTURE& entry = entries_.back();
        // Plain fields keep the low 8 bits of the value. ADR fills the high nibble and Control the
        // low one, each keeping the other's bits, so ADR=1 and Control=4 give 0x14 in either
        // order.
        if (field)
            *field = static_cast<uint8_t>(value);
        else if (Is(key, "ADR"))
            entry.AdrControl = static_cast<uint8_t>((entry.AdrControl & 0x0F) | (value & 0x0F) << 4);
        else
            entry.AdrControl = static_cast<uint8_t>((entry.AdrControl & 0xF0) | (value & 0x0F));
        return true;
    }

    // The pointer leads into the vector's last entry and would dangle after the next push_back, so
    // KeyLine uses it within the same line.
    uint8_t* EntryField(const std::string& key)
    {
        _ORVEL_TRACK_STRUCTURE& e = entries_.back();
        const struct {
            const char* name;
            uint8_t* field;
        } fields[] = {{"Session", &e.Session}, {"Point", &e.Point}, {"TrackNo", &e.Tno},  {"AMin", &e.AMin},
                      {"ASec", &e.ASec},       {"AFrame", &e.AFrame}, {"Zero", &e.Zero}, {"PMin", &e.PMin},
                      {"PSec", &e.PSec},       {"PFrame", &e.PFrame}};
        for (const auto& f : fields)
            if (Is(key, f.name))
                return f.field;
        return nullptr;
    }

    int FindTrack(uint32_t point) const
    {
        if (point < 1 || point > 99)
            return -1;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].Point == point)
                return static_cast<int>(i);
        return -1;
    }

    bool SetMode(uint32_t value)
    {
        // A low byte other than 1 or 2, so 0 too, is stored as audio.
        const uint8_t mode = static_cast<uint8_t>(value);
        entries_[track_].Mode = mode == 1 || mode == 2 ? mode : kTrackModeAudio;
        return true;
    }

    bool SetIndex0(uint32_t lba)
    {
        _ORVEL_TRACK_STRUCTURE& entry = entries_[track_];
        // The pregap is the distance from index 0 to the track's start, both as LBAs: a start of
        // 1000 and an index 0 of 850 give 150. Signed 64-bit values let a start below LBA 0 fail
        // the test instead of wrapping.
        const int64_t start = int64_t(EntryPMsfToFrames(entry)) - kLbaToFrames;
        if (int64_t(lba) > start)
            return false;
        entry.Pregap = static_cast<uint32_t>(start - lba);
        return true;
    }

    // Sessions run on one at a time; track numbers run on across sessions.
    bool CheckCompleted()
    {
        const _ORVEL_TRACK_STRUCTURE& entry = entries_.back();
        // The counter starts at 0, so the first entry may be in session 0 or 1; later entries stay
        // in the session or move on by one.
        if (entry.Session == session_ + 1)
            ++session_;
        else if (entry.Session != session_)
            return false;
        if (IsTrackPoint(entry.Point)) {
            // lastTrack_ is not reset between sessions: after tracks 1 to 3, the next session's
            // first track must be 4.
            if (entry.Point != lastTrack_ + 1)
                return false;
            lastTrack_ = entry.Point;
        }
        return true;
    }

    std::vector<_ORVEL_TRACK_STRUCTURE>& entries_;
    Section section_ = Section::None;
    uint32_t tocEntries_ = 0;
    // An index into entries_, used only inside a Track section. A failed lookup leaves -1 but also
    // ends the parse, so SetMode and SetIndex0 never use it.
    int track_ = -1;
    uint32_t session_ = 0;
    uint32_t lastTrack_ = 0;
};

}  // namespace

ImageError ParseCcdControlFile(std::string_view text, std::vector<_ORVEL_TRACK_STRUCTURE>& entries)
{
    entries.clear();
    ControlFileParser parser(entries);
    std::string line;
    size_t at = 0;
    bool ok = true;
    // A line ends at a carriage return; a line feed alone ends none.
    while (ok && at < text.size()) {
        size_t end = text.find('\r', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - at > kLongestLine) {
            ok = false;
            break;
        }
        line.assign(text.substr(at, end - at));
        // The scanners stop at a NUL; a line holding one ends there.
        ok = parser.Line(line.c_str());
        // For a last line without a carriage return this lands one past the size, which the bounds
        // test below and the loop condition both handle.
        at = end + 1;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    if (ok)
        ok = parser.Finish();
    if (!ok || entries.empty()) {
        entries.clear();
        return kImageInvalidDiskFormat;
    }
    return kImageOk;
}

// A track's length is known only when the next track or the session's end is reached, so each step
// fills in the previous track. With starts at frames 150 and 10150 and a pregap of 150 on the
// second, the first gets 10000 - 150 = 9850 frames.
ImageError LayOutCcdTracks(std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint64_t dataFileSize)
{
    uint32_t session = 0;
    _ORVEL_TRACK_STRUCTURE* previous = nullptr;
    // Zero means no lead-out was met, which makes closeSession fail for a session that has tracks.
    // The lead-out entry may stand before or after those tracks, as it is used only at the close.
    int64_t leadOut = 0;
    // The session's last track runs up to its lead-out.
    auto closeSession = [&]() {
        if (!previous)
            return true;
        const int64_t start = EntryPMsfToFrames(*previous);
        if (start >= leadOut)
            return false;
        previous->Length = static_cast<uint32_t>(leadOut - start);
        return true;
    };
    for (_ORVEL_TRACK_STRUCTURE& entry : entries) {
        if (entry.Session != session) {
            if (session != 0 && !closeSession())
                return kImageInvalidDiskFormat;
            leadOut = 0;
            previous = nullptr;
            session = entry.Session;
        }
        if (entry.Point == kPointLeadOut) {
            leadOut = EntryPMsfToFrames(entry);
            continue;
        }
        if (!IsTrackPoint(entry.Point))
            continue;
        const int64_t start = EntryPMsfToFrames(entry);
        // Also keeps the subtraction for FileOffset from going negative and wrapping to a huge
        // unsigned offset.
        if (start < kLbaToFrames)  // also a start of 0
            return kImageInvalidDiskFormat;
        if (previous) {
            const int64_t previousStart = EntryPMsfToFrames(*previous);
            const int64_t end = start - int64_t(entry.Pregap);
            if (previousStart >= end)
                return kImageInvalidDiskFormat;
            previous->Length = static_cast<uint32_t>(end - previousStart);
        }
        // The data file holds a raw sector for each LBA from byte 0, so a track starting at frame
        // kLbaToFrames + 10 begins ten raw sectors in.
        entry.FileOffset = uint64_t(start - kLbaToFrames) * kRawSectorSize;
        if (entry.FileOffset >= dataFileSize)
            return kImageInvalidDiskFormat;
        if (!SetStoredLayout(entry, entry.Mode, kRawSectorSize))
            return kImageInvalidDiskFormat;
        entry.Stride = kRawSectorSize;
        previous = &entry;
    }
    if (!closeSession())
        return kImageInvalidDiskFormat;
    return kImageOk;
}

std::string CcdDataPath(const std::string& controlPath)
{
    return FindSidecar(controlPath, ".img");
}

ImageError BuildCcdDescriptor(const char* path, CdImageDescriptor& descriptor)
{
    // Cleared first, so a failed build does not leave an earlier image's bytes behind.
    descriptor = CdImageDescriptor();
    if (!path)
        return kImageNotFound;
    std::string text;
    if (ImageError status = ReadSmallFile(path, kLargestControlFile, text))
        return status;
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    if (ImageError status = ParseCcdControlFile(text, entries))
        return status;
    const std::string dataPath = CcdDataPath(path);
    uint64_t dataSize;
    {
        // Opened just to learn the size that track offsets are checked against; the inner scope
        // releases the file before the layout begins.
        std::unique_ptr<OrvelRAWFile> data(RawFileOpen(dataPath.c_str(), "rb"));
        if (!data)
            return kImageCannotLoadFile;
        dataSize = RawFileSize(data.get());
    }
    if (ImageError status = LayOutCcdTracks(entries, dataSize))
        return status;
    descriptor.Bytes = BuildDescriptorBytes(dataPath, path, entries);
    // Empty bytes are how a failed descriptor build shows here, so they become a format error.
    return descriptor.Bytes.empty() ? kImageInvalidDiskFormat : kImageOk;
}

bool OrvelCCDImageFile::Open(const char* path, const char* /*mode*/)
{
    return OpenWith(BuildCcdDescriptor, path);
}
