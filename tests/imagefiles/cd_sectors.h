// Raw CD sectors for the multi-track tests, built by hand from user data with
// the sector EDC/ECC routines, and the check that a raw sector is intact.
#pragma once

#include <cstdint>
#include <vector>

namespace orvel::test {

// 2048 bytes that tell the sector and the track apart.
std::vector<uint8_t> PatternUserData(uint32_t lba, uint8_t salt);

// Complete raw sectors (sync, BCD header of frame, EDC, ECC).
std::vector<uint8_t> Mode1Sector(uint32_t frame, const uint8_t* user);
std::vector<uint8_t> Mode2Form1Sector(uint32_t frame, const uint8_t* user);
// An audio frame: 2352 bytes of a pattern.
std::vector<uint8_t> AudioSector(uint32_t lba, uint8_t salt);

// True when the sector's sync, EDC and (Form 1 and Mode 1) ECC P/Q hold.
bool SectorIsIntact(const uint8_t* raw);

// The frame address in a raw sector's BCD header.
uint32_t HeaderFrame(const uint8_t* raw);

// Each 2048-byte sector of user data as a Mode 1 raw sector, the first at
// frame address firstFrame.
std::vector<uint8_t> Mode1Track(const std::vector<uint8_t>& user, uint32_t firstFrame);

}  // namespace orvel::test
