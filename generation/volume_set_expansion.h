// Growing a rewritable disc's volume in place (DVD+RW, DVD-RW after a quick
// grow): the edited image is generated as a session after the disc's data,
// and the burner then copies the session's new descriptor set over the
// disc's own from sector 16 and writes the UDF anchors at 256 and 512.
// A PSP layout also gets the spaces of sectors 14-15 and an Xbox layout its
// header at 32-33, both written at those sectors of the disc.  All of this
// overwrites sectors of the disc, so it is only allowed where the edited
// tree keeps nothing: no file data and no boot catalog or boot image that
// the new descriptors still name.
#pragma once

#include <cstdint>

class OrvelCDMemMgr;
class OrvelISOControl;
struct NewImagePlace;

// The descriptor sectors from store->FirstBlock() + 16 that the generation
// fills: the ISO 9660 descriptors written and, with UDF, the recognition
// sequence.
uint32_t ExpandedDescriptorSectors(OrvelISOControl* document);

// Prepares the generation of an expanding store (its ExpandsVolumeSet set):
// sets the store's VolumeDescriptorBlocks, adds its fixed blocks and tells
// place how many descriptor sectors to reserve and where the extra UDF
// anchors go.  Runs after the file-system settings are final.
// kImageCannotExpandVolumeSet when the new descriptors or the Xbox header
// would overwrite sectors that hold data of a file still in the tree, or the
// boot catalog or a boot image that the disc's boot record (kept by the new
// set) names.
int PrepareVolumeSetExpansion(OrvelISOControl* document, OrvelCDMemMgr& store, NewImagePlace& place);
