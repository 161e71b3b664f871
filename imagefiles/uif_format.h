// UIF, the system's own image container, as it lies in a file.  Defined once
// here for the writer (uif_writer.h), the reader (uif_file.h) and the
// multi-track image (uif_image_file.h).  All integers are little-endian.
//
//   data area    the stored bytes of the runs, in run order, from offset 0
//   chunk chain  "bsdr" (encrypted images only), "blhr" (run table), then
//                "blms" (stored descriptor of a multi-track image) and
//                "blss" (the files that described it), each right behind the
//                one before; a chunk is tag, u32 length of what follows, bytes
//   trailer      the last 64 bytes ("bbis"), with the MD5 of all before it
//
// Every stored byte range (run data, run table, descriptor and file payloads,
// the password check) is DES-encrypted on its own in ECB over whole 8-byte
// units when the image is encrypted; the last (length mod 8) bytes of a range
// stay in the clear.  Tags, lengths, the leading u32 fields of chunks and the
// trailer are never encrypted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/byte_fields.h"
#include "imagefiles/des.h"
#include "imagefiles/md5.h"

namespace orvel::uif {

using orvel::bytes::Le32;
using orvel::bytes::Le64;
using orvel::bytes::PutLe16;
using orvel::bytes::PutLe32;
using orvel::bytes::PutLe64;

// A four-character tag as the u32 that its bytes read as.
constexpr uint32_t Tag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}
constexpr uint32_t kTagTrailer = Tag("bbis");
constexpr uint32_t kTagPasswordCheck = Tag("bsdr");
constexpr uint32_t kTagRunTable = Tag("blhr");
constexpr uint32_t kTagDescriptor = Tag("blms");
constexpr uint32_t kTagStoredFiles = Tag("blss");

constexpr size_t kChunkHeaderSize = 8;  // tag, length

// --- trailer -----------------------------------------------------------------

constexpr size_t kTrailerSize = 64;
namespace trailer {
constexpr size_t kTag = 0;
constexpr size_t kLength = 4;           // 64
constexpr size_t kVersion = 8;          // u16, 1
constexpr size_t kImageType = 10;       // u16
constexpr size_t kFlags = 12;           // bit 0 encrypted
constexpr size_t kSectorCount = 16;     // image size / sector size, rounded up
constexpr size_t kSectorSize = 20;
constexpr size_t kLastSectorBytes = 24; // image size mod sector size
constexpr size_t kChainOffset = 28;     // u64
constexpr size_t kChainLength = 36;     // file size - chain offset
constexpr size_t kDigest = 40;          // 16 bytes
constexpr size_t kReserved = 56;        // 8 bytes, zero
}  // namespace trailer
static_assert(trailer::kReserved + 8 == kTrailerSize);
static_assert(trailer::kDigest + kMD5DigestSize == trailer::kReserved);

constexpr uint16_t kFormatVersion = 1;
constexpr uint16_t kImageTypeStream = 8;      // the bytes of one image stream
constexpr uint16_t kImageTypeMultiTrack = 9;  // a raw data file plus its stored descriptor
constexpr uint32_t kFlagEncrypted = 1;

// Sector sizes a file may claim.  The reader sizes run buffers from it, so a
// zero (division) or a huge value (allocation) is refused at the trailer.
constexpr uint32_t kMaxSectorSize = 65536;
// The largest run a reader inflates and a writer's block may span; the
// writer's default block is 128 sectors of 2048 bytes.
constexpr uint64_t kMaxRunBytes = 64ull << 20;

struct UIFTrailer {
    uint32_t Length = kTrailerSize;
    uint16_t Version = kFormatVersion;
    uint16_t ImageType = kImageTypeStream;
    uint32_t Flags = 0;
    uint32_t SectorCount = 0;
    uint32_t SectorSize = 0;
    uint32_t LastSectorBytes = 0;
    uint64_t ChainOffset = 0;
    uint32_t ChainLength = 0;
    uint8_t Digest[kMD5DigestSize] = {};
};

// False when the bytes do not begin with "bbis".
bool ReadTrailer(const uint8_t bytes[kTrailerSize], UIFTrailer& out);
void WriteTrailer(uint8_t bytes[kTrailerSize], const UIFTrailer& in);

// The checks every opener runs on a trailer of a file of fileSize bytes:
// version below 2, image type 8 or 9, a sector size of 1 to kMaxSectorSize
// not below the bytes used in the last sector.  With chainInFile also the
// chain offset at most fileSize - 64.
bool TrailerIsSane(const UIFTrailer& trailer, uint64_t fileSize, bool chainInFile);

// (sector count - 1) x sector size + last-sector bytes, or sector count x
// sector size when the last sector is full; 64-bit throughout.
uint64_t ImageSize(const UIFTrailer& trailer);

// --- run table ----------------------------------------------------------------

constexpr size_t kRunItemSize = 24;
constexpr uint32_t kRunHasData = 1;
constexpr uint32_t kRunIsZero = 2;
constexpr uint32_t kRunCompressed = 4;
// The three types the writer produces.
constexpr uint32_t kRunTypeStored = kRunHasData;
constexpr uint32_t kRunTypeCompressed = kRunHasData | kRunCompressed;
constexpr uint32_t kRunTypeZero = kRunHasData | kRunIsZero;

}  // namespace orvel::uif

// One run of the image: its stored bytes in the data area (none for a run of
// zero sectors), the sectors it covers, and how it is stored.
struct _ISO_COMPRESS_BLOCK_ITEM {
    uint64_t FileOffset;   // 0 for a zero run
    uint32_t StoredBytes;  // 0 for a zero run
    uint32_t FirstSector;
    uint32_t SectorCount;
    uint32_t Type;         // kRunHasData | kRunIsZero | kRunCompressed
};

namespace orvel::uif {

void ReadRunItem(const uint8_t bytes[kRunItemSize], _ISO_COMPRESS_BLOCK_ITEM& out);
void WriteRunItem(uint8_t bytes[kRunItemSize], const _ISO_COMPRESS_BLOCK_ITEM& in);

// --- chunk payloads -------------------------------------------------------------

// "blhr": u32 compressed, u32 item count, then the table.
constexpr size_t kRunTableFields = 8;
// "blms": u32 compressed, u32 descriptor size, then the descriptor.
constexpr size_t kDescriptorFields = 8;
// "blss": u32 compressed, u32 data size, u32 kind, then the data.
constexpr size_t kStoredFileFields = 12;

// Kinds of "blss": the files that described a multi-track image.
constexpr uint32_t kStoredCueSheet = 1;
constexpr uint32_t kStoredMds = 2;
constexpr uint32_t kStoredCcdAndSub = 3;  // u32 ccd size, u32 sub size, ccd text, sub bytes
constexpr uint32_t kStoredNrg = 4;        // no data

// --- key ---------------------------------------------------------------------------

// Only this many characters of a password count.  Writer and reader cut alike,
// so every password that protected an image opens it again.
constexpr size_t kPasswordMaxChars = 31;

// The key rule: the first 31 characters in a zero-filled 32-byte block, the
// four little-endian 64-bit words summed modulo 2^64, the sum's 8 bytes
// (little-endian) as the DES key.  The intermediate key bytes are wiped.
void MakeKeySchedule(const char* password, DESKeySchedule* schedule);

// Encrypts / decrypts the whole 8-byte units of a stored byte range in place.
void EncryptRange(const DESKeySchedule& schedule, void* data, size_t length);
void DecryptRange(const DESKeySchedule& schedule, void* data, size_t length);

// Zeroes memory in a way the compiler cannot drop (key material).
void WipeSecret(void* data, size_t length);

}  // namespace orvel::uif
