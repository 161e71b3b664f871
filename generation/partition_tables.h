// The partition tables an image's system area may hold, and what a save in
// place must leave alone because of them.  An installer image that boots
// as a disk carries an MBR (isohybrid: its boot code names the BIOS boot
// image by its place) and a GPT, whose entries point at an EFI image inside
// the volume or at a partition appended behind it, and whose backup header
// and table lie at the file's end, inside the volume's declared size where
// xorriso puts them.  None of them knows about a save in place: what they
// point at must stay where it lies, the backup GPT must stay where it lies
// and never be cut off, and the tables themselves must not be written over.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generation/extent_relocation.h"
#include "generation/gpt_layout.h"

class OrvelISOControl;

// Stream sectors [First, End) of 2048 bytes.
struct SectorSpan {
    uint32_t First = 0;
    uint32_t End = 0;
    bool Meets(const FixedRange& range) const
    {
        return range.Count && First < End && range.First < End && uint64_t{range.First} + range.Count > First;
    }
};

struct SystemAreaTables {
    // An MBR with a partition entry, or a GPT header.
    bool Present = false;
    // Every partition of the MBR (other than empty and protective entries)
    // and of the GPT that starts past the system area.  Those that start in
    // it cover the volume itself (an isohybrid's first entry).
    std::vector<SectorSpan> Partitions;
    // Every place past the system area where a copy of the GPT lies: a
    // header whose signature is there, sound or not, with its entry array
    // (a sound one's where it says, a damaged one's where tools put it,
    // just before it).  Looked for where the primary header names its
    // backup, at the file's last block and at the last block of each MBR
    // entry that covers the volume, nearest the primary's place first.
    std::vector<SectorSpan> GptCopies;
    // Whether a save may follow the GPT: a sound primary header and array,
    // and a sound backup where the primary names it, its array just before
    // it.  A GPT that is there (a header at block 1 or a copy) and cannot
    // be followed keeps the volume within its ends.
    bool GptFollowable = false;
    bool GptPresent = false;
    // The BIOS boot image the isohybrid MBR's boot code loads by its place,
    // as long as its boot information table counts it.
    std::optional<SectorSpan> HybridBootImage;
};

// Reads the tables of the document's source.  A stream that keeps no system
// area (a shifted ISO file, a raw track) has none.  0, or kImageReadFailed.
int ReadSystemAreaTables(OrvelISOControl* document, SystemAreaTables& tables);
// The same with sectors 0-15 as a save will write them (area: 32 KiB, an
// Apple map beside the tables reworked for the save); the GPT's copies are
// read from the file.
int ReadSystemAreaTables(OrvelISOControl* document, const std::vector<uint8_t>& area, SystemAreaTables& tables);

// The document's source bytes, as the GPT readers (generation/gpt_layout.h)
// take them.
orvel::gpt::GptByteReader SourceBytesOf(OrvelISOControl* document);

// Every span the tables point at other than the volume itself: the
// partitions, the GPT's copies and the hybrid MBR's boot image.
std::vector<SectorSpan> PinnedSpans(const SystemAreaTables& tables);

// Before a save in place writes anything: refused
// (kImagePartitionTableInTheWay) when it would write into a system area
// that holds a partition table (writesSystemArea: an Apple partition map,
// the PSP area), or when one of its fixed ranges (fixedRanges, and the UDF
// anchor sectors when UDF is written) meets what a partition entry, the
// hybrid MBR's boot code or a copy of the GPT points at, since what lies there
// would be moved or written over and the tables would no longer match.
// area: sectors 0-15 as the save writes them (see above), or null for the
// file's own.
int CheckPartitionTablesKept(OrvelISOControl* document, bool writesSystemArea,
                             const std::vector<FixedRange>& fixedRanges, const std::vector<uint8_t>* area = nullptr);
