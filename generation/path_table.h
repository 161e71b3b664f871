// Path tables: the list of an ISO 9660 tree's directories that follows the
// volume descriptors, once little-endian (type L) and once big-endian
// (type M).  The directory writers collect one _RAW_PATH_ISO per directory,
// level by level; BuildPathTable turns those lists into the table bytes and
// ParsePathTable reads a table back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/buffer_ptr.h"
#include "imagetree/raw_path_iso.h"

class OrvelISOControl;

using PathLevels = std::vector<std::vector<const _RAW_PATH_ISO*>>;

// The table bytes for one byte order (iso9660::pathtable::kTypeL or kTypeM).
// Status 0, or 1 when the tree holds more directories than a 16-bit parent
// number can name or an identifier is empty or longer than 255 bytes.
int BuildPathTableBytes(const PathLevels& levels, int type, std::vector<uint8_t>& table);

// The document's form: out receives the table in a buffer of whole sectors
// (at least one), size its exact length in bytes.
int BuildPathTable(OrvelISOControl* document, const _Array<_Array<_RAW_PATH_ISO*>>& levels,
                   _bufferPtr<char>& out, uint32_t& size, int type);

// One record of a table as read back; Parent is the table number.
struct PathTableEntry {
    uint8_t ExtAttrLength = 0;
    uint32_t Sector = 0;
    uint16_t Parent = 0;
    std::vector<uint8_t> Identifier;
};

// Reads a whole table.  Status 0, or 11 when a record runs past the table,
// has an empty identifier, or names a parent that is not an earlier record.
int ParsePathTable(const uint8_t* data, size_t size, int type, std::vector<PathTableEntry>& entries);
