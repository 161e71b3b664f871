// Reading an Xbox game disc: the volume header at sector 32 and the
// directories below its root, into the document's tree.  The node slots
// (OrvelISONodeObject::LoadXboxEntry and its folder override) live in
// xbox_reader.cpp.
#pragma once

#include <cstdint>

class OrvelFile;
class OrvelISOControl;

struct XboxVolumeHeader {
    uint32_t RootSector = 0;
    uint32_t RootSize = 0;
};

// found is set when the image has a sector 32 holding the signature at
// bytes 0 and 2028.  Status 5 when sector 32 exists but cannot be read.
int DetectXboxHeader(OrvelFile* file, uint64_t imageSectors, bool& found, XboxVolumeHeader& header);

// Loads the tree below the header's root into a new root folder "XBOX DVD"
// of a document whose source file is set.  Sets the Xbox flags, turns ISO
// 9660 and UDF writing off and gives the document the label "XBOX DVD" and
// the default volume texts.  On failure no root is left.
int LoadXboxVolume(OrvelISOControl* document, const XboxVolumeHeader& header);

// Folders deeper than this, or directories larger than this, are refused.
inline constexpr int kMaxXboxDepth = 128;
inline constexpr uint32_t kMaxXboxDirectoryBytes = 16u << 20;
