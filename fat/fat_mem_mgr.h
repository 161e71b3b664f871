// OrvelFATMemMgr: the file allocation table of an open FAT image, held in
// memory, with the allocator that hands clusters out and takes them back.
//
// Every change of a cluster chain happens in this copy; the document writes
// it to each FAT of the image when it saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OrvelFATMemMgr {
public:
    // Copies length bytes of a FAT with entries of entryBits (12, 16 or 32).
    // Entries 0 and 1 are reserved and always count as used, whatever they
    // hold, so a damaged image never hands them out.
    OrvelFATMemMgr(const uint8_t* fat, uint32_t length, uint32_t entryBits, uint32_t clusterBytes);

    // First cluster of a new chain of count clusters (the lowest free ones,
    // linked in ascending order), or -1 with nothing changed.
    int64_t AllocateChain(uint32_t count);
    int64_t AllocateForBytes(uint64_t bytes);
    // Allocates count clusters and links them after the last cluster of the
    // chain at first; the new chain's first cluster or -1.
    int64_t ExtendChain(uint32_t first, uint32_t count);
    int64_t ExtendChainForBytes(uint32_t first, uint64_t bytes);
    // Stores added in the entry of the last cluster of the chain at first.
    void AppendChain(uint32_t first, uint32_t added);
    // Frees every data cluster of the chain at first.
    void FreeChain(uint32_t first);
    // Ends the chain after its keep-th cluster (keep >= 1) and frees the rest.
    void TruncateChain(uint32_t first, uint32_t keep);
    // Lowest free entry above cluster, or -1.
    int64_t FindNextFree(uint32_t cluster) const;

    uint32_t Get(uint32_t entry) const;
    void Set(uint32_t entry, uint32_t value);

    uint32_t EntryBits() const { return entryBits_; }
    uint32_t EntryCount() const { return entryCount_; }
    uint32_t FreeCount() const { return freeCount_; }
    uint32_t TableBytes() const { return static_cast<uint32_t>(table_.size()); }
    uint32_t ClusterBytes() const { return clusterBytes_; }
    const uint8_t* Table() const { return table_.data(); }
    uint8_t* Table() { return table_.data(); }
    uint32_t EndThreshold() const;
    uint32_t EndMark() const;
    // A value that links to another data cluster.
    bool IsDataCluster(uint32_t value) const { return value >= 2 && value < entryCount_; }

private:
    void MarkUsed(uint32_t entry, bool used);
    bool IsUsed(uint32_t entry) const;
    void Release(uint32_t entry);

    uint32_t entryBits_;
    std::vector<uint8_t> table_;
    uint32_t clusterBytes_;
    uint32_t clusterShift_ = 0;
    uint32_t entryCount_ = 0;
    // One bit per entry, set when in use; ceil(entryCount / 8) bytes, the
    // bits past the last entry set so they are never handed out.
    std::vector<uint8_t> usedMap_;
    uint32_t freeCount_ = 0;
    int64_t lowestFree_ = -1;
};

// The packing of one FAT entry: 12-bit entries share 16-bit little-endian
// words with a neighbour, whose four bits are kept.
uint32_t GetFATEntryIn(const uint8_t* fat, uint32_t bits, uint32_t entry);
void SetFATEntryIn(uint8_t* fat, uint32_t bits, uint32_t entry, uint32_t value);
