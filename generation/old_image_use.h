// Which sectors of an opened image file a save in place must not change
// until it commits: every sector the image on disk points to, so that a
// save stopped anywhere leaves the old image readable as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "generation/extent_relocation.h"

class OrvelISOControl;
class OrvelFile;

// Runs [first, end) of sectors, sorted and apart.
using SectorRuns = std::vector<std::pair<uint64_t, uint64_t>>;

// runs sorted, with runs that touch or overlap joined into one.
void MergeSectorRuns(SectorRuns& runs);

// The sectors the image in image (the document's source stream, read before
// the save changes anything) uses: what the document's map held when the
// file was opened or last saved, the system area, the descriptor area and
// the fixed ranges the save takes, every place found by where it lies (UDF anchors, the Xbox area), and what
// the volume descriptors on disk lead to: path tables, every folder of
// every tree, the files and continuation areas they list.  None when that
// cannot be told for sure: the save then keeps every old sector.
std::optional<SectorRuns> OldImageUse(OrvelISOControl* d, OrvelFile* image, const std::vector<FixedRange>& fixed);
