// The ".mds" descriptor file of an MDS/MDF image: the fields this system
// reads (little-endian; offsets from the start of the file or the block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mds {

constexpr char kSignature[16] = {'M', 'E', 'D', 'I', 'A', ' ', 'D', 'E', 'S', 'C', 'R', 'I', 'P', 'T', 'O', 'R'};

// File header.
constexpr size_t kSessionCount = 20;         // 1 byte
constexpr size_t kFirstSessionOffset = 80;   // 4 bytes
constexpr size_t kHeaderSize = 84;           // what the reader needs of it

// Session block; the blocks of all sessions follow one another.
constexpr size_t kSessionBlockSize = 24;
constexpr size_t kSessionNumber = 8;         // 1 byte
constexpr size_t kSessionEntryCount = 10;    // 1 byte
constexpr size_t kSessionEntriesOffset = 20; // 4 bytes

// Entry block; the blocks of one session follow one another.
constexpr size_t kEntryBlockSize = 80;
constexpr size_t kEntryTocBytes = 2;         // bytes 2..11: ADR/CONTROL, TNO, POINT, AMSF, ZERO, PMSF
constexpr size_t kEntryExtraOffset = 12;     // 4 bytes, tracks only
constexpr size_t kEntrySectorSize = 16;      // 2 bytes, tracks only
constexpr size_t kEntryStartOffset = 40;     // 8 bytes, tracks only
constexpr size_t kEntryFileOffset = 52;      // 4 bytes, tracks only

// Extra block: pregap, then length, in sectors.
constexpr size_t kExtraBlockSize = 8;
// File block: the offset of the data file's zero-terminated name.
constexpr size_t kFileBlockSize = 4;

// The name that stands for the descriptor file's own name with ".mdf".
constexpr char kOwnDataFileName[] = "*.mdf";

}  // namespace mds
