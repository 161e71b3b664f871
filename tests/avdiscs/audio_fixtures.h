// Source files for the audio CD tests, made in the test by the peers (sox,
// lame) or written here byte by byte where a peer cannot make the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace orvel::test {

// Runs a command line and fails the test (with its output) when it fails.
std::string RunOk(const std::string& commandLine);

// `sox -r RATE -n -r RATE -c CHANNELS -b BITS path synth LENGTH sine FREQ`; length
// is a sox time ("2" seconds, "5880000s" samples).
void SoxSine(const std::filesystem::path& path, const std::string& length, int rate = 44100, int channels = 2,
             int bits = 16, int frequency = 440);

// The bytes of a WAV file's "data" chunk (any case of the id).
std::vector<uint8_t> WavData(const std::filesystem::path& path);

// A WAV of CD audio holding `data` as its samples, with extra chunks
// written before the data chunk and the data chunk's id as given.
void WriteCdWav(const std::filesystem::path& path, const std::vector<uint8_t>& data,
                const std::vector<std::pair<std::string, std::string>>& chunksBefore = {},
                const char* dataId = "data");

// Deterministic sample bytes.
std::vector<uint8_t> PatternPcm(size_t bytes, unsigned seed);

// A file of the 2,352-byte sectors of raw PCM.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length);

std::string AvdiscTool();

}  // namespace orvel::test
