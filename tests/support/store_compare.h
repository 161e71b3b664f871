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

// The blocks of a store from its first block to its image end (a session
// appended to a disc).
std::vector<uint8_t> SessionBytes(OrvelCDMemMgr& store);

// What a disc holds after the store's session was written at its first
// block behind the disc's old bytes (zeros in between).
std::vector<uint8_t> DiscWithSession(const std::vector<uint8_t>& old, OrvelCDMemMgr& store);

// A rewritable disc grown in place, as the burner leaves it: the session
// written, then its new descriptor blocks copied over the disc's from block
// 16 and each fixed block written at its address.
std::vector<uint8_t> GrownDisc(const std::vector<uint8_t>& old, OrvelCDMemMgr& store);

// Clears every field that records when an image was written, so that a
// store image and a saved file of the same document compare byte for byte.
// Every known difference between the two sides is listed here and only here.
std::vector<uint8_t> WithoutGenerationTimes(std::vector<uint8_t> image);

// The Apple volume of an HFS or HFS+ hybrid is laid out differently on
// purpose: a saved file ends the volume with 10 MiB of free blocks where the
// block store keeps a reserve of a few blocks, so the images end apart (the
// ISO 9660 volume space size too); the store names its partition and sets
// the map's status values its own way, gives the HFS+ extents tree 4096-byte
// nodes (a saved file: the block size, so the extents tree and everything
// after it lie apart), and leaves the HFS+ next-allocation and write count
// 0.  This is the part both sides write alike: the image up to the HFS+
// extents tree or the HFS reserve, without the partition map, the volume
// space sizes, the header fields that count or place those areas and (HFS)
// the bitmap's bits of the reserve.  An image without an Apple volume comes
// back unchanged.
std::vector<uint8_t> SharedAppleVolumePart(std::vector<uint8_t> image);

}  // namespace orvel::test
