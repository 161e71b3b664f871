// An Apple partition map beside an MBR and a GPT, as rescue images made by
// grub-mkrescue for BIOS and UEFI have it: block 0 is the map's driver
// descriptor ("ER", blocks of 2048 bytes) and the MBR at once (its boot
// code runs through the descriptor's first bytes), the GPT header lies at
// block 1, the map's entries fill sectors 1 on, one per 2048-byte block,
// and the GPT's entry array lies behind them.  The GPT repeats the map's
// HFS+ volume and the gaps of ISO 9660 data around it.
//
// An Apple volume written into such an image keeps that form instead of
// laying its own 512-byte-block map over the first four blocks, which would
// take the MBR's boot code and the GPT header with it: its map, in blocks
// of 2048 bytes, goes into sectors 1-3; the volume starts at sector 11 and
// covers everything written before it, the EFI image included, so the GPT
// can no longer list it beside the EFI partition (firmware drops both of
// two overlapping entries): the GPT keeps every entry but those of the
// Apple volume and its gaps, in an entry array that ends before sector 11.
// An image whose Apple volume is switched off loses its map the same way
// and keeps its MBR and GPT.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class OrvelISOControl;

struct AppleMapBesideTables {
    // Sectors 0-15 as the save writes them: the MBR (block 0, with the map's
    // header when the Apple volume is written, a jump past it when not), the
    // GPT with the Apple volume's entries gone, its array shortened and both
    // checksums right, and the map's old sectors cleared.  Sectors 11-15 are
    // the new volume's when one is written.
    std::vector<uint8_t> Area;
    // Bytes of the area from 2048 on that the new map's sectors may take
    // (up to the GPT's entry array); 0 when no Apple volume is written.
    uint32_t MapEnd = 0;
    // The GPT's entries (their count) and the 512-byte blocks they take.
    uint32_t EntryCount = 0;
    uint64_t EntryBlocks = 0;
};

// The source's sectors 0-15 (area) reworked for a save that writes an
// Apple volume (appleVolume) or switches the source's off (!appleVolume):
// nothing when the area has no Apple map of 2048-byte blocks beside an MBR
// and a whole GPT, when the map holds entries other than the volume's, its
// gaps and free room (an EFI image of a Mac), or when the GPT's entries
// that stay do not fit before sector 11.
std::optional<AppleMapBesideTables> ReworkAppleMapBesideTables(const std::vector<uint8_t>& area, bool appleVolume);

// The same for the document's source as it is now, when the save writes an
// Apple volume (or switches the source's off) and the stream keeps its
// system area: area is its sectors 0-15 when the caller has read them
// already, or null to read them.  Nothing on a read failure as well.
std::optional<AppleMapBesideTables> AppleMapBesideTablesOf(OrvelISOControl* document, bool appleVolume,
                                                           const std::vector<uint8_t>* area = nullptr);
