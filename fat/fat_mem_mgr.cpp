/*
 * Reads and writes packed FAT entries and manages cluster chains in a memory copy of the table.
 * The constructor scans the table once to build a bit map, a free count and the lowest free entry.
 * Allocation and Release then update these together with the table, while a direct Set changes the
 * table alone. Chain walks are bounded, so a damaged table cannot keep them running forever.
 */
#include "fat/fat_mem_mgr.h"

uint32_t GetFATEntryIn(const uint8_t* fat, uint32_t bits, uint32_t entry)
{
    if (bits == 12) {
        // Two entries share three bytes. Entry 2 starts at byte 3 and is the low 12 bits; entry 3
        // starts at byte 4 and is the high 12 bits.
        const size_t at = entry * 3 / 2;
        const uint32_t word = fat[at] | (fat[at + 1] << 8);
        return (entry & 1) ? word >> 4 : word & 0xFFF;
    }
    if (bits == 16)
        return fat[entry * 2] | (fat[entry * 2 + 1] << 8);
    const size_t at = entry * 4;
    // The top four bits of a FAT32 entry are reserved and not part of the value.
    return (fat[at] | (fat[at + 1] << 8) | (fat[at + 2] << 16) | (uint32_t(fat[at + 3]) << 24)) & 0x0FFFFFFF;
}

void SetFATEntryIn(uint8_t* fat, uint32_t bits, uint32_t entry, uint32_t value)
{
    if (bits == 12) {
        const size_t at = entry * 3 / 2;
        uint32_t word = fat[at] | (fat[at + 1] << 8);
        if (entry & 1)
            word = (word & 0x000F) | ((value & 0xFFF) << 4);
        else
            word = (word & 0xF000) | (value & 0xFFF);
        fat[at] = uint8_t(word);
        fat[at + 1] = uint8_t(word >> 8);
        return;
    }
    if (bits == 16) {
        fat[entry * 2] = uint8_t(value);
        fat[entry * 2 + 1] = uint8_t(value >> 8);
        return;
    }
    const size_t at = entry * 4;
    // The reserved top four bits must survive a write.
    const uint32_t kept = fat[at + 3] & 0xF0;
    fat[at] = uint8_t(value);
    fat[at + 1] = uint8_t(value >> 8);
    fat[at + 2] = uint8_t(value >> 16);
    fat[at + 3] = uint8_t(kept | ((value >> 24) & 0x0F));
}

OrvelFATMemMgr::OrvelFATMemMgr(const uint8_t* fat, uint32_t length, uint32_t entryBits, uint32_t clusterBytes)
    : entryBits_(entryBits), table_(fat, fat + length), clusterBytes_(clusterBytes ? clusterBytes : 1)
{
    // Finds the shift that stands for the division by the cluster size: 2048 gives 11.
    while ((1u << clusterShift_) < clusterBytes_)
        ++clusterShift_;
    // The product is taken in 64 bits so a large table cannot overflow it. A FAT12 table of 512
    // bytes gives 4096 / 12 = 341 entries.
    entryCount_ = static_cast<uint32_t>(uint64_t(length) * 8 / entryBits_);
    usedMap_.assign((entryCount_ + 7) / 8, 0);
    // For 341 entries the map has 43 bytes, or 344 bits, so bits 341 to 343 are set here.
    for (uint32_t n = entryCount_; n < usedMap_.size() * 8; ++n)
        usedMap_[n / 8] |= uint8_t(1u << (n % 8));
    for (uint32_t n = 0; n < entryCount_; ++n) {
        if (n < 2 || Get(n) != 0) {
            MarkUsed(n, true);
        } else {
            ++freeCount_;
            if (lowestFree_ < 0)
                lowestFree_ = n;
        }
    }
}

// Lower than the usual end marks, so reserved and bad-cluster values also stop a walk.
uint32_t OrvelFATMemMgr::EndThreshold() const
{
    return entryBits_ == 12 ? 0xFF0 : entryBits_ == 16 ? 0xFFF0 : 0x0FFFFFF0;
}

uint32_t OrvelFATMemMgr::EndMark() const
{
    return entryBits_ == 12 ? 0xFFF : entryBits_ == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// An entry out of range reads as 0, the same as a free one.
uint32_t OrvelFATMemMgr::Get(uint32_t entry) const
{
    return entry < entryCount_ ? GetFATEntryIn(table_.data(), entryBits_, entry) : 0;
}

void OrvelFATMemMgr::Set(uint32_t entry, uint32_t value)
{
    if (entry < entryCount_)
        SetFATEntryIn(table_.data(), entryBits_, entry, value);
}

void OrvelFATMemMgr::MarkUsed(uint32_t entry, bool used)
{
    const uint8_t bit = uint8_t(1u << (entry % 8));
    if (used)
        usedMap_[entry / 8] |= bit;
    else
        usedMap_[entry / 8] &= uint8_t(~bit);
}

bool OrvelFATMemMgr::IsUsed(uint32_t entry) const
{
    return usedMap_[entry / 8] & (1u << (entry % 8));
}

int64_t OrvelFATMemMgr::FindNextFree(uint32_t cluster) const
{
    uint64_t n = uint64_t(cluster) + 1;
    while (n < entryCount_) {
        const uint8_t byte = usedMap_[n / 8];
        // A full byte is skipped whole: from n = 3, a full first byte leads straight to 8.
        if (byte == 0xFF) {
            n = (n / 8 + 1) * 8;
            continue;
        }
        if (!IsUsed(uint32_t(n)))
            return int64_t(n);
        ++n;
    }
    return -1;
}

// Collects the clusters first and changes the table only once all are found. With 5, 7 and 9 free
// and count 2, entry 5 links to 7, 7 gets the end mark, and 9 becomes the lowest free.
int64_t OrvelFATMemMgr::AllocateChain(uint32_t count)
{
    if (count == 0 || freeCount_ < count || lowestFree_ < 0)
        return -1;
    std::vector<uint32_t> chain;
    chain.reserve(count);
    int64_t next = lowestFree_;
    while (chain.size() < count) {
        if (next < 0)
            return -1;
        chain.push_back(uint32_t(next));
        next = FindNextFree(uint32_t(next));
    }
    lowestFree_ = next;
    for (size_t i = 0; i < chain.size(); ++i) {
        Set(chain[i], i + 1 < chain.size() ? chain[i + 1] : EndMark());
        MarkUsed(chain[i], true);
    }
    freeCount_ -= count;
    return chain.front();
}

// Rounds up to whole clusters: 5000 bytes at 2048 each give 3. Zero bytes give -1, since there is
// no empty chain. The check against entryCount_ also keeps the cast from cutting the count.
int64_t OrvelFATMemMgr::AllocateForBytes(uint64_t bytes)
{
    const uint64_t count = (bytes + clusterBytes_ - 1) >> clusterShift_;
    if (count == 0 || count > entryCount_)
        return -1;
    return AllocateChain(uint32_t(count));
}

void OrvelFATMemMgr::AppendChain(uint32_t first, uint32_t added)
{
    // A chain never has more links than the table has entries; the bound
    // stops a looping chain of a damaged image.
    uint32_t cluster = first;
    for (uint32_t steps = 0; steps < entryCount_ && IsDataCluster(cluster); ++steps) {
        const uint32_t value = Get(cluster);
        if (value >= EndThreshold() || !IsDataCluster(value)) {
            Set(cluster, added);
            return;
        }
        cluster = value;
    }
}

// The new chain already has its end mark, so one stored link joins it. The cluster at first must
// be a data cluster, or AppendChain links nothing.
int64_t OrvelFATMemMgr::ExtendChain(uint32_t first, uint32_t count)
{
    const int64_t added = AllocateChain(count);
    if (added >= 0)
        AppendChain(first, uint32_t(added));
    return added;
}

int64_t OrvelFATMemMgr::ExtendChainForBytes(uint32_t first, uint64_t bytes)
{
    const uint64_t count = (bytes + clusterBytes_ - 1) >> clusterShift_;
    if (count == 0 || count > entryCount_)
        return -1;
    return ExtendChain(first, uint32_t(count));
}

// Only for an entry in use, because the free count rises on each call.
void OrvelFATMemMgr::Release(uint32_t entry)
{
    Set(entry, 0);
    MarkUsed(entry, false);
    ++freeCount_;
    if (lowestFree_ < 0 || entry < lowestFree_)
        lowestFree_ = entry;
}

void OrvelFATMemMgr::FreeChain(uint32_t first)
{
    uint32_t cluster = first;
    for (uint32_t steps = 0; steps < entryCount_ && IsDataCluster(cluster); ++steps) {
        // Read before Release, which sets the entry to 0. In a looping chain the walk comes back
        // to such a 0 and stops.
        const uint32_t value = Get(cluster);
        if (value == 0)
            return;  // already free: the chain was cut here before
        Release(cluster);
        if (value >= EndThreshold())
            return;
        cluster = value;
    }
}

void OrvelFATMemMgr::TruncateChain(uint32_t first, uint32_t keep)
{
    uint32_t cluster = first;
    // Walks to the last cluster to keep. A chain that is already short enough is left unchanged.
    // For 5, 6, 9 and keep 2, it stops at 6, which gets the end mark, and 9 is freed.
    for (uint32_t i = 1; i < keep; ++i) {
        const uint32_t value = Get(cluster);
        if (!IsDataCluster(value) || value >= EndThreshold())
            return;
        cluster = value;
    }
    const uint32_t rest = Get(cluster);
    Set(cluster, EndMark());
    if (IsDataCluster(rest) && rest < EndThreshold())
        FreeChain(rest);
}
