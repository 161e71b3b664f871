/*
 * Translates the fixed-size UIF records between structs and little-endian bytes, and holds the key
 * and cipher helpers. Parsing and judging are separate steps: ReadTrailer looks at nothing but the
 * tag, and TrailerIsSane tests the values afterwards. MakeKeySchedule feeds EncryptRange and
 * DecryptRange, which must be given the same range boundaries, because the tail of a range stays
 * in the clear.
 */
#include "imagefiles/uif_format.h"

#include <cstring>

namespace orvel::uif {

bool ReadTrailer(const uint8_t bytes[kTrailerSize], UIFTrailer& out)
{
    // On a wrong tag out is left untouched.
    if (Le32(bytes + trailer::kTag) != kTagTrailer)
        return false;
    out.Length = Le32(bytes + trailer::kLength);
    out.Version = uint16_t(bytes[trailer::kVersion] | bytes[trailer::kVersion + 1] << 8);
    out.ImageType = uint16_t(bytes[trailer::kImageType] | bytes[trailer::kImageType + 1] << 8);
    out.Flags = Le32(bytes + trailer::kFlags);
    out.SectorCount = Le32(bytes + trailer::kSectorCount);
    out.SectorSize = Le32(bytes + trailer::kSectorSize);
    out.LastSectorBytes = Le32(bytes + trailer::kLastSectorBytes);
    out.ChainOffset = Le64(bytes + trailer::kChainOffset);
    out.ChainLength = Le32(bytes + trailer::kChainLength);
    std::memcpy(out.Digest, bytes + trailer::kDigest, kMD5DigestSize);
    return true;
}

void WriteTrailer(uint8_t bytes[kTrailerSize], const UIFTrailer& in)
{
    // Clears the reserved bytes at 56, which no field below writes.
    std::memset(bytes, 0, kTrailerSize);
    PutLe32(bytes + trailer::kTag, kTagTrailer);
    PutLe32(bytes + trailer::kLength, in.Length);
    PutLe16(bytes + trailer::kVersion, in.Version);
    PutLe16(bytes + trailer::kImageType, in.ImageType);
    PutLe32(bytes + trailer::kFlags, in.Flags);
    PutLe32(bytes + trailer::kSectorCount, in.SectorCount);
    PutLe32(bytes + trailer::kSectorSize, in.SectorSize);
    PutLe32(bytes + trailer::kLastSectorBytes, in.LastSectorBytes);
    PutLe64(bytes + trailer::kChainOffset, in.ChainOffset);
    PutLe32(bytes + trailer::kChainLength, in.ChainLength);
    std::memcpy(bytes + trailer::kDigest, in.Digest, kMD5DigestSize);
}

bool TrailerIsSane(const UIFTrailer& t, uint64_t fileSize, bool chainInFile)
{
    // Also keeps the subtraction in the chain offset test from wrapping.
    if (fileSize <= kTrailerSize)
        return false;
    if (t.Version >= 2)
        return false;
    if (t.ImageType != kImageTypeStream && t.ImageType != kImageTypeMultiTrack)
        return false;
    // A sector size of 0 would divide by zero in every position computation.
    if (t.SectorSize == 0 || t.SectorSize > kMaxSectorSize)
        return false;
    // Equal values pass; ImageSize then counts the last sector as full.
    if (t.SectorSize < t.LastSectorBytes)
        return false;
    if (chainInFile && t.ChainOffset > fileSize - kTrailerSize)
        return false;
    return true;
}

uint64_t ImageSize(const UIFTrailer& t)
{
    // Returns before the subtraction below could wrap.
    if (t.SectorCount == 0)
        return 0;
    // Two sectors of 2048 with 952 bytes in the last give 2048 + 952 = 3000.
    if (t.LastSectorBytes != 0)
        return (uint64_t(t.SectorCount) - 1) * t.SectorSize + t.LastSectorBytes;
    return uint64_t(t.SectorCount) * t.SectorSize;
}

void ReadRunItem(const uint8_t bytes[kRunItemSize], _ISO_COMPRESS_BLOCK_ITEM& out)
{
    out.FileOffset = Le64(bytes);
    out.StoredBytes = Le32(bytes + 8);
    out.FirstSector = Le32(bytes + 12);
    out.SectorCount = Le32(bytes + 16);
    out.Type = Le32(bytes + 20);
}

void WriteRunItem(uint8_t bytes[kRunItemSize], const _ISO_COMPRESS_BLOCK_ITEM& in)
{
    PutLe64(bytes, in.FileOffset);
    PutLe32(bytes + 8, in.StoredBytes);
    PutLe32(bytes + 12, in.FirstSector);
    PutLe32(bytes + 16, in.SectorCount);
    PutLe32(bytes + 20, in.Type);
}

void MakeKeySchedule(const char* password, DESKeySchedule* schedule)
{
    uint8_t block[32] = {};
    // A null password leaves the block zero-filled. strnlen stops at 31 characters, so byte 31
    // stays zero and a longer password is cut.
    if (password)
        std::memcpy(block, password, strnlen(password, kPasswordMaxChars));
    uint64_t sum = 0;
    for (size_t word = 0; word < 4; ++word)
        sum += Le64(block + 8 * word);
    uint8_t key[8];
    PutLe64(key, sum);
    DESKeySetup(schedule, key);
    WipeSecret(block, sizeof block);
    WipeSecret(key, sizeof key);
    WipeSecret(&sum, sizeof sum);
}

void EncryptRange(const DESKeySchedule& schedule, void* data, size_t length)
{
    // A range of 20 bytes has two whole units; its last 4 bytes are not touched.
    DESEncryptUnits(&schedule, data, length / kDESUnitSize);
}

void DecryptRange(const DESKeySchedule& schedule, void* data, size_t length)
{
    DESDecryptUnits(&schedule, data, length / kDESUnitSize);
}

void WipeSecret(void* data, size_t length)
{
    // Writes through a volatile pointer count as visible effects, so they stay even when the
    // memory is never read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--)
        *p++ = 0;
}

}  // namespace orvel::uif
