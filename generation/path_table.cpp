/*
 * Turns per-level lists of directory records into the bytes of an ISO 9660 path table, and reads
 * such bytes back into entries. BuildPathTable copies the document's arrays, lets
 * BuildPathTableBytes lay out the records and rounds the buffer up to whole sectors. The builder
 * takes a parent as an index within the level above, while ParsePathTable returns the table-wide
 * number. Both directions choose the byte order from type, and a value other than kTypeM means
 * little-endian.
 */
#include "generation/path_table.h"

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;

namespace {

void PutTableWord(uint8_t* p, uint16_t v, int type)
{
    if (type == pathtable::kTypeM)
        PutBe16(p, v);
    else
        PutLe16(p, v);
}

void PutTableLong(uint8_t* p, uint32_t v, int type)
{
    if (type == pathtable::kTypeM)
        PutBe32(p, v);
    else
        PutLe32(p, v);
}

}  // namespace

// On status 1 table still holds the records laid out before the one refused, so its contents count
// only after status 0.
int BuildPathTableBytes(const PathLevels& levels, int type, std::vector<uint8_t>& table)
{
    table.clear();
    // Parent numbers of a level are counted from the first record of the
    // level above it: before = records of all levels above that one.
    uint64_t before = 0;
    uint64_t total = 0;
    for (size_t depth = 0; depth < levels.size(); ++depth) {
        if (depth >= 2)
            before += levels[depth - 2].size();
        for (const _RAW_PATH_ISO* record : levels[depth]) {
            size_t idLength = record->Identifier.size();
            if (idLength == 0 || idLength > 255)
                return 1;
            if (++total > 0xFFFF)
                return 1;  // a 16-bit parent number cannot name it
            // With levels of 1, 3 and 5 records, before is 1 at depth 2, so Parent 2 there becomes
            // 1 + 2 + 1 = 4, the last record of the middle level.
            uint64_t parent = depth == 0 ? record->Parent : before + record->Parent + 1;
            if (parent > 0xFFFF)
                return 1;
            size_t at = table.size();
            table.resize(at + pathtable::RecordSize(idLength), 0);
            // Taken anew for each record, since the resize may have moved the table's storage.
            uint8_t* p = table.data() + at;
            p[pathtable::kIdLength] = static_cast<uint8_t>(idLength);
            p[pathtable::kExtAttrLength] = record->ExtAttrLength;
            PutTableLong(p + pathtable::kExtent, record->Sector, type);
            PutTableWord(p + pathtable::kParent, static_cast<uint16_t>(parent), type);
            std::copy(record->Identifier.begin(), record->Identifier.end(), p + pathtable::kIdentifier);
        }
    }
    return 0;
}

int BuildPathTable(OrvelISOControl*, const _Array<_Array<_RAW_PATH_ISO*>>& levels, _bufferPtr<char>& out,
                   uint32_t& size, int type)
{
    PathLevels copy(static_cast<size_t>(levels.GetCount()));
    for (int depth = 0; depth < levels.GetCount(); ++depth)
        copy[static_cast<size_t>(depth)].assign(levels[depth].begin(), levels[depth].end());
    std::vector<uint8_t> table;
    size = 0;
    // Set before the build can fail, so a caller that gets an error holds size 0 and a one-sector
    // buffer.
    out = _bufferPtr<char>(static_cast<int>(kSectorSize));
    if (int status = BuildPathTableBytes(copy, type, table))
        return status;
    // The buffer grows by whole sectors; the writers place it sector by sector.
    size_t sectors = table.empty() ? 1 : (table.size() + kSectorMask) / kSectorSize;
    if (sectors > 1)
        out = _bufferPtr<char>(static_cast<int>(sectors * kSectorSize));
    std::copy(table.begin(), table.end(), reinterpret_cast<uint8_t*>(out.GetData()));
    size = static_cast<uint32_t>(table.size());
    return 0;
}

int ParsePathTable(const uint8_t* data, size_t size, int type, std::vector<PathTableEntry>& entries)
{
    entries.clear();
    size_t at = 0;
    while (at < size) {
        // The shortest record has a one-byte identifier; checking for that much first keeps the
        // reads of the fixed fields inside data. A failure here or below leaves the entries read
        // so far in place.
        if (size - at < pathtable::kIdentifier + 1)
            return 11;
        const uint8_t* p = data + at;
        size_t idLength = p[pathtable::kIdLength];
        if (idLength == 0)
            return 11;
        size_t recordSize = pathtable::RecordSize(idLength);
        if (recordSize > size - at)
            return 11;
        PathTableEntry entry;
        entry.ExtAttrLength = p[pathtable::kExtAttrLength];
        entry.Sector = type == pathtable::kTypeM ? Be32(p + pathtable::kExtent) : Le32(p + pathtable::kExtent);
        entry.Parent = type == pathtable::kTypeM ? Be16(p + pathtable::kParent) : Le16(p + pathtable::kParent);
        // The root names itself; every other directory an earlier record.
        size_t number = entries.size() + 1;
        if (entry.Parent == 0 || entry.Parent > number || (number > 1 && entry.Parent == number))
            return 11;
        entry.Identifier.assign(p + pathtable::kIdentifier, p + pathtable::kIdentifier + idLength);
        entries.push_back(std::move(entry));
        at += recordSize;
    }
    return 0;
}
