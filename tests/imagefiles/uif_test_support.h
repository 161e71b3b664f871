// Shared by the UIF tests: writing an image held in memory to a UIF file, and
// decoding a file's chain by hand (independently of the reader) to look at
// what the writer put there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imagefiles/uif_format.h"
#include "imagefiles/uif_writer.h"

namespace orvel::test {

// Writes image to <dir>/<name>.img, compresses it into <dir>/<name>.uif with
// options and returns the writer's result.  The UIF path is left in *uifPath.
bool WriteUif(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& image,
              UIFWriteOptions& options, std::filesystem::path* uifPath);

// Sectors of pseudo-random data that deflate compresses a little (text-like).
std::vector<uint8_t> MixedData(size_t length, uint32_t seed);

struct DecodedChunk {
    uint32_t Tag;
    uint64_t Offset;  // of the tag
    std::vector<uint8_t> Payload;
};

// The trailer and the chunks of a UIF file, read with nothing but the layout.
struct DecodedUif {
    std::vector<uint8_t> File;
    orvel::uif::UIFTrailer Trailer;
    std::vector<DecodedChunk> Chunks;
    // The run table, when the file is not encrypted.
    std::vector<_ISO_COMPRESS_BLOCK_ITEM> Runs;
};
DecodedUif DecodeUif(const std::filesystem::path& path);

// The DES key of the UIF key rule, as 16 hex digits for openssl's -K.
std::string UifKeyHex(const std::string& password);

}  // namespace orvel::test
