// The backup GPT of an image saved in place, when the volume grows past
// where it lies.  xorriso puts the backup header and its entry array at the
// end of the file, inside the volume's declared size; a save that needs
// that room takes it and puts the backup at the file's new end instead:
// both headers are written anew with their checksums, and the MBR and GPT
// entries that cover the volume follow its new end.  Only a backup with
// nothing but zeros behind it moves: data of someone else behind it stays
// where it lies, and so does the backup then.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generation/covering_entries.h"
#include "generation/partition_tables.h"

class ImageSink;
class OrvelISOControl;

struct BackupGptMove {
    // The system area as the file holds it: the MBR, the primary header
    // and its entry array.
    std::vector<uint8_t> Area;
    uint64_t OldHeader = 0;      // the backup header's 512-byte block
    uint64_t OldTable = 0;       // its entry array's first block
    uint64_t EntryBlocks = 0;    // blocks the entry array takes
    SectorSpan OldSpan;          // the sectors the backup takes now
    // Area holds the tables reworked for an Apple volume written beside
    // them or switched off (generation/apple_map_beside_tables.h); a
    // volume written puts its map into sectors 1-3, up to AppleMapEnd.
    bool AreaReworked = false;
    uint32_t AppleMapEnd = 0;
    // Sectors the backup takes at the end of the file.
    uint32_t Sectors() const { return static_cast<uint32_t>((EntryBlocks + 1 + 3) / 4); }
};

// Whether the document's backup GPT may follow the volume to the file's
// new end: a primary header whose checksum holds, its entry array in the
// system area, a backup at the file's end that names its place, and only
// zeros behind it.  0 with move empty when it may not; kImageReadFailed.
int PlanBackupGptMove(OrvelISOControl* document, std::optional<BackupGptMove>& move);

// Writes the MBR's entries, the primary GPT and the backup GPT for a file
// of fileSectors sectors, the backup in its last ones (further on than
// before, or, when Area was reworked for an Apple volume, anywhere behind
// the system area).  fileEnd and volumeEnd: the file's and the volume's
// ends in blocks, as they were and as the save leaves them, which the
// entries that cover the volume follow (covering_entries.h).
int WriteMovedGpt(const BackupGptMove& move, ImageSink& sink, uint32_t fileSectors,
                  const orvel::covering::Landmark& fileEnd, const orvel::covering::Landmark& volumeEnd);
