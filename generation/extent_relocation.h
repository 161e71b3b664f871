// Moving file data of the opened image out of a sector range that an
// in-place save needs for a fixed structure (more volume descriptors than
// the image had, the Xbox header area, the UDF anchors).
#pragma once

#include <cstdint>
#include <vector>

class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelOuputControl;

// True when the inclusive ranges share a sector.
bool ExtentsOverlap(uint32_t firstA, uint32_t lastA, uint32_t firstB, uint32_t lastB);

// Appends every file of the folder's subtree whose data in the opened image
// overlaps the range (each at most once).  Files read from HFS+ are never
// listed: their fork extents stay where the reader reserved them.
void CollectFilesInRange(OrvelISOControl* document, OrvelISONodeTree* folder,
                         std::vector<OrvelISONodeObject*>& files, uint32_t first, uint32_t count);

// Moves the data of every file overlapping the range to new sectors of the
// document's sector map, writing through the output's sink, and points the
// nodes there.  Always 0: the caller learns whether the range came free by
// reserving it again.  A file whose copy fails keeps its old place.
int RelocateOverlappingFiles(OrvelISOControl* document, OrvelOuputControl* output, uint32_t first, uint32_t count);
