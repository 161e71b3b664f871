// Laying out and completing raw 2352-byte CD-ROM sectors (ECMA-130): the
// sync pattern, the address header, the Mode 2 sub-header, and the EDC and
// P/Q parity that follow from them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kRawSectorBytes = 2352;
// CD addresses count frames of 1/75 s; logical block 0 lies at 00:02:00.
constexpr uint32_t kLeadInFrames = 150;

// True when the sector begins with the 12-byte sync pattern.
bool HasSectorSync(const uint8_t* sector);

// Writes sync, the packed-BCD address of `frames` and the mode byte; for
// Mode 2 also the Form 1 data sub-header (file 0, channel 0, submode data,
// coding 0, twice).  Minutes past 99 wrap to 00 as packed BCD does.
void LayRawSectorHeader(uint8_t* sector, uint32_t frames, uint8_t mode);

// Computes the EDC and, where the form has them, the P and Q parity from
// the sector's own header: Mode 1, Mode 2 Form 1 or Mode 2 Form 2 (sub-header
// submode bit 5).  False, with the sector unchanged, for any other mode byte.
bool CompleteRawSector(uint8_t* sector);
