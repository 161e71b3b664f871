/*
 * Builds blank FAT12 floppy images in memory from a table of formats. BuildBlankFloppy picks a row
 * by index, fills the data area, has BuildFloppyBootSector write sector 0 and then starts both FAT
 * copies. The root directory stays all zero, which means empty.
 */
#include "fat/floppy_templates.h"

#include <cstring>

#include "fat/fat_layout.h"

const FloppyKind kFloppyKinds[kFloppyKindCount] = {
    {"1.44 MB", 1474560, 1, 224, 2880, 0xF0, 9, 18, 0x40C94BCC, 0x4200},
    {"2.88 MB", 2949120, 2, 240, 5760, 0xF0, 9, 36, 0x3FD728D6, 0x4400},
    {"1.2 MB", 1228800, 1, 224, 2400, 0xF9, 7, 15, 0x41043F8C, 0x3A00},
    {"720 KB", 737280, 2, 112, 1440, 0xF9, 3, 9, 0x433C491A, 0x1C00},
    {"360 KB", 368640, 2, 112, 720, 0xFD, 2, 9, 0x4BA707D7, 0x1800},
};

void BuildFloppyBootSector(const FloppyKind& kind, uint8_t* sector)
{
    using namespace orvel::fat;
    std::memset(sector, 0, kSectorBytes);
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(sector, jump, 3);
    std::memcpy(sector + kBootOemName, "OrvelISO", 8);
    PutLe16(sector + kBpbBytesPerSector, kSectorBytes);
    sector[kBpbSectorsPerCluster] = kind.sectorsPerCluster;
    PutLe16(sector + kBpbReservedSectors, 1);
    sector[kBpbFatCount] = 2;
    PutLe16(sector + kBpbRootEntries, kind.rootEntries);
    PutLe16(sector + kBpbTotalSectors16, kind.totalSectors);
    sector[kBpbMedia] = kind.media;
    PutLe16(sector + kBpbSectorsPerFat, kind.sectorsPerFat);
    PutLe16(sector + kBpbSectorsPerTrack, kind.sectorsPerTrack);
    PutLe16(sector + kBpbHeads, 2);
    sector[kBootDriveNumber] = 0x00;
    sector[kBootSignature] = 0x29;
    PutLe32(sector + kBootSerial, kind.serial);
    // A label field of blanks is read as damaged by checkers; "NO NAME" is
    // how a volume without a label says so.
    std::memcpy(sector + kBootLabel, "NO NAME    ", 11);
    std::memcpy(sector + kBootFsType, "FAT12   ", 8);
    // The code fills bytes 62 to 509 and so ends just before the signature bytes at 510 and 511.
    std::memcpy(sector + kFloppyBootCodeOffset, kFloppyBootCode, kFloppyBootCodeBytes);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

std::vector<uint8_t> BuildBlankFloppy(int kindIndex)
{
    if (kindIndex < 0 || kindIndex >= kFloppyKindCount)
        return {};
    const FloppyKind& kind = kFloppyKinds[kindIndex];
    std::vector<uint8_t> image(kind.imageBytes, 0);
    // The data area holds the format filler byte, as a freshly formatted disk.
    std::memset(image.data() + kind.dataOffset, 0xF6, kind.imageBytes - kind.dataOffset);
    BuildFloppyBootSector(kind, image.data());
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = image.data() + orvel::fat::kSectorBytes * (1 + copy * kind.sectorsPerFat);
        // These three bytes are the two reserved 12-bit entries: F0 FF FF reads as 0xFF0, which
        // repeats the media byte, and 0xFFF. Data clusters start at number 2, and their zero
        // entries mean free.
        fat[0] = kind.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    return image;
}
