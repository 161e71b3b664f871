// Helpers of the tests that check Apple volumes we write with the
// independent readers: where mmls finds the volume, the volume cut out of
// an image for the tools that read a bare volume, names as HFS+ stores them,
// and MacBinary files (what hcopy -m reads and writes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace orvel::test {

// The "Apple_HFS" partition as mmls lists it: byte offset and length.
std::pair<uint64_t, uint64_t> HfsPartition(const std::filesystem::path& image);

// Copies the "Apple_HFS" partition (which must start at sector 11) out of
// an image into out.
std::filesystem::path ExtractPartition(const std::filesystem::path& image, const std::filesystem::path& out);

// A UTF-8 name as an HFS+ catalog holds it (decomposed), back in UTF-8.
std::string Decomposed(const std::string& name);

// A MacBinary II file: header, data fork, resource fork, each padded to 128
// bytes.
std::string MacBinary(const std::string& name, const std::string& data, const std::string& resource);

// Shell text that runs the hfsutils with a HOME of their own (they keep
// their current volume there, and a shared file grows until they crash).
std::string HfsutilsEnvironment(const std::filesystem::path& home);

}  // namespace orvel::test
