/*
 * Reads Rock Ridge data out of raw ISO 9660 directory records and can cut the name entries from
 * one. SystemUseArea finds where a record's entries lie, then WalkAreas passes each entry to a
 * visitor, first in the record and then along its "CE" chain, fetching sectors through the
 * caller's reader. The visitors collect what their function needs and end the walk early once the
 * answer is settled. StripNameEntries is the exception: it edits the record's bytes in place and
 * follows no chain. No state outlives a call.
 */
#include "imagetree/rock_ridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;

namespace orvel::rockridge {
namespace {

// Exclusive: a joined name reaches at most 253 bytes.
constexpr size_t kNameLimit = 254;
constexpr size_t kLinkEntrySize = 12;  // "CL" and "PL": header and a both-endian sector

struct Continuation {
    uint32_t block = 0, offset = 0, length = 0;
};

// Writes ce only after the length test, so a "CE" that is too short leaves the caller's earlier
// value intact. Of each both-endian number only the little-endian half is read.
bool ReadContinuation(const uint8_t* entry, size_t length, Continuation& ce)
{
    if (length < susp::kCeSize)
        return false;
    ce.block = Le32(entry + susp::kCeBlock);
    ce.offset = Le32(entry + susp::kCeOffset);
    ce.length = Le32(entry + susp::kCeLength);
    return true;
}

// The length is tested first, so the check bytes are read only when they lie inside the entry.
bool SpChecksOut(const uint8_t* entry, size_t length)
{
    return length >= susp::kSpSize && entry[4] == susp::kSpCheck1 && entry[5] == susp::kSpCheck2;
}

// Compares the two signature bytes alone. "SP", "CE" and "ER" are absent because they belong to
// SUSP in general and don't prove Rock Ridge.
bool IsRockRidgeEntry(const uint8_t* e)
{
    static constexpr const char* kSignatures[] = {"PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF", "SF", "RR"};
    for (const char* s : kSignatures)
        if (susp::IsSignature(e, s[0], s[1]))
            return true;
    return false;
}

bool NamesRockRidge(const uint8_t* e, size_t length)
{
    if (length < susp::kErIdentifier)
        return false;
    // The identifier's length is a byte from the image, so it is held against the entry's own
    // length before the text is read.
    size_t idLength = e[susp::kErIdLength];
    if (susp::kErIdentifier + idLength > length)
        return false;
    std::string id(reinterpret_cast<const char*>(e + susp::kErIdentifier), idLength);
    return id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
}

// Walks one area; remembers the last "CE".  Stop from the visitor ends
// everything.  The visitor is called directly: opening an image walks the
// area of every record several times, a few entries each.
template <typename Visit>
bool WalkOneArea(const uint8_t* area, size_t size, Visit& visit, Continuation& next, bool& haveNext)
{
    size_t at = 0;
    // at never passes size, so the unsigned subtraction can't wrap.
    while (size - at >= susp::kHeaderSize) {
        const uint8_t* e = area + at;
        size_t length = e[susp::kLength];
        // 0 ends the area; a length shorter than a header or past the area
        // means damage, and nothing after it can be trusted.
        if (length < susp::kHeaderSize || length > size - at)
            break;
        // A later valid "CE" replaces an earlier one. The chain is followed only after the whole
        // area is walked, so entries behind the "CE" are still visited.
        if (susp::IsSignature(e, 'C', 'E'))
            haveNext = ReadContinuation(e, length, next) || haveNext;
        if (visit(e, length) == Step::Stop)
            return false;
        at += length;
    }
    // Also reached after damage: a "CE" met before the bad entry is still followed. Only a
    // visitor's Stop gives false.
    return true;
}

template <typename Visit>
int WalkAreas(const uint8_t* area, size_t size, const SectorReader& read, Visit&& visit,
              std::vector<uint32_t>* visited = nullptr)
{
    Continuation next;
    bool haveNext = false;
    if (!WalkOneArea(area, size, visit, next, haveNext))
        return 0;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    std::array<uint8_t, kSectorSize> sector;
    // haveNext is cleared on each hop, so the chain goes on only if the area just read held a "CE"
    // of its own.
    for (int hop = 0; haveNext && hop < kMaxContinuationHops; ++hop) {
        haveNext = false;
        Continuation ce = next;
        // An unusable or repeated link ends the walk with 0, as a normal end would. Areas are told
        // apart by block and offset together, so one sector may hold several areas and then
        // appears in visited more than once.
        if (ce.offset >= kSectorSize || ce.length == 0 || !seen.insert({ce.block, ce.offset}).second)
            return 0;
        if (int status = read(ce.block, sector.data()))
            return status;
        if (visited)
            visited->push_back(ce.block);
        // With 2048-byte sectors, an offset of 2000 and a length of 100 leave 48 bytes to walk.
        size_t length = std::min<size_t>(ce.length, kSectorSize - ce.offset);
        if (!WalkOneArea(sector.data() + ce.offset, length, visit, next, haveNext))
            return 0;
    }
    return 0;
}

}  // namespace

int WalkSystemUseArea(const uint8_t* area, size_t size, const SectorReader& read,
                      const std::function<Step(const uint8_t* entry, size_t length)>& visit,
                      std::vector<uint32_t>* visited)
{
    return WalkAreas(area, size, read, visit, visited);
}

// Relies on the record's length byte, so the caller must make sure that many bytes can be read. On
// false, offset may already have been changed.
bool SystemUseArea(const uint8_t* record, size_t& offset, size_t& size)
{
    size_t length = record[dirrec::kLength];
    if (length < dirrec::kMinSize)
        return false;
    offset = dirrec::SystemUseOffset(record[dirrec::kIdLength]);
    // Images that carry a CD-XA entry and Rock Ridge set the SP skip to the
    // XA entry; it is passed over whatever their SP says.
    if (offset < length && dirrec::StartsWithXAEntry(record + offset, length - offset))
        offset += dirrec::kXAEntrySize;
    if (offset >= length)
        return false;
    size = length - offset;
    return true;
}

bool DetectRockRidge(const uint8_t* dot, size_t available, const SectorReader& read)
{
    size_t offset = 0, size = 0;
    // The length byte is compared with available before SystemUseArea relies on it.
    if (available < dirrec::kMinSize || dot[dirrec::kLength] > available || !SystemUseArea(dot, offset, size))
        return false;
    const uint8_t* area = dot + offset;
    bool haveSp = false;
    if (size >= susp::kHeaderSize && susp::IsSignature(area, 'S', 'P')) {
        size_t spLength = area[susp::kLength];
        // The smaller of the two lengths is passed so that the check bytes are never read past the
        // area.
        if (!SpChecksOut(area, std::min(spLength, size)) || spLength > size)
            return false;
        area += spLength;
        size -= spLength;
        haveSp = true;
    }
    // The form this program writes: "RR" right after "SP".
    if (size >= susp::kHeaderSize && susp::IsSignature(area, 'R', 'R'))
        return true;
    // An area that starts with neither "SP" nor "RR" is turned down here without reading any
    // sector.
    if (!haveSp)
        return false;
    // The later form: no "RR", but an "ER" naming Rock Ridge (often in the
    // continuation area) or Rock Ridge entries themselves.
    bool found = false;
    // The status is ignored: a failed read counts as nothing more found.
    WalkAreas(area, size, read, [&](const uint8_t* e, size_t length) {
        if ((susp::IsSignature(e, 'E', 'R') && NamesRockRidge(e, length)) || IsRockRidgeEntry(e))
            found = true;
        return found ? Step::Stop : Step::Next;
    });
    return found;
}

bool ReadRockRidgeName(const uint8_t* record, const SectorReader& read, std::string& name)
{
    name.clear();
    size_t offset = 0, size = 0;
    if (!SystemUseArea(record, offset, size))
        return false;
    struct Found {
        std::string& name;
        bool refused = false, full = false, appended = false;
    } found{name};
    WalkAreas(record + offset, size, read, [f = &found](const uint8_t* e, size_t length) {
        // An "RR" entry whose flags lack the name bit refuses the name, even if parts were already
        // joined.
        if (susp::IsSignature(e, 'R', 'R') && length >= susp::kRrSize && !(e[4] & susp::kRrNm))
            f->refused = true;
        else if (susp::IsSignature(e, 'S', 'P') && !SpChecksOut(e, length))
            f->refused = true;
        else if (susp::IsSignature(e, 'N', 'M') && length >= susp::kNmHeaderSize && !f->full &&
                 (e[susp::kNmFlags] & ~susp::kNmContinue) == 0) {
            size_t part = length - susp::kNmHeaderSize;
            // With 250 bytes joined, a part of 3 fits and a part of 4 does not. Once full is set,
            // later shorter parts are skipped too, so the name has no gap. The walk still goes on,
            // since a later "RR" or "SP" can refuse the name.
            if (f->name.size() + part >= kNameLimit)
                f->full = true;  // the parts kept so far stay
            else {
                f->name.append(reinterpret_cast<const char*>(e + susp::kNmHeaderSize), part);
                f->appended = true;
            }
        }
        return f->refused ? Step::Stop : Step::Next;
    });
    // A failed read is not reported; the parts joined before it still make the name.
    if (found.refused || !found.appended) {
        name.clear();
        return false;
    }
    // A name never carries a zero byte into the tree.
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    return !name.empty();
}

// sectors is filled only on success and is left empty on every other return.
int CollectContinuationSectors(const uint8_t* record, const SectorReader& read, std::vector<uint32_t>& sectors)
{
    sectors.clear();
    size_t offset = 0, size = 0;
    if (!SystemUseArea(record, offset, size))
        return 0;
    bool badSp = false;
    std::vector<uint32_t> visited;
    int status = WalkAreas(
        record + offset, size, read,
        [&](const uint8_t* e, size_t length) {
            badSp = susp::IsSignature(e, 'S', 'P') && !SpChecksOut(e, length);
            return badSp ? Step::Stop : Step::Next;
        },
        &visited);
    // Stopping the walk makes WalkAreas return 0, so a bad "SP" has to be tested apart from the
    // status.
    if (badSp)
        return 1;
    if (status)
        return status;
    sectors = std::move(visited);
    return 0;
}

RelocationEntries ReadRelocationEntries(const uint8_t* record, const SectorReader& read)
{
    RelocationEntries found;
    size_t offset = 0, size = 0;
    if (!SystemUseArea(record, offset, size))
        return found;
    WalkAreas(record + offset, size, read, [f = &found](const uint8_t* e, size_t length) {
        // An "RR" entry lists what the record carries: without either bit
        // there is nothing to look for, continuation areas included.
        if (susp::IsSignature(e, 'R', 'R') && length >= susp::kRrSize && !(e[4] & (susp::kRrCl | susp::kRrRe)))
            return Step::Stop;
        // The first "CL" wins; later ones are ignored.
        if (susp::IsSignature(e, 'C', 'L') && length >= kLinkEntrySize && !f->hasChildLink) {
            f->hasChildLink = true;
            f->childSector = Le32(e + susp::kData);
        } else if (susp::IsSignature(e, 'R', 'E')) {
            f->relocated = true;
        }
        return Step::Next;
    });
    return found;
}

// Works on the record alone: name parts in continuation areas stay, and so does anything after an
// entry with a bad length.
void StripNameEntries(uint8_t* record)
{
    size_t offset = 0, size = 0;
    if (!SystemUseArea(record, offset, size))
        return;
    uint8_t* area = record + offset;
    size_t at = 0;
    while (size - at >= susp::kHeaderSize) {
        size_t length = area[at + susp::kLength];
        if (length < susp::kHeaderSize || length > size - at)
            break;
        if (susp::IsSignature(area + at, 'N', 'M')) {
            // The rest of the area slides down over the entry, so at stays put and the next pass
            // looks at what moved in. Cutting a 15-byte "NM" from a 120-byte record leaves a
            // length byte of 105; the bytes beyond that are not cleared.
            std::memmove(area + at, area + at + length, size - at - length);
            size -= length;
            record[dirrec::kLength] = static_cast<uint8_t>(record[dirrec::kLength] - length);
        } else {
            at += length;
        }
    }
}

}  // namespace orvel::rockridge
