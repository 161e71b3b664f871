// OrvelFATControl: the document of a FAT12 or FAT16 volume without partition
// table (a floppy or small disk image).  It checks and lays out the volume,
// keeps the FAT in memory, makes the blank floppies, and saves in place or
// to a new file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/disk_image.h"
#include "fat/fat_mem_mgr.h"

// The parameter block, boot-sector bytes 11 to 35, unpacked.
struct FatBpb {
    uint16_t BytesPerSector = 0;
    uint8_t SectorsPerCluster = 0;
    uint16_t ReservedSectors = 0;
    uint8_t FatCount = 0;
    uint16_t RootEntries = 0;
    uint16_t TotalSectors16 = 0;
    uint8_t Media = 0;
    uint16_t SectorsPerFat = 0;
    uint16_t SectorsPerTrack = 0;
    uint16_t Heads = 0;
    uint32_t HiddenSectors = 0;
    uint32_t TotalSectors32 = 0;
};

// The folder new floppy images are written to; set once at start-up.
void SetDiskImageTempFolder(const char* path);
const std::string& DiskImageTempFolder();

class OrvelFATControl : public OrvelDIControl {
public:
    OrvelFATControl();
    ~OrvelFATControl() override;

    int CreateNew(int kind) override;
    int Open(const char* path) override;
    int SaveAs(const char* path, DiskOutputEvent callback, void* user) override;
    int Save(DiskOutputEvent callback, void* user) override;
    void Reset() override;
    int GetSpace(uint64_t* used, uint64_t* total) override;

    int ReadChainLink(uint32_t first, uint32_t count, uint32_t* out);
    int ReadChainLinkAt(uint32_t first, uint64_t offset, uint32_t* out);
    // Bytes read of count from byte offset of the chain at first (cluster 0
    // is the root area); out receives the cluster reading would go on at.
    size_t ReadChainData(uint32_t first, uint64_t offset, void* buffer, size_t count, uint32_t* out);
    class ChainReader;
    int GetFATEntry(const uint8_t* fat, uint32_t cluster, uint32_t* value) const;
    void SetFATEntry(uint8_t* fat, uint32_t cluster, uint32_t value);
    bool FindVolumeLabel(uint8_t* entry, uint64_t* offset);
    int WriteVolumeLabel(OrvelDIOuputControl* output);
    // The layout checks of a parameter block, including that its areas fit
    // the volume and its FAT covers every cluster.
    static bool CheckBootSector(const uint8_t* copy);

    // Byte position of cluster n (n >= 2), or of the root area for 0.
    uint64_t ClusterOffset(uint32_t cluster) const;
    bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= ClusterCount + 1; }
    // 0 when the tree may be edited; DI_ERR_CLUSTER_RANGE when a looping or
    // cross-linked chain was found at open (the image can still be extracted).
    int CheckEditable() const { return Damaged ? DI_ERR_CLUSTER_RANGE : 0; }
    // Notes a cluster as owned by some chain while the image opens; false
    // when another chain (or the same one) already owns it.
    bool ClaimCluster(uint32_t cluster);
    // Follows and claims the chain of first, at most limit clusters; false
    // (and the image marked damaged) on a loop or cross-link.
    bool ClaimChain(uint32_t first, uint64_t limit);
    bool IsClaimed(uint32_t cluster) const
    {
        return IsDataCluster(cluster) && cluster < claimed_.size() && claimed_[cluster];
    }
    // The next cluster of a chain, or 0 when the chain ends or leaves the
    // data clusters.
    uint32_t NextCluster(uint32_t cluster) const;

    uint8_t BootSectorCopy[62] = {};
    FatBpb Bpb;
    uint32_t ClusterBytes = 512;
    uint32_t ClusterCount = 1;
    uint32_t DataOffset = 0;
    uint32_t RootOffset = 0;
    uint32_t RootBytes = 0;
    uint8_t ClusterShift = 0;
    int32_t LabelSlot = -1;
    uint32_t EndOfChain = 0xFF0;
    uint32_t FATBits = 12;
    uint8_t* FAT = nullptr;
    OrvelFATMemMgr* FATManager = nullptr;
    // Bytes of the volume: no write goes past them.
    uint64_t VolumeBytes = 0;
    bool Damaged = false;

private:
    friend class ChainReader;
    void ResetFat();
    int ReadLayout();
    int LoadTree();
    int WriteTree(OrvelDIOuputControl& output);
    int PrepareSave(const char* target);
    std::vector<uint8_t> claimed_;
};

// Reads one chain from a cluster on, through as many reads as its reader
// likes, entering each cluster at most once: a chain that loops back on
// itself ends where it would repeat, so its data is never read twice and
// never more clusters than the volume holds.
class OrvelFATControl::ChainReader {
public:
    ChainReader(OrvelFATControl& control, uint32_t cluster, uint32_t within = 0);
    // Bytes read of count; fewer when the chain or the image ends first.
    size_t Read(void* buffer, size_t count);
    // Why the chain gives no more bytes: DI_ERR_CLUSTER_RANGE for a link
    // that is no data cluster, DI_ERR_CLUSTER_END for its end, a link back
    // into it, or the image's end; 0 while it may go on.
    int Fault() const { return fault_; }
    // The cluster reading would go on at.
    uint32_t Cluster() const { return cluster_; }

private:
    // Steps to the next cluster of the chain; false (and the fault set)
    // where the chain gives no more.
    bool Advance();

    OrvelFATControl& control_;
    uint32_t cluster_;
    uint32_t within_;
    int fault_ = 0;
    std::vector<bool> seen_;
};
