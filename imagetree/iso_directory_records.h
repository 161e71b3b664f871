// Writing the ISO 9660 hierarchy and its Joliet twin: one walk over the
// tree (node slot 11) in which every folder lets its children write their
// records into its directory buffers and then places and writes its own
// directories; files place their data first (file_data_placement.h).  The
// walk also collects the path-table records of every directory.
//
// Identifiers are made unique per folder after they are cut: an ISO 9660
// identifier cut to its level's length, or shortened so that its record with
// CD-XA field and Rock Ridge area stays within 255 bytes, takes a "~n" tail
// when a sibling already has the same one.  A Joliet identifier is the whole
// name; only a name whose record would pass 255 bytes is shortened, inside
// its stem so that its extension stays, and a collision puts the "~n" in
// front of the extension too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imagetree/file_data_placement.h"
#include "imagetree/output_control.h"

class OrvelISONodeObject;
class OrvelISONodeTree;

// Longest Joliet identifier, in UTF-16 units: a Joliet record carries no
// system use bytes, so 33 bytes, the identifier and its pad byte fill at
// most 255.
inline constexpr size_t kJolietNameUnits = (255 - 33 - 1) / 2;
// An extension longer than this is part of the stem when a Joliet name is
// shortened: the name keeps its start rather than a long tail.
inline constexpr size_t kJolietExtensionUnits = 32;
// More directories than this cannot be numbered in a path table.
inline constexpr size_t kMaxPathTableDirectories = 65535;

// The identifiers of a folder's children, made once per folder.  Their
// bytes lie one after another in one block and the look-up is one sorted
// table: a folder of many thousands of children would otherwise hold
// several small allocations a child for its whole save.
class ChildIdentifiers {
public:
    struct Pair {
        std::span<const uint8_t> Iso;
        std::span<const uint8_t> Joliet;
    };
    // The node's identifiers; both empty for a node that is not a child.
    Pair Find(const OrvelISONodeObject* node) const;
    size_t Count() const { return entries_.size(); }
    const OrvelISONodeObject* NodeAt(size_t index) const { return entries_[index].Node; }
    Pair At(size_t index) const;

private:
    friend void MakeChildIdentifiers(OrvelISONodeTree* folder, bool rockRidge, ChildIdentifiers& out, bool joliet);
    struct Entry {
        const OrvelISONodeObject* Node = nullptr;
        size_t IsoAt = 0;
        size_t JolietAt = 0;
        uint32_t IsoSize = 0;
        uint32_t JolietSize = 0;
    };
    std::vector<uint8_t> bytes_;
    std::vector<Entry> entries_;  // by node address once made
};

// The folders of one write that Rock Ridge moves out of the ISO 9660 tree's
// way (iso_directory_records.cpp).
struct IsoRelocation;

// A folder's walk record as the directory writers push it: the common part,
// then the identifiers its children's records carry.  Depth is the folder's
// depth in the ISO 9660 tree; in the Joliet tree, where no folder is moved,
// it may lie deeper.
struct IsoFolderWalk : _PARENT_DIR_CONTROL {
    using Identifiers = ChildIdentifiers::Pair;
    ChildIdentifiers Children;
    EmptyFileChecks EmptyFiles;
    bool HasXAField = false;
    // The records a file of several extents writes after its first one,
    // one after another (each begins with its length byte); the folder
    // moves them into its directories behind the first.
    std::vector<uint8_t> MoreIsoRecords, MoreJolietRecords;
    uint32_t JolietDepth = 0;
    // Children moved into the relocation folder (their places in its list):
    // they learn this folder's ISO 9660 directory sector once it is placed.
    std::vector<size_t> MovedChildren;
    // The ".." records of the child folders left in place (ISO 9660,
    // Joliet): where they lie, their lengths, where their "CE" lies.
    struct KeptDotDot {
        uint64_t Offset = 0;
        uint32_t Length = 0;
        uint32_t Continuation = 0;
    };
    std::vector<KeptDotDot> KeptIsoDotDots, KeptJolietDotDots;
    // The root's only: the relocation of this write, when it moves folders.
    std::shared_ptr<IsoRelocation> Relocation;
};

// The ISO 9660 and Joliet identifiers of every child of a folder, unique
// among the siblings; without joliet the Joliet ones are left empty (a save
// without Joliet does not pay for them).
void MakeChildIdentifiers(OrvelISONodeTree* folder, bool rockRidge, ChildIdentifiers& out, bool joliet = true);
