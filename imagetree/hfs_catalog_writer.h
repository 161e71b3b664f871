// Writing the file tree as the catalog of a new HFS or HFS+ volume: every
// folder's record and thread, every file's record (HFS+: and thread), the
// forks described by extents of the new volume, and the extents-overflow
// records of forks that need more extents than a record holds.
//
// Names are made the format's way (HFS: Mac Roman, at most 31 bytes; HFS+:
// decomposed UTF-16, at most 255 units), kept unique within their folder as
// the format compares them, and the children of each folder are numbered
// and written in the format's own catalog order, so the records reach the
// B-tree in key order.  Data goes into the image through the image sink, so
// a save to a file and a generation into the block store write the same
// volume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ImageSink;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelRAWFile;

// The HFS+ volume header's Finder words that hold catalog IDs.
inline constexpr size_t kHFSPlusFinderIdWords[] = {0, 1, 2, 3, 5};

struct HFSCatalogContext {
    ImageSink* Sink = nullptr;
    OrvelISOControl* Document = nullptr;
    bool Plus = false;
    // Geometry of the new volume: the byte offset in the image of allocation
    // block 0 (HFS: the allocation area at sector 16; HFS+: the volume at
    // sector 11) and the allocation block size.
    uint64_t BlockZeroOffset = 0;
    uint32_t BlockSize = 0;
    bool WriteAllData = true;  // a new image (false: a save in place)
    bool Standalone = false;   // no ISO 9660 or UDF beside the volume
    OrvelRAWFile* CatalogFile = nullptr;
    OrvelRAWFile* ExtentsFile = nullptr;
    uint32_t NextCatalogId = 17;
    // HFS+: the volume header's Finder words that name a folder or file by
    // its catalog ID (the blessed system folder, the boot file a Mac's
    // firmware starts, the folder a window opens on; words 0-3 and 5).  In:
    // the IDs those nodes carry now; out: the IDs the write gave them, 0
    // where no node of the volume carries one.
    std::array<uint32_t, 8> FinderIds{};
    // Counted by the write; folders without the root.
    uint32_t FolderCount = 0;
    uint32_t FileCount = 0;
    uint16_t RootFileCount = 0;
    uint16_t RootFolderCount = 0;
    // Places a file's data when no earlier writer of this image did and
    // gives its first sector; 0 on success.
    std::function<int(OrvelISONodeObject* node, uint32_t* firstSector)> PlaceData;
    // After PlaceData: the runs of sectors and bytes the data lies in when
    // it is not one run from its first sector (a file of several extents
    // kept where the opened image has them); empty, or unset, for one run.
    std::function<std::vector<std::pair<uint32_t, uint64_t>>(OrvelISONodeObject* node)> DataRuns;
    // Sectors of data copied (resource forks).
    std::function<void(uint32_t sectors)> Progress;
    // Where an earlier section of this write put a node's resource fork
    // (for its ISO 9660 associated file): the fork is described there
    // rather than copied again.  False, or unset, when it put none.
    std::function<bool(const OrvelISONodeObject* node, uint32_t* firstSector)> PlacedResourceFork;
};

// One extent of the new volume.
struct HFSExtent {
    uint32_t StartBlock = 0;
    uint32_t BlockCount = 0;
};

// The extent for count sectors from first sector: HFS 401 when it lies
// before block 0 or beyond the 16-bit block numbers; HFS+ 1 before block 0.
int MakeHFSExtent(uint64_t blockZeroOffset, uint32_t blockSize, uint32_t firstSector, uint32_t sectorCount,
                  HFSExtent& out);
int MakeHFSPlusExtent(uint64_t blockZeroOffset, uint32_t blockSize, uint32_t firstSector, uint32_t sectorCount,
                      HFSExtent& out);

// Sectors of the document's own image named as the document names the
// forks it reads: in blocks of its opened HFS (plus false) or HFS+ volume.
// out gets the start block and the block count for size bytes; false when
// the sector does not begin one of those blocks (or lies before the
// volume).  A save in place that moves a fork points the node at the copy
// with it, so the next save finds the fork there.
struct NodeForkExtent;
bool NameSectorsInSourceBlocks(const OrvelISOControl* document, bool plus, uint32_t sector, uint64_t size,
                               NodeForkExtent& out);

// The catalog name of a node's name: HFS Mac Roman bytes (':' as '/', at
// most 31); HFS+ decomposed UTF-16 (':' as '/', at most 255 units, never
// splitting a surrogate pair).
std::string MakeHFSName(const std::string& name, size_t limit = 31);
std::u16string MakeHFSPlusName(const std::string& name);

// The catalog's order of two names of the format: <0, 0, >0.
int CompareHFSNames(const std::string& a, const std::string& b);

// Default BSD information: owner 501, group 80, mode 0x41FF (folder) or
// 0x81FF (file).
void MakeHFSPlusBSDInfo(uint8_t* out, bool folder);

// Seconds since 1904 of a node date (taken as UTC); 0 for an unset date.
uint32_t NodeDateToHFSDate(const uint8_t* date);

// Numbers the tree (root 2, the rest from context.NextCatalogId, depth
// first in catalog order), writes the root's record with the volume name
// and everything below it into context.CatalogFile, and the overflow
// records, in key order, into context.ExtentsFile.  Both trees must have
// been created; their indexes are built by the caller.
int WriteHFSCatalogTree(HFSCatalogContext& context, OrvelISONodeTree* root, const std::string& volumeName);
