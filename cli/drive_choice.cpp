/*
 * Lists the drives, lets the user pick one and polls it until a usable disc is in. ChooseDrive
 * reads the drive list that its caller has opened and releases after using the handle, whereas
 * ListDrives opens and releases the list itself. WaitForDisc works on a chosen handle, with
 * Recordable judging the drive and ClassifyMedia the disc.
 */
#include "cli/drive_choice.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "core/array.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(500);
constexpr int kAbortKey = 'a';

const char* WaitingLine(bool rewritableOnly)
{
    return rewritableOnly ? "Waiting for CD-RW,DVD-RW or DVD+RW disc " : "Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc ";
}

// The CD writing bits alone decide; no DVD capability is consulted here.
bool Recordable(const _CDC_CAPABILITIES& caps)
{
    return caps.writeCdR != 0 || caps.writeCdRw != 0;
}

// Prints the numbered list, recordable drives in red; remembers which are.
void PrintDriveLines(const _Array<_CDC_CDROM_INFO>& drives, std::vector<bool>* recordable)
{
    for (int i = 0; i < drives.GetCount(); ++i) {
        const bool canWrite = IsRecordableDrive(drives[i].handle);
        // Entry i belongs to the drive shown as i + 1, which is how ChooseDrive looks it up.
        if (recordable)
            recordable->push_back(canWrite);
        if (canWrite)
            SetConsoleColour(kColourBrightRed);
        std::printf("[%d] %s\n", i + 1, drives[i].name);
        SetConsoleColour(kColourNormal);
    }
}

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

}  // namespace

// The erasable bit is judged first and the profile refines it: 0x1A gives kMediaDvdPlusRw on an
// erasable disc but kMediaCdR otherwise. Profiles 0x13 and 0x14 are both DVD-RW and share one
// code.
int ClassifyMedia(bool erasable, uint16_t profile)
{
    if (erasable) {
        if (profile == 0x13 || profile == 0x14)
            return kMediaDvdMinusRw;
        if (profile == 0x1A)
            return kMediaDvdPlusRw;
        return kMediaCdRw;
    }
    if (profile == 0x1B)
        return kMediaDvdPlusR;
    if (profile == 0x11)
        return kMediaDvdMinusR;
    return kMediaCdR;
}

bool IsRecordableDrive(_CDC_HANDLE1* drive)
{
    _CDC_CAPABILITIES caps{};
    return drive != nullptr && CDC_ReadCapabilities(drive, &caps) && Recordable(caps);
}

void ListDrives()
{
    CDC_OpenDrives();
    _Array<_CDC_CDROM_INFO> drives(28);
    CDC_GetDriveList(drives);
    std::printf("The following is all of the present CD/DVD drivers.\n\n");
    PrintDriveLines(drives, nullptr);
    std::printf("\n* Red is CD/DVD recordable driver.\n\n");
    CDC_ReleaseDrives();
    drives.Clear();
}

_CDC_HANDLE1* ChooseDrive(long driveNumber, uint32_t* maxTransfer, bool* aborted)
{
    if (aborted)
        *aborted = false;
    _Array<_CDC_CDROM_INFO> drives(28);
    CDC_GetDriveList(drives);
    const unsigned long count = static_cast<unsigned long>(drives.GetCount());
    // *aborted stays false here, so a caller can tell an empty list from an abort.
    if (count == 0)
        return nullptr;
    // A negative number becomes a huge unsigned one and fails the range test just as 0 does, which
    // brings up the menu. A number in range skips the menu and its recordable check.
    unsigned long chosen = static_cast<unsigned long>(driveNumber);
    if (chosen < 1 || chosen > count) {
        for (;;) {
            std::printf("Please choose CD/DVD drivers.\n\n");
            std::vector<bool> recordable;
            PrintDriveLines(drives, &recordable);
            std::printf("\n* Red is CD/DVD recordable driver.\n\n");
            std::printf("Press 1 - %lu to select. or press 'a' to abort\n", count);
            chosen = 0;
            while (chosen == 0) {
                // End of input counts as the abort key: a scripted run with
                // no answer left must stop, not spin.
                const int key = ReadOneKey(kAbortKey);
                if (key == 'a' || key == 'A') {
                    std::printf("\n");
                    if (aborted)
                        *aborted = true;
                    return nullptr;
                }
                // With three drives, '2' selects the second and '7' is ignored without a message.
                if (key >= '1' && key <= '9' && static_cast<unsigned long>(key - '0') <= count)
                    chosen = static_cast<unsigned long>(key - '0');
            }
            if (recordable[chosen - 1])
                break;
            std::printf("\n\"%s\" is not recordable driver\n", drives[static_cast<int>(chosen - 1)].name);
        }
        std::printf("\n");
    }
    const _CDC_CDROM_INFO& entry = drives[static_cast<int>(chosen - 1)];
    if (maxTransfer)
        *maxTransfer = entry.maxTransfer;
    return entry.handle;
}

bool WaitForDisc(_CDC_HANDLE1* drive, bool rewritableOnly, int* mediaCode, bool readMode)
{
    std::printf("%s", WaitingLine(rewritableOnly));
    std::fflush(stdout);
    if (mediaCode)
        *mediaCode = kMediaNone;
    // reprint means a disc message has followed the waiting line, which must be shown again;
    // detected means the disc now in the drive was already reported, so later polls stay silent
    // about it.
    bool reprint = false;
    bool detected = false;
    for (;; std::this_thread::sleep_for(kPollPause)) {
        CDC_RezeroUnit(drive);
        _CDC_CAPABILITIES caps{};
        _Array<_CDC_WRITE_SPEED_DESC> speeds(16);
        if (drive == nullptr || !CDC_GetWriteSpeeds(drive, &caps, speeds)) {
            if (reprint) {
                std::printf("%s", WaitingLine(rewritableOnly));
                std::fflush(stdout);
                reprint = detected = false;
            }
            continue;
        }
        // This comes before the readiness test, so true in read mode does not promise a disc;
        // CopyFromDrive tests for one itself.
        if (!Recordable(caps)) {
            SetConsoleColour(kColourBrightRed);
            std::printf("- Detected Non-recordable driver.\n");
            SetConsoleColour(kColourNormal);
            // Reading needs no writer; writing can never happen on this
            // drive, so waiting on would only repeat the message for ever.
            return readMode;
        }
        if (reprint) {
            std::printf("%s", WaitingLine(rewritableOnly));
            std::fflush(stdout);
            reprint = false;
        }
        uint8_t ready = 0;
        _CDC_DISC_INFO info{};
        // An empty or unready drive clears detected, so the next disc is announced even if it is
        // of the same kind.
        if (!CDC_TestUnitReady(drive, &ready) || ready != 1 || !CDC_ReadDiscInformation(drive, &info)) {
            detected = false;
            continue;
        }
        if (detected)
            continue;
        _Array<_CDC_DEVICE_PROFILE> profiles(8);
        uint16_t profile = 0;
        // With profile 0 an erasable disc counts as CD-RW and any other as CD-R.
        if (!CDC_GetProfiles(drive, profiles, &profile))
            profile = 0;
        const int media = ClassifyMedia(info.erasable != 0, profile);
        if (info.erasable != 0) {
            SetConsoleColour(kColourBrightBlue);
            std::printf("%s", MediaMessage(media));
            SetConsoleColour(kColourNormal);
            if (mediaCode)
                *mediaCode = media;
            return true;
        }
        SetConsoleColour(rewritableOnly ? kColourBrightRed : kColourBrightBlue);
        std::printf("%s", MediaMessage(media));
        SetConsoleColour(kColourNormal);
        // The code is stored even for a disc that is turned down, so it counts only once the
        // function returns true.
        if (mediaCode)
            *mediaCode = media;
        // The flags matter only while a rewritable disc is awaited: a DVD-R is reported once in
        // red, the next poll reprints the waiting line, and further polls print nothing while it
        // stays ready.
        detected = reprint = true;
        if (!rewritableOnly)
            return true;
    }
}
