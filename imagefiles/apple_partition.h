// Finding an HFS or HFS+ volume in an image: its signature two blocks into
// the image or, failing that, behind an Apple partition map (new "PM" or old
// "TS" format).  The image document runs this search at open to set its HFS
// flags, the HFS and HFS+ readers run it to learn where their volume begins,
// and the image-file factory's Apple disk-image probe runs it on a file not
// yet opened as an image.
#pragma once

#include <cstdint>

class OrvelFile;

enum class HFSVolumeKind {
    None,
    HFS,      // "BD": a master directory block; an HFS wrapper around an
              // HFS+ volume counts as HFS
    HFSPlus,  // "H+"
    HFSX,     // "HX": recognised, but the HFS+ reader does not load it
};

// Searches the opened image.  On a find, *baseBlock (when given) receives
// the 512-byte block where the volume begins (0 for a bare volume).  Short
// reads, unknown signatures and maps without an HFS partition give None.
HFSVolumeKind FindHFSVolume(OrvelFile* file, uint64_t* baseBlock = nullptr);

// Looks for an HFS partition in the Apple partition map that begins one
// map block after `base`; the map counts in the block size of the driver
// descriptor record at `base` (512 bytes without one).  On success `base` is
// advanced by the partition's start and `size` receives its length, both in
// 512-byte blocks.  A partition that starts at block 0 is not taken: it
// would lead the search back to where it is.
bool FindHFSPartition(OrvelFile* file, uint64_t& base, uint64_t& size);
