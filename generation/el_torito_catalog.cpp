/*
 * Reads, checks and builds the on-disc structures that make an image bootable, and keeps boot
 * images consistent when they are moved. Parsing goes from the boot record to the catalog sector,
 * then through the default entry and the chained sections. For loaders, the code compares the
 * table near their start with where they lie before trusting the length it states, and uses that
 * length to size the image or to rewrite its head for a new sector. The functions work on buffers
 * the caller supplies and share no state; further image sectors come through the reader callback.
 */
#include "generation/el_torito_catalog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;
namespace et = orvel::iso9660::eltorito;

namespace orvel::eltorito {
namespace {

constexpr char kValidationText[] = "OrvelISO Boot Record";
// The terminating zero is not stored, so the text may fill the identifier field exactly.
static_assert(sizeof kValidationText - 1 <= et::kIdStringSize);

bool ReadEntry(const uint8_t* catalog, size_t at, BootEntry& entry)
{
    const uint8_t* e = catalog + at;
    entry.indicator = e[et::kIndicator];
    entry.mediaType = e[et::kMediaType] & 0x0F;
    // On failure the indicator and media type have already been written to entry, so a caller must
    // not use it after false.
    if ((entry.indicator != et::kBootable && entry.indicator != et::kNotBootable) ||
        entry.mediaType > 3)
        return false;
    entry.loadSegment = Le16(e + et::kLoadSegment);
    entry.systemType = e[et::kSystemType];
    entry.sectorCount = Le16(e + et::kSectorCount);
    entry.loadSector = Le32(e + et::kLoadSector);
    entry.bytes = EntryImageBytes(entry.mediaType, entry.sectorCount);
    // Counted from the start of the catalog sector, not from this entry.
    entry.fieldOffset = static_cast<uint32_t>(at + et::kLoadSector);
    return true;
}

uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorMask) / kSectorSize); }

// True while a whole entry starting at this offset still lies inside the single catalog sector;
// callers test it before reading there.
bool Fits(size_t at) { return at + et::kEntrySize <= kSectorSize; }

// Reads the entries of one section; returns where the next header would be,
// or 0 when the walk ends here.
size_t ReadSection(const uint8_t* catalog, size_t header, BootCatalog& out)
{
    size_t count = Le16(catalog + header + et::kSectionEntryCount);
    size_t at = header + et::kEntrySize;
    for (size_t i = 0; i < count; ++i) {
        BootEntry entry;
        // The bounds test must come first, as ReadEntry reads without checking. A bad entry is
        // never appended, but the ones before it stay in out.
        if (!Fits(at) || !ReadEntry(catalog, at, entry))
            return 0;
        out.sectionEntries.push_back(entry);
        at += et::kEntrySize;
        if (!Fits(at))
            return 0;
        // Extension entries follow their entry, each announcing the next.
        if (catalog[at] == et::kExtensionEntry) {
            // The loop starts on an extension entry. The flag in its second byte decides whether
            // another is required; if one is announced but absent, the chain is broken and the
            // walk ends. Otherwise at is left just past the last extension.
            bool more = true;
            while (more) {
                more = (catalog[at + 1] & et::kExtensionFollows) != 0;
                at += et::kEntrySize;
                if (more && (!Fits(at) || catalog[at] != et::kExtensionEntry))
                    return 0;
            }
        }
    }
    return at;
}

}  // namespace

int ParseBootRecord(const uint8_t* sector, uint32_t& catalogSector)
{
    const char* id = reinterpret_cast<const char*>(sector + et::kSystemId);
    // The name must end in a zero byte at exactly the expected length. The bounded scan stays
    // inside the sector, and a name padded with spaces is too long to match. Letter case is
    // ignored.
    size_t length = strnlen(id, kSectorSize - et::kSystemId);
    if (length != sizeof et::kSystemName - 1 || strncasecmp(id, et::kSystemName, length) != 0)
        return 19;
    catalogSector = Le32(sector + et::kCatalogSector);
    return 0;
}

int ParseBootCatalog(const uint8_t* catalog, BootCatalog& out)
{
    out = BootCatalog();
    if (catalog[et::kHeaderId] != 1 || !ReadEntry(catalog, et::kDefaultEntry, out.defaultEntry))
        return 19;
    size_t header = et::kFirstSection;
    // A header in the sector's last 32 bytes is not followed, since no entry could fit behind it.
    while (header + et::kEntrySize < kSectorSize) {
        uint8_t kind = catalog[header];
        if (kind != et::kSectionMore && kind != et::kSectionLast)
            break;
        size_t next = ReadSection(catalog, header, out);
        // Zero means there is no usable position to go on from. The entries collected so far still
        // count, so the result is 0 either way.
        if (next == 0 || kind == et::kSectionLast)
            break;
        header = next;
    }
    return 0;
}

uint32_t EntryImageBytes(uint8_t mediaType, uint16_t sectorCount)
{
    switch (mediaType) {
    case 1: return et::kFloppy12;
    case 2: return et::kFloppy144;
    case 3: return et::kFloppy288;
    // The largest count, 65535, gives 33,553,920 bytes, so the product fits in 32 bits.
    default: return sectorCount ? sectorCount * 512u : kSectorSize;
    }
}

uint32_t LoaderImageBytes(const uint8_t* firstSector, uint32_t bytes)
{
    if (Le32(firstSector) != et::kLoaderWord)
        return bytes;
    uint64_t stated = Le32(firstSector + et::kLoaderLengthField);
    // Done in 64 bits because rounding up a length close to 4 GiB would wrap in 32. A stated 5000
    // becomes 3 sectors, or 6144 bytes.
    uint64_t rounded = (stated + kSectorMask) / kSectorSize * kSectorSize;
    if (rounded == 0)
        return bytes;  // a table that states no length at all says nothing
    return static_cast<uint32_t>(rounded > et::kFloppy288 ? et::kFloppy288 : rounded);
}

bool PatchBootInfoTable(uint8_t* firstSector, uint32_t imageSector, uint32_t imageSectors)
{
    if (Le32(firstSector) != et::kLoaderWord)
        return false;
    uint64_t stated = Le32(firstSector + et::kLoaderLengthField);
    // A stated 5000 bytes matches only an image of 3 sectors; with any other count the loader is
    // left untouched.
    if ((stated + kSectorMask) / kSectorSize != imageSectors)
        return false;
    PutLe32(firstSector + et::kLoaderSectorField, imageSector);
    return true;
}

uint32_t BootInfoTableLength(const uint8_t* first, uint32_t sector)
{
    if (Le32(first + et::kTableDescriptorField) != kFirstDescriptorSector ||
        Le32(first + et::kLoaderSectorField) != sector)
        return 0;
    const uint32_t length = Le32(first + et::kLoaderLengthField);
    // A length ending inside the table is refused, and the upper limit bounds how much callers
    // read on the strength of this unverified field.
    return length > et::kTableEnd && length <= et::kMostTableLoaderBytes ? length : 0;
}

uint32_t BootInfoChecksum(const uint8_t* loader, uint32_t length)
{
    uint32_t sum = 0;
    size_t at = et::kTableEnd;
    for (; at + 4 <= length; at += 4) sum += Le32(loader + at);
    // With length 70, the word at 64 is summed whole, then bytes 68 and 69 are padded with two
    // zeros. The sum wraps modulo 2^32.
    if (at < length) {
        uint8_t last[4] = {};
        std::memcpy(last, loader + at, length - at);
        sum += Le32(last);
    }
    return sum;
}

bool HoldsBootInfoTable(const uint8_t* loader, size_t size, uint32_t sector)
{
    // The table fields are read next, so the buffer must reach the table's end before anything
    // else is looked at.
    if (size < et::kTableEnd)
        return false;
    const uint32_t length = BootInfoTableLength(loader, sector);
    return length != 0 && length <= size &&
           BootInfoChecksum(loader, length) == Le32(loader + et::kTableChecksumField);
}

uint32_t NoEmulationImageBytes(const uint8_t* first, uint32_t sector, uint32_t bytes, bool ownLoader,
                               const BootImageReader& read)
{
    if (ownLoader && Le32(first) == et::kLoaderWord)
        return LoaderImageBytes(first, bytes);
    const uint32_t length = BootInfoTableLength(first, sector);
    if (length == 0)
        return bytes;
    std::vector<uint8_t> loader;
    // The stated length is only a claim until the checksum over the loader's real bytes confirms
    // it, hence the extra read.
    if (read(0, SectorsOf(length), loader) != 0 || !HoldsBootInfoTable(loader.data(), loader.size(), sector))
        return bytes;
    // A table can only enlarge the size: an entry loading 2048 bytes with a table stating 5000
    // gives 6144, while a larger entry size is kept.
    return std::max(bytes, SectorsOf(length) * kSectorSize);
}

namespace {

uint64_t Le64At(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

// grub's El Torito image reads the rest of its core from the 512-byte
// block named at byte 2548 (the image's own place, counted in 512-byte
// blocks, plus 5).  head must reach past it; the table's checksum, which
// covers those bytes when the loader is that long, is kept right.
bool PointGrubBootInfo(std::vector<uint8_t>& head, uint32_t oldSector, uint32_t newSector, bool tableHeld)
{
    constexpr size_t kField = et::kGrubBootInfoField;
    // The old value must match exactly before anything is written, so other loaders pass
    // unchanged. An image at sector 100 must hold 405 here. A head of one sector is too short and
    // is refused.
    if (head.size() < kField + 8 || Le64At(head.data() + kField) != uint64_t{oldSector} * 4 + et::kGrubBootInfoBias)
        return false;
    const uint64_t value = uint64_t{newSector} * 4 + et::kGrubBootInfoBias;
    const uint32_t length = Le32(head.data() + et::kLoaderLengthField);
    // Without a verified table the length field may hold anything, so the sum is limited to the
    // bytes in head.
    const auto covered = static_cast<uint32_t>(std::min<size_t>(head.size(), length));
    const uint32_t oldSum = BootInfoChecksum(head.data(), covered);
    PutLe32(head.data() + kField, static_cast<uint32_t>(value));
    PutLe32(head.data() + kField + 4, static_cast<uint32_t>(value >> 32));
    // Adding the difference between the two sums avoids a full recount. Moving from sector 100 to
    // 200 raises the field from 405 to 805, so a checksum covering it rises by 400; if the length
    // ends before the field, the difference is 0.
    if (tableHeld)
        PutLe32(head.data() + et::kTableChecksumField,
                Le32(head.data() + et::kTableChecksumField) + BootInfoChecksum(head.data(), covered) - oldSum);
    return oldSector != newSector;
}

}  // namespace

int MovedBootImageHead(const BootImageReader& read, uint32_t oldSector, uint32_t newSector, uint32_t sectors,
                       bool ownLoader, std::vector<uint8_t>& head, bool& patched)
{
    patched = false;
    // grub's boot information lies in the image's second sector.
    const uint32_t least = sectors >= 2 ? 2 : 1;
    if (int status = read(0, least, head))
        return status;
    bool tableHeld = false;
    // This branch leaves tableHeld false, so the later grub step does not touch the checksum
    // field.
    if (ownLoader && PatchBootInfoTable(head.data(), newSector, sectors)) {
        patched = true;
    } else {
        const uint32_t length = BootInfoTableLength(head.data(), oldSector);
        // A table claiming more sectors than the image has is not believed, which also keeps the
        // second read inside the image.
        if (length != 0 && SectorsOf(length) <= sectors) {
            if (SectorsOf(length) > least) {
                if (int status = read(0, SectorsOf(length), head))
                    return status;
            }
            // The check has to run against oldSector before the field is overwritten. The checksum
            // starts at byte 64, so changing the sector field at byte 12 does not disturb it.
            if (HoldsBootInfoTable(head.data(), head.size(), oldSector)) {
                PutLe32(head.data() + et::kLoaderSectorField, newSector);
                patched = oldSector != newSector;
                tableHeld = true;
            }
        }
    }
    if (PointGrubBootInfo(head, oldSector, newSector, tableHeld))
        patched = true;
    return 0;
}

void MakeBootRecordDescriptor(uint8_t* vd, uint32_t catalogSector)
{
    // Clearing first also supplies the zero bytes after the system name that ParseBootRecord
    // relies on to find its end.
    std::memset(vd, 0, kSectorSize);
    vd[vd::kType] = vd::kTypeBootRecord;
    std::memcpy(vd + vd::kStandardId, "CD001", 5);
    vd[vd::kVersion] = 1;
    std::memcpy(vd + et::kSystemId, et::kSystemName, sizeof et::kSystemName - 1);
    PutLe32(vd + et::kCatalogSector, catalogSector);
}

}  // namespace orvel::eltorito

void MakeBootValidationEntry(uint8_t* entry)
{
    using namespace orvel::iso9660::eltorito;
    entry[kHeaderId] = 1;
    entry[kPlatform] = 0;
    std::memcpy(entry + kIdString, orvel::eltorito::kValidationText, sizeof orvel::eltorito::kValidationText - 1);
    entry[kKey55] = 0x55;
    entry[kKeyAA] = 0xAA;
    // The checksum field must be zero while the words are summed, or its old content would enter
    // the result.
    entry[kChecksum] = entry[kChecksum + 1] = 0;
    uint16_t sum = 0;
    for (size_t i = 0; i < kEntrySize; i += 2) sum = static_cast<uint16_t>(sum + Le16(entry + i));
    // Storing the negated sum makes all 16 words add up to 0 modulo 65536: a sum of 0x1234 stores
    // 0xEDCC.
    PutLe16(entry + kChecksum, static_cast<uint16_t>(-sum));
}

void MakeBootDefaultEntry(uint8_t* entry, uint8_t mediaType, uint32_t loadSector, uint16_t loadSegment,
                          uint16_t sectorCount, uint8_t systemType)
{
    using namespace orvel::iso9660::eltorito;
    // Unlike the validation entry, this one may be built over old bytes, because the whole entry
    // is cleared here.
    std::memset(entry, 0, kEntrySize);
    entry[kIndicator] = kBootable;
    entry[kMediaType] = mediaType;
    PutLe16(entry + kLoadSegment, loadSegment);
    entry[kSystemType] = systemType;
    PutLe16(entry + kSectorCount, sectorCount);
    PutLe32(entry + kLoadSector, loadSector);
}
