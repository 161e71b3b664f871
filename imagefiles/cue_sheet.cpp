#include "imagefiles/cue_sheet.h"

#include <strings.h>

#include <cstring>
#include <limits>

#include "imagefiles/small_routines.h"

void SetCueTrackStart(_CUE_TRACK_INFO& track, uint32_t start)
{
    track.Start = start;
    track.StartMinute = static_cast<uint8_t>(start / kCueFramesPerMinute);
    track.StartSecond = static_cast<uint8_t>(start / kCueFramesPerSecond % 60);
    track.StartFrame = static_cast<uint8_t>(start % kCueFramesPerSecond);
}

int CueUserDataOffset(int32_t mode)
{
    switch (mode) {
    case kCueMode1:
        return 16;
    case kCueMode2:
        return 24;
    default:
        return 0;
    }
}

bool ParseCueFileName(const char* line, size_t& position, std::string& name)
{
    SkipBlanks(line, position);
    const char quote = line[position];
    if (quote != '"' && quote != '\'')
        return false;
    const char* begin = line + position + 1;
    const char* end = std::strchr(begin, quote);
    if (!end || end == begin)
        return false;
    name.assign(begin, end);
    position = static_cast<size_t>(end + 1 - line);
    return true;
}

namespace {

// Sheets are hand-written short texts; a longer line is not a cue sheet.
constexpr size_t kMaxLineLength = 4096;

bool Is(const std::string& word, const char* keyword)
{
    return strcasecmp(word.c_str(), keyword) == 0;
}

// Parses one sheet line after line; the state that spans lines (current
// session, current FILE, the track being filled) lives here.
class CueLineParser {
public:
    explicit CueLineParser(CueSheet& sheet) : sheet_(sheet) {}

    bool ParseLine(const std::string& line)
    {
        text_ = line.c_str();
        position_ = 0;
        std::string keyword = Word();
        if (Is(keyword, "FILE"))
            return ParseFile();
        if (Is(keyword, "REM"))
            keyword = Word();  // "REM SESSION 02" and the like; FILE is not taken after REM
        if (Is(keyword, "SESSION"))
            return ParseSession();
        if (Is(keyword, "TRACK"))
            return ParseTrack();
        if (Is(keyword, "INDEX"))
            return ParseIndex();
        if (Is(keyword, "PREGAP"))
            return ParseGap(&_CUE_TRACK_INFO::Pregap);
        if (Is(keyword, "POSTGAP"))
            return ParseGap(&_CUE_TRACK_INFO::Postgap);
        if (Is(keyword, "FLAGS"))
            return ParseFlags();
        return true;  // comments, CATALOG, TITLE, PERFORMER, empty lines ...
    }

    // Tracks named before any FILE line read from the first file.
    void Finish()
    {
        for (auto& track : sheet_.Tracks)
            if (track.FileIndex < 0)
                track.FileIndex = 0;
    }

private:
    std::string Word()
    {
        std::string word;
        SkipBlanks(text_, position_);
        ParseIdentifier(text_, word, position_);
        return word;
    }

    // A decimal word.  An empty word is a missing number, not a zero.
    bool Number(int32_t& value)
    {
        std::string word = Word();
        return !word.empty() && ParseIntegerNumber(word.c_str(), value) && value >= 0;
    }

    bool Expect(char c)
    {
        SkipBlanks(text_, position_);
        if (text_[position_] != c)
            return false;
        ++position_;
        return true;
    }

    // mm:ss:ff; minutes are not limited, but the frame count must fit.
    bool Time(uint32_t& frames)
    {
        int32_t minutes = 0, seconds = 0, frame = 0;
        if (!Number(minutes) || !Expect(':') || !Number(seconds) || !Expect(':') || !Number(frame))
            return false;
        if (seconds >= 60 || frame >= static_cast<int32_t>(kCueFramesPerSecond))
            return false;
        uint64_t total = uint64_t(minutes) * kCueFramesPerMinute + uint64_t(seconds) * kCueFramesPerSecond + frame;
        if (total > std::numeric_limits<uint32_t>::max())
            return false;
        frames = static_cast<uint32_t>(total);
        return true;
    }

    _CUE_TRACK_INFO* CurrentTrack() { return sheet_.Tracks.empty() ? nullptr : &sheet_.Tracks.back(); }

    bool ParseFile()
    {
        std::string name;
        if (!ParseCueFileName(text_, position_, name))
            return false;
        // The file type after the name is not used: every file is read as
        // raw 2352-byte sectors.
        sheet_.Files.push_back(std::move(name));
        currentFile_ = static_cast<int32_t>(sheet_.Files.size() - 1);
        return true;
    }

    bool ParseSession()
    {
        int32_t number = 0;
        if (!Number(number) || number != session_ + 1)
            return false;
        session_ = number;
        return true;
    }

    bool ParseTrack()
    {
        _CUE_TRACK_INFO track;
        int32_t number = 0;
        int32_t expected = sheet_.Tracks.empty() ? 1 : sheet_.Tracks.back().TrackNumber + 1;
        if (!Number(number) || number != expected)
            return false;
        if (session_ == 0)
            session_ = 1;
        track.TrackNumber = number;
        track.Session = session_;
        track.FileIndex = currentFile_;
        track.SectorSize = kCueRawSectorSize;
        std::string mode = Word();
        if (Is(mode, "AUDIO"))
            track.Mode = kCueAudio;
        else if (Is(mode, "MODE0"))
            track.Mode = kCueMode0;
        else if (Is(mode, "MODE1"))
            track.Mode = kCueMode1;
        else if (Is(mode, "MODE2"))
            track.Mode = kCueMode2;
        else
            return false;
        // Only raw images are read: a cooked MODE1/2048 or MODE2/2336 file has
        // no sector headers to find the user data by.
        int32_t size = 0;
        if (track.Mode != kCueAudio && (!Expect('/') || !Number(size) || size != kCueRawSectorSize))
            return false;
        sheet_.Tracks.push_back(track);
        return true;
    }

    bool ParseIndex()
    {
        _CUE_TRACK_INFO* track = CurrentTrack();
        int32_t number = 0;
        if (!track || !Number(number))
            return false;
        if (number != 1)
            return true;  // INDEX 00 (the pause) and higher indexes are not used
        uint32_t frames = 0;
        if (!Time(frames))
            return false;
        // A second INDEX 01 adds again, as it always has.
        uint64_t start = uint64_t(track->Start) + frames;
        if (start > std::numeric_limits<uint32_t>::max())
            return false;
        SetCueTrackStart(*track, static_cast<uint32_t>(start));
        // The track reads from the file that holds its INDEX 01, which may be
        // a FILE line given after its TRACK line (the pause of the track then
        // lies at the end of the previous file).
        if (currentFile_ >= 0)
            track->FileIndex = currentFile_;
        return true;
    }

    bool ParseGap(uint32_t _CUE_TRACK_INFO::*field)
    {
        uint32_t frames = 0;
        if (!Time(frames))
            return false;
        if (_CUE_TRACK_INFO* track = CurrentTrack())
            track->*field = frames;
        return true;
    }

    bool ParseFlags()
    {
        _CUE_TRACK_INFO* track = CurrentTrack();
        if (!track)
            return true;
        track->Flags = 0;
        for (std::string word = Word(); !word.empty(); word = Word()) {
            if (Is(word, "DCP"))
                track->Flags |= kCueFlagDcp;
            else if (Is(word, "PRE"))
                track->Flags |= kCueFlagPre;
            else if (Is(word, "4CH"))
                track->Flags |= kCueFlag4Ch;
        }
        return true;
    }

    CueSheet& sheet_;
    const char* text_ = "";
    size_t position_ = 0;
    int32_t session_ = 0;
    int32_t currentFile_ = -1;
};

}  // namespace

ImageError ParseCueSheet(std::string_view text, CueSheet& sheet)
{
    sheet = CueSheet();
    CueLineParser parser(sheet);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - begin > kMaxLineLength || !parser.ParseLine(std::string(text.substr(begin, end - begin)))) {
            sheet = CueSheet();
            return kImageNotFound;
        }
        // CR LF is one line end; CR alone and LF alone are one each.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        begin = end + 1;
    }
    parser.Finish();
    if (sheet.Files.empty() || sheet.Tracks.empty()) {
        sheet = CueSheet();
        return kImageNotFound;
    }
    return kImageOk;
}
