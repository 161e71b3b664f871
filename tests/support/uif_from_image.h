// Compressing an image file made by a peer into a UIF file, for tests that
// read a document through the UIF reader.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvel::test {

// Compresses image into uif in blocks of sectorsPerBlock sectors (small
// blocks make the reader change its cached block often); false when the
// writer fails.
bool CompressToUif(const std::filesystem::path& image, const std::filesystem::path& uif, uint32_t sectorsPerBlock);

}  // namespace orvel::test
