#include "imagefiles/des.h"

#include <array>

namespace {

// The tables of FIPS 46, bit positions numbered from 1 at the most
// significant bit as the standard numbers them.

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

constexpr uint8_t kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Output bit i (from 1) takes input bit table[i - 1] of a bits-wide value.
constexpr uint64_t Permute(uint64_t in, unsigned in_bits, const uint8_t* table, unsigned out_bits)
{
    uint64_t out = 0;
    for (unsigned i = 0; i < out_bits; ++i)
        out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
    return out;
}

// S-box j followed by the permutation P: the round function's output for
// the 6-bit input v of box j, with the other boxes' outputs zero.
using SPTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SPTable MakeSPTable()
{
    SPTable sp{};
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned v = 0; v < 64; ++v) {
            const unsigned row = ((v >> 4) & 2) | (v & 1);
            const unsigned column = (v >> 1) & 15;
            const uint64_t s = uint64_t(kSBoxes[j][row * 16 + column]) << (28 - 4 * j);
            sp[j][v] = static_cast<uint32_t>(Permute(s, 32, kPermutationP, 32));
        }
    }
    return sp;
}

constexpr SPTable kSP = MakeSPTable();

inline uint32_t RotateRight(uint32_t x, unsigned n)
{
    return (x >> n) | (x << ((32 - n) & 31));
}

// One step of the bit-swapping form of the initial permutation: exchanges the
// bits of a selected by mask, shifted right by n, with those of b.
inline void SwapBits(uint32_t& a, uint32_t& b, unsigned n, uint32_t mask)
{
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// The initial permutation IP as five bit swaps; each swap is its own inverse,
// so the final permutation runs them backwards.
inline void InitialPermutation(uint32_t& left, uint32_t& right)
{
    SwapBits(left, right, 4, 0x0f0f0f0f);
    SwapBits(left, right, 16, 0x0000ffff);
    SwapBits(right, left, 2, 0x33333333);
    SwapBits(right, left, 8, 0x00ff00ff);
    SwapBits(left, right, 1, 0x55555555);
}

inline void FinalPermutation(uint32_t& left, uint32_t& right)
{
    SwapBits(left, right, 1, 0x55555555);
    SwapBits(right, left, 8, 0x00ff00ff);
    SwapBits(right, left, 2, 0x33333333);
    SwapBits(left, right, 16, 0x0000ffff);
    SwapBits(left, right, 4, 0x0f0f0f0f);
}

// The expansion E gives box j the bits 4j .. 4j + 5 of R (from 0, cyclic),
// which are the low six bits of R rotated right by 27 - 4j.  R rotated right
// by 3 holds the inputs of boxes 1, 3, 5, 7 (from 1) in its bytes, R rotated
// left by 1 those of boxes 2, 4, 6, 8; each round key is kept as the two
// matching words so that E and the key mixing are one rotation and one XOR.
inline uint32_t RoundFunction(uint32_t right, const uint32_t* key)
{
    const uint32_t odd = RotateRight(right, 3) ^ key[0];
    const uint32_t even = RotateRight(right, 31) ^ key[1];
    return kSP[0][(odd >> 24) & 0x3f] | kSP[2][(odd >> 16) & 0x3f] | kSP[4][(odd >> 8) & 0x3f] |
           kSP[6][odd & 0x3f] | kSP[1][(even >> 24) & 0x3f] | kSP[3][(even >> 16) & 0x3f] |
           kSP[5][(even >> 8) & 0x3f] | kSP[7][even & 0x3f];
}

inline uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void CryptUnits(const uint32_t* keys, void* buffer, size_t count)
{
    uint8_t* unit = static_cast<uint8_t*>(buffer);
    for (size_t n = 0; n < count; ++n, unit += kDESUnitSize) {
        uint32_t left = LoadBE32(unit);
        uint32_t right = LoadBE32(unit + 4);
        InitialPermutation(left, right);
        for (int round = 0; round < 16; round += 2) {
            left ^= RoundFunction(right, keys + 2 * round);
            right ^= RoundFunction(left, keys + 2 * round + 2);
        }
        // The last round does not swap the halves.
        FinalPermutation(right, left);
        StoreBE32(unit, right);
        StoreBE32(unit + 4, left);
    }
}

}  // namespace

void DESKeySetup(DESKeySchedule* schedule, const uint8_t key[8])
{
    uint64_t key_bits = 0;
    for (int i = 0; i < 8; ++i)
        key_bits = (key_bits << 8) | key[i];
    const uint64_t cd = Permute(key_bits, 64, kPermutedChoice1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28);
    uint32_t d = static_cast<uint32_t>(cd & 0x0fffffff);
    for (int round = 0; round < 16; ++round) {
        const unsigned shift = kKeyShifts[round];
        c = ((c << shift) | (c >> (28 - shift))) & 0x0fffffff;
        d = ((d << shift) | (d >> (28 - shift))) & 0x0fffffff;
        const uint64_t k = Permute((uint64_t(c) << 28) | d, 56, kPermutedChoice2, 48);
        uint32_t odd = 0;
        uint32_t even = 0;
        for (unsigned j = 0; j < 8; ++j) {
            const uint32_t group = static_cast<uint32_t>(k >> (42 - 6 * j)) & 0x3f;
            const unsigned place = 24 - 8 * (j / 2);
            if (j % 2 == 0)
                odd |= group << place;
            else
                even |= group << place;
        }
        schedule->encrypt[2 * round] = odd;
        schedule->encrypt[2 * round + 1] = even;
        schedule->decrypt[2 * (15 - round)] = odd;
        schedule->decrypt[2 * (15 - round) + 1] = even;
    }
}

void DESEncryptUnits(const DESKeySchedule* schedule, void* buffer, size_t count)
{
    CryptUnits(schedule->encrypt, buffer, count);
}

void DESDecryptUnits(const DESKeySchedule* schedule, void* buffer, size_t count)
{
    CryptUnits(schedule->decrypt, buffer, count);
}
