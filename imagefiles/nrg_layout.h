// The chunks of an NRG image that this system reads (big-endian numbers).
// The file holds the disc's sectors, then a chain of tagged chunks, found
// through a footer at the very end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nrg {

// Footer, the last 12 bytes: "NER5" and the 64-bit offset of the first chunk.
// (The older 8-byte footer with a 32-bit offset is not read.)
constexpr size_t kFooterSize = 12;
constexpr char kFooterId[4] = {'N', 'E', 'R', '5'};

// Chunk: identifier, 32-bit body length, body.
constexpr size_t kChunkHeaderSize = 8;
// CUEX and DAOX bodies are read whole, never more than this.
constexpr uint32_t kLargestBody = 65536;

// CUEX: 8-byte items.
constexpr size_t kCueItemSize = 8;
constexpr size_t kCueControlAdr = 0;   // CONTROL high nibble, ADR low nibble
constexpr size_t kCueTrack = 1;        // BCD; 0xAA lead-out, 0x00 lead-in
constexpr size_t kCueIndex = 2;        // bit 0: index 1; bit 4: address as MSF
constexpr size_t kCueAddress = 4;      // signed LBA, or MSF in bytes 5, 6, 7
constexpr uint8_t kCueLeadOut = 0xAA;
constexpr uint8_t kCueIndexOne = 0x01;
constexpr uint8_t kCueMsfForm = 0x10;

// DAOX: first and last track number, then one record per track.
constexpr size_t kDaoFirstTrack = 20;
constexpr size_t kDaoLastTrack = 21;
constexpr size_t kDaoRecords = 22;
constexpr size_t kDaoRecordSize = 42;
constexpr size_t kDaoSectorSize = 12;   // 2 bytes, sub-channel included
constexpr size_t kDaoSectorFormat = 14; // 1 byte
constexpr size_t kDaoStartOffset = 26;  // 8 bytes, index 1
constexpr size_t kDaoEndOffset = 34;    // 8 bytes

}  // namespace nrg
