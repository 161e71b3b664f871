// The UDF section of an image write: the volume recognition sequence after
// the ISO 9660 descriptors, the file entries and directories of the tree,
// the file set descriptor, the main and reserve volume descriptor sequences,
// the logical volume integrity sequence and the anchors.  The volume has one
// physical partition from sector 16 to the end of everything written before
// its descriptors, with 2048-byte blocks.
//
// Written against the image sink, so the save to a file, the save in place
// and the generation into the block store lay out the same volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetree/udf_node_entries.h"
#include "platform/file_time.h"

// An anchor at an absolute sector beyond the volume's own: written through
// the sink, or into Memory (2048 bytes) when the sector lies outside the
// image being written (a fixed block of the block store).
struct UDFAnchorPlace {
    uint32_t Sector = 0;
    uint8_t* Memory = nullptr;
};

struct UDFVolumeSettings {
    uint32_t First = 0;             // the image's first sector (an appended session's start)
    uint32_t DescriptorCount = 0;   // ISO 9660 descriptor sectors from First + 16 (b)
    bool HaveSector256 = false;     // First + 256 and First + 512, reserved for anchors
    bool HaveSector512 = false;
    std::vector<UDFAnchorPlace> MoreAnchors;
    // Anchors of the volume this one replaces in place, at its old end: each
    // that lies past the new volume and its trailing anchors is written
    // anew, so that a reader looking from the file's last sector finds this
    // volume, not the descriptors it replaced.
    std::vector<uint32_t> ReplacedAnchors;
    // The descriptor block and file set descriptor go after the tree, at the
    // image's end, instead of the first room that fits (see WriteUDFVolume).
    bool DescriptorBlockLast = false;
    std::string Label;              // UTF-8
    orvel::platform::SystemTime Now;  // UTC, one time for the whole section
    uint32_t TickCount = 0;           // millisecond tick, for the volume set identifier
};

constexpr uint32_t kUDFDescriptorBlockSectors = 36;
constexpr uint32_t kUDFTrailingAnchors = 300;

// Writes the whole section; the tree through WriteUDFTree with the context.
int WriteUDFVolume(UDFWriteContext& context, OrvelISONodeObject* root, const UDFVolumeSettings& settings);
