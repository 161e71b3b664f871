// On-disc layout of the ISO 9660 family as this program reads and writes it:
// directory records, volume descriptors, path tables, SUSP / Rock Ridge
// entries and the El Torito boot record and catalog.  Only offsets, sizes and
// byte-order helpers live here; the readers and builders decode through these
// helpers, never by casting a buffer to a struct.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvel::iso9660 {

inline constexpr uint32_t kSectorSize = 2048;
inline constexpr uint32_t kSectorMask = kSectorSize - 1;
inline constexpr uint32_t kFirstDescriptorSector = 16;

// --- byte order -------------------------------------------------------------

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// Both-endian fields are stored little-endian first, then big-endian; readers
// take the little-endian half.
inline void PutBoth16(uint8_t* p, uint16_t v)
{
    PutLe16(p, v);
    PutBe16(p + 2, v);
}
inline void PutBoth32(uint8_t* p, uint32_t v)
{
    PutLe32(p, v);
    PutBe32(p + 4, v);
}

// --- directory record -------------------------------------------------------

namespace dirrec {
inline constexpr size_t kLength = 0;
inline constexpr size_t kExtAttrLength = 1;
inline constexpr size_t kExtent = 2;       // both-endian 32
inline constexpr size_t kDataLength = 10;  // both-endian 32
inline constexpr size_t kDate = 18;        // 7 bytes
inline constexpr size_t kFlags = 25;
inline constexpr size_t kFileUnitSize = 26;
inline constexpr size_t kInterleaveGap = 27;
inline constexpr size_t kVolumeSequence = 28;  // both-endian 16
inline constexpr size_t kIdLength = 32;
inline constexpr size_t kIdentifier = 33;
inline constexpr size_t kDateSize = 7;
inline constexpr size_t kMinSize = 34;
inline constexpr size_t kMaxSize = 255;
// Written records are padded to an even length, so one with its system use
// area holds at most 254 bytes: a length of 256 does not fit the length
// byte.
inline constexpr size_t kMaxEvenSize = 254;
static_assert(kDate + kDateSize == kFlags);
static_assert(kVolumeSequence + 4 == kIdLength);
static_assert(kIdentifier + 1 == kMinSize);

inline constexpr uint8_t kFlagHidden = 0x01;
inline constexpr uint8_t kFlagDirectory = 0x02;
inline constexpr uint8_t kFlagAssociated = 0x04;
inline constexpr uint8_t kFlagMultiExtent = 0x80;

// The identifier is followed by a pad byte when 33 + its length is odd; the
// system use area starts after that.
inline constexpr size_t SystemUseOffset(size_t idLength)
{
    return kIdentifier + idLength + ((kIdentifier + idLength) & 1);
}
static_assert(SystemUseOffset(1) == 34 && SystemUseOffset(2) == 36);

// A CD-XA entry opens the system use area of the images that carry one:
// owner, attributes, "XA", the file number and five reserved zero bytes.
// Rock Ridge entries follow it.  The zeros tell it from a SUSP entry that
// happens to hold "XA" at the same place (a name, a link component).
inline constexpr size_t kXAEntrySize = 14;
inline bool StartsWithXAEntry(const uint8_t* area, size_t available)
{
    if (available < kXAEntrySize || area[6] != 'X' || area[7] != 'A')
        return false;
    for (size_t i = 9; i < kXAEntrySize; ++i)
        if (area[i] != 0)
            return false;
    return true;
}

// The bytes of a record that name the node: the fixed part and the
// identifier, and the CD-XA entry when the system use area starts with one
// (the Video CD side looks for the form-2 bit there).  length is what is
// at hand of the record.
inline size_t KeptBytes(const uint8_t* record, size_t length)
{
    if (length <= kIdLength)
        return length;
    const size_t systemUse = SystemUseOffset(record[kIdLength]);
    if (systemUse < length && StartsWithXAEntry(record + systemUse, length - systemUse))
        return systemUse + kXAEntrySize;
    return std::min(systemUse, length);
}
}  // namespace dirrec

// --- volume descriptors -----------------------------------------------------

namespace vd {
inline constexpr uint8_t kTypeBootRecord = 0;
inline constexpr uint8_t kTypePrimary = 1;
inline constexpr uint8_t kTypeSupplementary = 2;
inline constexpr uint8_t kTypeTerminator = 255;

inline constexpr size_t kType = 0;
inline constexpr size_t kStandardId = 1;  // "CD001"
inline constexpr size_t kVersion = 6;
inline constexpr size_t kFlags = 7;  // supplementary only
inline constexpr size_t kSystemId = 8;
inline constexpr size_t kVolumeId = 40;
inline constexpr size_t kVolumeSpaceSize = 80;  // both-endian 32
inline constexpr size_t kEscapeSequences = 88;  // supplementary only, 32 bytes
inline constexpr size_t kVolumeSetSize = 120;
inline constexpr size_t kVolumeSequenceNumber = 124;
inline constexpr size_t kLogicalBlockSize = 128;
inline constexpr size_t kPathTableSize = 132;  // both-endian 32
inline constexpr size_t kTypeLPathTable = 140;
inline constexpr size_t kOptionalTypeLPathTable = 144;
inline constexpr size_t kTypeMPathTable = 148;  // big-endian
inline constexpr size_t kOptionalTypeMPathTable = 152;
inline constexpr size_t kRootRecord = 156;
inline constexpr size_t kVolumeSetId = 190;
inline constexpr size_t kPublisherId = 318;
inline constexpr size_t kPreparerId = 446;
inline constexpr size_t kApplicationId = 574;
inline constexpr size_t kCopyrightFileId = 702;
inline constexpr size_t kAbstractFileId = 739;
inline constexpr size_t kBibliographicFileId = 776;
inline constexpr size_t kCreationDate = 813;
inline constexpr size_t kModificationDate = 830;
inline constexpr size_t kExpirationDate = 847;
inline constexpr size_t kEffectiveDate = 864;
inline constexpr size_t kFileStructureVersion = 881;
inline constexpr size_t kApplicationUse = 883;
inline constexpr size_t kReserved = 1395;

inline constexpr size_t kIdSize = 32;
inline constexpr size_t kLongIdSize = 128;
inline constexpr size_t kFileIdSize = 37;
inline constexpr size_t kDateSize = 17;
inline constexpr size_t kRootRecordSize = 34;
inline constexpr size_t kApplicationUseSize = 512;

static_assert(kSystemId + kIdSize == kVolumeId);
static_assert(kRootRecord + kRootRecordSize == kVolumeSetId);
static_assert(kVolumeSetId + kLongIdSize == kPublisherId);
static_assert(kPublisherId + kLongIdSize == kPreparerId);
static_assert(kPreparerId + kLongIdSize == kApplicationId);
static_assert(kApplicationId + kLongIdSize == kCopyrightFileId);
static_assert(kCopyrightFileId + kFileIdSize == kAbstractFileId);
static_assert(kAbstractFileId + kFileIdSize == kBibliographicFileId);
static_assert(kBibliographicFileId + kFileIdSize == kCreationDate);
static_assert(kCreationDate + kDateSize == kModificationDate);
static_assert(kEffectiveDate + kDateSize == kFileStructureVersion);
static_assert(kApplicationUse + kApplicationUseSize == kReserved);
}  // namespace vd

// --- path tables ------------------------------------------------------------

namespace pathtable {
inline constexpr size_t kIdLength = 0;
inline constexpr size_t kExtAttrLength = 1;
inline constexpr size_t kExtent = 2;  // 32-bit, the table's byte order
inline constexpr size_t kParent = 6;  // 16-bit, the table's byte order
inline constexpr size_t kIdentifier = 8;
inline constexpr size_t RecordSize(size_t idLength) { return kIdentifier + idLength + (idLength & 1); }
static_assert(RecordSize(1) == 10);
inline constexpr int kTypeL = 0;
inline constexpr int kTypeM = 1;
}  // namespace pathtable

// --- SUSP and Rock Ridge ----------------------------------------------------

namespace susp {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kLength = 2;
inline constexpr size_t kVersion = 3;
inline constexpr size_t kData = 4;
inline constexpr size_t kHeaderSize = 4;

inline constexpr size_t kSpSize = 7;  // 'S' 'P' 7 1 0xBE 0xEF skip
inline constexpr uint8_t kSpCheck1 = 0xBE;
inline constexpr uint8_t kSpCheck2 = 0xEF;
inline constexpr size_t kRrSize = 5;
inline constexpr size_t kNmHeaderSize = 5;
inline constexpr size_t kNmFlags = 4;
inline constexpr size_t kNmMaxName = 250;  // 5 + 250 = 255, the largest entry
inline constexpr uint8_t kNmContinue = 0x01;
inline constexpr size_t kPxSize = 36;
inline constexpr size_t kTfSize = 26;
inline constexpr size_t kCeSize = 28;
inline constexpr size_t kCeBlock = 4;   // both-endian 32
inline constexpr size_t kCeOffset = 12; // both-endian 32
inline constexpr size_t kCeLength = 20; // both-endian 32
static_assert(kCeLength + 8 == kCeSize);
inline constexpr size_t kErIdLength = 4;
inline constexpr size_t kErDescLength = 5;
inline constexpr size_t kErSrcLength = 6;
inline constexpr size_t kErVersion = 7;
inline constexpr size_t kErIdentifier = 8;

// Flag bits of the "RR" entry: which Rock Ridge entries the record carries.
inline constexpr uint8_t kRrPx = 0x01;
inline constexpr uint8_t kRrPn = 0x02;
inline constexpr uint8_t kRrSl = 0x04;
inline constexpr uint8_t kRrNm = 0x08;
inline constexpr uint8_t kRrCl = 0x10;
inline constexpr uint8_t kRrPl = 0x20;
inline constexpr uint8_t kRrRe = 0x40;
inline constexpr uint8_t kRrTf = 0x80;

inline constexpr uint32_t kModeFolder = 16749;  // 040555
inline constexpr uint32_t kModeFile = 33133;    // 0100555
static_assert(kModeFolder == (0040000 | 0555) && kModeFile == (0100000 | 0555));

inline constexpr bool IsSignature(const uint8_t* e, char a, char b)
{
    return e[0] == static_cast<uint8_t>(a) && e[1] == static_cast<uint8_t>(b);
}
}  // namespace susp

// --- El Torito --------------------------------------------------------------

namespace eltorito {
inline constexpr uint32_t kBootRecordSector = 17;
// The boot record's system identifier, as every boot-capable disc carries it.
inline constexpr char kSystemName[] = "EL TORITO SPECIFICATION";
inline constexpr size_t kSystemId = 7;  // kSystemName, zero padded
inline constexpr size_t kSystemIdSize = 32;
inline constexpr size_t kBootId = 39;
inline constexpr size_t kCatalogSector = 71;
static_assert(kSystemId + kSystemIdSize == kBootId && kBootId + 32 == kCatalogSector);

inline constexpr size_t kEntrySize = 32;
inline constexpr size_t kDefaultEntry = 32;  // offset in the catalog sector
inline constexpr size_t kFirstSection = 64;

// Validation entry.
inline constexpr size_t kHeaderId = 0;
inline constexpr size_t kPlatform = 1;
inline constexpr size_t kIdString = 4;
inline constexpr size_t kIdStringSize = 24;
inline constexpr size_t kChecksum = 28;
inline constexpr size_t kKey55 = 30;
inline constexpr size_t kKeyAA = 31;
static_assert(kIdString + kIdStringSize == kChecksum && kKeyAA + 1 == kEntrySize);

// Default and section entries.
inline constexpr size_t kIndicator = 0;
inline constexpr size_t kMediaType = 1;
inline constexpr size_t kLoadSegment = 2;
inline constexpr size_t kSystemType = 4;
inline constexpr size_t kSectorCount = 6;
inline constexpr size_t kLoadSector = 8;
inline constexpr uint8_t kBootable = 0x88;
inline constexpr uint8_t kNotBootable = 0x00;

// Section headers and extension entries (read only).
inline constexpr size_t kSectionEntryCount = 2;
inline constexpr uint8_t kSectionMore = 0x90;
inline constexpr uint8_t kSectionLast = 0x91;
inline constexpr uint8_t kExtensionEntry = 0x44;
inline constexpr uint8_t kExtensionFollows = 0x20;

inline constexpr uint8_t kMediaNoEmulation = 0;
inline constexpr uint32_t kFloppy12 = 1228800;
inline constexpr uint32_t kFloppy144 = 1474560;
inline constexpr uint32_t kFloppy288 = 2949120;

// The boot information table at bytes 8-63 of a no-emulation loader, as
// mastering tools fill it in for a loader that reads the rest of itself
// from the disc: the primary volume descriptor's sector, the loader's own
// first sector, its length in bytes, and the sum of the little-endian
// 32-bit words of its bytes from 64 to its end; bytes 24-63 are reserved.
inline constexpr size_t kTableDescriptorField = 8;
inline constexpr size_t kLoaderSectorField = 12;
inline constexpr size_t kLoaderLengthField = 16;
inline constexpr size_t kTableChecksumField = 20;
inline constexpr size_t kTableEnd = 64;
// The system's own loader starts with this word; its table is trusted on
// that word alone, as it was written.
inline constexpr uint32_t kLoaderWord = 0x7C40EAFA;
// Loaders that read themselves through the table are a few hundred KiB at
// most; a table stating more than the most a catalog entry can load (65,535
// sectors of 512 bytes) is not taken as one, and bounds what is read to
// check it.
inline constexpr uint32_t kMostTableLoaderBytes = 0xFFFF * 512;
// grub's El Torito image (its CD boot sector and core image) names the
// 512-byte block its core goes on from at byte 2548, as the image's own
// place in 512-byte blocks plus 5 (the core's second block).
inline constexpr size_t kGrubBootInfoField = 2548;
inline constexpr uint64_t kGrubBootInfoBias = 5;
}  // namespace eltorito

}  // namespace orvel::iso9660
