/*
 * Takes an image document from empty to open and back, and supplies the low-level services around
 * it: positioned reads of the source stream, the used-sector count and the HFS numbering walk. A
 * new image closes any open one, rebuilds the sector map, then makes a root folder that is stored
 * only once it has initialised. Closing joins background work, deletes the tree, closes the source
 * and resets the fields last. Source reads hold SourceLock across the seek and the read, while the
 * used-sector count is updated without a lock.
 */
#include "imagetree/iso_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/status_codes.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

OrvelISOControl::OrvelISOControl() : SectorMap(this, OrvelISOMemMgr::kImageCapacity)
{
    ResetToDefaults();
}

OrvelISOControl::~OrvelISOControl()
{
    CloseImage();
    Background.JoinAll();
}

// SaveToFile and SaveInPlace live with the image writers
// (generation/iso_image_writer.cpp), GenerateToStore with the block store
// (generation/store_generation.cpp).

void OrvelISOControl::CloseSourceFile()
{
    // Waits for a reader that is between its seek and its read; whoever takes the lock afterwards
    // finds SourceFile null instead of a deleted object.
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    if (!SourceFile)
        return;
    SourceFile->Close();
    delete SourceFile;
    SourceFile = nullptr;
}

void OrvelISOControl::ReleaseImageLock()
{
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    // Only the held locks go; the stream stays open and SourceFile stays set.
    if (SourceFile)
        SourceFile->Locks.clear();
}

// Everything back to the state of a document without an image.  A removed
// folder may still be giving its sectors back on its thread: that ends first,
// because the sector map is emptied here.
void OrvelISOControl::ResetToDefaults()
{
    Background.JoinAll();
    Modified = 0;
    UsedSectors = 16;
    LastImageEnd = 0;
    SectorMap.FreeAll();
    SourcePath.clear();
    SourceVolumeSize = 0;
    VolumeLabel.clear();
    SectorSize = 2048;
    SectorMask = 2047;
    PrimaryVDSector = BootRecordSector = SupplementaryVDSector = TerminatorSector = 0;
    LastSessionStart = LastSessionTerminator = 0;
    JolietInUse = 0;
    PrimarySerial = JolietSerial = 0;
    // These pointers must not outlive the extents of the map emptied above.
    BootCatalogExtent = BootImageExtent = nullptr;
    BootCatalogSector = BootImageSector = BootImageBytes = 0;
    BootEntryExtents.clear();
    BootEntrySectors.clear();
    BootEntryBytes.clear();
    BootEntryOffsets.clear();
    BootImagePath.clear();
    BootImageSize = 0;
    BootMediaType = 2;
    BootLoadSegment = 0;
    BootSectorCount = 1;
    BootSystemType = 6;
    CancelExtract = 0;
    VolumeTexts.fill(0);
    ISOLevel = 0;
    NameCase = 0;
    JolietEnabled = 0;
    BinOutput = 0;
    RockRidgeFound = RockRidgeEnabled = 0;
    AllocateSameFilesOnce = 0;
    PspFound = PspEnabled = 0;
    XboxFound = XboxEnabled = 0;
    UDFFound = UDFEnabled = 0;
    ISO9660Enabled = 1;
    NSRSector = Boot2Sector = BEA01Sector = TEA01Sector = 0;
    UDFSequenceExtents.fill(0);
    UDFDescriptorVersion = 0;
    UDFVersionCheck = 0;
    UDFTagError.fill(0);
    UDFBlockSize = 2048;
    UDFBlockMask = 2047;
    UDFSectorsPerBlock = 1;
    UDFDescriptorArea.fill(0);
    UDFPartitions.clear();
    HFSFound = HFSEnabled = 0;
    SourceHFSMasterDirectoryBlock.fill(0);
    SourceHFSVolumeStart = SourceHFSPartitionSize = SourceHFSBlockSize = 0;
    SourceHFSBlockMask = SourceHFSBlockCount = SourceHFSAllocationStart = 0;
    SourceHFSCatalogHeader.fill(0);
    SourceHFSExtentsHeader.fill(0);
    HFSBootBlocks.clear();
    HFSPlusFound = HFSPlusEnabled = 0;
    SourceHFSPlusVolumeHeader.fill(0);
    SourceHFSPlusVolumeStart = SourceHFSPlusPartitionSize = SourceHFSPlusBlockSize = 0;
    SourceHFSPlusBlockMask = SourceHFSPlusReserved = 0;
    SourceHFSPlusCatalogHeader.fill(0);
    SourceHFSPlusExtentsHeader.fill(0);
}

void OrvelISOControl::ResetSectorMap()
{
    Background.JoinAll();
    SectorMap.Reset();
    InPlaceFixedRanges.clear();
    DiskUse.clear();
    DiskUseKnown = false;
    // No ISOLevel or NameCase setting is -1, so a comparison with the current options cannot match
    // until NoteDiskUse records real ones.
    DiskNameLevel = DiskNameCase = -1;
    RecordsInGivenUpFolders = false;
    SectorMap.ReserveAt(nullptr, 0, 16, false);
}

void OrvelISOControl::NoteDiskUse(bool complete)
{
    DiskUse.clear();
    DiskUseKnown = complete;
    DiskNameLevel = complete ? ISOLevel : -1;
    DiskNameCase = complete ? NameCase : -1;
    if (!complete)
        return;
    SectorMap.ForEachExtent([this](const _ISO_MEM_EXTENT& extent) {
        if (!extent.InUse)
            return;
        // Touching extents are merged, and only the last range is compared, so this counts on
        // extents arriving in sector order. In-use extents 16 to 20 and 20 to 24 (ends exclusive)
        // become the one pair (16, 24); a further one at 30 starts a new pair.
        if (!DiskUse.empty() && DiskUse.back().second == extent.FirstSector)
            DiskUse.back().second = extent.EndSector();
        else
            DiskUse.emplace_back(extent.FirstSector, extent.EndSector());
    });
}

int OrvelISOControl::CloseImage()
{
    Background.JoinAll();
    // The flag must cover the whole delete, since nodes look at it as they go. The tree goes
    // before ResetToDefaults empties the map that its nodes' sectors belong to.
    DiscardingTree = true;
    delete RootFolder;
    DiscardingTree = false;
    RootFolder = nullptr;
    CloseSourceFile();
    NewSourceGeneration();
    ResetToDefaults();
    return 0;
}

void OrvelISOControl::NewSourceGeneration()
{
    // One counter serves all documents, and the atomic increment hands each call a different
    // value. The first is 1, so 0 remains the mark of a document that has not been given one.
    static std::atomic<uint64_t> last{0};
    SourceGeneration.store(++last);
}

void OrvelISOControl::CloseForProcessEnd()
{
    Background.JoinAll();
    CloseSourceFile();
}

int OrvelISOControl::NewImage()
{
    if (HasImage()) {
        if (int status = CloseImage())
            return status;
        if (HasImage())
            return kImageFailed;
    }
    JolietInUse = 1;
    ResetSectorMap();
    UsedSectors = 20;
    orvel::platform::SystemTime now;
    orvel::platform::FileTimeToSystemTime(orvel::platform::FileTimeNow(), now);
    char label[40];
    // 5 March 2024, 09:07 gives 20240305_0907: 13 characters, well inside the 32 bytes a volume
    // label may have.
    std::snprintf(label, sizeof label, "%d%02d%02d_%02d%02d", now.year, now.month, now.day, now.hour, now.minute);
    VolumeLabel = label;
    auto* root = new OrvelISONodeTree(this, nullptr, label);
    // RootFolder is still null here, so after a failure HasImage stays false and the half-made
    // root is freed.
    if (int status = root->InitEmpty()) {
        delete root;
        return status;
    }
    RootFolder = root;
    // Cleared after the root is built, so a new image starts out unmodified whatever that work did
    // to the flag.
    SetModified(0);
    SetDefaultVolumeTexts();
    JolietEnabled = 1;
    return 0;
}

int OrvelISOControl::ReadSectors(uint32_t first, uint32_t count, void* buffer)
{
    if (!RootFolder)
        return kImageNothingOpen;
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    if (!SourceFile)
        return kImageCannotOpenFile;
    // Widened before multiplying: sector 3,000,000 starts at byte 6,144,000,000, which 32 bits
    // cannot hold.
    const uint64_t bytes = uint64_t{count} * SectorSize;
    if (SourceFile->Seek(static_cast<int64_t>(uint64_t{first} * SectorSize), 0) != 0)
        return kImageReadFailed;
    if (bytes == 0)
        return 0;
    return SourceFile->Read(buffer, bytes) == bytes ? 0 : kImageReadFailed;
}

bool OrvelISOControl::SourceHolds(uint32_t first, uint64_t count) const
{
    if (!SourceFile || SectorSize == 0)
        return false;
    uint64_t length = HeldSourceLength.load(std::memory_order_relaxed);
    if (length == kSourceLengthUnheld) {
        // Measuring the stream moves its position: no other reader may be
        // between its seek and its read meanwhile.
        const std::lock_guard<std::recursive_mutex> hold(SourceLock);
        length = SourceFile->StreamLength();
    }
    // A partial last sector counts as present: 5,000 bytes make 3 sectors of 2,048. Testing first
    // before subtracting keeps the unsigned difference from wrapping. With those 3 sectors, first
    // 2 with count 1 passes and count 2 fails.
    const uint64_t sectors = (length + SectorSize - 1) / SectorSize;
    return first <= sectors && count <= sectors - first;
}

// Unlike ReadSectors, this needs no root folder and takes a byte offset, so it works before a tree
// exists.
bool OrvelISOControl::ReadSourceBytes(uint64_t offset, size_t length, void* into)
{
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    return SourceFile && SourceFile->Seek(static_cast<int64_t>(offset), 0) == 0 &&
           SourceFile->Read(into, length) == length;
}

int OrvelISOControl::ReadSectorsToBuffer(uint32_t first, uint32_t count, std::vector<uint8_t>& buffer)
{
    // The buffer has its full size even when the read fails, so callers must go by the status and
    // not by the size.
    buffer.assign(size_t{count} * SectorSize, 0);
    return ReadSectors(first, count, buffer.data());
}

// The count moves atomically: a removed folder gives its share back on its
// own thread while the editing thread adds and removes.
int OrvelISOControl::AddUsedSectors(int64_t delta)
{
    uint32_t current = UsedSectors.load();
    for (;;) {
        const int64_t next = static_cast<int64_t>(current) + delta;
        if (next < 0 || next > static_cast<int64_t>(SectorMap.GetCapacity()))
            return kImageNoSpace;
        // A failed exchange reloads current, so the range check runs again on the newest count. A
        // refused change leaves the count untouched.
        if (UsedSectors.compare_exchange_weak(current, static_cast<uint32_t>(next)))
            return 0;
    }
}

int OrvelISOControl::AddUsedBytes(int64_t delta)
{
    // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing. Sectors
    // round up in both directions: 5,000 bytes add 3 and -5,000 take 3 away, so a size must be
    // given back in the same pieces it was added in.
    const uint64_t magnitude = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
    const uint64_t sectors = magnitude / 2048 + (magnitude % 2048 ? 1 : 0);
    if (sectors > static_cast<uint64_t>(INT64_MAX))
        return kImageNoSpace;
    return AddUsedSectors(delta < 0 ? -static_cast<int64_t>(sectors) : static_cast<int64_t>(sectors));
}

int OrvelISOControl::FileTimeToNodeDate(orvel::platform::FileTime time, uint8_t* date)
{
    orvel::platform::SystemTime calendar;
    if (!orvel::platform::FileTimeToSystemTime(time, calendar))
        calendar = orvel::platform::SystemTime{};
    // Years are counted from 1900 in one byte: 2024 is stored as 124, and 2156 wraps to 0. The
    // caller's buffer must hold at least six bytes.
    date[0] = static_cast<uint8_t>((calendar.year - 1900) & 0xFF);
    date[1] = static_cast<uint8_t>(calendar.month);
    date[2] = static_cast<uint8_t>(calendar.day);
    date[3] = static_cast<uint8_t>(calendar.hour);
    date[4] = static_cast<uint8_t>(calendar.minute);
    date[5] = static_cast<uint8_t>(calendar.second);
    return 0;
}

// Depth-first numbering: a node's ID, then its children in catalog order.
// The walk keeps its own stack, so a deep tree cannot exhaust the thread's.
int OrvelISOControl::AssignHFSCatalogIds(uint32_t* counter, OrvelISONodeObject* node)
{
    std::vector<OrvelISONodeObject*> pending{node};
    while (!pending.empty()) {
        OrvelISONodeObject* at = pending.back();
        pending.pop_back();
        // IDs handed out before a bad node is met stay in place, and the counter stays advanced.
        if (!at || (!at->IsFile() && !at->IsFolder()))
            return kImageFailed;
        auto* folder = at->IsFolder() ? static_cast<OrvelISONodeTree*>(at) : nullptr;
        if (folder && !folder->Parent) {
            // The root takes its fixed ID without using up the counter. With the counter at 16 and
            // a root holding folder A (with file x) and then file B, the IDs are root 2, A 16, x
            // 17, B 18, and the counter ends at 19.
            at->CatalogId = 2;
        } else {
            at->CatalogId = (*counter)++;
        }
        if (!folder)
            continue;
        // This reorders the tree's own child list, and the new order remains after the walk.
        std::sort(folder->Children.begin(), folder->Children.end(), OrvelISONodeTree::CompareCatalogOrder);
        // Pushed in reverse because the stack pops the last entry first; the first child and
        // everything below it are then numbered before the second.
        for (auto it = folder->Children.rbegin(); it != folder->Children.rend(); ++it)
            pending.push_back(*it);
    }
    return 0;
}

