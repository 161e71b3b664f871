// Writing the UDF part of the file tree: a file entry for every file and
// folder and, for every folder, its directory of identifier descriptors.
//
// The walk works against an image sink (imagetree/image_sink.h), so that
// saving to a file and generating into the block store write the same
// entries.  One partition, reference 0, begins at image sector 16 with
// 2048-byte blocks: every logical block written is the image sector minus 16.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ImageSink;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelOuputControl;
struct _ISO_MEM_EXTENT;

// The state of one UDF write.
struct UDFWriteContext {
    ImageSink* Sink = nullptr;
    OrvelISOControl* Document = nullptr;
    uint64_t NextUniqueId = 16;
    uint32_t FileCount = 0;
    uint32_t DirectoryCount = 0;
    // Places a file's data when no earlier writer of this image did and
    // gives its first sector; 0 on success.
    std::function<int(OrvelISONodeObject* node, uint32_t* firstSector)> PlaceData;
    // After PlaceData: the runs of sectors and bytes the data lies in when
    // it is not one run from its first sector (a file of several extents
    // kept where the opened image has them); empty, or unset, for one run.
    std::function<std::vector<std::pair<uint32_t, uint64_t>>(OrvelISONodeObject* node)> DataRuns;
    // Told of every failure, with the node it happened at (event 2).
    std::function<void(int status, OrvelISONodeObject* node)> ReportError;
    // Told of every extent the tree keeps (unset: nobody is).
    std::function<void(_ISO_MEM_EXTENT* extent)> Taken;
};

constexpr uint32_t kUDFPartitionStart = 16;

// Whether one file entry (one sector) can describe bytes of data lying in
// the given number of runs.
bool UDFEntryHolds(uint64_t bytes, size_t runs);

// Writes the tree below root and sets rootIcb (16 bytes) to the long
// allocation descriptor of the root's file entry.
int WriteUDFTree(UDFWriteContext& context, OrvelISONodeObject* root, uint8_t* rootIcb);

// The name a node's identifier descriptor carries: the node's name as UTF-16
// big-endian, at most 127 units, never split inside a character, and unique
// among the names already taken in its directory (a name that collides gets
// "~N" at its end, cut further to make room).
std::vector<uint8_t> UDFDirectoryName(const std::string& name, std::set<std::vector<uint8_t>>& taken);

// A context for writing through an image write's output context: its sink,
// its counters, failures sent as its event 2, and file data placed the way
// the ISO 9660 walk places it.  A file that walk already placed in this
// write keeps that place, so both trees name the same sectors.
UDFWriteContext MakeUDFWriteContext(OrvelOuputControl* output);
// Gives the counters of a finished UDF write back to the output context.
void KeepUDFCounters(const UDFWriteContext& context, OrvelOuputControl* output);
