// Writing Rock Ridge: the system use area of one directory record, with
// what does not fit moved into continuation areas written straight into
// the image.  The form written carries an "RR" entry (no "ER").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OrvelISONodeObject;
class OrvelOuputControl;

// Entry builders: each fills one entry at out and returns its length.
size_t WriteSuspSpEntry(uint8_t* out);
size_t WriteRockRidgeRrEntry(uint8_t* out);
// The name is cut to 250 bytes, never inside a character.
size_t WriteRockRidgeNmEntry(uint8_t* out, const std::string& name);
size_t WriteRockRidgePxEntry(uint8_t* out, bool folder);
size_t WriteRockRidgeTfEntry(uint8_t* out, const uint8_t* date6);
size_t WriteRockRidgeCeEntry(uint8_t* out, uint32_t block, uint32_t offset, uint32_t length);

// Builds the area to append to a record whose part before the system use
// area is fixedLength bytes.  out must hold 255 bytes; outLength receives
// the count.  withName adds an "NM" entry; a recordLimit of 0 means 227.
// 0, or the status of a failed read of a source continuation area (the area
// is still finished), of a failed allocation, or 31 for a failed write.
int BuildRockRidgeArea(OrvelISONodeObject* node, OrvelOuputControl* output, size_t fixedLength, uint8_t* out,
                       size_t& outLength, bool withName, size_t recordLimit);
