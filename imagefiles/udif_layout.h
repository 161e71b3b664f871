// On-disk layout of UDIF disk images (".dmg"): the "koly" trailer at the end
// of the file, the resource fork that carries the block tables ("mish"), and
// the 40-byte chunk records of a block table.  Every integer is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace udif {

inline uint32_t LoadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t LoadBE64(const uint8_t* p)
{
    return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void StoreBE64(uint8_t* p, uint64_t v)
{
    StoreBE32(p, uint32_t(v >> 32));
    StoreBE32(p + 4, uint32_t(v));
}

inline bool HasTag(const uint8_t* p, const char (&tag)[5])
{
    return std::memcmp(p, tag, 4) == 0;
}

constexpr uint32_t kSectorSize = 512;

// The trailer: the last 512 bytes of the file.
namespace koly {
constexpr size_t kSize = 512;
constexpr size_t kSignature = 0;        // "koly"
constexpr size_t kVersion = 4;          // 4
constexpr size_t kHeaderSize = 8;       // 512
constexpr size_t kFlags = 12;
constexpr size_t kDataForkOffset = 24;  // 64 bits
constexpr size_t kDataForkLength = 32;  // 64 bits
constexpr size_t kRsrcForkOffset = 40;  // 64 bits
constexpr size_t kRsrcForkLength = 48;  // 64 bits
constexpr size_t kSegmentNumber = 56;
constexpr size_t kSegmentCount = 60;
constexpr size_t kXmlOffset = 216;      // 64 bits
constexpr size_t kXmlLength = 224;      // 64 bits
constexpr size_t kImageVariant = 488;
constexpr size_t kSectorCount = 492;    // 64 bits
static_assert(kSectorCount + 8 <= kSize);
}  // namespace koly

// A block table ("mish" resource); offsets from the resource's first data byte.
namespace mish {
constexpr size_t kSignature = 0;      // "mish"
constexpr size_t kVersion = 4;
constexpr size_t kFirstSector = 8;    // 64 bits
constexpr size_t kSectorCount = 16;   // 64 bits
constexpr size_t kDataOffset = 24;    // 64 bits, added to every chunk's offset
constexpr size_t kBuffersNeeded = 32;
constexpr size_t kChecksumType = 64;
constexpr size_t kChunkCount = 200;   // not trusted: the list is delimited by comment chunks
constexpr size_t kChunks = 204;
constexpr size_t kHeaderSize = kChunks;
}  // namespace mish

// One chunk record of a block table.
namespace chunk {
constexpr size_t kSize = 40;
constexpr size_t kType = 0;
constexpr size_t kComment = 4;       // 4 characters: "+beg", "+end" on comment chunks
constexpr size_t kFirstSector = 8;   // 64 bits, in the table's sectors
constexpr size_t kSectorCount = 16;  // 64 bits
constexpr size_t kDataOffset = 24;   // 64 bits, from the table's data offset
constexpr size_t kDataLength = 32;   // 64 bits
static_assert(kDataLength + 8 == kSize);
}  // namespace chunk

// Chunk kinds.  Only these exact values are understood; an image that uses a
// compression we do not carry (ADC, bzip2, LZFSE, LZMA) must fail its reads
// rather than show zeros where the data was.
enum ChunkType : uint32_t {
    kZeroFill = 0x00000000,
    kRaw = 0x00000001,
    kIgnored = 0x00000002,  // free space, reads as zeros
    kZlib = 0x80000005,
    kComment = 0x7ffffffe,
    kTerminator = 0xffffffff,
};

}  // namespace udif
