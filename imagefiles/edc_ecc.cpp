#include "imagefiles/edc_ecc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVEL_EDC_FOLDING 1
#define ORVEL_ECC_AFFINE 1
#else
#define ORVEL_EDC_FOLDING 0
#define ORVEL_ECC_AFFINE 0
#endif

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

// Continues the EDC `edc` over length more bytes, eight at a time.
uint32_t EdcByTables(uint32_t edc, const uint8_t* data, size_t length)
{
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

#if ORVEL_EDC_FOLDING
// Folding with the carry-less multiply.  With initial value 0 and no final
// XOR the EDC of a message M is M(x) * x^32 mod G(x), so any shorter
// polynomial congruent to M modulo G has the same EDC when it stands in the
// same place.  A 16-byte block B = H * x^64 + L followed by D bits of further
// data weighs B * x^D, which is congruent to H * (x^(64+D) mod G) +
// L * (x^D mod G): two 64 x 32-bit products that fit in 128 bits and are
// XORed into the block D bits on.  Four blocks are folded at once (D = 512)
// so that the multiplies overlap, then into each other (D = 128); the last
// 16 bytes and the tail go through the tables.
//
// In the reflected order the EDC uses, bit 0 of the first byte is the
// highest power, so a block loaded little-endian has H in its low half, and
// the product of two reflected 64-bit values comes out one place higher
// (times x); the constants are taken one power lower to make up for it.
constexpr uint64_t kEdcPolynomialFull = 0x18001801Bull;  // G(x), x^32 included

constexpr uint32_t XPowerModG(unsigned n)
{
    uint64_t r = 1;
    while (n--) {
        r <<= 1;
        if (r >> 32)
            r ^= kEdcPolynomialFull;
    }
    return static_cast<uint32_t>(r);
}

// A polynomial of degree below 64 in the reflected order: x^i at bit 63 - i.
constexpr uint64_t Reflect64(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i)
        if ((v >> i) & 1)
            r |= 1ull << (63 - i);
    return r;
}

struct FoldConstants {
    uint64_t High;  // multiplies H
    uint64_t Low;   // multiplies L
};

constexpr FoldConstants FoldBy(unsigned bits)
{
    return {Reflect64(XPowerModG(64 + bits - 1)), Reflect64(XPowerModG(bits - 1))};
}

constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold128 = FoldBy(128);
constexpr size_t kFoldMinimum = 64;

__attribute__((target("pclmul,sse2"))) inline __m128i FoldInto(__m128i block, __m128i k, __m128i next)
{
    // Low halves: H times its constant; high halves: L times its own.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) uint32_t EdcByFolding(const uint8_t* data, size_t length)
{
    const __m128i k512 = _mm_set_epi64x(static_cast<int64_t>(kFold512.Low), static_cast<int64_t>(kFold512.High));
    const __m128i k128 = _mm_set_epi64x(static_cast<int64_t>(kFold128.Low), static_cast<int64_t>(kFold128.High));
    __m128i x0 = Load128(data), x1 = Load128(data + 16), x2 = Load128(data + 32), x3 = Load128(data + 48);
    const uint8_t* p = data + 64;
    size_t left = length - 64;
    for (; left >= 64; p += 64, left -= 64) {
        x0 = FoldInto(x0, k512, Load128(p));
        x1 = FoldInto(x1, k512, Load128(p + 16));
        x2 = FoldInto(x2, k512, Load128(p + 32));
        x3 = FoldInto(x3, k512, Load128(p + 48));
    }
    __m128i x = FoldInto(FoldInto(FoldInto(x0, k128, x1), k128, x2), k128, x3);
    for (; left >= 16; p += 16, left -= 16)
        x = FoldInto(x, k128, Load128(p));
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    return EdcByTables(EdcByTables(0, folded, sizeof folded), p, left);
}

bool CarrylessMultiplyAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return available;
}
#endif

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
// for 16 code vectors at once, one per byte of a 16-byte SIMD value.  (GCC
// and Clang vector types; plain SSE2 on x86-64, portable code elsewhere.)
typedef uint8_t Lanes __attribute__((vector_size(16)));
typedef int8_t SignedLanes __attribute__((vector_size(16)));
constexpr size_t kLaneCount = sizeof(Lanes);

// Byte i of memory is lane i on every machine.
inline Lanes LoadLanes(const uint8_t* p)
{
    Lanes x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Two ways to multiply 16 field elements at once.  ShiftField works on any
// processor: each byte doubles, and those whose top bit was set take the
// reduction x^4 + x^3 + x^2 + 1 (0x1D).  AffineField, where the processor
// has the Galois-field affine instruction, takes one instruction per
// multiplication: multiplying by a constant is linear over GF(2), an 8x8
// bit matrix, whatever the field's polynomial.
struct ShiftField {
    static Lanes MulAlpha(Lanes x)
    {
        const Lanes reduction = (Lanes)((SignedLanes)x < 0) & uint8_t(kFieldPolynomial & 0xFF);
        return (x + x) ^ reduction;
    }
    static Lanes DivideByOnePlusAlpha(Lanes y);
};

// 1 / (1 + alpha) times alpha^i, i = 0..7: what bit i of a byte contributes
// to that byte divided by (1 + alpha).
constexpr std::array<uint8_t, 8> MakeInverseTimesAlphaPowers()
{
    std::array<uint8_t, 8> powers{};
    unsigned value = kDivideByOnePlusAlpha[1];
    for (size_t i = 0; i < powers.size(); ++i, value = MulAlpha(value))
        powers[i] = static_cast<uint8_t>(value);
    return powers;
}

constexpr std::array<uint8_t, 8> kInverseTimesAlphaPower = MakeInverseTimesAlphaPowers();

// Every lane divided by (1 + alpha), as a sum over the bits set in the lane,
// top bit first: a table lookup per byte would cost more than the sums.
inline Lanes ShiftField::DivideByOnePlusAlpha(Lanes y)
{
    Lanes quotient{};
    for (int bit = 7; bit >= 0; --bit) {
        quotient ^= (Lanes)((SignedLanes)y < 0) & kInverseTimesAlphaPower[bit];
        y += y;
    }
    return quotient;
}

#if ORVEL_ECC_AFFINE
// The matrix of a linear map of bytes as the affine instruction takes it:
// byte 7 - i of the quadword holds the bits k whose input 1 << k sets bit i
// of the output.
constexpr uint64_t AffineMatrixOf(unsigned (*map)(unsigned))
{
    uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        unsigned row = 0;
        for (unsigned k = 0; k < 8; ++k)
            row |= (map(1u << k) >> i & 1u) << k;
        matrix |= uint64_t{row} << (8 * (7 - i));
    }
    return matrix;
}

constexpr unsigned MulAlphaMap(unsigned x)
{
    return MulAlpha(x) & 0xFF;
}

constexpr unsigned DivideByOnePlusAlphaMap(unsigned x)
{
    return kDivideByOnePlusAlpha[x];
}

typedef uint64_t Quads __attribute__((vector_size(16)));

struct AffineField {
    // Written as assembly so that the rest of the code needs no processor
    // options; it runs only where the processor has the instruction.
    static Lanes Apply(Lanes x, uint64_t matrix)
    {
        const Lanes m = (Lanes)(Quads{matrix, matrix});
        asm("gf2p8affineqb $0, %1, %0" : "+x"(x) : "x"(m));
        return x;
    }
    static constexpr uint64_t kMulAlpha = AffineMatrixOf(MulAlphaMap);
    static constexpr uint64_t kDivideByOnePlusAlpha = AffineMatrixOf(DivideByOnePlusAlphaMap);
    static Lanes MulAlpha(Lanes x) { return Apply(x, kMulAlpha); }
    static Lanes DivideByOnePlusAlpha(Lanes y) { return Apply(y, kDivideByOnePlusAlpha); }
};

bool AffineInstructionAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("gfni");
    }();
    return available;
}
#endif

// The two parity bytes of the vectors whose A and S sums are given lane by
// lane.
template <typename Field>
inline void LanesParity(Lanes a, Lanes s, Lanes& first, Lanes& second)
{
    first = Field::DivideByOnePlusAlpha(Field::MulAlpha(a) ^ s);
    second = first ^ s;
}

// The A and S sums of up to Words * 16 vectors, one lane each, taking one
// data byte of every vector per step.
template <size_t Words, typename Field>
struct ParitySums {
    Lanes a[Words] = {};
    Lanes s[Words] = {};

    // Byte i of `step` is the next data byte of vector i.
    void Take(const uint8_t* step)
    {
        for (size_t w = 0; w < Words; ++w) {
            const Lanes x = LoadLanes(step + kLaneCount * w);
            a[w] = Field::MulAlpha(a[w] ^ x);
            s[w] ^= x;
        }
    }

    void Store(size_t count, uint8_t* first, uint8_t* second) const
    {
        Lanes p[Words];
        Lanes q[Words];
        for (size_t w = 0; w < Words; ++w)
            LanesParity<Field>(a[w], s[w], p[w], q[w]);
        std::memcpy(first, p, count);
        std::memcpy(second, q, count);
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
// column r of row (k + r) mod 26, i.e. word (43k + 44r) mod 1118; each is a
// vector of the (45,43) code whose parity goes 2236 and 2288 bytes from the
// header, diagonal k of plane p at 2k + p.
constexpr size_t kQRows = 26;
constexpr size_t kQSteps = 43;
constexpr size_t kQWords = kQSteps * kQRows;  // 1118
constexpr size_t kQVectors = 2 * kQRows;      // 52
constexpr size_t kQCovered = 2 * kQWords;     // 2236

static_assert(kPCovered + 2 * kPColumns == kQCovered);
// The over-read of the last P row stays inside the sector's P area.
static_assert(kPCovered - kPColumns + kPLaneWords * kLaneCount <= kQCovered);

// Gathering a diagonal's words one by one costs more than the arithmetic,
// so the diagonals are taken in skewed bands instead.  Word j of the 16
// bytes at word (43 * top + 44 * t) is word (43 * (top - j) + 44 * (t + j)):
// step t + j of diagonal top - j.  One plain load per step thus feeds
// kBandWords diagonals, each lane running its own 43 steps kBandWords - 1
// steps apart; a lane before its first step takes zeros, and a lane past its
// last keeps its sums as they are.
constexpr size_t kBandWords = kLaneCount / 2;
constexpr int kQFirstT = 1 - static_cast<int>(kBandWords);
constexpr int kQLastT = static_cast<int>(kQSteps) - 1;
constexpr int kQAllLanesFrom = 0;
constexpr int kQAllLanesTo = kQLastT - static_cast<int>(kBandWords) + 1;
// Top diagonals of the bands of eight (25..18, 17..10, 9..2, 7..0); the
// last overlaps the one before it.
constexpr size_t kQBandTops[] = {25, 17, 9, 7};
static_assert(kBandWords == 8, "the band tops are laid out for 16-byte lanes");

// Byte lane i belongs to word i / 2 of its band.
inline Lanes LaneWords()
{
    Lanes words{};
    for (size_t i = 0; i < kLaneCount; ++i)
        words[i] = static_cast<uint8_t>(i / 2);
    return words;
}

inline Lanes Splat(uint8_t value)
{
    Lanes v{};
    return v + value;
}

constexpr size_t kQBands = sizeof kQBandTops / sizeof kQBandTops[0];
// The last word a load may start at without running past the area.
constexpr size_t kQSeamWord = kQWords - kBandWords;

// The A and S sums of every band (band b's word 0 being diagonal
// kQBandTops[b]).  A load running past the end of the Q area must wrap to
// its start as the words do; those few loads come from a seam holding the
// area's last kLaneCount bytes and then its first.  The bands go side by
// side: each one's sums are a chain of dependent steps, and several chains
// keep the processor busy.
template <typename Field>
struct QBands {
    Lanes a[kQBands] = {};
    Lanes s[kQBands] = {};
    size_t word[kQBands];

    QBands()
    {
        for (size_t b = 0; b < kQBands; ++b)
            word[b] = (43 * kQBandTops[b] + kQWords - 44 * static_cast<size_t>(-kQFirstT) % kQWords) % kQWords;
    }

    // One step of every band; lanes outside `keep` neither take data nor
    // change.
    template <bool Masked>
    void Step(const uint8_t* area, const uint8_t* seam, Lanes keep)
    {
        // Unrolled so that the sums stay in registers.
#pragma GCC unroll 8
        for (size_t b = 0; b < kQBands; ++b) {
            const bool wraps = word[b] > kQSeamWord;
            Lanes x = LoadLanes(wraps ? seam + 2 * (word[b] - kQSeamWord) : area + 2 * word[b]);
            if (Masked)
                x &= keep;
            const Lanes next = Field::MulAlpha(a[b] ^ x);
            a[b] = Masked ? (next & keep) | (a[b] & ~keep) : next;
            s[b] ^= x;
            word[b] += 44;
            word[b] = word[b] >= kQWords ? word[b] - kQWords : word[b];
        }
    }

    void Sum(const uint8_t* area)
    {
        uint8_t seam[2 * kLaneCount];
        std::memcpy(seam, area + 2 * kQSeamWord, kLaneCount);
        std::memcpy(seam + kLaneCount, area, kLaneCount);
        const Lanes words = LaneWords();
        int t = kQFirstT;
#pragma GCC unroll 8
        for (; t < kQAllLanesFrom; ++t)
            Step<true>(area, seam, (Lanes)(words >= Splat(static_cast<uint8_t>(-t))));
        for (; t <= kQAllLanesTo; ++t)
            Step<false>(area, seam, Lanes{});
#pragma GCC unroll 8
        for (; t <= kQLastT; ++t)
            Step<true>(area, seam, (Lanes)(words <= Splat(static_cast<uint8_t>(kQLastT - t))));
    }
};

}  // namespace

uint32_t ComputeEdc(const uint8_t* data, size_t length)
{
#if ORVEL_EDC_FOLDING
    if (length >= kFoldMinimum && CarrylessMultiplyAvailable())
        return EdcByFolding(data, length);
#endif
    return EdcByTables(0, data, length);
}

uint32_t ComputeEdcByTables(const uint8_t* data, size_t length)
{
    return EdcByTables(0, data, length);
}

bool EdcFoldsWithCarrylessMultiply()
{
#if ORVEL_EDC_FOLDING
    return CarrylessMultiplyAvailable();
#else
    return false;
#endif
}

namespace {

template <typename Field>
void EccP(uint8_t* header)
{
    // Row by row, all 86 columns at once; the last vector of a row also
    // takes bytes of the next row (or of the P area), whose lanes are dropped.
    ParitySums<kPLaneWords, Field> sums;
    const uint8_t* row = header;
    for (size_t r = 0; r < kPRows; ++r, row += kPColumns)
        sums.Take(row);
    uint8_t* out = header + kPCovered;
    sums.Store(kPColumns, out, out + kPColumns);
}

template <typename Field>
void EccQ(uint8_t* header)
{
    QBands<Field> bands;
    bands.Sum(header);
    uint8_t* out = header + kQCovered;
    for (size_t b = 0; b < kQBands; ++b) {
        Lanes first, second;
        LanesParity<Field>(bands.a[b], bands.s[b], first, second);
        uint8_t p[kLaneCount];
        uint8_t q[kLaneCount];
        std::memcpy(p, &first, sizeof p);
        std::memcpy(q, &second, sizeof q);
        // Word j of a band is diagonal top - j.
        for (size_t i = 0; i < kLaneCount; ++i) {
            const size_t vector = 2 * (kQBandTops[b] - i / 2) + i % 2;
            out[vector] = p[i];
            out[kQVectors + vector] = q[i];
        }
    }
}

}  // namespace

void ComputeEccP(uint8_t* header)
{
#if ORVEL_ECC_AFFINE
    if (AffineInstructionAvailable())
        return EccP<AffineField>(header);
#endif
    EccP<ShiftField>(header);
}

void ComputeEccQ(uint8_t* header)
{
#if ORVEL_ECC_AFFINE
    if (AffineInstructionAvailable())
        return EccQ<AffineField>(header);
#endif
    EccQ<ShiftField>(header);
}

void ComputeEccPByShifts(uint8_t* header)
{
    EccP<ShiftField>(header);
}

void ComputeEccQByShifts(uint8_t* header)
{
    EccQ<ShiftField>(header);
}

bool EccMultipliesWithAffineInstruction()
{
#if ORVEL_ECC_AFFINE
    return AffineInstructionAvailable();
#else
    return false;
#endif
}
