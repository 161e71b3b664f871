/*
 * Makes raw CD-ROM sectors from user data and judges raw sectors made elsewhere, with both
 * directions sharing one set of plain EDC, Galois-field and addressing routines. The parity code
 * works on the 2340 bytes from the header on, through tables of byte positions that are built once
 * on first use. Making a sector goes in a fixed order: header and data, then the EDC, then P
 * parity, then Q parity, since each later step covers the bytes of the earlier ones. Checking
 * recomputes the EDC and requires the check sums of each parity vector to be zero.
 */
#include "tests/support/ecma130_sectors.h"

#include <cstring>

namespace orvel::test {

namespace {

constexpr size_t kRaw = 2352;
constexpr size_t kUser = 2048;
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kForm1SubHeader[4] = {0, 0, 0x08, 0};

// The EDC of ECMA-130 Annex A bit by bit: the reflected polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), initial 0, no inversion.
uint32_t Edc(const uint8_t* data, size_t length)
{
    uint32_t edc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Data enters at the low end and the register shifts right, so bit 0 of each byte is taken
        // first, as the reflected polynomial needs.
        edc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
    }
    return edc;
}

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise reach the sign bit of an int.
uint32_t Le32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24; }

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
uint8_t Multiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (; b; b >>= 1) {
        if (b & 1)
            product ^= x;
        x <<= 1;
        // Brings x back to eight bits whenever the shift reaches x^8: 0x80 doubled is 0x100, which
        // becomes 0x1D.
        if (x & 0x100)
            x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

uint8_t Inverse(uint8_t a)
{
    // Tries each nonzero value in turn. Zero has no inverse, and 0 comes back for it.
    for (unsigned b = 1; b < 256; ++b)
        if (Multiply(a, static_cast<uint8_t>(b)) == 1)
            return static_cast<uint8_t>(b);
    return 0;
}

// Every Reed-Solomon vector of the P (86 of 26 bytes) and Q (52 of 45
// bytes) codes as the places of its bytes in the 2340 bytes from the header
// on; the last two of each are its parity.
using Vectors = std::vector<std::vector<size_t>>;

const Vectors& PVectors()
{
    // Each vector is a column of a table 86 bytes wide and 26 rows high. Column 0 takes places 0,
    // 86 and so on to 2150, and the last two rows, from place 2064 on, are the P parity.
    static const Vectors vectors = [] {
        Vectors all(86);
        for (size_t column = 0; column < 86; ++column)
            for (size_t row = 0; row < 26; ++row)
                all[column].push_back(column + 86 * row);
        return all;
    }();
    return vectors;
}

const Vectors& QVectors()
{
    static const Vectors vectors = [] {
        Vectors all(52);
        for (size_t diagonal = 0; diagonal < 52; ++diagonal) {
            // A step of 88 goes one row down and two bytes to the right, and the remainder wraps
            // it round at the end of the P-coded bytes. Diagonal 0 runs 0, 88, up to 2200, and
            // then 2288 wraps to 52. The 52 diagonals of 43 bytes together cover all 2236 bytes.
            for (size_t row = 0; row < 43; ++row)
                all[diagonal].push_back(((diagonal / 2) * 86 + (diagonal % 2) + 88 * row) % 2236);
            all[diagonal].push_back(2236 + diagonal);
            all[diagonal].push_back(2236 + 52 + diagonal);
        }
        return all;
    }();
    return vectors;
}

// The check equations: sum v_i = 0 and sum v_i alpha^(n-1-i) = 0.  With
// data only (parity taken as zero) the two sums give the parity bytes.
void Syndromes(const uint8_t* h, const std::vector<size_t>& at, size_t count, uint8_t& s0, uint8_t& s1)
{
    s0 = s1 = 0;
    // Horner's rule: s1 = (...(v_0 alpha + v_1) alpha + ...) + v_(n-1).
    for (size_t i = 0; i < at.size(); ++i) {
        // Places from count on are taken as zero without being read, so stale parity bytes cannot
        // disturb the sums.
        const uint8_t v = i < count ? h[at[i]] : 0;
        s0 ^= v;
        s1 = static_cast<uint8_t>(((s1 << 1) ^ (s1 & 0x80 ? 0x1D : 0)) ^ v);  // s1 * alpha + v
    }
}

void SetParity(uint8_t* h, const std::vector<size_t>& at)
{
    uint8_t s0, s1;
    Syndromes(h, at, at.size() - 2, s0, s1);
    // p0 (weight alpha) + p1 = s0 and alpha p0 + p1 = s1.
    static const uint8_t kInverseOfAlphaPlusOne = Inverse(3);
    // Adding the two equations removes p1 and leaves (alpha + 1) p0 = s0 + s1, where adding is XOR
    // and alpha + 1 is 3. For s0 = 1 and s1 = 0, p0 is 0xF4, the inverse of 3, and p1 is 0xF5.
    const uint8_t p0 = Multiply(static_cast<uint8_t>(s0 ^ s1), kInverseOfAlphaPlusOne);
    h[at[at.size() - 2]] = p0;
    h[at.back()] = static_cast<uint8_t>(s0 ^ p0);
}

bool ParityHolds(const uint8_t* h)
{
    uint8_t s0, s1;
    for (const Vectors* code : {&PVectors(), &QVectors()}) {
        for (const auto& at : *code) {
            Syndromes(h, at, at.size(), s0, s1);
            if (s0 || s1)
                return false;
        }
    }
    return true;
}

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

void PutAddress(uint8_t* raw, uint32_t lba)
{
    // Logical block 0 lies at frame 150, which is minute 0, second 2, frame 0. At 75 frames a
    // second, 4500 frames make a minute, so block 4350 is the first of minute 1.
    const uint32_t frame = lba + 150;
    raw[12] = Bcd(frame / 4500 % 100);
    raw[13] = Bcd(frame / 75 % 60);
    raw[14] = Bcd(frame % 75);
}

}  // namespace

std::vector<uint8_t> Ecma130Track(const std::vector<uint8_t>& user, int mode)
{
    // A tail shorter than 2048 bytes is dropped.
    const size_t sectors = user.size() / kUser;
    std::vector<uint8_t> track(sectors * kRaw, 0);
    for (size_t s = 0; s < sectors; ++s) {
        uint8_t* raw = track.data() + s * kRaw;
        std::memcpy(raw, kSync, sizeof kSync);
        PutAddress(raw, static_cast<uint32_t>(s));
        raw[15] = static_cast<uint8_t>(mode);
        // The Mode 2 branch clears the header for the parity, so a copy is kept and put back once
        // P and Q are done.
        uint8_t header[4];
        std::memcpy(header, raw + 12, 4);
        if (mode == 1) {
            std::memcpy(raw + 16, user.data() + s * kUser, kUser);
            // The EDC covers sync, header and data, 12 + 4 + 2048 = 2064 bytes. The eight bytes
            // after it keep the zeros the track was filled with.
            PutLe32(raw + 2064, Edc(raw, 2064));
        } else {
            std::memcpy(raw + 16, kForm1SubHeader, 4);
            std::memcpy(raw + 20, kForm1SubHeader, 4);
            std::memcpy(raw + 24, user.data() + s * kUser, kUser);
            // Here the EDC starts at the sub-header, 8 + 2048 = 2056 bytes, and so does not depend
            // on the address.
            PutLe32(raw + 2072, Edc(raw + 16, 2056));
            std::memset(raw + 12, 0, 4);  // Form 1 parity is taken without the address
        }
        for (const auto& at : PVectors())  // Q covers the P bytes: P first
            SetParity(raw + 12, at);
        for (const auto& at : QVectors())
            SetParity(raw + 12, at);
        std::memcpy(raw + 12, header, 4);
    }
    return track;
}

std::vector<uint8_t> Ecma130UserData(const std::vector<uint8_t>& track)
{
    std::vector<uint8_t> user;
    for (size_t at = 0; at + kRaw <= track.size(); at += kRaw) {
        // The data follows 12 bytes of sync and 4 of header, and in Mode 2 also the two 4-byte
        // copies of the sub-header.
        const size_t data = at + (track[at + 15] == 2 ? 24 : 16);
        user.insert(user.end(), track.begin() + static_cast<std::ptrdiff_t>(data),
                    track.begin() + static_cast<std::ptrdiff_t>(data + kUser));
    }
    return user;
}

std::string Ecma130SectorFault(const uint8_t* raw, uint32_t lba)
{
    if (std::memcmp(raw, kSync, sizeof kSync) != 0)
        return "no sync pattern";
    // PutAddress writes at offsets 12 to 14 of a sector, so the buffer reaches that far. The mode
    // byte behind them is judged separately below.
    uint8_t address[16];
    PutAddress(address, lba);
    if (std::memcmp(raw + 12, address + 12, 3) != 0)
        return "address is not that of its place";
    // The parity is checked on a copy because a Mode 2 sector needs its header zeroed first, and
    // raw belongs to the caller.
    std::vector<uint8_t> copy(raw, raw + kRaw);
    if (raw[15] == 1) {
        if (Le32(raw + 2064) != Edc(raw, 2064))
            return "Mode 1 EDC";
        for (size_t i = 2068; i < 2076; ++i)
            if (raw[i])
                return "Mode 1 zero area";
    } else if (raw[15] == 2) {
        if (std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x20))
            return "not a Mode 2 Form 1 sub-header";
        if (Le32(raw + 2072) != Edc(raw + 16, 2056))
            return "Mode 2 Form 1 EDC";
        std::memset(copy.data() + 12, 0, 4);
    } else {
        return "mode byte " + std::to_string(raw[15]);
    }
    return ParityHolds(copy.data() + 12) ? std::string() : std::string("P or Q parity");
}

size_t Ecma130UnsoundSectors(const std::vector<uint8_t>& track, std::string* first)
{
    size_t unsound = 0;
    for (size_t s = 0; s < track.size() / kRaw; ++s) {
        const std::string fault = Ecma130SectorFault(track.data() + s * kRaw, static_cast<uint32_t>(s));
        if (fault.empty())
            continue;
        // Only the first fault is stored; when there is none, *first is left as it was.
        if (unsound++ == 0 && first)
            *first = "sector " + std::to_string(s) + ": " + fault;
    }
    return unsound;
}

}  // namespace orvel::test
