// Walking the records of an ISO 9660 directory extent as read from an image.
// The walk trusts nothing: a record that runs past the data or across a
// sector boundary, or whose identifier runs past the record, ends that
// sector's records; the records of one file recorded in several extents are
// handed over as one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace orvel::iso9660 {

// One directory record, checked: its length lies within the data and its
// identifier within the record.
struct DirectoryRecordView {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint8_t extAttrLength = 0;
    uint32_t extent = 0;
    uint32_t dataLength = 0;
    uint8_t flags = 0;
    const uint8_t* identifier = nullptr;
    size_t idLength = 0;
};

// False when the bytes at p (available of them) hold no sound record.
bool ParseDirectoryRecord(const uint8_t* p, size_t available, DirectoryRecordView& out);

// One entry of a directory: its first record and, for a file recorded in
// several extents, every record of it in order (parts[0] is the first).
struct DirectoryEntry {
    DirectoryRecordView record;
    std::vector<DirectoryRecordView> parts;
    uint64_t totalSize = 0;
};

struct DirectoryWalkResult {
    size_t recordsCounted = 0;  // "." and ".." included, damaged records not
};

// Visits every entry after the "." and ".." records.  Records shorter than
// 34 bytes are counted and passed over.
DirectoryWalkResult WalkDirectory(const uint8_t* data, size_t size,
                                  const std::function<void(const DirectoryEntry&)>& visit);

// How many entries WalkDirectory may visit at most: the records of 34 bytes
// or more, "." and ".." included; a multi-extent file counts once per part.
// Cheap enough to size a folder's lists before it is filled.
size_t CountDirectoryRecords(const uint8_t* data, size_t size);

// The sectors a walk over a tree's directories has read, as runs.  No two
// sound directories share a sector, so a folder whose extent meets one
// already read is a folder met twice (a crafted tree pointing many records
// into one another's extents) and is passed over: every sector is read at
// most once, and the whole walk reads no more than the image holds.
class DirectorySectorsRead {
public:
    // True, and the run noted, when no sector of [first, first + count) was
    // read before.
    bool TakeFresh(uint32_t first, uint32_t count);

private:
    std::map<uint32_t, uint64_t> runs_;  // first sector -> one past the last
};

}  // namespace orvel::iso9660
