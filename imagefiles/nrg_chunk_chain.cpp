/*
 * Builds the chunk chain of an NRG image in memory from the disc's table-of-contents entries.
 * BuildNrgChunkChain gathers the entries of one session at a time, and WriteSession appends that
 * session's CUEX and DAOX chunks. The SINF values wait in a list until the last session is
 * written, then the closing chunks follow. All output goes through one ChainWriter, high byte
 * first.
 */
#include "imagefiles/nrg_chunk_chain.h"

#include <algorithm>
#include <cstring>

#include "imagefiles/small_routines.h"

namespace {

class ChainWriter {
public:
    void Bytes(const void* data, size_t length)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + length);
    }
    void U8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        // U8 keeps only the low byte, so no mask is needed: 2352 (0x0930) goes out as 09 30.
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Zeros(size_t n) { out.insert(out.end(), n, 0); }

    std::vector<uint8_t> out;
};

// Points into the caller's entries, which must not move or change while the chain is built.
struct Session {
    std::vector<const _ORVEL_TRACK_STRUCTURE*> tracks;
    const _ORVEL_TRACK_STRUCTURE* leadOut = nullptr;
};

uint8_t SwapNibbles(uint8_t v)
{
    // 0x41 becomes 0x14; the cast drops the bits shifted past the byte.
    return static_cast<uint8_t>(v << 4 | v >> 4);
}

void CueEntry(ChainWriter& w, uint8_t adrControl, uint8_t track, uint8_t index, int64_t address)
{
    w.U8(SwapNibbles(adrControl));
    w.U8(track);
    w.U8(index);
    w.U8(0);
    // Addresses before zero go out in two's complement: -150 is written as FF FF FF 6A.
    w.U32(static_cast<uint32_t>(static_cast<int32_t>(address)));
}

uint8_t ModeCode(const _ORVEL_TRACK_STRUCTURE& t, uint32_t sectorSize)
{
    if (sectorSize == 2048)
        return 0;
    if (!IsDataTrack(t))
        return 7;
    return t.Mode == kTrackMode2 ? 3 : 0;
}

// Needs at least one track and a lead-out, which close checks before the call.
void WriteSession(ChainWriter& w, const Session& s, uint32_t sectorSize)
{
    const size_t n = s.tracks.size();
    w.Bytes("CUEX", 4);
    // Eight bytes an entry: one for the lead-in, two per track, one for the lead-out. Two tracks
    // give 6 entries, 48 bytes.
    w.U32(static_cast<uint32_t>(n * 16 + 16));
    const _ORVEL_TRACK_STRUCTURE& first = *s.tracks.front();
    CueEntry(w, first.AdrControl, 0, 0, int64_t{EntryPMsfToFrames(first)} - 150 - first.Pregap);
    for (const _ORVEL_TRACK_STRUCTURE* t : s.tracks) {
        const int64_t start = EntryPMsfToFrames(*t);
        CueEntry(w, t->AdrControl, ByteToBcd(t->Point), 0, start - 150 - t->Pregap);
        CueEntry(w, t->AdrControl, ByteToBcd(t->Point), 1, start - 150);
    }
    CueEntry(w, s.leadOut->AdrControl, 0xAA, 1, int64_t{EntryPMsfToFrames(*s.leadOut)} - 150);

    // 22 bytes from the second length to the last track number, then 42 per track: 106 for two
    // tracks.
    const uint32_t length = static_cast<uint32_t>(n * 42 + 22);
    w.Bytes("DAOX", 4);
    w.U32(length);
    w.U32(length);
    w.Zeros(16);
    w.U8(first.Point);
    w.U8(s.tracks.back()->Point);
    for (const _ORVEL_TRACK_STRUCTURE* t : s.tracks) {
        const uint64_t start = EntryPMsfToFrames(*t);
        w.Zeros(12);
        w.U16(sectorSize);
        w.U8(ModeCode(*t, sectorSize));
        w.Zeros(2);
        w.U8(1);
        // The pregap is capped at start, or the unsigned difference would wrap. With start 150,
        // pregap 150, length 1000 and 2048-byte sectors the three offsets are 0, 307200 and
        // 2355200.
        w.U64((start - std::min<uint64_t>(t->Pregap, start)) * sectorSize);
        w.U64(start * sectorSize);
        w.U64((start + t->Length) * sectorSize);
    }
}

uint32_t SessionInfoValue(const Session& s)
{
    const _ORVEL_TRACK_STRUCTURE& first = *s.tracks.front();
    if (IsDataTrack(first) && first.Mode == kTrackMode1)
        return 1;
    if (IsDataTrack(first) && first.Mode == kTrackMode2)
        return 2;
    return 15;
}

}  // namespace

std::vector<uint8_t> BuildNrgChunkChain(const std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint32_t sectorSize,
                                        uint64_t chunkOffset)
{
    ChainWriter w;
    std::vector<uint32_t> sessionInfo;
    Session current;
    int sessionByte = entries.empty() ? 0 : entries.front().Session;
    auto close = [&] {
        if (!current.tracks.empty() && current.leadOut != nullptr) {
            WriteSession(w, current, sectorSize);
            sessionInfo.push_back(SessionInfoValue(current));
        }
        // Reset even when nothing was written, so tracks of a session without a lead-out never
        // slip into the next one.
        current = Session{};
    };
    for (const _ORVEL_TRACK_STRUCTURE& e : entries) {
        // A change of session number is what ends a session, so the entries of one session must
        // lie together.
        if (e.Session != sessionByte) {
            close();
            sessionByte = e.Session;
        }
        if (IsTrackPoint(e.Point))
            current.tracks.push_back(&e);
        else if (e.Point == kPointLeadOut)
            current.leadOut = &e;
    }
    // No change of number follows the last session, so it is written here.
    close();
    for (uint32_t value : sessionInfo) {
        w.Bytes("SINF", 4);
        w.U32(4);
        w.U32(value);
    }
    w.Bytes("MTYP", 4);
    w.U32(4);
    w.U32(1);
    w.Bytes("END!", 4);
    w.U32(0);
    w.Bytes("NER5", 4);
    w.U64(chunkOffset);
    return w.out;
}
