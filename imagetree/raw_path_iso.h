// The path-table record of one directory: the directory writers collect one
// per directory of each tree, level by level, into the output context, and
// the image writer builds the path tables from them.
#pragma once

#include <cstdint>
#include <vector>

// One directory of one tree as the directory walk found it.  In memory only;
// the path table's builder lays out the bytes.
struct _RAW_PATH_ISO {
    uint8_t ExtAttrLength = 0;
    uint32_t Sector = 0;
    // The parent's index within its own level, counted from 0 as the walk met
    // it; for the root the table number 1.
    uint16_t Parent = 1;
    // The identifier as written (8-bit name or big-endian UCS-2); the root's
    // is the single byte 0x00.
    std::vector<uint8_t> Identifier;
};
