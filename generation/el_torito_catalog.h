// El Torito bytes: reading the boot record and the boot catalog of an
// image, and building the boot record, the validation entry and the default
// entry of a new catalog.  The document's boot operations sit on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvel::eltorito {

// One boot image named by the catalog.
struct BootEntry {
    uint8_t indicator = 0;
    uint8_t mediaType = 0;  // low four bits of the entry's second byte
    uint16_t loadSegment = 0;
    uint8_t systemType = 0;
    uint16_t sectorCount = 0;  // 512-byte units
    uint32_t loadSector = 0;
    uint32_t bytes = 0;        // image size as the entry gives it
    uint32_t fieldOffset = 0;  // byte offset of the load-sector field in the catalog sector
};

struct BootCatalog {
    BootEntry defaultEntry;
    std::vector<BootEntry> sectionEntries;  // in catalog order
};

// Checks the boot record sector (its system identifier) and gives the
// catalog's sector.  0, or 19 when it is not an El Torito boot record.
int ParseBootRecord(const uint8_t* sector, uint32_t& catalogSector);

// Reads the validation and default entries (19 when damaged) and then the
// sections; a damaged section only ends the walk, keeping what came before.
int ParseBootCatalog(const uint8_t* catalog, BootCatalog& out);

// Image size of an entry: the floppy size for media 1-3; for no emulation
// the sector count times 512, or 2048 for a count of 0.
uint32_t EntryImageBytes(uint8_t mediaType, uint16_t sectorCount);

// A no-emulation loader that starts with the loader word states its length
// at byte 16: that length rounded up to whole sectors, at most 2,949,120
// bytes.  Otherwise bytes is returned unchanged.
uint32_t LoaderImageBytes(const uint8_t* firstSector, uint32_t bytes);

// Stores the image's own first sector at byte 12 of a loader that carries a
// boot information table whose stated length fills exactly imageSectors.
// True when it patched.
bool PatchBootInfoTable(uint8_t* firstSector, uint32_t imageSector, uint32_t imageSectors);

// A boot information table as a mastering tool fills it in is told by what
// it holds, whatever the loader's first word: the primary descriptor's
// sector 16, the loader's own place, its length and a checksum of its bytes
// that match.  A loader that reads the rest of itself from the disc by that
// table must be carried whole and the table pointed at its new place, or it
// reads whatever now lies at its old one.

// The length the table at bytes 8-23 of first states, when it names sector
// as the loader's own place and 16 as the descriptor's, and the length is
// one a loader can have (past the table, at most kMostTableLoaderBytes); 0
// otherwise.  Whether the checksum matches needs the loader's bytes up to
// that length (HoldsBootInfoTable).
uint32_t BootInfoTableLength(const uint8_t* first, uint32_t sector);

// The sum of the little-endian 32-bit words of loader's bytes from 64 up to
// length; a last word cut short counts as padded with zero bytes.
uint32_t BootInfoChecksum(const uint8_t* loader, uint32_t length);

// True when loader (size bytes of it) carries a table filled in for it at
// sector: BootInfoTableLength is not 0, size covers that length, and the
// checksum matches the bytes.
bool HoldsBootInfoTable(const uint8_t* loader, size_t size, uint32_t sector);

// Reads count sectors of a boot image, from its first sector plus offset,
// into buffer (resized to them); 0 when they all came.
using BootImageReader = std::function<int(uint32_t offset, uint32_t count, std::vector<uint8_t>& buffer)>;

// The size of a no-emulation boot image lying at sector whose first sector
// is first, from the bytes its catalog entry loads: with ownLoader (the
// default entry), the system's own loader by LoaderImageBytes; a loader
// whose table holds, its length rounded up to whole sectors when that is
// more.  read gives the loader's further sectors; a read that fails leaves
// bytes as they are.
uint32_t NoEmulationImageBytes(const uint8_t* first, uint32_t sector, uint32_t bytes, bool ownLoader,
                               const BootImageReader& read);

// The head of a boot image of sectors sectors that is carried from
// oldSector to newSector, read through read: the sectors a table that
// holds covers (else the first sector), with the table pointed at
// newSector; the system's own loader by PatchBootInfoTable when ownLoader.
// The length and the checksum stay right as they are: no byte they cover
// changes.  patched tells whether head differs from what was read.  The
// read's failure is returned.
int MovedBootImageHead(const BootImageReader& read, uint32_t oldSector, uint32_t newSector, uint32_t sectors,
                       bool ownLoader, std::vector<uint8_t>& head, bool& patched);

void MakeBootRecordDescriptor(uint8_t* vd, uint32_t catalogSector);

}  // namespace orvel::eltorito

// The 32-byte validation entry of a new catalog (the entry must be zero).
void MakeBootValidationEntry(uint8_t* entry);

// A bootable default entry.
void MakeBootDefaultEntry(uint8_t* entry, uint8_t mediaType, uint32_t loadSector, uint16_t loadSegment,
                          uint16_t sectorCount, uint8_t systemType);
