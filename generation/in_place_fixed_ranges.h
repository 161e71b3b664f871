// The fixed ranges of a save in place: more descriptor sectors than the
// image had, the Xbox header area, the UDF anchor sectors.  Whatever of the
// opened image lies there (file data, Rock Ridge continuation areas, the El
// Torito catalog and boot images) is moved away first; a range that still
// cannot be had after that is refused.  Only ranges this document's own
// earlier saves in place took are had without moving anything.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "generation/extent_relocation.h"

class OrvelISOControl;
class OrvelOuputControl;

struct InPlacePlan {
    // Every range the save takes, known before the first is taken, so that
    // nothing moved out of one lands in another.
    std::vector<FixedRange> Ranges;
    // How to put the moved things back when the save fails.
    MoveUndo Undo;
};

// Gives up the ranges the document's earlier saves in place took: this save
// takes again the ones it still needs.
void ReleaseEarlierFixedRanges(OrvelISOControl* document);

// After a failed save: the ranges the document held before it, held again.
void HoldFixedRangesAgain(OrvelISOControl* document, const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

// Takes the range exactly for the save, moving what lies there first.  0, or
// 16 when something that cannot move still holds a sector of it (or a move's
// failure).  The range is recorded as this document's own.
int TakeFixedRange(OrvelISOControl* document, OrvelOuputControl* output, const FixedRange& range, InPlacePlan& plan);
