// OrvelCacheArray: the last runs of raw sectors the multi-track reader
// fetched, so that sequential 2048-byte reads do not go to the container for
// every sector.
#pragma once

#include <cstdint>
#include <memory>

#include "core/array.h"

// One run of raw sectors, first to last inclusive, 2352 bytes each.
struct _ORVEL_CACHE_BLOCK {
    uint32_t FirstSector = 0;
    uint32_t LastSector = 0;
    std::shared_ptr<const uint8_t[]> Data;  // (last - first + 1) * 2352 bytes

    uint64_t SectorCount() const { return uint64_t(LastSector) - FirstSector + 1; }
};

// Blocks are kept oldest first.
class OrvelCacheArray : public _Array<_ORVEL_CACHE_BLOCK> {
public:
    // maxBlocks: how many runs are kept; sectorLimit: how many sectors all
    // runs may hold together, 0 for no limit.
    OrvelCacheArray(int maxBlocks, uint32_t sectorLimit);

    // The newest block with data that covers first..last; null when none.
    // Finding a block does not make it newer.  The pointer stays good until
    // the next AddBlock.
    const _ORVEL_CACHE_BLOCK* FindBlock(uint32_t first, uint32_t last) const;

    // Keeps the block as the newest, dropping the oldest ones as the limits
    // want.  A block that cannot fit the sector limit is not kept.
    void AddBlock(_ORVEL_CACHE_BLOCK block);

    // Drops every block (the data stays alive for holders of a block).
    void Clear()
    {
        _Array<_ORVEL_CACHE_BLOCK>::Clear();
        cachedSectors_ = 0;
    }

    uint64_t CachedSectors() const { return cachedSectors_; }

private:
    void RemoveOldest();

    int maxBlocks_;
    uint32_t sectorLimit_;
    uint64_t cachedSectors_ = 0;
};
