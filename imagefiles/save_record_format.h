// The bytes of a save record (save_record.h), shared by the writing side
// and the recovery.
#pragma once

#include <cstdint>
#include <cstring>

#include "imagefiles/save_record.h"

namespace orvel::save_record::format {

constexpr char kHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '4'};
constexpr char kSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '4'};
// Made by older builds: checksums of whole pieces only.
constexpr char kWholePiecesHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '3'};
constexpr char kWholePiecesSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '3'};
// Made by older builds: without checksums of the image.
constexpr char kPiecesHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '2'};
constexpr char kPiecesSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '2'};
constexpr char kSlotsHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '1'};
constexpr char kSlotsSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '1'};

// Header, from byte 0.
constexpr size_t kDeviceAt = 8;
constexpr size_t kInodeAt = 16;
constexpr size_t kOldLengthAt = 24;
constexpr size_t kSectorAt = 32;
constexpr size_t kCompletionAt = 36;
constexpr size_t kSystemAreaAt = 37;
constexpr size_t kSixteenAt = 40;
constexpr size_t kStrideAt = 48;
constexpr size_t kFingerprintAt = 52;
constexpr size_t kHeaderCrcAt = 56;
constexpr size_t kHeaderUsed = kHeaderCrcAt + 4;
// How far the save may have grown the file, noted before each of its
// writes that may reach past the end noted so far: the end that write may
// reach, the file's length before it (what the save's earlier writes
// settled), and a checksum of the header up to here.  A stopped save cuts
// only a file that ends within what it settled, or just where its last
// write was to end; bytes past that end are another program's.  Records of
// builds before carry zeros here.
constexpr size_t kGrownToAt = kHeaderUsed;
constexpr size_t kSettledAt = kGrownToAt + 8;
constexpr size_t kGrownCrcAt = kSettledAt + 8;
constexpr size_t kGrownUsed = kGrownCrcAt + 4;
// Older headers: the CRC at 36, nothing after it.
constexpr size_t kOldHeaderCrcAt = 36;
constexpr size_t kOldHeaderUsed = kOldHeaderCrcAt + 4;

// The trailer's CRC covers the header's place up to here.
constexpr uint64_t kCheckedHeader = 2048;
// The seal stamp: a copy of the trailer, written with it just past the
// checked part of the header's place, so that a record cut inside its
// trailer, or whose trailer is damaged, is still known as sealed and can
// still be read.
constexpr uint64_t kStampAt = kCheckedHeader;

// What a save leaves of a record it could neither remove nor hand on: the
// mark alone.  A record of any other shape, an empty one included, is never
// taken for void.
constexpr char kVoidMagic[8] = {'O', 'R', 'V', 'V', 'O', 'I', 'D', '4'};

// Index entries and samples.
constexpr uint64_t kEntryBytes = 28;  // offset u64, length u32, at u64, before u32, after u32
constexpr uint64_t kSampleBytes = 16;  // offset u64, length u32, crc u32
constexpr uint32_t kMostSamples = 64;
constexpr uint32_t kSampleLength = 512;
// Old bytes' checksums, one per part of a piece (PartsOf).
constexpr uint64_t kPartCrcBytes = 4;

// Trailer, from its start.
constexpr size_t kDataBytesAt = 8;
constexpr size_t kEntriesAt = 16;
constexpr size_t kFinalAt = 24;
constexpr size_t kWrittenEndAt = 32;
constexpr size_t kSamplesAt = 40;
constexpr size_t kTrailerCrcAt = 44;
constexpr size_t kPartsAt = 48;  // the count of part checksums; 0 in older trailers
// The seal's mark again, at the trailer's end: one damaged byte never makes
// a sealed record look unsealed.
constexpr size_t kSecondMarkAt = 56;

// Older trailers.
constexpr size_t kOldTrailerCrcAt = 32;
constexpr uint64_t kRunBytes = 24;
constexpr uint64_t kOldPieceBytes = 12;

inline void Put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t Get64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

inline void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t Get32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

inline bool HasMagic(const uint8_t* at, const char (&magic)[8]) { return std::memcmp(at, magic, 8) == 0; }

}  // namespace orvel::save_record::format
