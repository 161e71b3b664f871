#include "imagetree/iso9660_directory.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "imagetree/iso9660_layout.h"

namespace orvel::iso9660 {
namespace {

size_t NextSector(size_t at) { return (at + kSectorSize) & ~static_cast<size_t>(kSectorMask); }

// The length of the record at at, or 0 when the rest of its sector holds
// none to trust: a zero length ends the sector's records, and records never
// cross a sector boundary, so one that does (or runs past the data) leaves
// nothing trustworthy after it.
size_t RecordLengthAt(const uint8_t* data, size_t size, size_t at)
{
    const size_t length = data[at];
    return length <= std::min(NextSector(at), size) - at ? length : 0;
}

bool SameIdentifier(const DirectoryRecordView& a, const DirectoryRecordView& b)
{
    return a.idLength == b.idLength && std::memcmp(a.identifier, b.identifier, a.idLength) == 0;
}

}  // namespace

bool ParseDirectoryRecord(const uint8_t* p, size_t available, DirectoryRecordView& out)
{
    if (available < dirrec::kMinSize)
        return false;
    size_t length = p[dirrec::kLength];
    if (length < dirrec::kMinSize || length > available)
        return false;
    size_t idLength = p[dirrec::kIdLength];
    if (dirrec::kIdentifier + idLength > length)
        return false;
    out.bytes = p;
    out.length = length;
    out.extAttrLength = p[dirrec::kExtAttrLength];
    out.extent = Le32(p + dirrec::kExtent);
    out.dataLength = Le32(p + dirrec::kDataLength);
    out.flags = p[dirrec::kFlags];
    out.identifier = p + dirrec::kIdentifier;
    out.idLength = idLength;
    return true;
}

DirectoryWalkResult WalkDirectory(const uint8_t* data, size_t size,
                                  const std::function<void(const DirectoryEntry&)>& visit)
{
    DirectoryWalkResult result;
    // The entry being collected (a multi-extent file gathers its parts);
    // one for the whole walk, so its parts list is not made anew per record.
    DirectoryEntry pending;
    bool havePending = false;
    auto flush = [&] {
        if (havePending)
            visit(pending);
        havePending = false;
    };
    auto begin = [&](const DirectoryRecordView& record) {
        pending.record = record;
        pending.parts.clear();
        pending.parts.push_back(record);
        pending.totalSize = record.dataLength;
        havePending = true;
    };
    size_t at = 0;
    while (at < size) {
        const size_t length = RecordLengthAt(data, size, at);
        if (length == 0) {
            at = NextSector(at);
            continue;
        }
        const size_t sectorEnd = std::min(NextSector(at), size);
        ++result.recordsCounted;
        DirectoryRecordView record;
        bool sound = ParseDirectoryRecord(data + at, sectorEnd - at, record);
        if (length >= dirrec::kMinSize && !sound) {
            --result.recordsCounted;  // identifier past its record
            at = NextSector(at);
            continue;
        }
        at += length;
        if (result.recordsCounted <= 2 || !sound)
            continue;
        if (record.flags & dirrec::kFlagDirectory) {
            flush();  // directories are never split over extents
            begin(record);
            flush();
            continue;
        }
        if (havePending && SameIdentifier(pending.record, record)) {
            pending.parts.push_back(record);
            pending.totalSize += record.dataLength;
        } else {
            flush();
            begin(record);
        }
        if (!(record.flags & dirrec::kFlagMultiExtent))
            flush();
    }
    flush();
    return result;
}

size_t CountDirectoryRecords(const uint8_t* data, size_t size)
{
    size_t count = 0;
    size_t at = 0;
    while (at < size) {
        const size_t length = RecordLengthAt(data, size, at);
        if (length == 0) {
            at = NextSector(at);
            continue;
        }
        count += length >= dirrec::kMinSize;
        at += length;
    }
    return count;
}

bool DirectorySectorsRead::TakeFresh(uint32_t first, uint32_t count)
{
    const uint64_t end = uint64_t{first} + count;
    const auto next = runs_.lower_bound(first);
    if (next != runs_.end() && next->first < end)
        return false;
    if (next != runs_.begin() && std::prev(next)->second > first)
        return false;
    runs_.emplace(first, end);
    return true;
}

}  // namespace orvel::iso9660
