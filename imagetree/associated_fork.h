// The ISO 9660 associated file of a Mac file on a hybrid: the file's
// resource fork as ISO 9660 readers see it, in a record of the same name
// with the associated flag, just before the file's own record.  Its data is
// the resource fork the node carries from the Apple volume, put down once
// in a write; the Apple writers then describe the fork by the same sectors.
#pragma once

#include <cstdint>

class OrvelISONodeObject;
class OrvelOuputControl;

// Whether the node writes an associated file: its source listed the
// resource fork it carries as one.
bool WritesAssociatedFile(const OrvelISONodeObject* node);

// Puts the node's resource fork down for this write (once: a second call of
// the same write gives the same place) and notes the place on the node.
// sector and bytes say where and how much.
int PlaceAssociatedFork(OrvelISONodeObject* node, OrvelOuputControl* output, uint32_t& sector, uint64_t& bytes);

// Where this write put the node's resource fork for its associated file;
// false when it put none.
bool PlacedAssociatedFork(const OrvelISONodeObject* node, const OrvelOuputControl* output, uint32_t& sector);
