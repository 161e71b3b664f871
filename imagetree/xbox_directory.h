// Xbox directories as bytes: one entry parsed and encoded, a whole directory
// laid out as a binary search tree, and the walk that finds every entry of a
// directory read from an image (imagetree/xbox_layout.h has the format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct XboxDirEntry {
    uint16_t Left = 0;   // subtree offsets in 4-byte units, 0 for none
    uint16_t Right = 0;
    uint32_t Sector = 0;
    uint32_t Size = 0;
    uint8_t Attributes = 0;
    std::string Name;    // the stored bytes, 1 to 255 of them
};

// Reads the entry at offset of a directory of size bytes.  False when its
// fixed part or its name runs past the end, or its name is empty.
bool ParseXboxEntry(const uint8_t* directory, size_t size, size_t offset, XboxDirEntry& entry);
// Writes the entry (orvel::xbox::EntryBytes of its name) at out, the filler
// after the name 0xFF.  The name must hold 1 to 255 bytes.
void EncodeXboxEntry(const XboxDirEntry& entry, uint8_t* out);

// Lays out a directory of entries given in tree order (sorted by upper-cased
// name): the middle entry is the root at byte 0, each half a subtree, placed
// in pre-order so that no entry crosses a sector boundary; Left and Right of
// the entries are set.  out receives whole sectors, 0xFF after every entry;
// byteLength the end of the last entry.  A directory without entries is one
// sector of 0xFF with byteLength 2048.  Status kImageXboxNameTooLong or
// kImageXboxDirectoryTooLarge (a subtree offset would not fit 16 bits).
int BuildXboxDirectory(std::vector<XboxDirEntry>& entries, std::vector<uint8_t>& out, uint32_t& byteLength);

// Every entry of a directory read from an image, each once, in offset order.
// The tree is followed from byte 0 (each offset visited once); the entries
// are also stepped through in storage order, passing over 0xFF sector
// filler, so that directories whose subtree offsets are all 0 load whole.
// An entry that overlaps one already found is not taken.
void WalkXboxDirectory(const uint8_t* directory, size_t size,
                       const std::function<void(size_t offset, const XboxDirEntry&)>& onEntry);
