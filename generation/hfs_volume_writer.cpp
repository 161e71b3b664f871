/*
 * Builds an Apple volume around the file data of an image and the partition map that points to it.
 * The catalog and extents trees are made in work files, during which file data is placed and IDs
 * are handed out, and are then copied into the image. Only then does the image's used end tell how
 * large the volume is, so the free reserve, the bitmap's contents and the header follow in that
 * order of need. The partition map comes last because it is reckoned from the final used end. HFS+
 * counts its blocks from sector 11, HFS from sector 16, and every extent depends on that
 * difference.
 */
#include "generation/hfs_volume_writer.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "core/temp_work_folder.h"
#include "imagefiles/raw_file.h"
#include "imagetree/hfs_btree_writer.h"
#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file_time.h"

using orvel::hfs::Be32;
using orvel::hfs::PutBe16;
using orvel::hfs::PutBe32;

namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kVolumeStartSector = 11;
constexpr uint64_t kVolumeStart = uint64_t{kVolumeStartSector} * kSectorSize;  // 44 blocks of 512
constexpr uint64_t kHFSAllocationStart = 16 * kSectorSize;                     // 64 blocks of 512
// The free room of a volume written outside the block store, 10 MiB: 5120 blocks of 2048 bytes or
// 20480 of 512.
constexpr uint64_t kFreeBytes = 10'485'760;
// The block store's reserve after the volume's used blocks: HFS+ five
// sectors (four free, the last holding the alternate header), HFS ten
// 1024-byte blocks.
constexpr uint32_t kStoreHFSPlusReserveSectors = 5;
constexpr uint32_t kStoreHFSReserveBlocks = 10;
constexpr uint16_t kStoreExtentsNodeSize = 4096;
constexpr uint32_t kTailSectors = 4;  // the "Apple_Free" partition after the volume
// Fills the gap between the HFS bitmap's start, 1536 bytes into the volume, and the allocation
// blocks at sector 16: 32768 - 22528 - 1536 = 8704 bytes. That is 69632 bits, more than the 65535
// blocks a volume can have.
constexpr uint32_t kHFSBitmapBytes = 4 * kSectorSize + 512;
// The distance from 1601, where file times begin, to 1904, where HFS dates begin, in ticks of 100
// nanoseconds.
constexpr uint64_t kFileTimeOf1904 = 95'616'288'000'000'000ULL;
// Bit 8 of the volume attributes says that the volume was unmounted in order; without it a system
// may want to check the volume before mounting it.
constexpr uint32_t kUnmounted = 256;
constexpr size_t kFinderInfo = 80;  // the volume header's eight Finder words

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

void PutBe64(uint8_t* p, uint64_t v)
{
    PutBe32(p, static_cast<uint32_t>(v >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(v));
}

// Seconds since 1904 in 32 bits, the range of the on-disk date fields, which runs out in February
// 2040.
uint32_t HFSDate(orvel::platform::FileTime now)
{
    return static_cast<uint32_t>((now.value - kFileTimeOf1904) / orvel::platform::kFileTimeTicksPerSecond);
}

// The two temporary tree files of a section, and the work folder they live
// in.  The files are closed when the section ends; a folder the section made
// itself is removed with them, one it was given (the block store's) is kept.
class TreeFiles {
public:
    ~TreeFiles()
    {
        // The files are closed before they are removed, since some platforms refuse to delete an
        // open file. The destructor also runs after a failed Open, when one or both files may be
        // missing.
        RawFileClose(catalog_);
        RawFileClose(extents_);
        if (!folder_.empty() && ownFolder_) {
            std::remove(catalogPath_.c_str());
            std::remove(extentsPath_.c_str());
            RemoveFolderTree(folder_);
        }
    }
    int Open(orvel::platform::FileTime now, const std::string& folder)
    {
        // An empty folder name makes this object the owner of a new temporary folder; a given
        // folder is never removed here.
        ownFolder_ = folder.empty();
        folder_ = ownFolder_ ? CreateTempWorkFolder() : folder;
        if (folder_.empty())
            return kImageFailed;
        char name[32];
        const auto high = static_cast<uint32_t>(now.value >> 32), low = static_cast<uint32_t>(now.value);
        // The time in the names tells apart the trees of sections that share one store folder. A
        // name takes 25 characters, so it fits the buffer with its terminator.
        std::snprintf(name, sizeof name, "/dir_%08" PRIx32 "%08" PRIx32 ".tmp", high, low);
        catalogPath_ = folder_ + name;
        std::snprintf(name, sizeof name, "/ext_%08" PRIx32 "%08" PRIx32 ".tmp", high, low);
        extentsPath_ = folder_ + name;
        catalog_ = RawFileOpen(catalogPath_.c_str(), "wb");
        extents_ = RawFileOpen(extentsPath_.c_str(), "wb");
        return catalog_ && extents_ ? 0 : kImageFailed;
    }
    OrvelRAWFile* Catalog() const { return catalog_; }
    OrvelRAWFile* Extents() const { return extents_; }
    const std::string& CatalogPath() const { return catalogPath_; }
    const std::string& ExtentsPath() const { return extentsPath_; }

private:
    bool ownFolder_ = true;
    std::string folder_, catalogPath_, extentsPath_;
    OrvelRAWFile* catalog_ = nullptr;
    OrvelRAWFile* extents_ = nullptr;
};

// A copied tree: where it went in blocks of the volume, and its length.
struct CopiedTree {
    HFSExtent extent;
    uint64_t length = 0;
};

int CopyTree(ImageSink& sink, OrvelRAWFile* file, const std::string& path, bool plus, uint64_t blockZero,
             uint32_t blockSize, CopiedTree& out)
{
    uint32_t first = 0;
    if (int status = CopyHFSTreeToImage(sink, file, path, &first, &out.length))
        return status;
    // The image takes whole sectors, the extent whole blocks. A tree of 3072 bytes with 1024-byte
    // blocks fills 2 sectors, which would count as 4 blocks; the count set below makes it 3.
    const uint32_t sectors = static_cast<uint32_t>(CeilDiv(out.length, kSectorSize));
    const int status = plus ? MakeHFSPlusExtent(blockZero, blockSize, first, sectors, out.extent)
                            : MakeHFSExtent(blockZero, blockSize, first, sectors, out.extent);
    // The tree files are whole blocks long; the extent names exactly those.
    out.extent.BlockCount = static_cast<uint32_t>(out.length / blockSize);
    return status;
}

// Zero sectors from first, count of them, written one piece at a time.
int PutZeroSectors(ImageSink& sink, uint32_t first, uint64_t count)
{
    // Made on the first call and shared by later ones. It is as long as the largest step the loop
    // takes, so a long run of zeros needs no buffer of its own length.
    static const std::vector<uint8_t> zeros(size_t{ImageSink::kPieceSectors} * kSectorSize, 0);
    for (uint64_t done = 0; done < count;) {
        const uint64_t step = std::min<uint64_t>(ImageSink::kPieceSectors, count - done);
        if (int status = sink.PutBytes((first + done) * kSectorSize, zeros.data(), step * kSectorSize))
            return status;
        done += step;
    }
    return 0;
}

// The allocation file of an HFS+ volume, `bytes` long at `offset`: its bytes
// are made as they are put (the block store makes them when its image is
// read, so they never take room in its spill file).
int PutBitmap(ImageSink& sink, uint64_t offset, uint64_t bytes, uint64_t used, uint64_t tailFirst, uint64_t tailEnd)
{
    // The three bounds are captured by value because the sink may call the reader after this
    // function has returned.
    const SinkDataReader reader = [used, tailFirst, tailEnd](uint64_t at, void* buffer, uint32_t count) {
        MakeHFSBitmapBytes(used, tailFirst, tailEnd, at, static_cast<uint8_t*>(buffer), count);
        return 0;
    };
    // PutData is given a sector number, so an offset inside a sector could not be passed on
    // without moving the bitmap.
    if (offset % kSectorSize)
        return kImageFailed;
    return sink.PutData(static_cast<uint32_t>(offset / kSectorSize), bytes, reader, {});
}

// Builds both trees for the tree of the document and copies them into the
// image.
int BuildTrees(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root, const HFSVolumeSettings& s,
               uint64_t blockZero, HFSCatalogContext& context, TreeFiles& files, CopiedTree& catalog,
               CopiedTree& extents)
{
    const bool plus = s.Volume.Plus;
    const uint32_t block = s.Volume.BlockSize;
    const HFSBTreeFormat catalogFormat = plus ? HFSPlusTreeFormat(true, 0) : HFSTreeFormat(true);
    // Only the HFS+ extents tree uses this node size: 4096 in the store's layout, otherwise one
    // block of the volume.
    const uint16_t extentsNode = s.StoreLayout ? kStoreExtentsNodeSize : static_cast<uint16_t>(block);
    const HFSBTreeFormat extentsFormat = plus ? HFSPlusTreeFormat(false, extentsNode) : HFSTreeFormat(false);
    if (HFSBTreeCreate(files.Catalog(), catalogFormat) || HFSBTreeCreate(files.Extents(), extentsFormat))
        return kImageFailed;
    context.Sink = &sink;
    context.Document = document;
    context.Plus = plus;
    context.BlockZeroOffset = blockZero;
    context.BlockSize = block;
    context.WriteAllData = s.WriteAllData;
    context.Standalone = s.Volume.Standalone;
    context.CatalogFile = files.Catalog();
    context.ExtentsFile = files.Extents();
    // The format keeps the IDs below 16 for itself. The catalog writer counts on from here, and
    // where the counter ends goes into the volume header as the next ID to give out.
    context.NextCatalogId = 17;
    context.PlaceData = s.PlaceData;
    context.DataRuns = s.DataRuns;
    context.Progress = s.Progress;
    context.PlacedResourceFork = s.PlacedResourceFork;
    if (int status = WriteHFSCatalogTree(context, root, s.VolumeName))
        return status;
    // The index is built over finished leaf nodes, so both trees wait until the catalog writer,
    // which was given both files, is done. Copying comes after that, as it needs the files
    // complete.
    if (HFSBTreeBuildIndex(files.Catalog(), block) || HFSBTreeBuildIndex(files.Extents(), block))
        return kImageFailed;
    if (int status = CopyTree(sink, files.Catalog(), files.CatalogPath(), plus, blockZero, block, catalog))
        return status;
    return CopyTree(sink, files.Extents(), files.ExtentsPath(), plus, blockZero, block, extents);
}

std::vector<uint8_t> BootBlocks(const HFSVolumeSettings& s)
{
    // The result is 1024 bytes whatever the settings hold: nothing given becomes zeros, a short
    // block is padded and a long one cut, so it ends where the volume header begins.
    std::vector<uint8_t> boot = s.BootBlocks;
    boot.resize(1024, 0);
    return boot;
}

// The blocks that hold the volume's last 1024 bytes (the alternate header
// or master directory block): in use, so nothing is ever allocated over it.
uint64_t TailFirstBlock(uint64_t volumeEndFromBlockZero, uint32_t blockSize)
{
    // Rounds down to take in a block that the tail only partly covers. With 1000 blocks of 2048
    // bytes the result is 999, one block; with 1000 blocks of 512 bytes it is 998, two blocks. The
    // volume must be at least 1024 bytes long.
    return (volumeEndFromBlockZero - 1024) / blockSize;
}

int WriteMap(ImageSink& sink, const HFSVolumeSettings& s)
{
    // The used end must already include the free reserve and the closing sectors, so this runs
    // after they are reserved. A nonzero MapBesideTablesEnd picks the map that leaves the image's
    // first 2048 bytes alone.
    if (s.MapBesideTablesEnd)
        return WriteApplePartitionMapBesideTables(sink, sink.UsedEnd(), s.MapBesideTablesEnd);
    return WriteApplePartitionMap(sink, sink.UsedEnd(), s.StoreLayout);
}

int WriteHFSPlusVolume(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root, const HFSVolumeSettings& s)
{
    const uint32_t B = s.Volume.BlockSize;
    // The number of blocks in the reserve: with 2048-byte blocks, 5 for the store and 5120
    // otherwise. It includes the block or blocks of the alternate header.
    const uint64_t F = s.StoreLayout ? uint64_t{kStoreHFSPlusReserveSectors} * kSectorSize / B : kFreeBytes / B;
    const orvel::platform::FileTime now = orvel::platform::FileTimeNow();
    TreeFiles files;
    if (int status = files.Open(now, s.WorkFolder))
        return status;
    HFSCatalogContext context;
    CopiedTree catalog, extents;
    // The folders and files the source's header blessed follow their nodes
    // to the IDs this write gives them; the document keeps the new IDs, which
    // its nodes now carry, whether the write goes on or not.
    std::array<uint8_t, 512>& sourceHeader = document->SourceHFSPlusVolumeHeader;
    if (document->HFSPlusFound)
        for (size_t word : kHFSPlusFinderIdWords)
            context.FinderIds[word] = Be32(sourceHeader.data() + kFinderInfo + 4 * word);
    const int built = BuildTrees(sink, document, root, s, kVolumeStart, context, files, catalog, extents);
    if (document->HFSPlusFound)
        for (size_t word : kHFSPlusFinderIdWords)
            PutBe32(sourceHeader.data() + kFinderInfo + 4 * word, context.FinderIds[word]);
    if (built)
        return built;

    // The allocation file: whole sectors at the used end, large enough to
    // describe every block of the volume including its own.
    const uint32_t E0 = sink.UsedEnd();
    // The blocks from the volume's start to the used end. The division leaves no rest, since the
    // block size divides a sector: a used end of 1011 with 2048-byte blocks gives 1000.
    const uint64_t U = (uint64_t{E0} * kSectorSize - kVolumeStart) / B;
    const uint64_t blocksPerSector = kSectorSize / B;
    uint64_t allocationSectors = 1;
    // The bitmap has to describe its own blocks too, so its size is raised until it covers them.
    // With 2048-byte blocks, 20000 used and 5120 free, one sector gives 25121 bits or 3141 bytes,
    // which need 2 sectors; the second pass, with 25122 bits, still needs 2 and stops. It settles
    // because a sector describes 16384 blocks but adds at most 4.
    for (;;) {
        const uint64_t total = U + allocationSectors * blocksPerSector + F;
        const uint64_t needed = CeilDiv(CeilDiv(total, 8), kSectorSize);
        if (needed <= allocationSectors)
            break;
        allocationSectors = needed;
    }
    if (allocationSectors > UINT32_MAX)
        return kImageNoSpace;
    _ISO_MEM_EXTENT* fixed = nullptr;
    // The bitmap must lie exactly at the old used end, because its fork in the header names U as
    // the first block.
    if (int status = sink.ReserveAt(E0, static_cast<uint32_t>(allocationSectors), true, &fixed))
        return status;
    const uint64_t allocationBlocks = allocationSectors * blocksPerSector;
    const uint64_t U1 = U + allocationBlocks;
    const uint64_t total = U1 + F;
    const uint64_t tailFirst = TailFirstBlock(total * B, B);
    // The header's block count and the block numbers of its extents have 32 bits.
    if (total > UINT32_MAX)
        return kImageNoSpace;
    if (int status = PutBitmap(sink, uint64_t{E0} * kSectorSize, allocationSectors * kSectorSize, U1, tailFirst, total))
        return status;
    const uint32_t E1 = sink.UsedEnd();
    // The four closing sectors belong to the image but not to the volume; the partition map takes
    // them off the used end again to find where the volume ends. The store's layout thus reserves
    // 5 + 4 = 9 sectors.
    const uint64_t freeSectors = F * B / kSectorSize + kTailSectors;
    if (int status = sink.ReserveAt(E1, static_cast<uint32_t>(freeSectors), true, &fixed))
        return status;
    // The zeros cover the whole reserve, so they have to be written before the alternate header,
    // which goes into its last 1024 bytes.
    if (int status = PutZeroSectors(sink, E1, freeSectors))
        return status;

    uint8_t header[512] = {};
    const uint32_t date = HFSDate(now);
    PutBe16(header, 0x482B);  // "H+"
    PutBe16(header + 2, 4);
    PutBe32(header + 4, kUnmounted);
    std::memcpy(header + 8, s.InPlace ? "VREL" : "10.0", 4);
    // Created, modified, backed up (the store leaves that one 0), checked.
    for (int i = 0; i < 4; ++i) PutBe32(header + 16 + 4 * i, s.StoreLayout && i == 2 ? 0 : date);
    PutBe32(header + 32, context.FileCount);
    PutBe32(header + 36, context.FolderCount);
    PutBe32(header + 40, B);
    PutBe32(header + 44, static_cast<uint32_t>(total));
    // The free count is the bitmap's: the blocks of the alternate header
    // are in use.
    PutBe32(header + 48, static_cast<uint32_t>(F - (total - tailFirst)));
    // Where a system should start looking for free blocks: the first one behind the bitmap, or 0
    // in the store's layout.
    PutBe32(header + 52, s.StoreLayout ? 0 : static_cast<uint32_t>(U1));
    PutBe32(header + 56, 4 * B);
    PutBe32(header + 60, 4 * B);
    PutBe32(header + 64, context.NextCatalogId);
    PutBe32(header + 68, s.StoreLayout ? 0 : 1);
    // The bitmap of text encodings used in names; bit 0 stands for MacRoman.
    PutBe64(header + 72, 1);
    for (size_t word : kHFSPlusFinderIdWords) PutBe32(header + kFinderInfo + 4 * word, context.FinderIds[word]);
    // Finder words 6 and 7 together hold the volume's 64-bit identifier, taken here from the time
    // of the write.
    if (!s.InPlace)
        PutBe64(header + 104, now.value);
    // A fork record has a length, a clump size, a block count and eight extents. Each of these
    // three files lies in one piece, so only the first extent is filled and the zeros behind it
    // end the list.
    auto putFork = [&](size_t at, uint64_t length, uint64_t blocks, HFSExtent extent) {
        PutBe64(header + at, length);
        PutBe32(header + at + 8, 4 * B);
        PutBe32(header + at + 12, static_cast<uint32_t>(blocks));
        PutBe32(header + at + 16, extent.StartBlock);
        PutBe32(header + at + 20, extent.BlockCount);
    };
    // The logical length covers the bitmap's whole sectors, with the zero bits past the last
    // block.
    putFork(112, allocationBlocks * B, allocationBlocks,
            {static_cast<uint32_t>(U), static_cast<uint32_t>(allocationBlocks)});
    putFork(192, extents.length, extents.length / B, extents.extent);
    putFork(272, catalog.length, catalog.length / B, catalog.extent);

    const std::vector<uint8_t> boot = BootBlocks(s);
    if (int status = sink.PutBytes(kVolumeStart, boot.data(), boot.size()))
        return status;
    if (int status = sink.PutBytes(kVolumeStart + 1024, header, sizeof header))
        return status;
    // The alternate header is the same 512 bytes, 1024 bytes before the volume's end. Its blocks
    // are those TailFirstBlock found, marked in use in the bitmap and left out of the free count.
    if (int status = sink.PutBytes(kVolumeStart + total * B - 1024, header, sizeof header))
        return status;
    return WriteMap(sink, s);
}

// Unlike HFS+, the bitmap has a fixed place ahead of the allocation blocks, so it needs no sizing
// and takes no block. Block numbers count from sector 16 and have 16 bits, which limits the
// volume.
int WriteHFSVolume(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root, const HFSVolumeSettings& s)
{
    const uint32_t BH = s.Volume.BlockSize;
    uint64_t FH = s.StoreLayout ? kStoreHFSReserveBlocks : kFreeBytes / BH;
    const orvel::platform::FileTime now = orvel::platform::FileTimeNow();
    TreeFiles files;
    if (int status = files.Open(now, s.WorkFolder))
        return status;
    HFSCatalogContext context;
    CopiedTree catalog, extents;
    if (int status = BuildTrees(sink, document, root, s, kHFSAllocationStart, context, files, catalog, extents))
        return status;
    const uint32_t E = sink.UsedEnd();
    const uint64_t UH = CeilDiv(uint64_t{E} * kSectorSize - kHFSAllocationStart, BH);
    if (UH >= 0x10000)
        return kImageHfsTooLarge;
    // Cuts the reserve so that the total still fits 16 bits: 60000 used blocks and 10240 free ones
    // would make 70240, so 5535 stay free and the total is 65535.
    if (UH + FH >= 0x10000)
        FH = 0xFFFF - UH;
    // Rounds up because a cut reserve may end inside a sector: 5535 blocks of 1024 bytes take 2768
    // sectors, and the closing four make 2772.
    const uint64_t freeSectors = CeilDiv(FH * BH, kSectorSize) + kTailSectors;
    _ISO_MEM_EXTENT* fixed = nullptr;
    if (int status = sink.ReserveAt(E, static_cast<uint32_t>(freeSectors), true, &fixed))
        return status;
    if (int status = PutZeroSectors(sink, E, freeSectors))
        return status;
    const uint64_t total = UH + FH;
    const uint64_t tailFirst = TailFirstBlock(total * BH, BH);

    uint8_t mdb[512] = {};
    const uint32_t date = HFSDate(now);
    PutBe16(mdb, orvel::hfs::mdb::kSignature);
    PutBe32(mdb + 2, date);
    PutBe32(mdb + 6, date);
    PutBe16(mdb + 10, kUnmounted);
    PutBe16(mdb + 12, context.RootFileCount);
    // The bitmap's start in 512-byte blocks from the volume's start; it must match the write at
    // kVolumeStart + 1536 below.
    PutBe16(mdb + 14, 3);
    PutBe16(mdb + 16, static_cast<uint16_t>(UH));
    PutBe16(mdb + 18, static_cast<uint16_t>(total));
    PutBe32(mdb + 20, BH);
    PutBe32(mdb + 24, 4 * BH);
    // The first allocation block in 512-byte blocks from the volume's start: (32768 - 22528) / 512
    // = 20.
    PutBe16(mdb + 28, static_cast<uint16_t>((kHFSAllocationStart - kVolumeStart) / 512));
    PutBe32(mdb + 30, context.NextCatalogId);
    // In the store's layout the ten reserved blocks leave 9 free, as the alternate master
    // directory block takes one.
    PutBe16(mdb + 34, static_cast<uint16_t>(FH - (total - tailFirst)));
    // The name field is a length byte and 27 characters, bytes 36 to 63, so the limit passed here
    // keeps the copy within it.
    const std::string name = MakeHFSName(s.VolumeName, 27);
    mdb[36] = static_cast<uint8_t>(name.size());
    std::memcpy(mdb + 37, name.data(), name.size());
    PutBe32(mdb + 70, 1);
    PutBe32(mdb + 74, static_cast<uint32_t>(CeilDiv(extents.length, BH) * BH));
    PutBe32(mdb + 78, static_cast<uint32_t>(CeilDiv(catalog.length, BH) * BH));
    PutBe16(mdb + 82, context.RootFolderCount);
    PutBe32(mdb + 84, context.FileCount);
    PutBe32(mdb + 88, context.FolderCount);
    if (s.StoreLayout)
        PutBe64(mdb + 116, now.value);  // Finder information words 6-7
    PutBe32(mdb + 130, static_cast<uint32_t>(extents.length));
    // The narrowing loses nothing for blocks inside the used part, which was checked above to be
    // under 65536.
    PutBe16(mdb + 134, static_cast<uint16_t>(extents.extent.StartBlock));
    PutBe16(mdb + 136, static_cast<uint16_t>(extents.extent.BlockCount));
    PutBe32(mdb + 146, static_cast<uint32_t>(catalog.length));
    PutBe16(mdb + 150, static_cast<uint16_t>(catalog.extent.StartBlock));
    PutBe16(mdb + 152, static_cast<uint16_t>(catalog.extent.BlockCount));

    const std::vector<uint8_t> boot = BootBlocks(s);
    if (int status = sink.PutBytes(kVolumeStart, boot.data(), boot.size()))
        return status;
    if (int status = sink.PutBytes(kVolumeStart + 1024, mdb, sizeof mdb))
        return status;
    if (int status = sink.PutBytes(kHFSAllocationStart + total * BH - 1024, mdb, sizeof mdb))
        return status;
    std::vector<uint8_t> bitmap(kHFSBitmapBytes);
    // The whole bitmap area is written, up to the first allocation block, so bits past the
    // volume's last block are zero.
    MakeHFSBitmapBytes(UH, tailFirst, total, 0, bitmap.data(), kHFSBitmapBytes);
    if (int status = sink.PutBytes(kVolumeStart + 1536, bitmap.data(), bitmap.size()))
        return status;
    return WriteMap(sink, s);
}

// Fills one 512-byte partition map record. Start and count are in the blocks of the map that calls
// for it, 512 bytes in one and 2048 in the other. The 3 is the number of entries in the map, which
// each entry repeats. A name or type of the full 32 characters gets no terminator, and shorter
// ones are padded with zeros.
void PutEntry(uint8_t* entry, uint32_t start, uint32_t count, const char* name, const char* type, uint32_t dataCount,
              uint32_t status)
{
    std::memset(entry, 0, 512);
    entry[0] = 'P';
    entry[1] = 'M';
    PutBe32(entry + 4, 3);
    PutBe32(entry + 8, start);
    PutBe32(entry + 12, count);
    std::strncpy(reinterpret_cast<char*>(entry + 16), name, 32);
    std::strncpy(reinterpret_cast<char*>(entry + 48), type, 32);
    PutBe32(entry + 84, dataCount);
    PutBe32(entry + 88, status);
}

}  // namespace

// HFS+ wins when both kinds are enabled, and with neither the parameters stay empty. Next to ISO
// 9660 or UDF, or in the store, the block size is fixed; only a volume alone in the image keeps
// its source's size, up to one sector. A source of 4096 on 2048-byte sectors thus gets 2048.
int ChooseHFSVolumeParameters(const OrvelISOControl* d, HFSVolumeParameters& out, bool store)
{
    out = {};
    const bool beside = d->ISO9660Enabled || d->UDFEnabled;
    const uint32_t sector = d->SectorSize ? d->SectorSize : kSectorSize;
    if (d->HFSPlusEnabled) {
        uint32_t block = d->HFSPlusFound && d->SourceHFSPlusBlockSize ? d->SourceHFSPlusBlockSize : 4096;
        block = beside || store ? sector : std::min(block, sector);
        out = {true, block, !beside};
        return 0;
    }
    if (!d->HFSEnabled)
        return 0;
    uint32_t block = d->HFSFound && d->SourceHFSBlockSize ? d->SourceHFSBlockSize : 512;
    block = beside || store ? 1024 : std::min(block, sector);
    // 16-bit block numbers: the image so far must leave a quarter of them.
    const uint64_t used = uint64_t{d->UsedSectors} * sector;
    // With 512-byte blocks the limit is 65536 * 512 * 75 / 100 = 25165824 bytes; an image at or
    // past it moves to 1024-byte blocks, which double the limit to 50331648. An image that reaches
    // the limit even so is refused before anything is written.
    if (uint64_t{65536} * block * 75 / 100 <= used)
        block = std::max<uint32_t>(block, 1024);
    if (uint64_t{65536} * block * 75 / 100 <= used)
        return kImageHfsTooLarge;
    out = {false, block, !beside};
    return 0;
}

int WriteAppleVolume(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root,
                     const HFSVolumeSettings& settings)
{
    // A power of two from 512 to 2048 means that a sector holds a whole number of blocks, which
    // the divisions in both writers count on.
    if (!root || settings.Volume.BlockSize < 512 || settings.Volume.BlockSize > kSectorSize ||
        (settings.Volume.BlockSize & (settings.Volume.BlockSize - 1)))
        return kImageFailed;
    return settings.Volume.Plus ? WriteHFSPlusVolume(sink, document, root, settings)
                                : WriteHFSVolume(sink, document, root, settings);
}

int WriteApplePartitionMapBesideTables(ImageSink& sink, uint32_t imageEnd, uint32_t mapEnd)
{
    constexpr uint32_t kMapSectors = 3;
    // The map takes sectors 1 to 3, so its room must reach at least byte 8192 and end no later
    // than the volume's start at 22528. An image of under 15 sectors would make the subtractions
    // below wrap.
    if (mapEnd < (kMapSectors + 1) * kSectorSize || mapEnd > kVolumeStart ||
        imageEnd < kVolumeStartSector + kTailSectors)
        return kImageFailed;
    // The buffer runs from sector 1 to mapEnd, so writing it also clears the room behind the three
    // entries.
    std::vector<uint8_t> map(mapEnd - kSectorSize, 0);
    const uint32_t freeStart = imageEnd - kTailSectors;
    // The map's own entry covers its three blocks, as the maps of hybrid
    // CDs with 2048-byte blocks do.
    PutEntry(&map[0], 1, kMapSectors, "Apple", "Apple_partition_map", kMapSectors, 3);
    PutEntry(&map[kSectorSize], kVolumeStartSector, freeStart - kVolumeStartSector, "Disk Image", "Apple_HFS",
             freeStart - kVolumeStartSector, 0x40000033);
    PutEntry(&map[2 * kSectorSize], freeStart, kTailSectors, "", "Apple_Free", 0, 0);
    return sink.PutBytes(kSectorSize, map.data(), map.size());
}

int WriteApplePartitionMap(ImageSink& sink, uint32_t imageEnd, bool storeLayout)
{
    const std::array<uint8_t, 4 * 512> map = MakeApplePartitionMap(imageEnd, storeLayout);
    return sink.PutBytes(0, map.data(), map.size());
}

// Sector numbers become 512-byte blocks, four to a sector. An image of 1000 sectors has 4000
// blocks: the map lies ahead of block 44, the volume has 3940 blocks from there, and the last 16
// from block 3984 are free. imageEnd must be at least 15, the volume's start plus the closing
// sectors.
std::array<uint8_t, 4 * 512> MakeApplePartitionMap(uint32_t imageEnd, bool storeLayout)
{
    std::array<uint8_t, 4 * 512> bytes{};
    uint8_t* map = bytes.data();
    const uint32_t blocks = imageEnd * (kSectorSize / 512);
    map[0] = 'E';
    map[1] = 'R';
    PutBe16(map + 2, 512);
    PutBe32(map + 4, blocks);
    const uint32_t volumeStart = kVolumeStartSector * (kSectorSize / 512);
    const uint32_t freeStart = (imageEnd - kTailSectors) * (kSectorSize / 512);
    // Both branches place the partitions alike. They differ in the data count and status of the
    // map's own entry and in the name and status of the volume's.
    if (storeLayout) {
        PutEntry(map + 512, 1, volumeStart - 1, "Apple", "Apple_partition_map", 3, 0);
        PutEntry(map + 1024, volumeStart, freeStart - volumeStart, "OrvelISO Tessarn v5.2", "Apple_HFS",
                 freeStart - volumeStart, 0x40000077);
    } else {
        PutEntry(map + 512, 1, volumeStart - 1, "Apple", "Apple_partition_map", volumeStart - 1, 3);
        PutEntry(map + 1024, volumeStart, freeStart - volumeStart, "Disk Image", "Apple_HFS", freeStart - volumeStart,
                 0x40000033);
    }
    PutEntry(map + 1536, freeStart, kTailSectors * (kSectorSize / 512), "", "Apple_Free", 0, 0);
    return bytes;
}

// Makes any stretch of the bitmap by itself, so that a reader can ask for it piece by piece and in
// any order. Bits run from the highest down: 10 used blocks give the bytes FF C0, and a tail of
// blocks 998 and 999 sets 03 in byte 124.
void MakeHFSBitmapBytes(uint64_t used, uint64_t tailFirst, uint64_t tailEnd, uint64_t offset, uint8_t* buffer,
                        uint32_t length)
{
    std::memset(buffer, 0, length);
    const uint64_t first = offset * 8, end = (offset + length) * 8;
    auto mark = [&](uint64_t from, uint64_t to) {
        // The range is cut to the bits of this piece; one that lies wholly outside ends up with
        // from at or past to, and the loop does nothing.
        from = std::max(from, first);
        to = std::min(to, end);
        for (uint64_t bit = from; bit < to;) {
            // Whole bytes at once, single bits at the ends.
            if (bit % 8 == 0 && to - bit >= 8) {
                const uint64_t bytes = (to - bit) / 8;
                std::memset(buffer + (bit - first) / 8, 0xFF, bytes);
                bit += bytes * 8;
                continue;
            }
            // The bit is added with an OR because the used blocks and the tail may share a byte.
            buffer[(bit - first) / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            ++bit;
        }
    };
    mark(0, used);
    mark(tailFirst, tailEnd);
}
