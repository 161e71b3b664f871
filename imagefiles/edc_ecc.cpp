#include "imagefiles/edc_ecc.h"

#include <array>

namespace {

// ECMA-130 Annex A: the EDC polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1)
// = x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, processed least significant
// bit first, so the table holds the reflected form.
constexpr uint32_t kEdcPolynomialReflected = 0xD8018001u;

// Table 0 is the byte-at-a-time table; table k gives the effect of a byte
// followed by k zero bytes, so eight bytes are folded in with eight lookups
// that do not wait on each other.  The EDC is computed over every sector of
// every conversion, and this is most of a sector's cost.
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

// Log of zero: points into the zero tail of the antilog table, so a zero byte
// contributes nothing without a branch in the inner loops.
constexpr unsigned kLogOfZero = 512;

struct FieldTables {
    std::array<uint16_t, 256> log{};
    // alpha^i for i in 0..509 (two periods, so a sum of two logs needs no
    // reduction), zeros from 510 on for sums that involve kLogOfZero.
    std::array<uint8_t, 1024> antilog{};
};

constexpr FieldTables MakeFieldTables()
{
    FieldTables t;
    unsigned value = 1;
    for (unsigned i = 0; i < 255; ++i) {
        t.antilog[i] = static_cast<uint8_t>(value);
        t.antilog[i + 255] = static_cast<uint8_t>(value);
        t.log[value] = static_cast<uint16_t>(i);
        value <<= 1;
        if (value & 0x100)
            value ^= kFieldPolynomial;
    }
    t.log[0] = kLogOfZero;
    return t;
}

constexpr FieldTables kField = MakeFieldTables();

constexpr uint8_t Mul(uint8_t a, uint8_t b)
{
    return kField.antilog[kField.log[a] + kField.log[b]];
}

constexpr uint8_t Div(uint8_t a, uint8_t b)  // b != 0
{
    return a == 0 ? 0 : kField.antilog[kField.log[a] + 255 - kField.log[b]];
}

constexpr uint8_t AlphaPower(unsigned n)
{
    return kField.antilog[n % 255];
}

// Weights of a Reed-Solomon vector of n bytes whose last two are the parity
// bytes.  ECMA-130 gives the check matrix rows (1, 1, ..., 1) and
// (alpha^(n-1), ..., alpha, 1); solving both checks for the two parity bytes
// gives, for data byte i with w = alpha^(n-1-i):
//   first parity  = sum d_i * (1 + w) / (1 + alpha)
//   second parity = sum d_i * (alpha + w) / (1 + alpha)
// Stored as logarithms, one per data row and parity byte.
template <size_t DataBytes>
struct ParityWeights {
    std::array<uint16_t, DataBytes> first{};
    std::array<uint16_t, DataBytes> second{};
};

template <size_t DataBytes>
constexpr ParityWeights<DataBytes> MakeParityWeights()
{
    constexpr size_t n = DataBytes + 2;
    const uint8_t alpha = AlphaPower(1);
    const uint8_t divisor = 1 ^ alpha;
    ParityWeights<DataBytes> weights;
    for (size_t i = 0; i < DataBytes; ++i) {
        const uint8_t w = AlphaPower(static_cast<unsigned>(n - 1 - i));
        weights.first[i] = kField.log[Div(1 ^ w, divisor)];
        weights.second[i] = kField.log[Div(alpha ^ w, divisor)];
    }
    return weights;
}

// P: 24 data bytes per column of the (26,24) code; Q: 43 per diagonal of the
// (45,43) code.
constexpr size_t kPRows = 24;
constexpr size_t kPColumns = 86;  // 43 per byte plane
constexpr size_t kQRows = 43;
constexpr size_t kQDiagonals = 52;  // 26 per byte plane
constexpr size_t kQStep = 88;
constexpr size_t kPCovered = kPRows * kPColumns;    // 2064 bytes from the header
constexpr size_t kQCovered = kQRows * kQDiagonals;  // 2236 bytes (P included)

constexpr ParityWeights<kPRows> kPWeights = MakeParityWeights<kPRows>();
constexpr ParityWeights<kQRows> kQWeights = MakeParityWeights<kQRows>();

static_assert(kPCovered + 2 * kPColumns == kQCovered);
static_assert(Mul(Div(0x53, 0xCA), 0xCA) == 0x53);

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
    // Row by row over all 86 columns at once: the bytes are read in memory
    // order and the 172 running parities stay in the cache.
    uint8_t first[kPColumns] = {};
    uint8_t second[kPColumns] = {};
    const uint8_t* row = header;
    for (size_t r = 0; r < kPRows; ++r, row += kPColumns) {
        const unsigned w1 = kPWeights.first[r];
        const unsigned w2 = kPWeights.second[r];
        for (size_t c = 0; c < kPColumns; ++c) {
            const unsigned l = kField.log[row[c]];
            first[c] ^= kField.antilog[l + w1];
            second[c] ^= kField.antilog[l + w2];
        }
    }
    uint8_t* out = header + kPCovered;
    for (size_t c = 0; c < kPColumns; ++c) {
        out[c] = first[c];
        out[kPColumns + c] = second[c];
    }
}

void ComputeEccQ(uint8_t* header)
{
    uint8_t* out = header + kQCovered;
    for (size_t d = 0; d < kQDiagonals; ++d) {
        // Diagonal d of byte plane d & 1 starts in row d / 2 of column 0 of
        // that plane and moves one row down and one column on (88 bytes),
        // wrapping around the 2236 covered bytes.
        size_t index = (d >> 1) * kPColumns + (d & 1);
        uint8_t first = 0;
        uint8_t second = 0;
        for (size_t r = 0; r < kQRows; ++r) {
            const unsigned l = kField.log[header[index]];
            first ^= kField.antilog[l + kQWeights.first[r]];
            second ^= kField.antilog[l + kQWeights.second[r]];
            index += kQStep;
            if (index >= kQCovered)
                index -= kQCovered;
        }
        out[d] = first;
        out[kQDiagonals + d] = second;
    }
}
