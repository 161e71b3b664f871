#include "cli/disc_burning.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/console.h"
#include "cli/console_state.h"
#include "drives/burn_settings.h"
#include "drives/data_image_burner.h"
#include "drives/drive_list.h"
#include "drives/mmc_commands.h"
#include "drives/mmc_recording.h"
#include "drives/raw_session_burner.h"
#include "generation/status_codes.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(500);
constexpr auto kAfterErasePause = std::chrono::milliseconds(1000);
// Fixed settings of the console: write speed 704 kB/s on CD, 4096 blocks of
// padding behind a DVD recording.
constexpr uint16_t kConsoleCdSpeed = 704;
constexpr uint32_t kConsoleDvdPadding = 4096;

const char* MediaMessage(int code)
{
    switch (code) {
    case kMediaDvdMinusRw: return "- Detected DVD-RW disc.\n";
    case kMediaDvdPlusRw: return "- Detected DVD+RW disc.\n";
    case kMediaCdRw: return "- Detected CD-RW disc.\n";
    case kMediaDvdPlusR: return "- Detected DVD+R disc.\n";
    case kMediaDvdMinusR: return "- Detected DVD-R disc.\n";
    default: return "- Detected CD-R disc.\n";
    }
}

bool IsRecordableDrive(_CDC_HANDLE1* drive)
{
    _CDC_CAPABILITIES caps{};
    return CDC_ReadCapabilities(drive, &caps) && (caps.writeCdR || caps.writeCdRw);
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

// Opens the image with the factory; a status code, or 0 with *file set.
int OpenImage(const std::string& path, std::unique_ptr<OrvelFile>* file)
{
    file->reset(CreateImageFile(path.c_str(), 0));
    if (!*file) return kBurnWrongKind;
    return (*file)->Open(path.c_str(), "rb") ? kBurnOk : kBurnCannotOpen;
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

int ClassifyMedia(bool erasable, uint16_t profile)
{
    if (erasable) {
        if (profile == 0x13 || profile == 0x14) return kMediaDvdMinusRw;
        if (profile == 0x1A) return kMediaDvdPlusRw;
        return kMediaCdRw;
    }
    if (profile == 0x1B) return kMediaDvdPlusR;
    if (profile == 0x11) return kMediaDvdMinusR;
    return kMediaCdR;
}

_CDC_HANDLE1* ChooseBurnDrive(long number, uint32_t* maxTransfer, bool* aborted)
{
    *aborted = false;
    _Array<_CDC_CDROM_INFO> drives(28);
    CDC_GetDriveList(drives);
    int count = drives.GetCount();
    if (count == 0) return nullptr;
    if (number >= 1 && static_cast<unsigned long>(number) <= static_cast<unsigned long>(count)) {
        const _CDC_CDROM_INFO& entry = drives[static_cast<int>(number - 1)];
        if (maxTransfer != nullptr) *maxTransfer = entry.maxTransfer;
        return entry.handle;
    }
    for (;;) {
        std::printf("Please choose CD/DVD drivers.\n\n");
        for (int i = 0; i < count; ++i) {
            if (IsRecordableDrive(drives[i].handle)) SetConsoleColour(kColourBrightRed);
            std::printf("[%d] %s\n", i + 1, drives[i].name);
            SetConsoleColour(kColourNormal);
        }
        std::printf("\n* Red is CD/DVD recordable driver.\n\nPress 1 - %d to select. or press 'a' to abort\n", count);
        int chosen = -1;
        while (chosen < 0) {
            int key = ReadOneKey('a');
            if (key == 'a' || key == 'A') {
                std::printf("\n");
                *aborted = true;
                return nullptr;
            }
            if (key >= '1' && key <= '9' && key - '0' <= count) chosen = key - '1';
        }
        if (!IsRecordableDrive(drives[chosen].handle)) {
            std::printf("\n\"%s\" is not recordable driver\n", drives[chosen].name);
            continue;
        }
        std::printf("\n");
        if (maxTransfer != nullptr) *maxTransfer = drives[chosen].maxTransfer;
        return drives[chosen].handle;
    }
}

int WaitForBurnDisc(_CDC_HANDLE1* drive, bool rewritableOnly)
{
    const char* waiting = rewritableOnly ? "Waiting for CD-RW,DVD-RW or DVD+RW disc "
                                         : "Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc ";
    std::printf("%s", waiting);
    std::fflush(stdout);
    bool reprint = false, detected = false;
    for (;; std::this_thread::sleep_for(kPollPause)) {
        CDC_RezeroUnit(drive);
        _CDC_CAPABILITIES caps{};
        _Array<_CDC_WRITE_SPEED_DESC> speeds(8);
        if (drive == nullptr || !CDC_GetWriteSpeeds(drive, &caps, speeds)) {
            if (reprint) std::printf("%s", waiting);
            reprint = detected = false;
            continue;
        }
        if (!caps.writeCdR && !caps.writeCdRw) {
            SetConsoleColour(kColourBrightRed);
            std::printf("- Detected Non-recordable driver.\n");
            SetConsoleColour(kColourNormal);
            reprint = true;
            continue;
        }
        if (reprint) {
            std::printf("%s", waiting);
            reprint = false;
        }
        uint8_t ready = 0;
        _CDC_DISC_INFO info{};
        if (!CDC_TestUnitReady(drive, &ready) || !ready || !CDC_ReadDiscInformation(drive, &info)) {
            detected = false;
            continue;
        }
        if (detected) continue;
        int media = ClassifyMedia(info.erasable != 0, CurrentProfile(drive));
        bool erasable = media == kMediaCdRw || media == kMediaDvdMinusRw || media == kMediaDvdPlusRw;
        SetConsoleColour(erasable || !rewritableOnly ? kColourBrightBlue : kColourBrightRed);
        std::printf("%s", MediaMessage(media));
        SetConsoleColour(kColourNormal);
        if (erasable || !rewritableOnly) return media;
        detected = reprint = true;
    }
}

bool EraseDisc(_CDC_HANDLE1* drive)
{
    WaitForBurnDisc(drive, true);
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
