// The write-parameters page every burn routine sends before writing: MODE
// SELECT(10) with an 8-byte zero mode header and the 52-byte Write
// Parameters page 05h.  The routines differ only in a few bytes.
#pragma once

#include <array>
#include <cstdint>

#include "drive_commands/cdc_request.h"

inline constexpr uint32_t kWriteParametersLength = 60;

// The variable bytes, as offsets of the 60-byte list.
struct WritePageValues {
    uint8_t WriteType = 0x01;   // list byte 10 without the test-write bit
    uint8_t Session = 0xC4;     // list byte 11
    uint8_t BlockType = 8;      // list byte 12
    uint8_t LinkSize = 0;       // list byte 13
    bool SubHeader = false;     // list bytes 56-59 = 00 00 08 00
    bool TestWrite = false;     // adds 10h to list byte 10
};

std::array<uint8_t, kWriteParametersLength> BuildWriteParametersPage(const WritePageValues& values);

// Sends the page with PF set; nonzero when the drive took it.
uint8_t SendWriteParameters(_CDC_HANDLE1* drive, const WritePageValues& values);

// The pages of the routines, from the burn settings they depend on.
enum class WritePageKind {
    CdTrackAtOnce,      // data track, track at once
    DvdSessionAtOnce,   // DVD+R and DVD+RW
    DvdIncremental,     // DVD-R and DVD-RW: BUFE, LS_V, link size 16
    // Further sessions appended to a write-once DVD.
    DvdPlusRSession,    // DVD+R: session at once, link size 16
    DvdMinusRSession,   // DVD-R: BUFE, incremental, link size 16
};
// mode1 picks data block type 8 (Mode 1) or 10 (Mode 2 Form 1 with the data
// sub-header); finalize clears the multi-session bits.
WritePageValues DataWritePage(WritePageKind kind, bool mode1, bool finalize, bool testWrite);
// Raw 2352-byte session at once with a cue sheet: the cue-image page
// (multi-session off) and the multi-track page (multi-session 11b unless
// finalize).
WritePageValues RawSessionPage(uint8_t sessionByte, bool testWrite);
