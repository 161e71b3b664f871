/*
 * Turns the parameter block of a FAT volume into byte offsets and cluster counts, then reads
 * cluster chains through them. Open runs in a fixed order: ReadLayout sets the geometry,
 * FindVolumeLabel and the FAT load rely on it, and LoadTree comes last because it needs all of
 * these. While the tree loads, claimed_ records which clusters have an owner; a second claim sets
 * Damaged, which CheckEditable reports afterwards. If the layout, the FAT or the tree cannot be
 * loaded, Reset runs, so no half-opened volume stays behind.
 */
#include "fat/fat_control.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "fat/fat_layout.h"
#include "fat/fat_names.h"
#include "fat/fat_nodes.h"
#include "fat/floppy_templates.h"
#include "platform/file.h"

using namespace orvel::fat;

namespace {

std::string& TempFolder()
{
    static std::string folder;
    return folder;
}

// FAT16 stops below this many clusters; more need 32-bit entries.
constexpr uint32_t kMaxFat16Clusters = 65525;
// Below this cluster count a volume is FAT12.  Peers disagree about 4,085
// and 4,086; the usual formatters never make those counts.
constexpr uint32_t kFat16MinClusters = 4087;

struct Layout {
    uint32_t rootSectors = 0;
    uint64_t totalSectors = 0;
    uint64_t clusterCount = 0;
    uint32_t fatBits = 12;
};

FatBpb UnpackBpb(const uint8_t* copy)
{
    FatBpb bpb;
    bpb.BytesPerSector = Le16(copy + kBpbBytesPerSector);
    bpb.SectorsPerCluster = copy[kBpbSectorsPerCluster];
    bpb.ReservedSectors = Le16(copy + kBpbReservedSectors);
    bpb.FatCount = copy[kBpbFatCount];
    bpb.RootEntries = Le16(copy + kBpbRootEntries);
    bpb.TotalSectors16 = Le16(copy + kBpbTotalSectors16);
    bpb.Media = copy[kBpbMedia];
    bpb.SectorsPerFat = Le16(copy + kBpbSectorsPerFat);
    bpb.SectorsPerTrack = Le16(copy + kBpbSectorsPerTrack);
    bpb.Heads = Le16(copy + kBpbHeads);
    bpb.HiddenSectors = Le32(copy + kBpbHiddenSectors);
    bpb.TotalSectors32 = bpb.TotalSectors16 ? 0 : Le32(copy + kBpbTotalSectors32);
    return bpb;
}

// The areas of a parameter block.  The root area is counted in whole
// sectors: the data area starts at the sector after the root's last one.
Layout ComputeLayout(const FatBpb& bpb)
{
    // Sector and cluster sizes are divisors here and must not be 0; CheckBootSector rejects zeros
    // before it calls this. A 1.44 MB floppy with 512-byte sectors, 1 reserved sector, 2 FATs of 9
    // sectors, 224 root entries and 2,880 sectors gives 14 root sectors, 33 sectors before the
    // data and 2,847 clusters, hence FAT12.
    Layout layout;
    layout.rootSectors = (uint32_t(bpb.RootEntries) * 32 + bpb.BytesPerSector - 1) / bpb.BytesPerSector;
    layout.totalSectors = bpb.TotalSectors16 ? bpb.TotalSectors16 : bpb.TotalSectors32;
    const uint64_t meta = uint64_t(bpb.ReservedSectors) + uint64_t(bpb.FatCount) * bpb.SectorsPerFat +
                          layout.rootSectors;
    // If the areas fill the volume, clusterCount stays 0; the unsigned subtraction would otherwise
    // wrap to a huge count.
    if (layout.totalSectors > meta)
        layout.clusterCount = (layout.totalSectors - meta) / bpb.SectorsPerCluster;
    layout.fatBits = layout.clusterCount < kFat16MinClusters ? 12 : 16;
    return layout;
}

bool IsPowerOfTwo(uint32_t value)
{
    return value && !(value & (value - 1));
}

}  // namespace

void SetDiskImageTempFolder(const char* path)
{
    TempFolder() = path ? path : "";
}

const std::string& DiskImageTempFolder()
{
    return TempFolder();
}

OrvelFATControl::OrvelFATControl() = default;

OrvelFATControl::~OrvelFATControl()
{
    // The tree refers to the FAT while it goes, so it goes first.
    OrvelDIControl::Reset();
    ResetFat();
}

void OrvelFATControl::ResetFat()
{
    ClusterBytes = 512;
    ClusterCount = 1;
    FATBits = 12;
    EndOfChain = 0xFF0;
    LabelSlot = -1;
    DataOffset = RootOffset = RootBytes = 0;
    ClusterShift = 0;
    VolumeBytes = 0;
    Damaged = false;
    claimed_.clear();
    delete FATManager;
    FATManager = nullptr;
    FAT = nullptr;
}

void OrvelFATControl::Reset()
{
    OrvelDIControl::Reset();
    ResetFat();
}

// The order matters: sector and cluster sizes are tested before ComputeLayout divides by them. The
// power-of-two tests also let ReadLayout derive a shift and a mask from the cluster size.
bool OrvelFATControl::CheckBootSector(const uint8_t* copy)
{
    if (copy[0] != 0xE9 && copy[0] != 0xEB && copy[0] != 0x49)
        return false;
    const FatBpb bpb = UnpackBpb(copy);
    const uint16_t b = bpb.BytesPerSector;
    if (b != 128 && b != 256 && b != 512 && b != 1024 && b != 2048 && b != 4096)
        return false;
    if (!IsPowerOfTwo(bpb.SectorsPerCluster) || !bpb.ReservedSectors || !bpb.FatCount || !bpb.RootEntries)
        return false;
    if ((!bpb.TotalSectors16 && !bpb.TotalSectors32) || !bpb.SectorsPerFat)
        return false;
    const uint8_t media = bpb.Media;
    if (media != 0xF0 && media < 0xF8)
        return false;
    if (media == 0xFA)
        return false;
    // The areas must leave at least one cluster, stay within FAT16's range,
    // and FAT 1 must hold an entry for every cluster.
    const Layout layout = ComputeLayout(bpb);
    if (layout.clusterCount < 1 || layout.clusterCount >= kMaxFat16Clusters)
        return false;
    // The first two FAT entries belong to no cluster, hence the + 2. On a 1.44 MB floppy, 9
    // sectors of 512 bytes hold 3,072 entries of 12 bits, and 2,849 are needed.
    const uint64_t fatEntries = uint64_t(bpb.SectorsPerFat) * b * 8 / layout.fatBits;
    return fatEntries >= layout.clusterCount + 2;
}

int OrvelFATControl::ReadLayout()
{
    if (RawFile->ReadAt(0, BootSectorCopy, sizeof BootSectorCopy) != sizeof BootSectorCopy)
        return DI_ERR_NOT_FAT;
    if (!CheckBootSector(BootSectorCopy))
        return DI_ERR_NOT_FAT;
    Bpb = UnpackBpb(BootSectorCopy);
    std::vector<uint8_t> sector(Bpb.BytesPerSector);
    for (uint32_t i = 0; i < Bpb.FatCount; ++i) {
        const uint64_t at = uint64_t(Bpb.BytesPerSector) * (Bpb.ReservedSectors + uint64_t(i) * Bpb.SectorsPerFat);
        if (RawFile->ReadAt(at, sector.data(), sector.size()) != sector.size())
            return DI_ERR_NOT_FAT;
    }
    const Layout layout = ComputeLayout(Bpb);
    ClusterBytes = uint32_t(Bpb.BytesPerSector) * Bpb.SectorsPerCluster;
    ClusterCount = uint32_t(layout.clusterCount);
    RootOffset = uint32_t(Bpb.BytesPerSector) * (Bpb.ReservedSectors + uint32_t(Bpb.FatCount) * Bpb.SectorsPerFat);
    RootBytes = uint32_t(Bpb.RootEntries) * 32;
    DataOffset = RootOffset + layout.rootSectors * Bpb.BytesPerSector;
    VolumeBytes = layout.totalSectors * Bpb.BytesPerSector;
    FATBits = layout.fatBits;
    EndOfChain = FATBits == 12 ? 0xFF0 : 0xFFF0;
    ClusterShift = 0;
    while ((1u << ClusterShift) < ClusterBytes)
        ++ClusterShift;
    AllocationUnit = ClusterBytes;
    AllocationMask = ClusterBytes - 1;
    return 0;
}

// ResetFat runs whether or not the base class could open the file, so the former volume's table
// and offsets are gone either way. The label is read before LoadTree because the root takes its
// name from it.
int OrvelFATControl::Open(const char* path)
{
    int result = OrvelDIControl::Open(path);
    ResetFat();
    if (result != 0)
        return result;
    result = ReadLayout();
    if (result == 0) {
        uint8_t entry[32];
        uint64_t offset = 0;
        if (FindVolumeLabel(entry, &offset)) {
            LabelSlot = int32_t((offset - RootOffset) / 32);
            std::string label(reinterpret_cast<const char*>(entry), 11);
            while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
                label.pop_back();
            VolumeLabel = label;
        }
        std::vector<uint8_t> fat(size_t(Bpb.SectorsPerFat) * Bpb.BytesPerSector);
        const uint64_t at = uint64_t(Bpb.BytesPerSector) * Bpb.ReservedSectors;
        if (RawFile->ReadAt(at, fat.data(), fat.size()) != fat.size()) {
            result = DI_ERR_NOT_FAT;
        } else {
            const uint32_t tableBytes = uint32_t((uint64_t(ClusterCount) + 2) * FATBits + 7) / 8;
            FATManager = new OrvelFATMemMgr(fat.data(), tableBytes, FATBits, ClusterBytes);
            FAT = FATManager->Table();
            result = LoadTree();
        }
    }
    if (result != 0)
        Reset();
    return result;
}

// The root has no directory entry on disk, so one is made up and passed to the LoadEntry that
// reads other folders too. That one call reads the whole tree, since a folder loads its subfolders
// in turn. Root is set only on success; otherwise the partial tree is deleted here.
int OrvelFATControl::LoadTree()
{
    claimed_.assign(size_t(ClusterCount) + 2, 0);
    uint8_t entry[32] = {};
    PackShortName(VolumeLabel.empty() ? "NO NAME" : VolumeLabel.substr(0, 8), entry);
    if (VolumeLabel.size() > 8) {
        std::memset(entry + 8, ' ', 3);
        std::memcpy(entry + 8, VolumeLabel.data() + 8, std::min<size_t>(3, VolumeLabel.size() - 8));
    }
    entry[kEntryAttribute] = kAttrDirectory;
    PutLe32(entry + kEntrySize, RootBytes);
    auto* root = new OrvelFATTreeObject(this);
    const int result = root->LoadEntry(entry, nullptr);
    // Ownership is tracked only during loading. With the vector empty, ClaimCluster grants
    // whatever is asked and no longer marks the image.
    claimed_.clear();
    claimed_.shrink_to_fit();
    if (result != 0) {
        delete root;
        return result;
    }
    Root = root;
    return 0;
}

bool OrvelFATControl::ClaimCluster(uint32_t cluster)
{
    if (!IsDataCluster(cluster) || claimed_.empty())
        return true;
    if (claimed_[cluster]) {
        Damaged = true;
        return false;
    }
    claimed_[cluster] = 1;
    return true;
}

// On a chain 5, 6, 5 the third step finds 5 already claimed and returns false. The claims made up
// to that point stay.
bool OrvelFATControl::ClaimChain(uint32_t first, uint64_t limit)
{
    uint32_t cluster = first;
    for (uint64_t n = 0; n < limit && cluster; ++n) {
        if (!ClaimCluster(cluster))
            return false;
        cluster = NextCluster(cluster);
    }
    return true;
}

uint32_t OrvelFATControl::NextCluster(uint32_t cluster) const
{
    if (!FATManager || !IsDataCluster(cluster))
        return 0;
    const uint32_t value = FATManager->Get(cluster);
    return IsDataCluster(value) && value < EndOfChain ? value : 0;
}

// Cluster numbering starts at 2: with data at byte 16,896 and 512-byte clusters, cluster 5 lies at
// 3 * 512 + 16,896 = 18,432. Cluster 1 must not be passed, since the subtraction would wrap.
uint64_t OrvelFATControl::ClusterOffset(uint32_t cluster) const
{
    if (cluster == 0)
        return RootOffset;
    return (uint64_t(cluster - 2) << ClusterShift) + DataOffset;
}

// A null fat selects the volume's own table. A table passed in must have the same entry width and
// at least as many entries, since the bound is taken from FATManager.
int OrvelFATControl::GetFATEntry(const uint8_t* fat, uint32_t cluster, uint32_t* value) const
{
    if (!FATManager || cluster >= FATManager->EntryCount()) {
        *value = 0;
        return 1;
    }
    *value = GetFATEntryIn(fat ? fat : FAT, FATBits, cluster);
    return 0;
}

void OrvelFATControl::SetFATEntry(uint8_t* fat, uint32_t cluster, uint32_t value)
{
    if (FATManager && cluster < FATManager->EntryCount())
        SetFATEntryIn(fat ? fat : FAT, FATBits, cluster, value);
}

// Follows count links from first. On the chain 5, 6, 9 a count of 2 gives 9; a count of 3 gives
// DI_ERR_CLUSTER_END and leaves out at 9, the last cluster reached. If first is no data cluster,
// out is not written.
int OrvelFATControl::ReadChainLink(uint32_t first, uint32_t count, uint32_t* out)
{
    if (!IsDataCluster(first))
        return DI_ERR_CLUSTER_RANGE;
    *out = first;
    // count never exceeds the clusters of the volume for a sound chain.
    if (count > ClusterCount)
        return DI_ERR_CLUSTER_END;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        // The result can be ignored: on failure value is 0, which is no data cluster and so ends
        // in the range error below.
        GetFATEntry(nullptr, *out, &value);
        if (value >= EndOfChain)
            return DI_ERR_CLUSTER_END;
        if (!IsDataCluster(value))
            return DI_ERR_CLUSTER_RANGE;
        *out = value;
    }
    return 0;
}

int OrvelFATControl::ReadChainLinkAt(uint32_t first, uint64_t offset, uint32_t* out)
{
    const uint64_t links = offset >> ClusterShift;
    // Compared in 64 bits, before the narrowing cast below could turn a huge offset into a small
    // link count.
    if (links > ClusterCount) {
        *out = first;
        return DI_ERR_CLUSTER_END;
    }
    return ReadChainLink(first, uint32_t(links), out);
}

size_t OrvelFATControl::ReadChainData(uint32_t first, uint64_t offset, void* buffer, size_t count,
                                      uint32_t* out)
{
    if (out)
        *out = first;
    if (!RawFile)
        return 0;
    if (first == 0) {
        if (offset >= RootBytes)
            return 0;
        count = std::min<uint64_t>(count, RootBytes - offset);
        return RawFile->ReadAt(RootOffset + offset, buffer, count);
    }
    uint32_t cluster = 0;
    if (ReadChainLinkAt(first, offset, &cluster) != 0)
        return 0;
    // ReadChainLinkAt has used up the whole clusters in offset, and the mask leaves the rest: with
    // 512-byte clusters, offset 1,300 is 2 links and 276 bytes.
    ChainReader reader(*this, cluster, uint32_t(offset & (ClusterBytes - 1)));
    const size_t done = reader.Read(buffer, count);
    if (out)
        *out = reader.Cluster();
    return done;
}

// seen_ is indexed by cluster number, hence the two extra places. within must not exceed
// ClusterBytes, because Read subtracts it from the cluster size. A bad start sets the fault at
// once, and Read then returns 0.
OrvelFATControl::ChainReader::ChainReader(OrvelFATControl& control, uint32_t cluster, uint32_t within)
    : control_(control), cluster_(cluster), within_(within), seen_(size_t(control.ClusterCount) + 2)
{
    if (!control_.IsDataCluster(cluster))
        fault_ = DI_ERR_CLUSTER_RANGE;
    else
        seen_[cluster] = true;
}

bool OrvelFATControl::ChainReader::Advance()
{
    uint32_t value = 0;
    control_.GetFATEntry(nullptr, cluster_, &value);
    if (value >= control_.EndOfChain)
        fault_ = DI_ERR_CLUSTER_END;
    else if (!control_.IsDataCluster(value))
        fault_ = DI_ERR_CLUSTER_RANGE;
    else if (seen_[value])
        fault_ = DI_ERR_CLUSTER_END;  // a link back: the chain holds no more of its own
    if (fault_)
        return false;
    seen_[value] = true;
    cluster_ = value;
    within_ = 0;
    return true;
}

// The step to the next cluster is taken as soon as one is used up, even when count is already met.
// A read that ends exactly with the chain therefore returns the full count and also sets the
// fault, so judge success by the byte count and not by Fault.
size_t OrvelFATControl::ChainReader::Read(void* buffer, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t unit = control_.ClusterBytes;
    size_t done = 0;
    while (done < count && !fault_) {
        const size_t piece = std::min<size_t>(unit - within_, count - done);
        const size_t got = control_.RawFile->ReadAt(control_.ClusterOffset(cluster_) + within_, bytes + done, piece);
        done += got;
        within_ += uint32_t(got);
        if (got != piece) {
            fault_ = DI_ERR_CLUSTER_END;  // the image ends inside the chain
            break;
        }
        // A finished cluster: reading goes on at the next.
        if (within_ == unit)
            Advance();
    }
    return done;
}

bool OrvelFATControl::FindVolumeLabel(uint8_t* entry, uint64_t* offset)
{
    for (uint32_t at = 0; at + 32 <= RootBytes; at += 32) {
        if (RawFile->ReadAt(RootOffset + at, entry, 32) != 32 || entry[0] == 0)
            return false;
        // Just the archive bit is ignored: attribute 0x28 still counts as a label, while the 0x0F
        // of a long-name part does not.
        if (entry[0] == kDeletedMark || (entry[kEntryAttribute] & ~kAttrArchive) != kAttrLabel)
            continue;
        *offset = RootOffset + at;
        return true;
    }
    return false;
}

// The slot is the one Open found, or else a free one taken from the root's slot map. The boot
// sector's label field is written only if the extended signature 0x29 says that it exists.
int OrvelFATControl::WriteVolumeLabel(OrvelDIOuputControl* output)
{
    int32_t slot = LabelSlot;
    auto* root = static_cast<OrvelFATTreeObject*>(Root);
    // The slot found is kept: a second save must not add a second label.
    if (slot < 0 && root)
        LabelSlot = slot = root->FindFreeSlots(1);
    if (slot < 0)
        return VolumeLabel.empty() ? 0 : DI_ERR_NO_SPACE;
    uint8_t entry[32] = {};
    uint8_t field[11];
    std::memset(field, ' ', 11);
    // Only plain characters stand in a label; the rest become '_'.
    size_t n = 0;
    for (size_t i = 0; i < VolumeLabel.size() && n < 11; ++i) {
        const auto c = static_cast<unsigned char>(VolumeLabel[i]);
        // Skipping UTF-8 continuation bytes makes a single '_' of a character that takes several
        // bytes: Café becomes CAF_.
        if ((c & 0xC0) == 0x80)
            continue;
        field[n++] = c < 0x20 || c >= 0x7F ? '_' : uint8_t(std::toupper(c));
    }
    // An empty label marks the slot deleted instead of zeroing it: a first byte of 0 would end the
    // directory there and hide the entries after it.
    if (VolumeLabel.empty())
        entry[0] = kDeletedMark;
    else
        std::memcpy(entry, field, 11);
    entry[kEntryAttribute] = kAttrLabel;
    if (output->WriteAt64(RootOffset + uint64_t(slot) * 32, entry, 32) != 0)
        return 1;
    // The boot sector keeps a copy that checkers compare with the entry.
    if (BootSectorCopy[kBootSignature] == 0x29)
        return output->WriteAt64(kBootLabel, VolumeLabel.empty() ? (const uint8_t*)"NO NAME    " : field, 11);
    return 0;
}

int OrvelFATControl::GetSpace(uint64_t* used, uint64_t* total)
{
    *used = *total = 0;
    if (!FATManager)
        return 1;
    *total = uint64_t(ClusterCount) * ClusterBytes;
    // The clamp keeps the subtraction below from wrapping, should the free count exceed the number
    // of clusters.
    const uint64_t free = std::min<uint64_t>(FATManager->FreeCount(), ClusterCount) * ClusterBytes;
    *used = *total - free;
    return 0;
}
