// Placing a file's data in the image being written: copied into new sectors
// (a new image, or data from outside the image), left where it lies (a save
// in place), or shared with an identical copy this write already put down.
// The directory writers call it before they make a file's records; the node
// then names where its data went (OutputSector, Size, OutputContext).
#pragma once

#include <cstdint>

class OrvelISONodeFile;
class OrvelOuputControl;

struct FilePlacement {
    uint32_t Location = 0;
    uint32_t Length = 0;
    uint8_t ExtAttrLength = 0;
};

// The placement query record of event 11: the writer fills the node and the
// length, the callback the extent and first sector when it answers 42.
struct _FILE_PLACEMENT_QUERY {
    OrvelISONodeFile* Node = nullptr;
    uint32_t Length = 0;
    struct _ISO_MEM_EXTENT* Extent = nullptr;
    uint32_t FirstSector = 0;
};

// 0, or the file's failure, already reported as event 2: 16 no room, 5 a
// source that could not be read in full, 13 a disk file that cannot be
// opened, 14 data too large for one extent, or the sink's write status.
int PlaceFileData(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out);
