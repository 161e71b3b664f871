// Loading an ISO 9660 or Joliet tree of the opened image into nodes.  The
// node slot LoadISORecord (base and folder) sits on these routines; the open
// sequence calls the root folder's slot with the root record of the chosen
// volume descriptor.
#pragma once

#include <cstdint>
#include <vector>

#include "imagetree/iso9660_directory.h"

class OrvelISONodeObject;
class OrvelISOControl;

namespace orvel::iso9660 {

// Folders nested deeper than this are not loaded.  ISO 9660 itself stops
// at 8 levels; Rock Ridge and Joliet trees go deeper, but never this deep.
inline constexpr int kMaxDirectoryDepth = 128;

// A directory extent larger than this is refused before it is read: 32 MiB
// holds several hundred thousand records.
inline constexpr uint64_t kMaxDirectoryBytes = 32u << 20;

// Loads one record into a node: names, size, date, attributes, the sectors
// it holds.  parts, when given, are every record of a file recorded in
// several extents (parts[0] is record).
int LoadISORecordInto(OrvelISONodeObject* node, const uint8_t* record, const std::vector<DirectoryRecordView>* parts);

// Reads count bytes from offset of a file recorded in several extents, the
// extents taken in order.  0, or 5 past the end or on a short read.
int ReadMultiExtentData(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count);

}  // namespace orvel::iso9660
