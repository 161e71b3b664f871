// El Torito bytes: reading the boot record and the boot catalog of an
// image, and building the boot record, the validation entry and the default
// entry of a new catalog.  The document's boot operations sit on these.
#pragma once

#include <cstddef>
#include <cstdint>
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

void MakeBootRecordDescriptor(uint8_t* vd, uint32_t catalogSector);

}  // namespace orvel::eltorito

// The 32-byte validation entry of a new catalog (the entry must be zero).
void MakeBootValidationEntry(uint8_t* entry);

// A bootable default entry.
void MakeBootDefaultEntry(uint8_t* entry, uint8_t mediaType, uint32_t loadSector, uint16_t loadSegment,
                          uint16_t sectorCount, uint8_t systemType);
