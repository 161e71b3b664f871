// Reading a block store back the way a burner does, and the one list of the
// bytes in which a generated image may rightly differ from the same document
// saved to a file a moment earlier.
#pragma once

#include <cstdint>
#include <vector>

#include "generation/cd_mem_mgr.h"

namespace orvel::test {

// The whole store from its first block to its image end: the size from a
// seek to the end, then pieces in order.
std::vector<uint8_t> ReadStore(OrvelCDMemMgr& store);

// Clears every field that records when an image was written, so that a
// store image and a saved file of the same document compare byte for byte.
// Every known difference between the two sides is listed here and only here.
std::vector<uint8_t> WithoutGenerationTimes(std::vector<uint8_t> image);

}  // namespace orvel::test
