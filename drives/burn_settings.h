// What every burn routine runs with: the settings taken once at the start of
// a burn, and the observer through which it reports progress and learns of
// a cancel.  The burn dialog's thread and the console program each bring
// their own observer; the routines themselves never show anything.
#pragma once

#include <cstdint>

struct ISOFileCache;

struct BurnSettings {
    uint8_t TestWrite = 0;
    uint8_t Mode1 = 1;      // 0: Mode 2 / XA (data block type 10 with the data sub-header)
    uint8_t Finalize = 0;   // no further session
    uint8_t BurnProof = 0;  // passed along; no command depends on it
    uint16_t WriteSpeed = 0xFFFF;  // CD write speed in kB/s; 0xFFFF the drive's maximum
    uint32_t MaxTransfer = 65536;  // the drive's largest transfer, capped at 65536
    // Zero blocks added behind the image on DVD-R, DVD-RW and DVD+R before
    // rounding down to a whole 16-block ECC unit (the console adds 4096).
    uint32_t DvdPadding = 160;
    uint8_t UseRing = 1;    // read through the read-ahead ring buffer
    // Pause after closing a DVD+R session, in milliseconds.
    uint32_t DvdPlusRClosePauseMs = 2000;
};

// Status codes the routines leave (the core's codes, 0 success).
inline constexpr int kBurnOk = 0;
inline constexpr int kBurnFailed = 1;        // a drive command, an unusable disc, a cancel
inline constexpr int kBurnCannotOpen = 2;    // the image does not open
inline constexpr int kBurnShortRead = 5;     // the image was not read in full
inline constexpr int kBurnDiscTooSmall = 24;
inline constexpr int kBurnWrongKind = 26;

class BurnObserver {
public:
    virtual ~BurnObserver() = default;
    // Polled before every write command.
    virtual bool Cancelled() { return false; }
    // A document is being generated into the block store.
    virtual void Preparing() {}
    // A rewritable DVD is formatted first (total: the blocks to be written).
    virtual void Formatting(uint32_t /*total*/) {}
    virtual void Formatted(bool /*ok*/) {}
    // The write loop starts over total blocks (or raw sectors).
    virtual void Begin(uint32_t /*total*/) {}
    // After a write command (DVD-R, DVD-RW, DVD+R: every 64 blocks and at
    // the end); ring is the read-ahead buffer in use, or null.
    virtual void Progress(uint32_t /*done*/, uint32_t /*total*/, ISOFileCache* /*ring*/) {}
    // Everything was written; the track and session are being closed.
    virtual void Closing(uint32_t /*done*/) {}
};
