// Making an image file from a disc: the reading job with its work routines
// (disc to ISO, BIN/CUE, NRG, UIF, and the El Torito boot image export), its
// progress steps and its cancel flag.  The windows that show it come later;
// here a job runs against an observer that a window, the console or a test
// supplies, and the observer's track chooser stands in for the chooser
// dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/array.h"
#include "drive_commands/cdc_request.h"
#include "drive_commands/mmc_commands.h"

class OrvelRAWFile;

// Failure codes left in CdReadSettings::ErrorCode.
enum CdReadError : int32_t {
    kCdReadOk = 0,
    kCdReadNoMedium = 1,          // "No CD in CD-ROM"
    kCdReadNoTrackInfo = 2,       // "Can not read CD track information"
    kCdReadAudioTrack = 3,        // "It's Audio CD"
    kCdReadSectorFailed = 4,      // "Failed to Read CD Sector"
    kCdReadCannotCreate = 5,      // "Can not create output file"
    kCdReadNoBootVolume = 6,      // "Can't found boot volume,this is nonbootable CD!"
    kCdReadBadBootVolume = 7,     // "Unknown or Invalid boot volume"
    // Codes of our own: a copy must never pass for a clean one.
    kCdReadSectorsLost = 8,       // the copy finished, LostSectors were written as zeros
    kCdReadNoAudioRead = 9,       // audio tracks, but the drive cannot read them raw
    kCdReadWriteFailed = 10,      // the output file did not take the data
};

// The English message of a failure code ("Failed to make ISO!" for codes
// without one of their own, and for 0 with a UIF writer failure).
const char* CdReadErrorText(int32_t code);

// Output formats, the make-image dialog's format list.
enum CdReadFormat : int32_t { kCdReadIso = 0, kCdReadBinCue = 1, kCdReadNrg = 2, kCdReadUif = 3 };

// What the progress dialog copies out of the make-image dialog before the
// job starts, and the results the job leaves for it.
struct CdReadSettings {
    _CDC_HANDLE1* Drive = nullptr;
    uint32_t MaxTransfer = 23520;
    int32_t FormatIndex = kCdReadIso;  // -1 (no selection) reads an ISO
    std::string OutputPath;
    std::string Password;
    bool UsePassword = false;
    std::atomic<bool> Cancelled{false};
    // Results.
    int32_t ErrorCode = kCdReadOk;
    int32_t UifError = 0;
    uint64_t LostSectors = 0;  // sectors written as zeros because they stayed unreadable
};

// What the job reports to, from the reading thread.  A window marshals
// these onto its own thread and blocks until they ran.
class CdReadObserver {
public:
    virtual ~CdReadObserver() = default;
    // The gauge: called only when the whole percentage shown changes.
    virtual void ShowProgress(uint32_t minimum, uint32_t maximum, uint32_t position) = 0;
    // The notice and the track chooser of a disc with several tracks: the
    // table of contents and the last block address.  True with the chosen
    // 0-based index; false when the user cancelled.  The default cancels.
    virtual bool ChooseTrack(const _Array<_CDC_TOC_DESC>& tracks, uint32_t capacity, int32_t* chosen);
    // The job ended (finished, failed or stopped after a cancel); called on
    // the reading thread as its last step when it runs on a thread of its
    // own, so a window can queue its end handler and then join.
    virtual void Finished() {}
};

class TCDReadThread {
public:
    // mode 1 makes an image; any other value exports the boot image.
    TCDReadThread(CdReadSettings& settings, int32_t mode, CdReadObserver* observer);
    ~TCDReadThread();
    TCDReadThread(const TCDReadThread&) = delete;
    TCDReadThread& operator=(const TCDReadThread&) = delete;

    // Runs the job on a thread of its own; Wait joins it.
    void Start();
    void Wait();
    // Runs the job on the calling thread.
    void Execute();

    // The dialog's modal result once the job ended: 1 when cancelled or
    // successful, 2 on a failure.
    int ModalResult() const;

    void SetRange(int32_t minimum, uint32_t maximum);
    void SetPosition(uint32_t position);
    void SetProgress(uint32_t maximum, int32_t minimum, uint32_t position);

    void ReadToISO();
    void ReadToBinCue();
    void ReadToNRG();
    void ReadToUIF();
    void ExportBootImage();

private:
    void ShowRange();
    uint32_t Percent(uint32_t position) const;

    CdReadSettings& settings_;
    int32_t mode_;
    CdReadObserver* observer_;
    std::thread thread_;
    uint32_t lastPercent_ = 0;
    uint32_t rangeMax_ = 100;
    int32_t rangeMin_ = 0;
    uint32_t position_ = 0;
};

// ---- Pieces the console's disc reading shares with the job ----------------

// Blocks between sessions of a CD (the lead-out, lead-in and pregap that
// belong to no track), from the full table of contents: [first, end).
struct BlockGap {
    uint32_t first;
    uint32_t end;
};
std::vector<BlockGap> SessionGaps(_CDC_HANDLE1* drive);

// Reads runs of sectors for a copy: 2048-byte user data with READ(10), or
// raw 2352-byte sectors with READ CD.  When a run fails, each sector is read
// alone, a bounded number of times; those that stay unreadable are zeros
// and counted as lost.  Blocks of a gap between sessions are not asked for
// (no drive serves them) and come out as zeros without counting.
class SectorSource {
public:
    SectorSource(_CDC_HANDLE1* drive, bool raw, std::vector<BlockGap> gaps = {});
    uint32_t SectorSize() const { return raw_ ? 2352 : 2048; }
    // Fills count sectors from lba into buffer; returns the sectors lost.
    uint32_t Read(uint32_t lba, uint32_t count, uint8_t* buffer);

private:
    bool ReadRun(uint32_t lba, uint32_t count, uint8_t* buffer);
    bool InGap(uint32_t lba) const;

    _CDC_HANDLE1* drive_;
    bool raw_;
    std::vector<BlockGap> gaps_;
};

// True when every track starts after the one before it.  A table whose
// starts fall would make the copy's track boundaries wrap.
bool TrackStartsIncrease(const _Array<_CDC_TOC_DESC>& toc);

// Where the last session's volume descriptors are (S) and the number of its
// first track (K), from the multisession information.
void LastSessionStart(_CDC_HANDLE1* drive, int trackCount, uint32_t* start, int* track);

// The number of blocks to copy for a volume whose descriptors begin at
// block S: S - 16 + its volume space size, or the disc's block count when
// block S holds no primary volume descriptor.  Never past the disc's end.
// False when block S or the capacity cannot be read.
bool VolumeEnd(_CDC_HANDLE1* drive, uint32_t start, uint32_t* end);

// The copy of blocks 0 .. end - 1 into a 2048-byte-sector file, zeros for
// audio tracks and lost sectors, with a later session's descriptors placed
// again at sector 16.  progress(P) after each chunk; a false answer stops.
struct IsoCopy {
    _CDC_HANDLE1* drive;
    uint32_t maxTransfer;
    const _Array<_CDC_TOC_DESC>* toc;
    uint32_t start;  // S
    int track;       // K
    uint32_t end;    // E
};
// kCdReadOk or kCdReadWriteFailed; *lost counts zero-filled unreadable blocks.
int32_t CopyDiscToIso(const IsoCopy& copy, OrvelRAWFile* out, bool (*progress)(void* user, uint32_t position),
                      void* user, uint64_t* lost);
