// Small FAT images made by hand for the tests, and helpers around the
// engine and the peers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fat/fat_control.h"
#include "fat/fat_nodes.h"

namespace orvel::test {

// A blank 1.44 MB floppy (the engine's own template) to write entries into:
// FATs at 0x200 and 0x1400, root at 0x2600 (224 entries), cluster 2 at
// 0x4200, 512-byte clusters.
struct HandImage {
    std::vector<uint8_t> bytes;

    HandImage();
    void SetFat(uint32_t cluster, uint32_t value);
    uint8_t* Cluster(uint32_t cluster) { return bytes.data() + 0x4200 + (cluster - 2) * 512; }
    uint8_t* RootSlot(uint32_t slot) { return bytes.data() + 0x2600 + slot * 32; }
    // An 8.3 entry; name is the 11-byte field.
    static void PutEntry(uint8_t* at, const char* name, uint8_t attribute, uint32_t cluster, uint32_t size);
    void Save(const std::filesystem::path& path) const;
};

// The boot sector of a volume with the given layout, in a file of the
// volume's size (sparse where nothing is written).
void WriteBlankVolume(const std::filesystem::path& path, uint16_t bytesPerSector, uint8_t sectorsPerCluster,
                      uint16_t reserved, uint16_t rootEntries, uint32_t totalSectors, uint16_t sectorsPerFat,
                      uint8_t media);

// Opens a path with a fresh document; the result code.
int OpenFat(OrvelFATControl& control, const std::filesystem::path& path);

// Path and name helpers over a document's tree ('/' separated).
OrvelDIObject* FindNode(OrvelDIControl& control, const std::string& path);

// Runs a shell command with the peers' settings (UTF-8 names, UTC times,
// no geometry checks); exit code and output.
struct PeerResult {
    int exit_code;
    std::string output;
};
PeerResult RunPeer(const std::string& command);

// fatimage with the given arguments (already quoted).
PeerResult RunFatimage(const std::string& arguments);

// Differences between two folder trees: names, bytes, and last-write times
// apart by more than two seconds; empty when they match.
std::string CompareTrees(const std::filesystem::path& a, const std::filesystem::path& b, bool checkTimes);

// A tree of local files: long, mixed-case and UTF-8 names over three levels.
void MakeSampleTree(const std::filesystem::path& root, int filesPerFolder);

}  // namespace orvel::test
