// The console program's disc-side entry points shared by -cd, -i and the
// burning commands: listing the drives, choosing one, and waiting for a disc.
#pragma once

#include <cstdint>

#include "drive_commands/cdc_request.h"

// Media codes WaitForDisc classifies a disc as.
enum ConsoleMedia : int {
    kMediaNone = 0,  // nothing classified (a non-recordable drive in read mode)
    kMediaCdR = 1,
    kMediaCdRw = 2,
    kMediaDvdMinusR = 17,
    kMediaDvdMinusRw = 19,
    kMediaDvdPlusRw = 26,
    kMediaDvdPlusR = 27,
};

// The media code of a disc from its erasable bit and current profile (0 when
// the profile cannot be read: a pressed CD-ROM or DVD-ROM counts as CD-R).
int ClassifyMedia(bool erasable, uint16_t profile);

// -cd: lists the drives of the drive list, recordable ones in red.  Opens
// and releases the list itself.
void ListDrives();

// True when the drive's capabilities page says it writes CD-R or CD-RW.
bool IsRecordableDrive(_CDC_HANDLE1* drive);

// Picks a drive of the open drive list.  A number from 1 to the drive count
// takes that drive as it is; any other number shows the list and reads one
// key at a time until a recordable drive is picked.  Null when the list is
// empty, or when the user pressed 'a' or input ended: *aborted is then set,
// and the caller ends the program at once with the failure exit code.
// *maxTransfer (when given) receives the drive's maximum transfer length.
_CDC_HANDLE1* ChooseDrive(long driveNumber, uint32_t* maxTransfer, bool* aborted = nullptr);

// Polls the drive every half second until a suitable disc is in it and says
// what it found; *mediaCode (when given) receives its ConsoleMedia code.  In
// read mode a drive that cannot write is accepted at once (code 0).  Outside
// read mode such a drive can never take a disc to write, so the wait ends
// with its message and false instead of printing it forever.
bool WaitForDisc(_CDC_HANDLE1* drive, bool rewritableOnly, int* mediaCode, bool readMode);
