// Writing Rock Ridge for the directory writers: the system use area of one
// directory record ("RR", "NM", "PX", "TF", the entries kept from the record
// the node came from, and in the root's "." record the "ER" entry naming the
// extension, without which some readers ignore every Rock Ridge entry), with
// what does not fit the record moved into continuation areas put straight
// into the image through the write's sink.  The stored entries are gathered
// apart from the layout so that a folder's "." record and its record in its
// parent share one gathering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class OrvelISONodeObject;
class OrvelOuputControl;

// Entries kept from the node's stored record (continuation areas included)
// and the "RR" flag bits they set.  Gathered once per node and write: in a
// save in place the old continuation sectors are given up here and may be
// reused by the same write right after.
struct RockRidgeEntries {
    std::vector<uint8_t> Bytes;
    uint8_t Flags = 0;
};

// The record limit that leaves room for one "CE" entry in a record of at
// most 254 bytes (an even length): 254 - 28.
inline constexpr uint32_t kRockRidgeRecordLimit = 226;

int GatherRockRidgeEntries(OrvelISONodeObject* node, OrvelOuputControl* output, RockRidgeEntries& out);

struct RockRidgeAreaRequest {
    uint32_t FixedLength = 0;  // the record's bytes before its system use area
    bool WithName = false;     // add "NM" entries with the node's name
    bool WithExtension = false;  // add the "ER" entry (the root's "." record)
    uint32_t Limit = kRockRidgeRecordLimit;
    // Relocation entries ("CL", "PL", "RE") the directory writers add, and
    // the "RR" bits they set.
    std::vector<uint8_t> Relocation;
    uint8_t RelocationFlags = 0;
};

// Lays out the area (the bytes to append to the record).  Fixed length plus
// the area never exceeds 255 bytes.  0, 16 when no continuation sector can be
// had, or the sink's write status.
int LayoutRockRidgeArea(OrvelISONodeObject* node, const RockRidgeEntries& kept, OrvelOuputControl* output,
                        const RockRidgeAreaRequest& request, std::vector<uint8_t>& area);

// Entry builders (bytes as SUSP and Rock Ridge lay them out).
namespace orvel::rockridge {
inline constexpr uint32_t kSuspSpEntrySize = 7;
inline constexpr uint32_t kSuspCeEntrySize = 28;
void WriteSuspSpEntry(uint8_t* out);
void WriteRockRidgeRrEntry(uint8_t* out, uint8_t flags);
void WriteRockRidgePxEntry(uint8_t* out, bool folder);
void WriteRockRidgeTfEntry(uint8_t* out, const uint8_t* date6);
void WriteRockRidgeCeEntry(uint8_t* out, uint32_t block, uint32_t offset, uint32_t length);
// Appends the "NM" entries of a name: pieces of at most 250 bytes, cut on
// character boundaries, all but the last flagged CONTINUE.
void AppendRockRidgeNmEntries(std::vector<uint8_t>& out, const std::string& name);
void AppendRockRidgeErEntry(std::vector<uint8_t>& out);
// Relocation: "CL" names a moved folder's directory from its placeholder,
// "PL" the real parent's directory from the moved folder's ".." record;
// "RE" marks the moved folder's own record.
inline constexpr uint32_t kSuspLinkEntrySize = 12;
void AppendRockRidgeLinkEntry(std::vector<uint8_t>& out, const char* signature, uint32_t sector);
void AppendRockRidgeReEntry(std::vector<uint8_t>& out);
}  // namespace orvel::rockridge
