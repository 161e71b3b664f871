#include "cli/disc_burning.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/console.h"
#include "cli/console_state.h"
#include "core/status_codes.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "drives/burn_settings.h"
#include "drives/data_image_burner.h"
#include "drives/raw_session_burner.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"

namespace {

constexpr auto kAfterErasePause = std::chrono::milliseconds(1000);
// Fixed settings of the console: write speed 704 kB/s on CD, 4096 blocks of
// padding behind a DVD recording.
constexpr uint16_t kConsoleCdSpeed = 704;
constexpr uint32_t kConsoleDvdPadding = 4096;

// The media code of the disc the wait found; kMediaNone when the drive
// cannot write at all (the wait then said so and ended).
int WaitForBurnDisc(_CDC_HANDLE1* drive, bool rewritableOnly)
{
    int media = kMediaNone;
    return WaitForDisc(drive, rewritableOnly, &media, false) ? media : kMediaNone;
}

bool IsBlank(const _CDC_DISC_INFO& info) { return info.discStatus == 0 && info.lastSessionState == 0; }

// The writers' progress as console percentages.
class ConsoleObserver : public BurnObserver {
public:
    void Formatting(uint32_t) override
    {
        std::printf("formating");
        std::fflush(stdout);
    }
    void Formatted(bool ok) override
    {
        std::printf(ok ? "\b\b\b\b\b\b\b\b\b         \b\b\b\b\b\b\b\b\b" : "\b\b\b\b\b\b\b\b\b");
        std::fflush(stdout);
    }
    void Begin(uint32_t) override
    {
        begun = true;
        std::printf("%3d%%", 0);
        std::fflush(stdout);
    }
    void Progress(uint32_t done, uint32_t total, ISOFileCache*) override
    {
        unsigned percent = total != 0 ? static_cast<unsigned>(uint64_t{done} * 100 / total) : 100;
        std::printf("\b\b\b\b%3u%%", percent);
        std::fflush(stdout);
    }
    void Closing(uint32_t) override
    {
        closing = true;
        std::printf("\b\b\b\bclosing session");
        std::fflush(stdout);
    }
    bool begun = false;
    bool closing = false;
};

BurnSettings ConsoleSettings(uint32_t maxTransfer)
{
    BurnSettings s;
    s.Mode1 = 0;  // Mode 2 Form 1 with the data sub-header, on CD and DVD alike
    s.WriteSpeed = kConsoleCdSpeed;
    s.MaxTransfer = maxTransfer;
    s.DvdPadding = kConsoleDvdPadding;
    s.UseRing = 0;
    return s;
}

// The frame every writer runs in: the heading, the writer, the eject, and
// the error line.
template <typename Writer>
bool RunWriter(_CDC_HANDLE1* drive, const std::string& imagePath, Writer write)
{
    std::printf("Burning %s : ", imagePath.c_str());
    std::fflush(stdout);
    ConsoleObserver observer;
    int status = write(observer);
    CDC_StartStopUnit(drive, 1);
    if (status != 0) {
        if (observer.closing) std::printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b");
        else if (observer.begun) std::printf("\b\b\b\b");
        SetConsoleColour(kColourBrightRed);
        std::printf("error - '%s'", ErrorText(status));
        SetConsoleColour(kColourNormal);
        std::printf("\r\n");
        ErrorFlag = status;
        return false;
    }
    std::printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n");
    return true;
}

// Opens the image for reading; a status code, or 0 with *file set.
int OpenImage(const std::string& path, std::unique_ptr<OrvelFile>* file)
{
    const int status = OpenImageFileForReading(path.c_str(), {}, *file);
    return status == kImageNotFound ? kBurnCannotOpen : status;
}

bool BurnDataImage(_CDC_HANDLE1* drive, const std::string& path, uint32_t maxTransfer, int media)
{
    return RunWriter(drive, path, [&](BurnObserver& observer) {
        std::unique_ptr<OrvelFile> image;
        if (int status = OpenImage(path, &image)) return status;
        DataImageBurner burner(drive, ConsoleSettings(maxTransfer), observer, image.get());
        switch (media) {
        case kMediaDvdPlusR: return burner.BurnDVDPlusR();
        case kMediaDvdMinusR: return burner.BurnDVDMinusR();
        case kMediaDvdMinusRw: return burner.BurnDVDMinusRW();
        case kMediaDvdPlusRw: return burner.BurnDVDPlusRW();
        default:
            CDC_RezeroUnit(drive);
            return burner.BurnCD();
        }
    });
}

bool BurnRawImage(_CDC_HANDLE1* drive, const std::string& path, uint32_t maxTransfer)
{
    return RunWriter(drive, path, [&](BurnObserver& observer) {
        // The console asks no questions; an audio-only sheet has no data
        // track to look into, which does not matter for burning it.
        bool required = OrvelCUEFile::DataTrackRequired.exchange(false);
        std::unique_ptr<OrvelFile> image;
        int status = OpenImage(path, &image);
        OrvelCUEFile::DataTrackRequired = required;
        if (status != kBurnOk) return status;
        RawSessionBurner burner(drive, ConsoleSettings(maxTransfer), observer);
        // Multi-track images keep their own absolute track starts and
        // sessions: they go through the multi-track burner.
        if (auto* multi = dynamic_cast<OrvelImageFile*>(image.get())) return burner.BurnMultiTrack(*multi);
        if (auto* cue = dynamic_cast<OrvelCUEFile*>(image.get())) return burner.BurnCue(*cue);
        return kBurnWrongKind;
    });
}

}  // namespace

bool EraseDisc(_CDC_HANDLE1* drive)
{
    if (WaitForBurnDisc(drive, true) == kMediaNone) {
        ErrorFlag = 1;
        return false;
    }
    std::printf("Erasing now : ");
    std::fflush(stdout);
    // A refused blank (a DVD+RW takes none) is a failed erase.
    if (!CDC_Blank(drive, 0)) {
        SetConsoleColour(kColourBrightRed);
        std::printf("error - '%s'", ErrorText(kImageFailed));
        SetConsoleColour(kColourNormal);
        std::printf("\r\n");
        ErrorFlag = 1;
        return false;
    }
    std::printf("OK\n");
    return true;
}

bool BurnImage(_CDC_HANDLE1* drive, const std::string& imagePath, uint32_t maxTransfer, bool eraseFirst)
{
    int32_t remembered = ErrorFlag;
    ErrorFlag = 1;
    int media = WaitForBurnDisc(drive, false);
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(drive, &info)) return false;
    switch (media) {
    case kMediaCdR:
    case kMediaDvdMinusR:
    case kMediaDvdPlusR:
        if (!IsBlank(info)) {
            std::printf("The disc is not bland!\n");
            return false;
        }
        break;
    case kMediaCdRw:
    case kMediaDvdMinusRw:
    case kMediaDvdPlusRw:
        if (!IsBlank(info)) {
            if (!eraseFirst) {
                std::printf("The disc is not blank!\n");
                return false;
            }
            std::printf("The disc is not blank, Force to erase.\n");
            EraseDisc(drive);
            ErrorFlag = 1;
            std::this_thread::sleep_for(kAfterErasePause);
            if (!CDC_ReadDiscInformation(drive, &info)) return false;
            if (!IsBlank(info)) {
                std::printf("The disc is not blank!\n");
                return false;
            }
        }
        break;
    default: return false;
    }
    // Only the kind is asked here: the burn opens the image for reading.
    std::unique_ptr<OrvelFile> reader(CreateImageFile(imagePath.c_str(), 0));
    if (!reader) {
        std::printf("Unknown CD/DVD image file!\n");
        return false;
    }
    ErrorFlag = remembered;
    bool cueSheet = dynamic_cast<OrvelCUEFile*>(reader.get()) != nullptr;
    reader.reset();
    if (cueSheet) {
        if (media == kMediaCdR || media == kMediaCdRw) return BurnRawImage(drive, imagePath, maxTransfer);
        std::printf("Can't burn CUE image file!\n");
        ErrorFlag = 1;
        return false;
    }
    return BurnDataImage(drive, imagePath, maxTransfer, media);
}
