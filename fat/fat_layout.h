// Byte places of the FAT boot sector and of a 32-byte directory entry.
#pragma once

#include <cstdint>

namespace orvel::fat {

constexpr uint32_t kSectorBytes = 512;

// Boot sector and parameter block.
constexpr int kBootOemName = 3;
constexpr int kBpbBytesPerSector = 11;
constexpr int kBpbSectorsPerCluster = 13;
constexpr int kBpbReservedSectors = 14;
constexpr int kBpbFatCount = 16;
constexpr int kBpbRootEntries = 17;
// Holds 0 when the count does not fit in 16 bits; the 32-bit field then gives it.
constexpr int kBpbTotalSectors16 = 19;
constexpr int kBpbMedia = 21;
constexpr int kBpbSectorsPerFat = 22;
constexpr int kBpbSectorsPerTrack = 24;
constexpr int kBpbHeads = 26;
constexpr int kBpbHiddenSectors = 28;
constexpr int kBpbTotalSectors32 = 32;
constexpr int kBootDriveNumber = 36;
constexpr int kBootSignature = 38;
constexpr int kBootSerial = 39;
constexpr int kBootLabel = 43;
constexpr int kBootFsType = 54;
// Ends just after the 8-byte type text: 54 + 8 = 62.
constexpr int kBootSectorCopyBytes = 62;

// Directory entry.
constexpr int kEntryBytes = 32;
constexpr int kEntryName = 0;
constexpr int kEntryAttribute = 11;
constexpr int kEntryCaseFlags = 12;
constexpr int kEntryCreateTenths = 13;
constexpr int kEntryCreateTime = 14;
constexpr int kEntryCreateDate = 16;
constexpr int kEntryAccessDate = 18;
// Upper half of the first cluster number on FAT32; the lower half is at kEntryCluster.
constexpr int kEntryClusterHigh = 20;
constexpr int kEntryWriteTime = 22;
constexpr int kEntryWriteDate = 24;
constexpr int kEntryCluster = 26;
constexpr int kEntrySize = 28;

// Long-name entry.
constexpr int kLongSequence = 0;
constexpr int kLongChecksum = 13;
// Added to the sequence number of the entry stored first, which holds the end of the name: with
// two entries it reads 0x42.
constexpr uint8_t kLongLastFlag = 0x40;
constexpr int kLongCharsPerEntry = 13;
// Places of the 13 UTF-16 characters of a long-name entry.
constexpr int kLongCharOffsets[kLongCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
// All of read-only, hidden, system and label together, so compare the whole value before testing
// for a label alone.
constexpr uint8_t kAttrLongName = 0x0F;
// Replaces the first name byte. A name that really begins with this byte is stored with 0x05.
constexpr uint8_t kDeletedMark = 0xE5;

// Works byte by byte, so p needs no alignment.
inline uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12.
inline void PutLe32(uint8_t* p, uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

}  // namespace orvel::fat
