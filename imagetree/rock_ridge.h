// Reading Rock Ridge: the SUSP entries in the system use area of a directory
// record and in the continuation areas its "CE" entries chain to.  These
// routines work on record bytes and a sector reader, so the document's
// members, the tests and the fuzz target share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel::rockridge {

// Reads one 2048-byte sector of the image; 0 or a status code.
using SectorReader = std::function<int(uint32_t sector, uint8_t* out)>;

// A "CE" chain is followed at most this far.  Real images use one or two
// hops (long names, ACLs); a longer chain is damaged or hostile.
inline constexpr int kMaxContinuationHops = 32;

// What a visitor wants next.
enum class Step { Next, Stop };

// Visits every entry of one system use area and then of the continuation
// areas its last "CE" entry leads to.  Each continuation area is clamped to
// its sector, an area already read is never read again, and the chain ends
// after kMaxContinuationHops.  An entry handed to the visitor is at least 4
// bytes and lies wholly inside its area.  The sectors of the continuation
// areas read go into visited, when given.  Returns 0, or the status of a
// read that failed.
int WalkSystemUseArea(const uint8_t* area, size_t size, const SectorReader& read,
                      const std::function<Step(const uint8_t* entry, size_t length)>& visit,
                      std::vector<uint32_t>* visited = nullptr);

// The system use area of a directory record: where it starts and how long
// it is.  False when the record has none (or is malformed).
bool SystemUseArea(const uint8_t* record, size_t& offset, size_t& size);

// Rock Ridge in the root's "." record: "SP" (right check bytes) then "RR",
// as this program writes it; or, after a correct "SP", an "ER" entry naming
// Rock Ridge or any Rock Ridge entry, anywhere in the area or its
// continuation, as images written in the later form carry it.
// dotRecord is the first record of the root directory's first sector.
bool DetectRockRidge(const uint8_t* dotRecord, size_t available, const SectorReader& read);

// The "NM" name of a record (its parts joined, kept below 254 bytes).  True
// when a name was found.
bool ReadRockRidgeName(const uint8_t* record, const SectorReader& read, std::string& name);

// The sectors of the record's continuation areas, in chain order.  Status 0,
// 1 for an "SP" entry with wrong check bytes, or a read failure.
int CollectContinuationSectors(const uint8_t* record, const SectorReader& read, std::vector<uint32_t>& sectors);

// The relocation entries of a record.  Rock Ridge moves folders that lie
// too deep for ISO 9660 into a relocation folder: where a moved folder
// belongs stands a placeholder whose "CL" names the sector of the folder's
// directory, and the folder's own record in the relocation folder carries
// "RE".
struct RelocationEntries {
    bool hasChildLink = false;  // a "CL" entry: the record is a placeholder
    uint32_t childSector = 0;   // the sector it names
    bool relocated = false;     // an "RE" entry: the record is a moved folder
};
RelocationEntries ReadRelocationEntries(const uint8_t* record, const SectorReader& read);

// Cuts every "NM" entry out of a copy of a record and lowers its length byte.
void StripNameEntries(uint8_t* record);

}  // namespace orvel::rockridge
