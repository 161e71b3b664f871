// Burning the audio CD document (session at once, after a cue sheet) and the
// Video CD document (track at once, 2,332-byte Mode 2 sectors) onto a blank
// CD-R or CD-RW without an image file, and erasing a CD-RW.  The routines run
// on the burn dialog's worker; every call on the link runs on the
// user-interface thread (the dialog implements it, tests script it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive_commands/cdc_request.h"

class TOrvelAudioControl;
class TOrvelVCDControl;

// What the dialog hands the worker when it starts, after it checked drive
// and disc again.
struct DiscBurnSettings {
    _CDC_HANDLE1* Drive = nullptr;
    uint8_t Allowed = 0;    // "Burn it !" / "Erase" still enabled
    uint8_t TestWrite = 0;
    uint8_t BurnProof = 0;
    uint16_t WriteSpeed = 0xFFFF;  // kB/s; 0xFFFF when no speed is chosen
    uint32_t MaxTransfer = 65536;  // the chosen drive's maximum transfer length
};

class DiscBurnLink {
public:
    virtual ~DiscBurnLink() = default;
    // The start of a burn or an erase: the dialog checks drive and disc
    // again, disables its controls and hands over its settings.
    virtual DiscBurnSettings BeginBurn() = 0;
    virtual DiscBurnSettings BeginErase() = 0;
    // Polled before every block and between the steps.
    virtual bool CancelRequested() = 0;
    virtual void SetRange(int32_t minimum, int32_t maximum) = 0;
    virtual void SetStatus(const std::string& text, int32_t position) = 0;
    // The Video CD preparation's own progress and notes.
    virtual void SetProgress(int32_t maximum, int32_t position) { SetRange(0, maximum), SetStatus(std::string(), position); }
    virtual void SetStatusText(const std::string& /*text*/) {}
    // A numbered text of the language file, with its English default.
    virtual std::string Text(const char* /*number*/, const char* english) { return english; }
};

// The 60-byte MODE SELECT(10) list: an 8-byte header of zeros and the write
// parameters page.  Track at once, Mode 2 with subheader (2,332-byte blocks),
// next session allowed for the Video CD; session at once, raw 2,352-byte
// audio for the audio CD.  Burn Proof sets the buffer-underrun protection.
std::vector<uint8_t> VideoCdWriteParameters(bool testWrite, bool burnProof);
std::vector<uint8_t> AudioCdWriteParameters(bool testWrite, bool burnProof);

// The audio burn's cue sheet: lead-in, index 0 and 1 of each of the first 63
// tracks, lead-out; 8 bytes an entry, absolute binary M:S:F.
std::vector<uint8_t> AudioCueSheet(const TOrvelAudioControl& document);

// Sectors a disc takes whose last possible lead-out starts at those M, S, F
// bytes: a burn fits when its sectors + 150 stay below it.
uint32_t DiscCapacityFrames(uint8_t minute, uint8_t second, uint8_t frame);

// Status codes: 0 success; 1 the burn failed or was cancelled (a command
// was refused, the disc may no longer be written, the drive lost its place);
// 5 a read of the document delivered less than asked; 24 the disc is too
// small.  The disc is ejected after every attempt past the document check.
int BurnAudioDisc(TOrvelAudioControl* document, DiscBurnLink& link);
// tempFolder holds the document's two work files while it burns; they are
// closed again at the end.
int BurnVideoCdDisc(TOrvelVCDControl* document, const std::string& tempFolder, DiscBurnLink& link);
// The document callback the Video CD burn installs while the document
// prepares its sectors; UserData is the burn's progress state.
int VideoCdPrepareProgress(class TOrvelVCDObject* document, int event, intptr_t a, intptr_t b);
// Minimal blanking, waited out; the result of the BLANK command (0 or 1).
int EraseCdDisc(DiscBurnLink& link);
