// The chunk chain that ends an NRG image read from a disc: per session a
// "CUEX" table of contents and a "DAOX" track list, the "SINF" chunks, "MTYP",
// "END!" and the "NER5" footer that points at the first chunk.  All numbers
// big-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "imagefiles/cd_image_descriptor.h"

// The chain for the descriptor entries (in disc order, sessions grouped) of
// an image whose frame f lies at f * sectorSize, the chain itself starting at
// chunkOffset.  A session gets chunks only when it has a track and a
// lead-out.
std::vector<uint8_t> BuildNrgChunkChain(const std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint32_t sectorSize,
                                        uint64_t chunkOffset);
