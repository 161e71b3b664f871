// Byte layout of the UDF structures the reader and the writers use: the
// descriptor tag, the volume descriptors, partition maps, file set, file
// entries, identifier descriptors and allocation descriptors.  Offsets are
// from the start of each descriptor; every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::udf {

// Descriptor tag.
constexpr size_t kTagSize = 16;
constexpr size_t kTagId = 0, kTagVersion = 2, kTagChecksum = 4, kTagSerial = 6, kTagCrc = 8, kTagCrcLength = 10,
                 kTagLocation = 12;

// Tag identifiers.
constexpr uint16_t kTagSparingTable = 0, kTagPrimaryVolume = 1, kTagAnchor = 2, kTagPointer = 3,
                   kTagImplementationUse = 4, kTagPartition = 5, kTagLogicalVolume = 6, kTagUnallocatedSpace = 7,
                   kTagTerminating = 8, kTagIntegrity = 9, kTagFileSet = 256, kTagFileId = 257,
                   kTagAllocationExtent = 258, kTagIndirectEntry = 259, kTagFileEntry = 261, kTagAny = 0xFFFF;

// The longest CRC the descriptor checksum routine computes; longer ranges
// carry the placeholder 0xFFFF.
constexpr size_t kLongestCrcRange = 2032;

// Tag-check failures: result codes and the kinds recorded in the error.
constexpr int kTagMinorFault = 201, kTagWrongIdentifier = 211, kTagDamaged = 212;
constexpr uint32_t kErrorIdentifier = 1, kErrorLocation = 2, kErrorChecksum = 3, kErrorCrc = 4,
                   kErrorCrcLength = 14, kErrorVersion = 19;

// Anchor volume descriptor pointer.
constexpr size_t kAnchorMainLength = 16, kAnchorMainLocation = 20, kAnchorReserveLength = 24,
                 kAnchorReserveLocation = 28;
constexpr uint32_t kFirstAnchorSector = 256, kSecondAnchorSector = 512;
constexpr uint32_t kAnchorScanSectors = 512;

// Volume descriptor pointer.
constexpr size_t kPointerNextLength = 20, kPointerNextLocation = 24;

// Partition descriptor.
constexpr size_t kPdSequence = 16, kPdFlags = 20, kPdNumber = 22, kPdContents = 24, kPdAccessType = 184,
                 kPdStart = 188, kPdLength = 192, kPdImplementation = 196;

// Logical volume descriptor.
constexpr size_t kLvdSequence = 16, kLvdCharset = 20, kLvdIdentifier = 84, kLvdIdentifierSize = 128,
                 kLvdBlockSize = 212, kLvdDomain = 216, kLvdFileSetLength = 248, kLvdFileSetBlock = 252,
                 kLvdFileSetPartition = 256, kLvdMapTableLength = 264, kLvdMapCount = 268,
                 kLvdImplementation = 272, kLvdIntegrityExtent = 432, kLvdMaps = 440;
constexpr uint32_t kMaxPartitionMaps = 4;

// Partition maps.
constexpr size_t kMapType = 0, kMapLength = 1, kMap1Number = 4, kMap2Identifier = 5, kMap2IdentifierSize = 23,
                 kMap2Number = 38, kMapSparePacket = 40, kMapSpareTables = 42, kMapSpareTableSize = 44,
                 kMapSpareLocations = 48;
constexpr size_t kMap1Size = 6, kMap2Size = 64;

// Sparing table.
constexpr size_t kSparingIdentifier = 16, kSparingEntryCount = 48, kSparingEntries = 56, kSparingEntrySize = 8;

// File set descriptor.
constexpr size_t kFsdRecordingTime = 16, kFsdInterchange = 28, kFsdMaxInterchange = 30, kFsdCharsetList = 32,
                 kFsdMaxCharsetList = 36, kFsdLvCharset = 48, kFsdLvIdentifier = 112, kFsdFsCharset = 240,
                 kFsdFsIdentifier = 304, kFsdRootIcb = 400, kFsdDomain = 416;
constexpr size_t kFileSetDescriptorSize = 512;

// File entry.
constexpr size_t kFeStrategy = 20, kFeMaxEntries = 24, kFeFileType = 27, kFeIcbFlags = 34, kFeUid = 36,
                 kFeGid = 40, kFePermissions = 44, kFeLinkCount = 48, kFeInfoLength = 56, kFeBlocksRecorded = 64,
                 kFeAccessTime = 72, kFeModificationTime = 84, kFeAttributeTime = 96, kFeCheckpoint = 108,
                 kFeImplementation = 128, kFeUniqueId = 160, kFeExtAttrLength = 168, kFeAllocLength = 172,
                 kFeExtAttrs = 176;
constexpr uint8_t kFileTypeDirectory = 4, kFileTypeFile = 5;
constexpr uint32_t kAllocShort = 0, kAllocLong = 1, kAllocInEntry = 3;
constexpr uint32_t kMaxEntryLength = 65536;

// Indirect entry.
constexpr size_t kIndirectIcb = 36;

// Allocation extent descriptor.
constexpr size_t kAedLength = 20, kAedDescriptors = 24;

// File identifier descriptor.
constexpr size_t kFidVersion = 16, kFidCharacteristics = 18, kFidIdLength = 19, kFidIcb = 20, kFidImplUseLength = 36,
                 kFidImplUse = 38;
constexpr uint8_t kFidHidden = 1, kFidDirectory = 2, kFidDeleted = 4, kFidParent = 8;
// The padded size of an identifier descriptor.
constexpr size_t FidSize(size_t implUse, size_t idLength) { return (kFidImplUse + implUse + idLength + 3) & ~size_t{3}; }
static_assert(FidSize(0, 0) == 40, "the parent entry is 40 bytes");
static_assert(FidSize(0, 11) == 52 && FidSize(0, 17) == 56, "names of 5 and 8 characters");

// Allocation descriptors: the top two bits of the length are the extent type.
constexpr size_t kShortAdSize = 8, kLongAdSize = 16;
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
constexpr uint32_t kExtentNextDescriptors = 3;
// The longest extent one descriptor carries when a file is written: the
// largest multiple of a 2048-byte block below 2^30.
constexpr uint32_t kLongestWrittenExtent = 0x3FFFF800;
static_assert(kLongestWrittenExtent % 2048 == 0 && kLongestWrittenExtent <= kExtentLengthMask,
              "whole blocks within the 30-bit length");

// Virtual allocation table: the trailing header of the UDF 1.50 form.
constexpr size_t kVatTrailerSize = 36;

// The longest identifier of a file identifier descriptor: one length byte,
// the compression identifier and 127 UTF-16 units.
constexpr size_t kMaxNameUnits = 127;

// Timestamps and entity identifiers.
constexpr size_t kTimestampSize = 12, kEntityIdSize = 32, kCharsetSize = 64;

}  // namespace orvel::udf
