// The Apple volumes of an image write: an HFS+ or an HFS volume that starts
// at sector 11 and whose allocation blocks cover everything written before
// it (the ISO 9660 structures and file data included), its catalog and
// extents B-trees, allocation bitmap, free blocks (10 MiB in a saved file, a
// few in the block store), volume headers (or master directory blocks), and
// the Apple partition map in the first four 512-byte blocks of the image
// that declares the volume.
//
// Everything goes through the image sink, so the save to a file, the save
// in place and the generation into the block store write the same volume;
// where the store's layout differs on purpose, HFSVolumeSettings says so.
// The B-trees are built in temporary files: in a work folder made for the
// section and removed after it, or in the block store's work folder, where
// the store reads them when its image is read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ImageSink;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;

// Block sizes of the volume a write adds (0: none of that kind).
struct HFSVolumeParameters {
    bool Plus = false;
    uint32_t BlockSize = 0;
    bool Standalone = false;  // no ISO 9660 or UDF beside it
};

// The parameters for the document's settings (after the exclusions): which
// Apple volume is written and its block size.  kImageHfsTooLarge when an HFS
// volume could not number the blocks of the image so far; 0 otherwise.
// The block store always takes 1024-byte HFS blocks and sector-sized HFS+
// blocks; a saved file keeps a smaller block of the opened volume when the
// Apple volume stands alone.
int ChooseHFSVolumeParameters(const OrvelISOControl* document, HFSVolumeParameters& out, bool store = false);

struct HFSVolumeSettings {
    HFSVolumeParameters Volume;
    bool WriteAllData = true;    // a new image (false: a save in place)
    bool InPlace = false;        // volume header: "VREL" and no volume identifier
    std::string VolumeName;      // UTF-8
    std::vector<uint8_t> BootBlocks;  // 1024 bytes for the volume start, or empty
    // Places a file's data when no earlier writer of this image did and
    // gives its first sector; 0 on success.
    std::function<int(OrvelISONodeObject* node, uint32_t* firstSector)> PlaceData;
    // After PlaceData: the runs of sectors and bytes the data lies in when
    // it is not one run from its first sector (a file of several extents
    // kept where the opened image has them); empty, or unset, for one run.
    std::function<std::vector<std::pair<uint32_t, uint64_t>>(OrvelISONodeObject* node)> DataRuns;
    std::function<void(uint32_t sectors)> Progress;
    // As HFSCatalogContext::PlacedResourceFork.
    std::function<bool(const OrvelISONodeObject* node, uint32_t* firstSector)> PlacedResourceFork;
    // The block store's layout of the volume.  A saved file ends the volume
    // with 10 MiB of free blocks; the store keeps a reserve of a few blocks
    // (HFS+: 5, HFS: 10 of 1024 bytes), gives the HFS+ extents tree the
    // catalog's 4096-byte nodes, and names its partition and sets a few
    // header fields its own way (WriteApplePartitionMap, the headers).
    bool StoreLayout = false;
    // An image whose Apple partition map lies beside an MBR and a GPT
    // (generation/apple_map_beside_tables.h): the map's entries go into
    // sectors 1-3 in blocks of 2048 bytes, and zeros from there up to this
    // byte (where the GPT's entries begin); block 0 is left to the MBR.
    // 0: the volume's own map of 512-byte blocks over the first four.
    uint32_t MapBesideTablesEnd = 0;
    // Where the B-tree work files go.  Empty: the write makes a work folder
    // and removes it when done.  A folder given here keeps the files: the
    // block store reads them by path when its image is read.
    std::string WorkFolder;
};

// Writes the whole volume and the partition map.  Statuses: 1 no work folder
// or temporary file, 16 no room, kImageHfsTooLarge (HFS), or those of the
// catalog writers and the sink.
int WriteAppleVolume(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root,
                     const HFSVolumeSettings& settings);

// The driver descriptor map and three partition entries ("Apple" map, the
// volume's "Apple_HFS" from sector 11 to 4 sectors before the image end,
// "Apple_Free" over those last 4 sectors), for an image of imageEnd
// sectors.  The block store names the volume's partition "OrvelISO Tessarn
// v5.2" (a saved file: "Disk Image") and gives the entries its own status
// values.
int WriteApplePartitionMap(ImageSink& sink, uint32_t imageEnd, bool storeLayout = false);
// The bytes of that map: the first four 512-byte blocks of the image.
std::array<uint8_t, 4 * 512> MakeApplePartitionMap(uint32_t imageEnd, bool storeLayout);

// The same map in blocks of 2048 bytes beside an MBR and a GPT: its three
// entries in sectors 1-3, zeros from there up to byte mapEnd.
int WriteApplePartitionMapBesideTables(ImageSink& sink, uint32_t imageEnd, uint32_t mapEnd);

// Bytes [offset, offset + length) of an allocation bitmap whose blocks
// [0, used) and [tailFirst, tailEnd) are in use, most significant bit first.
void MakeHFSBitmapBytes(uint64_t used, uint64_t tailFirst, uint64_t tailEnd, uint64_t offset, uint8_t* buffer,
                        uint32_t length);
