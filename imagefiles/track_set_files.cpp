#include "imagefiles/track_set_files.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "imagefiles/cue_file.h"
#include "imagefiles/cue_sheet.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/small_file_read.h"
#include "platform/file.h"

namespace {

// A cue sheet is a short text; anything larger is no sheet of this file.
constexpr uint64_t kMaxSheetBytes = 1u << 20;

bool IsRegularFile(const std::string& path)
{
    const auto status = orvel::platform::StatPath(path);
    return status && status->isRegular;
}

// The word at position (after blanks), moved past.
std::string NextWord(const char* line, size_t& position)
{
    while (line[position] == ' ' || line[position] == '\t')
        ++position;
    const size_t start = position;
    while (line[position] && line[position] != ' ' && line[position] != '\t')
        ++position;
    return std::string(line + start, position - start);
}

// The TRACK lines that the sheet's FILE lines naming dataPath govern.  The
// lines are read one by one, without the full parser: a sheet that this
// system would not open as an image (a MODE1/2048 data track, an unknown
// keyword) still describes where its tracks lie.
int TracksInFile(const std::string& sheetPath, const std::string& text, const std::string& dataPath)
{
    int tracks = 0;
    bool inFile = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t position = 0;
        const std::string keyword = NextWord(line.c_str(), position);
        if (strcasecmp(keyword.c_str(), "FILE") == 0) {
            std::string name;
            inFile = ParseCueFileName(line.c_str(), position, name) &&
                     orvel::platform::IsSameFile(OrvelCUEFile::ResolveDataPath(sheetPath, name), dataPath);
        } else if (inFile && strcasecmp(keyword.c_str(), "TRACK") == 0) {
            ++tracks;
        }
    }
    return tracks;
}

}  // namespace

bool IsDataFileOfATrackSet(const std::string& path)
{
    for (const char* extension : {".ccd", ".mds"}) {
        const std::string sheet = FindSidecar(path, extension);
        if (sheet != path && IsRegularFile(sheet))
            return true;
    }
    const std::string cue = FindSidecar(path, ".cue");
    if (cue == path || !IsRegularFile(cue))
        return false;
    std::string text;
    if (ReadSmallFile(cue.c_str(), kMaxSheetBytes, text) != kImageOk)
        return false;
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return TracksInFile(cue, text, path) > 1;
}
