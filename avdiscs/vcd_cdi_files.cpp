/*
 * Supplies the CD-i files by index: index 0 is a text composed in memory, the others are read from
 * the configured folder. Loading asks for the size first, so the regular-file and size-limit
 * checks apply to reading as well. The folder setting is shared by the whole process and is handed
 * out as a copy under its mutex, so a later change cannot alter a string that a caller already
 * holds.
 */
#include "avdiscs/vcd_cdi_files.h"

#include <mutex>

#include "platform/file.h"

namespace {

constexpr const char* kNames[kCDiFileCount] = {"CDI_VCD.CFG", "CDI_TEXT.FNT", "CDI_VCD.APP", "CDI_IMAG.RTF"};

// The real-time image file, the largest of them, is 1.3 MB; a file in the
// folder far beyond that is not one of ours and is not loaded whole.
constexpr uint64_t kLargestCDiFile = 16u << 20;

std::mutex folderMutex;
std::string folderSetting;

// Empty when no folder is set, which callers must take as "no file". A setting with or without a
// trailing slash gives the same path.
std::string PathOf(int index)
{
    const std::string folder = CDiFilesFolder();
    if (folder.empty())
        return std::string();
    return folder.back() == '/' ? folder + kNames[index] : folder + "/" + kNames[index];
}

}  // namespace

const char* CDiFileName(int index)
{
    return index >= 0 && index < kCDiFileCount ? kNames[index] : "";
}

const std::string& CDiConfigText()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string text = [] {
        static constexpr const char* kLines[] = {
            "CONTROLS=ALL",    "CURCOL=YELLOW",    "PSDCURCOL=RED", "PSDCURSHAPE=ARROW",
            "CENTRTRACK=2",    "AUTOPLAY=AUTO_ON", "DUALCHAN=DUAL_ON", "TIMECODE_X=64",
            "TIMECODE_Y=100",  "LOTID_X=64",       "LOTID_Y=64",       "ALBUM=STANDARD",
        };
        std::string out;
        for (const char* line : kLines) {
            if (!out.empty())
                out += "\r\r\n";
            out += line;
        }
        return out;
    }();
    return text;
}

void SetCDiFilesFolder(const std::string& folder)
{
    std::lock_guard lock(folderMutex);
    folderSetting = folder;
}

std::string CDiFilesFolder()
{
    std::lock_guard lock(folderMutex);
    return folderSetting;
}

bool CDiFileSize(int index, uint64_t* size)
{
    if (index == kCDiConfigIndex) {
        *size = CDiConfigText().size();
        return true;
    }
    if (index < 0 || index >= kCDiFileCount)
        return false;
    const std::string path = PathOf(index);
    if (path.empty())
        return false;
    const auto status = orvel::platform::StatPath(path, true);
    if (!status || !status->isRegular || status->size > kLargestCDiFile)
        return false;
    *size = status->size;
    return true;
}

bool LoadCDiFile(int index, std::vector<uint8_t>& data)
{
    if (index == kCDiConfigIndex) {
        const std::string& text = CDiConfigText();
        data.assign(text.begin(), text.end());
        return true;
    }
    uint64_t size = 0;
    if (!CDiFileSize(index, &size))
        return false;
    orvel::platform::File file;
    if (!file.Open(PathOf(index), orvel::platform::File::Mode::Read))
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file skips the read and succeeds with no bytes; a short read is a failure.
    if (size && file.ReadAt(bytes.data(), bytes.size(), 0) != static_cast<int64_t>(size))
        return false;
    // The caller's vector is replaced only after a complete read, so a failed load leaves it as it
    // was.
    data = std::move(bytes);
    return true;
}
