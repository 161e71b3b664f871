// Moving file data of the opened image out of a sector range that an
// in-place save needs for a fixed structure (more volume descriptors than
// the image had, the Xbox header area, the UDF anchors).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelOuputControl;
class OrvelISOMemMgr;
struct _ISO_MEM_EXTENT;

// True when the inclusive ranges share a sector.
bool ExtentsOverlap(uint32_t firstA, uint32_t lastA, uint32_t firstB, uint32_t lastB);

// Appends every file of the folder's subtree whose data in the opened image
// overlaps the range (each at most once).  Files read from HFS+ are never
// listed: their fork extents stay where the reader reserved them.
void CollectFilesInRange(OrvelISOControl* document, OrvelISONodeTree* folder,
                         std::vector<OrvelISONodeObject*>& files, uint32_t first, uint32_t count);

// The ranges a save in place takes at fixed places, first sector and count.
struct FixedRange {
    uint32_t First = 0;
    uint32_t Count = 0;
};

// What a save in place changed in the document before it could take its
// fixed ranges.  The image itself is untouched until the save has
// succeeded; when it fails, the nodes must describe the image as it still
// is, so every move leaves here how to put it back.
class MoveUndo {
public:
    void Add(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
    // Puts everything back, latest move first, once.
    void Run();
    // The save succeeded: the moves stand.
    void Clear() { undo_.clear(); }

private:
    std::vector<std::function<void()>> undo_;
};

// Holds count sectors at first again (every sector, shared where others
// hold it too), as the reader held them when the image was opened.
_ISO_MEM_EXTENT* HoldAgain(OrvelISOMemMgr& map, uint32_t first, uint32_t count);

// Allocates count sectors of the document's map outside every range of
// avoid (sectors landing in one are held aside and given back after).
int AllocateOutside(OrvelISOMemMgr& map, uint32_t count, const std::vector<FixedRange>& avoid,
                    _ISO_MEM_EXTENT** extent, uint32_t* first);

// Moves the data of every file overlapping the range to new sectors of the
// document's sector map (outside the avoided ranges, and outside the range
// itself), writing through the output's sink, and points the nodes there;
// their old sectors are given up.  With undo, each move can be taken back.
// 0, or the status of the first file that could not be moved (the files
// moved before it stay moved); a file whose resource fork lies in the range
// cannot be moved and is left for the caller to find the range still taken.
int RelocateOverlappingFiles(OrvelISOControl* document, OrvelOuputControl* output, uint32_t first, uint32_t count,
                             const std::vector<FixedRange>& avoid = {}, MoveUndo* undo = nullptr);
