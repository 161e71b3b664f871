/*
 * Computes MD5 digests over input that arrives in pieces of any size. MD5Init must come first;
 * MD5Update and MD5HashBlocks may then be mixed freely, and MD5Final ends the run. Data passes
 * through HashBlock 64 bytes at a time, straight from the caller's memory where possible, and
 * through the context's buffer only for pieces that do not fill a block. Between calls, count plus
 * buffered is the number of bytes taken in so far.
 */
#include "imagefiles/md5.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds the word byte by byte, so neither the host's byte order nor the alignment of p matters:
// 78 56 34 12 gives 0x12345678. The casts come before the shifts because a byte of 0x80 or more,
// shifted left by 24 as an int, would reach the sign bit.
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// The four auxiliary functions of RFC 1321 section 3.4, in forms with one
// operation fewer that give the same results.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only a is changed. The calls pass the four variables one place further round each time, instead
// of moving their values, so the order of arguments is part of the algorithm.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + RotateLeft(a + Fn(b, c, d) + x + t, s);
}

void HashBlock(uint32_t state[4], const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE32(block + 4 * i);
    // The rounds work on copies because the old state is added back at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    // The second round takes word (1 + 5i) mod 16 at its step i: 1, 6, 11, 0 and so on.
    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Here the word is (5 + 3i) mod 16.
    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Here the word is 7i mod 16.
    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count = 0;
    context->buffered = 0;
}

namespace {

// Bytes past the last whole block would be neither hashed nor counted, so callers pass a multiple
// of 64. The buffer must be empty, or blocks would be hashed out of order.
void HashWholeBlocks(const uint8_t* bytes, size_t length, MD5Context* context)
{
    for (size_t done = 0; done + kMD5BlockSize <= length; done += kMD5BlockSize)
        HashBlock(context->state, bytes + done);
    context->count += length - length % kMD5BlockSize;
}

}  // namespace

void MD5HashBlocks(const void* data, size_t length, MD5Context* context)
{
    // A caller that breaks the whole-block rule still gets the right digest.
    if (context->buffered || length % kMD5BlockSize) {
        MD5Update(data, length, context);
        return;
    }
    HashWholeBlocks(static_cast<const uint8_t*>(data), length, context);
}

// With 10 bytes buffered, an update of 100 takes 54 to complete the block, hashes it, and buffers
// the remaining 46, as they fill no block.
void MD5Update(const void* data, size_t length, MD5Context* context)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (context->buffered) {
        const size_t take = std::min<size_t>(length, kMD5BlockSize - context->buffered);
        std::memcpy(context->buffer + context->buffered, bytes, take);
        context->buffered += static_cast<uint32_t>(take);
        bytes += take;
        length -= take;
        // Still short of a block, so all the input is already in the buffer.
        if (context->buffered < kMD5BlockSize)
            return;
        HashBlock(context->state, context->buffer);
        context->count += kMD5BlockSize;
        context->buffered = 0;
    }
    const size_t whole = length - length % kMD5BlockSize;
    HashWholeBlocks(bytes, whole, context);
    // The buffer is empty at this point, so the tail goes to its start.
    if (length > whole) {
        std::memcpy(context->buffer, bytes + whole, length - whole);
        context->buffered = static_cast<uint32_t>(length - whole);
    }
}

// Uses up the context: the state ends as the digest words and the buffer holds padding, so MD5Init
// must run before the next message.
void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize])
{
    // Taken before the padding, which the length must not include; it wraps modulo 2^64, as MD5
    // defines it.
    const uint64_t bits = (context->count + context->buffered) * 8;
    uint8_t* buffer = context->buffer;
    size_t used = context->buffered;
    buffer[used++] = 0x80;
    // One block when the bit count still fits behind the padding byte,
    // otherwise two; the buffer has room for both.
    const size_t total = used <= kMD5BlockSize - 8 ? kMD5BlockSize : 2 * kMD5BlockSize;
    // With 55 bytes buffered, used is 56 and the count follows at once in one block; with 56, used
    // is 57 and 63 zeros lead up to the count at byte 120.
    std::memset(buffer + used, 0, total - 8 - used);
    // The count is stored lowest byte first, like the message words.
    for (int i = 0; i < 8; ++i)
        buffer[total - 8 + i] = uint8_t(bits >> (8 * i));
    HashBlock(context->state, buffer);
    if (total > kMD5BlockSize)
        HashBlock(context->state, buffer + kMD5BlockSize);
    for (int i = 0; i < 4; ++i)
        StoreLE32(digest + 4 * i, context->state[i]);
}
