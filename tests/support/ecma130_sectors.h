// Raw 2352-byte CD-ROM sectors made and checked in the tests by an
// implementation of ECMA-130 of their own: bit-by-bit EDC and Galois-field
// arithmetic that shares nothing with the system's table-driven routines, so
// that a sector the system completes is judged by an independent reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test {

// Every 2048-byte sector of user as a complete raw sector: mode 1, or 2 for
// Mode 2 Form 1 (data sub-header); sector i carries the address of logical
// block i (frame i + 150).
std::vector<uint8_t> Ecma130Track(const std::vector<uint8_t>& user, int mode);

// The 2048 user bytes of every whole sector of a raw track, by the mode
// byte of each sector's header (Mode 2: Form 1, behind its sub-header).
std::vector<uint8_t> Ecma130UserData(const std::vector<uint8_t>& track);

// Empty when the raw sector at logical block lba is sound: sync, its own
// address, mode 1 or Mode 2 Form 1 with both sub-header copies equal, the
// EDC, and every P and Q parity vector's check equations.  Otherwise what
// is wrong.
std::string Ecma130SectorFault(const uint8_t* raw, uint32_t lba);

// Every whole sector of a raw track checked: the number of unsound ones,
// with the first fault in *first when asked for.
size_t Ecma130UnsoundSectors(const std::vector<uint8_t>& track, std::string* first = nullptr);

}  // namespace orvel::test
