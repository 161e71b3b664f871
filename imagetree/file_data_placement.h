// Placing a file's data in the image being written: copied into new sectors
// (a new image, or data from outside the image), left where it lies (a save
// in place), or shared with an identical copy this write already put down.
// The directory writers call it before they make a file's records; the node
// then names where its data went (OutputSector, Size, OutputRun).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class OrvelISONodeFile;
class OrvelISONodeObject;
class OrvelOuputControl;

// One extent of a file's data as one ISO 9660 record names it.
struct FileExtentPiece {
    uint32_t Location = 0;  // first sector, extended attribute record included
    uint32_t Length = 0;    // data bytes
    uint8_t ExtAttrLength = 0;
};

// The most data bytes one record of a file recorded in several extents
// names: every extent but the last must end on a sector boundary.
inline constexpr uint32_t kLargestExtentPiece = 0xFFFFF800;

struct FilePlacement {
    uint32_t Location = 0;
    uint64_t Length = 0;
    uint8_t ExtAttrLength = 0;
    // The extents the file's records name, in order: one for a file of less
    // than 4 GiB in one run; several (multi-extent records) for data of 4 GiB
    // or more, or for a file of the opened image that keeps the extents it
    // was recorded in.
    std::vector<FileExtentPiece> Pieces;
};

// A run of a file's data in the image being written.
struct PlacedDataRun {
    uint32_t Sector = 0;  // first sector of the data (after any extended attribute record)
    uint64_t Bytes = 0;
};

// The placement query record of event 11: the writer fills the node and the
// length, the callback the extent and first sector when it answers 42.
struct _FILE_PLACEMENT_QUERY {
    OrvelISONodeFile* Node = nullptr;
    uint32_t Length = 0;
    struct _ISO_MEM_EXTENT* Extent = nullptr;
    uint32_t FirstSector = 0;
};

// The state of a folder's disk files that were empty when added, taken for
// all of them at once, on a few threads for a large folder, just before the
// folder's records are written: a folder of many thousands of empty files
// otherwise waits on one status call after another.
class EmptyFileChecks {
public:
    void CheckAhead(const std::vector<OrvelISONodeObject*>& children);
    // 0 when the file is still empty, kImageCannotLoadFile when it is gone or
    // no longer a plain file, nothing when it has grown (it is copied as any
    // other) or was not checked.
    std::optional<int> VerdictOn(const OrvelISONodeFile* file) const;

private:
    std::vector<std::pair<const OrvelISONodeObject*, int>> verdicts_;  // by node address
};

// 0, or the file's failure, already reported as event 2: 16 no room, 5 a
// source that could not be read in full, 13 a disk file that cannot be
// opened, 14 a disk file or callback data of 4 GiB or more, or the sink's
// write status.
// checked, when given, may hold the file's state taken ahead.
int PlaceFileData(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out,
                  const EmptyFileChecks* checked = nullptr);

// The runs of a file's data when this write left it in the extents the
// opened image recorded it in (a file of several ISO 9660 extents saved in
// place or into an appended session); empty when the data lies in one run
// from the node's OutputSector.  The UDF and HFS+ writers of the same write
// describe the file with one allocation per run.
std::vector<PlacedDataRun> KeptDataRuns(const OrvelISONodeObject* node, const OrvelOuputControl* output);

// Decided before anything of a save is written: kImageFileTooLarge when a
// disk file of the tree has grown to 4 GiB or more since it was added (a
// new file takes one extent), else 0.
int CheckDiskFileSizes(const OrvelISONodeObject* root);
