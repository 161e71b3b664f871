/*
 * Reads a disc into an image file. MakeImageFromDisc opens the drive list, lets ChooseDrive pick,
 * and releases the list once the copy has ended. CopyFromDrive checks the disc before
 * OpenLockedOutput touches the output, then hands the sector range to CopyDiscToIso with
 * ShowPercent as its callback. Failures are printed and kept in ErrorFlag.
 */
#include "cli/disc_image_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/console_state.h"
#include "cli/drive_choice.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drives/cd_read_thread.h"
#include "core/status_codes.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/image_lock.h"
#include "imagefiles/raw_file.h"

namespace {

struct PercentShown {
    uint32_t end;
};

// Backs over the four characters of the previous figure, so a first "  0%" must already stand
// there. The product is taken in 64 bits because position * 100 can pass 32 bits; position 90 of
// 360 shows 25%.
bool ShowPercent(void* user, uint32_t position)
{
    const uint32_t end = static_cast<PercentShown*>(user)->end;
    std::printf("\b\b\b\b%3u%%", end == 0 ? 100u : static_cast<unsigned>(uint64_t{position} * 100 / end));
    std::fflush(stdout);
    return true;
}

void Fail(const char* message)
{
    std::printf("%s", message);
    ErrorFlag = 1;
}

// The image file the disc is read into, emptied only once its lock is
// held: a file already there may be an image another program reads or
// saves in place.  Null, with refused set when that is why.
OrvelRAWFile* OpenLockedOutput(const std::string& imagePath, int& refused)
{
    struct stat info{};
    const bool exists = ::stat(imagePath.c_str(), &info) == 0;
    // "rb+" keeps the existing contents, whereas "wb" would empty the file before the lock is
    // asked for.
    OrvelRAWFile* out = RawFileOpen(imagePath.c_str(), exists ? "rb+" : "wb");
    if (!out)
        return nullptr;
    const orvel::ImageFileLock::Result locked = orvel::ImageFileLock::ExcludeOn(out->Descriptor());
    // Only a regular file with contents needs emptying. If the truncation fails, the lock result
    // is still Taken, so refused becomes 0 and the caller reports a plain creation failure.
    if (locked == orvel::ImageFileLock::Result::Taken && (!S_ISREG(info.st_mode) || info.st_size == 0 ||
                                                           ::ftruncate(out->Descriptor(), 0) == 0))
        return out;
    RawFileClose(out);
    refused = locked == orvel::ImageFileLock::Result::Busy    ? kImageSaveInProgress
              : locked == orvel::ImageFileLock::Result::InUse ? kImageOpenElsewhere
                                                              : 0;
    return nullptr;
}

void CopyFromDrive(_CDC_HANDLE1* drive, uint32_t maxTransfer, const std::string& imagePath)
{
    WaitForDisc(drive, false, nullptr, true);
    // A read-mode wait accepts a non-recordable drive without looking for a disc, so readiness is
    // tested here.
    uint8_t ready = 0;
    CDC_TestUnitReady(drive, &ready);
    if (ready != 1)
        return Fail("There is no disc in CD driver!");
    _Array<_CDC_TOC_DESC> toc(186);
    int8_t first = 1, last = 0;
    if (!CDC_ReadToc(drive, &first, &last, toc) || toc.GetCount() == 0 || !TrackStartsIncrease(toc))
        return Fail("Can not read CD track information!");
    uint32_t start = 16;
    int track = 1;
    LastSessionStart(drive, toc.GetCount(), &start, &track);
    // The bit of value 4 marks a data track. track counts from 1, the array from 0.
    if ((toc[track - 1].control & 4) == 0)
        return Fail("It's Audio CD!");
    uint32_t end = 0;
    if (!VolumeEnd(drive, start, &end))
        return Fail("Can not read CD track information!");
    // A drive path names a device, never a file to write.
    if (IsDrivePath(imagePath.c_str()))
        return Fail("Failed to create file!");
    // Opened only after the disc checks, so a missing or audio disc leaves an existing file
    // untouched.
    int refused = 0;
    OrvelRAWFile* out = OpenLockedOutput(imagePath, refused);
    if (refused) {
        std::printf("Error: %s\n", ErrorText(refused));
        ErrorFlag = 1;
        return;
    }
    if (!out)
        return Fail("Failed to create file!");
    std::printf("%3d%%", 0);
    PercentShown shown{end};
    uint64_t lost = 0;
    const int32_t status = CopyDiscToIso({drive, maxTransfer, &toc, start, track, end}, out, ShowPercent, &shown, &lost);
    RawFileClose(out);
    if (status != kCdReadOk)
        return Fail("\nFailed to write the image file!");
    // Unreadable sectors do not stop the copy, but the run still counts as failed.
    if (lost != 0) {
        std::printf("\nError: %llu unreadable sectors were written as zeros\n", static_cast<unsigned long long>(lost));
        ErrorFlag = 1;
        return;
    }
    std::printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n");
}

}  // namespace

DiscImageOutcome MakeImageFromDisc(const std::string& imagePath, long driveNumber)
{
    CDC_OpenDrives();
    uint32_t maxTransfer = 0;
    bool aborted = false;
    _CDC_HANDLE1* drive = ChooseDrive(driveNumber, &maxTransfer, &aborted);
    if (aborted) {
        CDC_ReleaseDrives();
        return DiscImageOutcome::Aborted;
    }
    if (!drive)
        Fail("Failed to open device!");
    else
        CopyFromDrive(drive, maxTransfer, imagePath);
    CDC_ReleaseDrives();
    return DiscImageOutcome::Done;
}
