// The associated files of an image's primary ISO 9660 tree, read on the
// side when the document shows another tree (Joliet, UDF): those trees have
// no associated files, yet on an Apple hybrid each one is the resource fork
// of the file of its name, which a save writes again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class OrvelISOControl;

struct AssociatedRecord {
    uint32_t ForkSector = 0;  // the associated file's first sector
    // The record of the same name right behind it: the file it belongs to.
    bool HasOwner = false;
    uint64_t OwnerSize = 0;
    // For an owner without data, which shares no sector with any other
    // tree: its path, folder by folder, in ISO 9660 identifiers without
    // their version.
    std::vector<std::string> OwnerPath;
};

// Every associated record of the primary tree, in no particular order.  A
// directory that cannot be read or is not sound is passed over, and so is one
// that shares a sector with a directory read before: the walk is bounded in
// directories and reads every sector of the image at most once.
std::vector<AssociatedRecord> ReadPrimaryAssociatedRecords(OrvelISOControl* document);
