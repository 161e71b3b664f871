// The hidden flags of the volumes of an image that the document does not
// show.  A document shows one tree (UDF, Joliet, or ISO 9660 with or without
// Rock Ridge) and every save writes all the volumes from it; the others'
// hidden flags need not agree with the shown one's (genisoimage -udf
// -hidden hides on ISO 9660 and Joliet, never on UDF), so they are read
// here and kept on the nodes (kNodeHiddenPerVolume) for the writers.
#pragma once

#include <cstdint>

class OrvelISOControl;

enum class ShownTree { Primary, Joliet, UDF };

struct OtherTreeRoots {
    const uint8_t* Primary = nullptr;  // the root record (34 bytes) of each ISO 9660 tree the image has
    const uint8_t* Joliet = nullptr;
};

// Walks each tree of roots that is not the shown one and matches its
// records to the document's nodes: a file with data by the sector its data
// starts at, anything else by its name (without regard to ASCII case) in
// the folder matched before.  A node a tree does not name keeps the shown
// flag there.  With an ISO 9660 tree shown beside a UDF volume, UDF's flags
// are not read: nodes read from the image stay shown on UDF, as UDF
// writers leave them.  Damaged directories are passed over; every sector
// is read at most once.
void ReadVolumeHiddenFlags(OrvelISOControl* document, ShownTree shown, const OtherTreeRoots& roots);
