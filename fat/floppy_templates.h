// The five blank floppy images a new disk image starts from.  One table
// holds what differs between them; the rest of the boot sector is common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FloppyKind {
    const char* name;
    uint32_t imageBytes;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint16_t totalSectors;
    uint8_t media;
    uint16_t sectorsPerFat;
    uint16_t sectorsPerTrack;
    uint32_t serial;
    uint32_t dataOffset;
};

constexpr int kFloppyKindCount = 5;
// Kind 0 1.44 MB, 1 2.88 MB, 2 1.2 MB, 3 720 KB, 4 360 KB.
extern const FloppyKind kFloppyKinds[kFloppyKindCount];

// Bytes 62 to 509 of the boot sector: the boot code, assembled at build time.
constexpr size_t kFloppyBootCodeOffset = 62;
constexpr size_t kFloppyBootCodeBytes = 448;
extern const uint8_t kFloppyBootCode[kFloppyBootCodeBytes];

// The 512-byte boot sector of a kind.
void BuildFloppyBootSector(const FloppyKind& kind, uint8_t* sector);
// The whole blank image of a kind; empty for a kind that does not exist.
std::vector<uint8_t> BuildBlankFloppy(int kind);
