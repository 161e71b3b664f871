// Error-detection code and Reed-Solomon parity (P and Q) of raw 2352-byte
// CD-ROM sectors, as ECMA-130 Annexes A and B define them.
//
// The caller lays out the sector (sync, header, for Mode 2 the sub-header,
// user data), stores the EDC of the range its form covers little-endian right
// behind that range, then calls ComputeEccP and ComputeEccQ in that order
// (Q covers the P bytes).  Mode 2 Form 1 sectors take their parity with the
// four header bytes set to zero; the caller zeroes and restores them.
// Mode 2 Form 2 sectors carry an EDC only.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte offsets inside a raw 2352-byte sector; the header is at byte 12.
constexpr size_t kMode1EdcOffset = 2064;       // EDC over bytes 0..2063
constexpr size_t kMode2Form1EdcOffset = 2072;  // EDC over bytes 16..2071
constexpr size_t kMode2Form2EdcOffset = 2348;  // EDC over bytes 16..2347
constexpr size_t kEccPOffset = 2076;           // 172 bytes
constexpr size_t kEccQOffset = 2248;           // 104 bytes

// The 32-bit EDC of length bytes.  On processors with a carry-less
// multiply it folds 64 bytes a step; elsewhere it takes the table path.
uint32_t ComputeEdc(const uint8_t* data, size_t length);

// The same EDC by tables alone, whatever the processor: what ComputeEdc
// runs where there is no carry-less multiply, kept callable so the two can
// be held against each other.
uint32_t ComputeEdcByTables(const uint8_t* data, size_t length);

// True when ComputeEdc folds with the processor's carry-less multiply.
bool EdcFoldsWithCarrylessMultiply();

// Writes the 172 P-parity bytes of the sector whose header starts at header
// (byte 12 of the raw sector) into raw bytes 2076..2247.
void ComputeEccP(uint8_t* header);

// Writes the 104 Q-parity bytes into raw bytes 2248..2351; needs the P bytes.
void ComputeEccQ(uint8_t* header);

// The same parity with shifts and masks alone, whatever the processor: what
// ComputeEccP and ComputeEccQ run where the processor has no Galois-field
// affine instruction, kept callable so the two can be held against each
// other.
void ComputeEccPByShifts(uint8_t* header);
void ComputeEccQByShifts(uint8_t* header);

// True when ComputeEccP and ComputeEccQ multiply with the processor's
// Galois-field affine instruction.
bool EccMultipliesWithAffineInstruction();
