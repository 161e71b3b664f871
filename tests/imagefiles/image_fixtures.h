// Small images built inside the tests: synthetic ISO streams with a marked
// pattern in every sector, raw tracks made from them, and an independent
// check of a raw sector's EDC and parity written straight from ECMA-130.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

// An ISO stream of `sectors` sectors: a primary volume descriptor at sector
// 16 and a terminator at 17; every other sector holds its own number and a
// pattern, the system area too (so tests see when it is replaced by zeros).
std::vector<uint8_t> MakeIsoStream(uint32_t sectors);

// Writes a volume descriptor's first seven bytes at `at`.
void PutDescriptor(std::vector<uint8_t>& bytes, size_t at, uint8_t type, const char* identifier,
                   uint8_t version = 1);

// The stream with its first 16 sectors zeroed, as readers that keep the
// system area out of the file show it.
std::vector<uint8_t> WithoutSystemArea(std::vector<uint8_t> stream);

// A raw track of the stream: every sector with sync, address (LBA + 150),
// mode 1 or mode 2 Form 1 sub-header, user data, EDC and parity.
std::vector<uint8_t> MakeRawTrack(const std::vector<uint8_t>& stream, int mode);

// True when the raw sector's EDC and (for Mode 1 and Mode 2 Form 1) P and Q
// parity hold, checked bit by bit from ECMA-130 without the routines under
// test.
bool RawSectorVerifies(const uint8_t* sector);

// The BCD address in a raw sector's header as a frame count.
uint32_t HeaderFrames(const uint8_t* sector);

// Runs a shell command; fails the current test with its output when the
// exit code is not 0.
bool RunOk(const std::string& command);

}  // namespace orvel::test
