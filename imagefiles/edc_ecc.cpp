#include "imagefiles/edc_ecc.h"

#include <array>
#include <cstring>

namespace {

// ECMA-130 Annex A: the EDC polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1)
// = x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, processed least significant
// bit first, so the table holds the reflected form.
constexpr uint32_t kEdcPolynomialReflected = 0xD8018001u;

// Table 0 is the byte-at-a-time table; table k gives the effect of a byte
// followed by k zero bytes, so eight bytes are folded in with eight lookups
// that do not wait on each other.  The EDC runs over every sector of every
// conversion, and a byte-at-a-time loop would cost as much as both parities.
using EdcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr EdcTables MakeEdcTables()
{
    EdcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1) ? kEdcPolynomialReflected : 0);
        tables[0][i] = value;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr EdcTables kEdc = MakeEdcTables();

// GF(2^8) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (ECMA-130
// Annex B); the primitive element alpha is x.
constexpr unsigned kFieldPolynomial = 0x11D;

constexpr unsigned MulAlpha(unsigned x)
{
    x <<= 1;
    return (x & 0x100) ? x ^ kFieldPolynomial : x;
}

// Division by (1 + alpha) as a table: y = x / (1 + alpha) is the y with
// y * (1 + alpha) = y ^ alpha * y = x.
constexpr std::array<uint8_t, 256> MakeDivideByOnePlusAlpha()
{
    std::array<uint8_t, 256> table{};
    for (unsigned y = 0; y < 256; ++y)
        table[y ^ MulAlpha(y)] = static_cast<uint8_t>(y);
    return table;
}

constexpr std::array<uint8_t, 256> kDivideByOnePlusAlpha = MakeDivideByOnePlusAlpha();

// Both codes have the check rows (1, 1, ..., 1) and (alpha^(n-1), ..., alpha,
// 1) of ECMA-130 over a vector of n bytes whose last two are the parity.
// With S = the sum of the data bytes and A = sum d_i * alpha^(n-2-i), solving
// the two checks gives
//   first parity  = (S + alpha * A) / (1 + alpha)
//   second parity = first parity + S
// A is a Horner sum (A = (A + d_i) * alpha over the data bytes in order), so
// the work per byte is an XOR and a multiplication by alpha.  Both are done
// for 16 code vectors at once, one per byte of a 16-byte SIMD value: each
// byte doubles, and those whose top bit was set take the reduction
// x^4 + x^3 + x^2 + 1 (0x1D).  (GCC and Clang vector types; plain SSE2 on
// x86-64, portable code elsewhere.)
typedef uint8_t Lanes __attribute__((vector_size(16)));
typedef int8_t SignedLanes __attribute__((vector_size(16)));
constexpr size_t kLaneCount = sizeof(Lanes);

inline Lanes LanesMulAlpha(Lanes x)
{
    const Lanes reduction = (Lanes)((SignedLanes)x < 0) & uint8_t(kFieldPolynomial & 0xFF);
    return (x + x) ^ reduction;
}

// Byte i of memory is lane i on every machine.
inline Lanes LoadLanes(const uint8_t* p)
{
    Lanes x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Writes the two parity bytes of `count` vectors whose A and S sums are
// given lane by lane.
void StoreParity(const uint8_t* a, const uint8_t* s, size_t count, uint8_t* first, uint8_t* second)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t p = kDivideByOnePlusAlpha[MulAlpha(a[i]) ^ s[i]];
        first[i] = p;
        second[i] = p ^ s[i];
    }
}

// The A and S sums of up to Words * 16 vectors, one lane each, taking one
// data byte of every vector per step.
template <size_t Words>
struct ParitySums {
    Lanes a[Words] = {};
    Lanes s[Words] = {};

    // Byte i of `step` is the next data byte of vector i.
    void Take(const uint8_t* step)
    {
        for (size_t w = 0; w < Words; ++w) {
            const Lanes x = LoadLanes(step + kLaneCount * w);
            a[w] = LanesMulAlpha(a[w] ^ x);
            s[w] ^= x;
        }
    }

    void Store(size_t count, uint8_t* first, uint8_t* second) const
    {
        uint8_t a_bytes[sizeof a];
        uint8_t s_bytes[sizeof s];
        std::memcpy(a_bytes, a, sizeof a);
        std::memcpy(s_bytes, s, sizeof s);
        StoreParity(a_bytes, s_bytes, count, first, second);
    }
};

// P: the 2064 bytes from the header are 24 rows of 86 bytes; each column
// (43 per byte plane of the 16-bit words, stride 86) is a vector of the
// (26,24) code whose parity goes to rows 24 and 25.
constexpr size_t kPRows = 24;
constexpr size_t kPColumns = 86;
// 6 SIMD values per row; the last 10 bytes of the sixth are the next row's.
constexpr size_t kPLaneWords = (kPColumns + kLaneCount - 1) / kLaneCount;
constexpr size_t kPCovered = kPRows * kPColumns;  // 2064

// Q: the 2236 bytes from the header (P included) are 26 rows of 43 16-bit
// words.  Diagonal k of a byte plane takes, at step r (0..42), the word in
// column r of row (k + r) mod 26, i.e. the byte 88 further each step modulo
// 2236; each is a vector of the (45,43) code whose parity goes 2236 and
// 2288 bytes from the header.
constexpr size_t kQRows = 26;
constexpr size_t kQSteps = 43;
constexpr size_t kQVectors = 2 * kQRows;  // 52, diagonal k of plane p at 2k + p
constexpr size_t kQLaneWords = (kQVectors + kLaneCount - 1) / kLaneCount;
constexpr size_t kQCovered = kQSteps * kQVectors;  // 2236

static_assert(kPCovered + 2 * kPColumns == kQCovered);
// The over-read of the last P row stays inside the sector's P area.
static_assert(kPCovered - kPColumns + kPLaneWords * kLaneCount <= kQCovered);

}  // namespace

uint32_t ComputeEdc(const uint8_t* data, size_t length)
{
    uint32_t edc = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t low = edc ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                    uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
        edc = kEdc[7][low & 0xFF] ^ kEdc[6][(low >> 8) & 0xFF] ^ kEdc[5][(low >> 16) & 0xFF] ^
              kEdc[4][low >> 24] ^ kEdc[3][data[i + 4]] ^ kEdc[2][data[i + 5]] ^ kEdc[1][data[i + 6]] ^
              kEdc[0][data[i + 7]];
    }
    for (; i < length; ++i)
        edc = (edc >> 8) ^ kEdc[0][(edc ^ data[i]) & 0xFF];
    return edc;
}

void ComputeEccP(uint8_t* header)
{
    // Row by row, all 86 columns at once; the last vector of a row also
    // takes bytes of the next row (or of the P area), whose lanes are dropped.
    ParitySums<kPLaneWords> sums;
    const uint8_t* row = header;
    for (size_t r = 0; r < kPRows; ++r, row += kPColumns)
        sums.Take(row);
    uint8_t* out = header + kPCovered;
    sums.Store(kPColumns, out, out + kPColumns);
}

void ComputeEccQ(uint8_t* header)
{
    ParitySums<kQLaneWords> sums;
    for (size_t r = 0; r < kQSteps; ++r) {
        // Step r of every diagonal is column r of the rows r mod 26 .. 25,
        // then 0 .. r mod 26 - 1: two runs of 16-bit words 86 bytes apart.
        uint8_t step[sizeof sums.a] = {};
        const uint8_t* column = header + 2 * r;
        const size_t first_row = r % kQRows;
        uint8_t* to = step;
        for (size_t row = first_row; row < kQRows; ++row, to += 2)
            std::memcpy(to, column + row * kPColumns, 2);
        for (size_t row = 0; row < first_row; ++row, to += 2)
            std::memcpy(to, column + row * kPColumns, 2);
        sums.Take(step);
    }
    uint8_t* out = header + kQCovered;
    sums.Store(kQVectors, out, out + kQVectors);
}
