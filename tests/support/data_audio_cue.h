// A two-track cue image for the tests that need a multi-track source: an ISO
// image as a MODE1/2048 data track, then an audio track of patterned samples
// after 150 sectors of silence, all in one BIN file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvel::test {

// Writes cuePath and the BIN beside it (same name, ".bin"); returns the
// audio track's first sector.
uint32_t WriteDataAndAudioCue(const std::filesystem::path& cuePath, const std::vector<uint8_t>& iso,
                              uint32_t audioSectors);

}  // namespace orvel::test
