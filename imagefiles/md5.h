// The MD5 message digest of RFC 1321, which guards the whole of a UIF file.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
    uint32_t state[4];
    uint64_t count;         // bytes hashed so far
    uint8_t buffer[128];    // input not hashed yet (fewer than 64 bytes
                            // between calls; room for the final padding)
    uint32_t buffered;
};

constexpr size_t kMD5DigestSize = 16;
constexpr size_t kMD5BlockSize = 64;

// Sets the initial state and empties the count and the buffer.
void MD5Init(MD5Context* context);

// Adds length bytes; every 64-byte block is hashed as soon as it is complete.
void MD5Update(const void* data, size_t length, MD5Context* context);

// Hashes length bytes directly, bypassing the buffer, when length is a
// multiple of 64 and nothing is buffered (only whole blocks fed since
// MD5Init); anything else takes the MD5Update path, with the same digest.
void MD5HashBlocks(const void* data, size_t length, MD5Context* context);

// Appends the padding and the bit count and stores the 16-byte digest.
void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize]);
