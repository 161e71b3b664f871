// The Xbox game disc layout of an image write: the directory tree, the
// volume header at sector 32, an image size that is a multiple of 32 sectors
// and a placeholder ISO 9660 descriptor set without a root at sectors 16-17.
//
// Xbox writing turns ISO 9660, UDF, PSP, HFS and HFS+ off, so the writers
// run the whole layout in one step after the fixed sectors are taken: 0-15,
// the descriptor area 16-31 and the Xbox area 32-263 (imagetree/xbox_layout.h).
// Written against the image sink: a block-store generation builds its
// XboxWriteContext (imagetree/xbox_tree_writer.h) and calls WriteXboxVolume.
#pragma once

#include <cstdint>

#include "imagetree/xbox_tree_writer.h"

class ImageSink;
class OrvelISOControl;
class OrvelOuputControl;

// The two header sectors (4,096 bytes) for a root directory.
void BuildXboxHeader(uint8_t* header, uint32_t rootSector, uint32_t rootSize);
// The placeholder descriptor set (4,096 bytes) of an image of imageEnd sectors.
void BuildXboxPlaceholderDescriptors(uint8_t* sectors, uint32_t imageEnd);

// The whole layout through a context: the tree from root, the header, the
// filling to a multiple of 32 sectors and the placeholder set.  With
// clearFixedAreas (a save in place) sectors 18-31 and 34-263 are written with
// zeros, whatever the image held there before.  A session appended to a disc
// has its fixed sectors counted from its first sector; the image end stays
// absolute, as the disc counts it.  headerCopy, when given, receives the
// 4,096 header bytes as well (for the disc's own sectors 32-33 when its
// volume set is rewritten in place).
int WriteXboxVolume(XboxWriteContext& context, OrvelISONodeObject* root, bool clearFixedAreas, uint32_t first = 0,
                    uint8_t* headerCopy = nullptr);

// The same for the writers of a whole image through an output context.
int WriteXboxImage(OrvelISOControl* document, OrvelOuputControl* output, bool inPlace, uint32_t first = 0,
                   uint8_t* headerCopy = nullptr);
