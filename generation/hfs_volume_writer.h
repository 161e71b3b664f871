// The Apple volumes of an image write: an HFS+ or an HFS volume that starts
// at sector 11 and whose allocation blocks cover everything written before
// it (the ISO 9660 structures and file data included), its catalog and
// extents B-trees, allocation bitmap, 10 MiB of free blocks, volume headers
// (or master directory blocks), and the Apple partition map in the first
// four 512-byte blocks of the image that declares the volume.
//
// Everything goes through the image sink, so the save to a file, the save
// in place and the generation into the block store write the same volume.
// The B-trees are built in temporary files of a work folder made for the
// section and removed after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
int ChooseHFSVolumeParameters(const OrvelISOControl* document, HFSVolumeParameters& out);

struct HFSVolumeSettings {
    HFSVolumeParameters Volume;
    bool WriteAllData = true;    // a new image (false: a save in place)
    bool InPlace = false;        // volume header: "VREL" and no volume identifier
    std::string VolumeName;      // UTF-8
    std::vector<uint8_t> BootBlocks;  // 1024 bytes for the volume start, or empty
    // Places a file's data when no earlier writer of this image did and
    // gives its first sector; 0 on success.
    std::function<int(OrvelISONodeObject* node, uint32_t* firstSector)> PlaceData;
    std::function<void(uint32_t sectors)> Progress;
};

// Writes the whole volume and the partition map.  Statuses: 1 no work folder
// or temporary file, 16 no room, kImageHfsTooLarge (HFS), or those of the
// catalog writers and the sink.
int WriteAppleVolume(ImageSink& sink, OrvelISOControl* document, OrvelISONodeTree* root,
                     const HFSVolumeSettings& settings);

// The driver descriptor map and three partition entries ("Apple" map,
// "Disk Image" of type "Apple_HFS" from sector 11 to 4 sectors before the
// image end, "Apple_Free" over those last 4 sectors), for an image of
// imageEnd sectors.
int WriteApplePartitionMap(ImageSink& sink, uint32_t imageEnd);
