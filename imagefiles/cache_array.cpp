/*
 * Keeps runs of raw sectors oldest first under two limits, a block count and a total of sectors.
 * Lookup walks from the newest end, while an insertion evicts from index 0 until the new run fits
 * both limits.
 */
#include "imagefiles/cache_array.h"

OrvelCacheArray::OrvelCacheArray(int maxBlocks, uint32_t sectorLimit)
    : _Array<_ORVEL_CACHE_BLOCK>(170), maxBlocks_(maxBlocks), sectorLimit_(sectorLimit)
{
}

const _ORVEL_CACHE_BLOCK* OrvelCacheArray::FindBlock(uint32_t first, uint32_t last) const
{
    for (int i = GetCount() - 1; i >= 0; --i) {
        const _ORVEL_CACHE_BLOCK& block = (*this)[i];
        if (block.Data && block.FirstSector <= first && last <= block.LastSector && first <= last)
            return &block;
    }
    return nullptr;
}

void OrvelCacheArray::RemoveOldest()
{
    const uint64_t sectors = (*this)[0].SectorCount();
    cachedSectors_ = sectors > cachedSectors_ ? 0 : cachedSectors_ - sectors;
    RemoveAt(0);
}

void OrvelCacheArray::AddBlock(_ORVEL_CACHE_BLOCK block)
{
    if (block.LastSector < block.FirstSector || !block.Data)
        return;
    const uint64_t sectors = block.SectorCount();
    if (sectorLimit_ != 0) {
        // Tested before any eviction, so an oversized run is turned away without emptying the
        // cache.
        if (sectors > sectorLimit_)
            return;
        while (GetCount() > 0 && cachedSectors_ + sectors > sectorLimit_)
            RemoveOldest();
        if (cachedSectors_ + sectors > sectorLimit_)
            return;
    }
    while (GetCount() > 0 && GetCount() >= maxBlocks_)
        RemoveOldest();
    if (maxBlocks_ <= 0)
        return;
    if (Add(block) < 0)
        return;
    // Counted only once Add has succeeded, so the total stays in step with the blocks held.
    cachedSectors_ += sectors;
}
