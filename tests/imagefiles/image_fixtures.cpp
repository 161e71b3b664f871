/*
 * Builds ISO streams and raw CD tracks for the tests, and checks raw sectors by a second route.
 * MakeRawTrack leaves headers and check bytes to the library's LayRawSectorHeader and
 * CompleteRawSector, while RawSectorVerifies recomputes the EDC and parity with the slow local
 * helpers. An error in the library's routines is therefore not repeated in the check.
 */
#include "tests/imagefiles/image_fixtures.h"

#include "imagefiles/raw_sector.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvel::test {

std::vector<uint8_t> MakeIsoStream(uint32_t sectors)
{
    std::vector<uint8_t> bytes(size_t(sectors) * kUser);
    for (uint32_t s = 0; s < sectors; ++s) {
        uint8_t* p = bytes.data() + size_t(s) * kUser;
        // The i >> 8 term varies the pattern from one 256-byte block to the next; without it the
        // blocks would repeat and a shifted read could pass. Sector 2, byte 300 gives 62 + 2100 +
        // 1 = 2163, stored as 115.
        for (size_t i = 0; i < kUser; ++i)
            p[i] = uint8_t(s * 31 + i * 7 + (i >> 8));
        std::memcpy(p, &s, sizeof s);
    }
    // The descriptors go in after the fill, which would otherwise overwrite them.
    if (sectors > 16)
        PutDescriptor(bytes, 16 * kUser, 1, "CD001");
    if (sectors > 17)
        PutDescriptor(bytes, 17 * kUser, 255, "CD001");
    return bytes;
}

void PutDescriptor(std::vector<uint8_t>& bytes, size_t at, uint8_t type, const char* identifier, uint8_t version)
{
    bytes[at] = type;
    std::memcpy(&bytes[at + 1], identifier, 5);
    bytes[at + 6] = version;
}

std::vector<uint8_t> WithoutSystemArea(std::vector<uint8_t> stream)
{
    std::memset(stream.data(), 0, std::min<size_t>(stream.size(), 16 * kUser));
    return stream;
}

std::vector<uint8_t> MakeRawTrack(const std::vector<uint8_t>& stream, int mode)
{
    size_t sectors = stream.size() / kUser;
    std::vector<uint8_t> raw(sectors * kRaw, 0);
    for (size_t s = 0; s < sectors; ++s) {
        uint8_t* sector = raw.data() + s * kRaw;
        LayRawSectorHeader(sector, uint32_t(s + 150), uint8_t(mode));
        // The user data must be in place before CompleteRawSector computes check bytes over it. In
        // mode 2 it starts 8 bytes later, behind the sub-header.
        std::memcpy(sector + (mode == 1 ? 16 : 24), stream.data() + s * kUser, kUser);
        CompleteRawSector(sector);
    }
    return raw;
}

namespace {

uint32_t BitwiseEdc(const uint8_t* data, size_t length)
{
    uint32_t edc = 0;
    for (size_t i = 0; i < length; ++i) {
        edc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
    }
    return edc;
}

uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Multiplies in GF(2^8), reducing by 0x11D when a bit leaves the byte: 0x80 times 2 reaches 0x100
// and becomes 0x1D.
uint8_t GfMultiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (; b; b >>= 1) {
        if (b & 1)
            product ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return uint8_t(product);
}

// Both check equations of a Reed-Solomon vector whose last two bytes are
// its parity: the plain sum and the sum weighted by powers of alpha.
bool VectorChecks(const uint8_t* v, size_t n)
{
    uint8_t s0 = 0;
    uint8_t s1 = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t weight = 1;
        for (size_t k = 0; k < n - 1 - i; ++k)
            weight = GfMultiply(weight, 2);
        s0 ^= v[i];
        s1 ^= GfMultiply(v[i], weight);
    }
    return s0 == 0 && s1 == 0;
}

bool ParityChecks(const uint8_t* header)
{
    uint8_t v[45];
    // A P vector is a column of 24 data rows and two parity rows, 86 bytes to a row.
    for (size_t column = 0; column < 86; ++column) {
        for (size_t row = 0; row < 26; ++row)
            v[row] = header[column + 86 * row];
        if (!VectorChecks(v, 26))
            return false;
    }
    // Q vectors step 88 bytes, one row down and one byte pair across, and wrap at 2236. Diagonal 3
    // starts at 87, goes on to 175, and has its parity at 2239 and 2291.
    for (size_t diagonal = 0; diagonal < 52; ++diagonal) {
        for (size_t row = 0; row < 43; ++row)
            v[row] = header[((diagonal / 2) * 86 + (diagonal % 2) + 88 * row) % 2236];
        v[43] = header[2236 + diagonal];
        v[44] = header[2236 + 52 + diagonal];
        if (!VectorChecks(v, 45))
            return false;
    }
    return true;
}

}  // namespace

bool RawSectorVerifies(const uint8_t* sector)
{
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (std::memcmp(sector, sync, 12) != 0)
        return false;
    if (sector[15] == 1)
        return BitwiseEdc(sector, 2064) == LoadLE32(sector + 2064) && ParityChecks(sector + 12);
    if (sector[15] != 2)
        return false;
    if (sector[18] & 0x20)
        return BitwiseEdc(sector + 16, 2332) == LoadLE32(sector + 2348);
    // Form 1 parity is computed as if the four header bytes were zero. They are cleared in a copy
    // so that the caller's sector stays unchanged.
    uint8_t copy[kRaw];
    std::memcpy(copy, sector, kRaw);
    std::memset(copy + 12, 0, 4);
    return BitwiseEdc(sector + 16, 2056) == LoadLE32(sector + 2072) && ParityChecks(copy + 12);
}

uint32_t HeaderFrames(const uint8_t* sector)
{
    // Header bytes 00 02 16 give 2 * 75 + 16 = 166, the address of LBA 16.
    auto bcd = [](uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 15); };
    return bcd(sector[12]) * 4500 + bcd(sector[13]) * 75 + bcd(sector[14]);
}

bool RunOk(const std::string& command)
{
    CommandResult result = RunCommand(command);
    EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    return result.exit_code == 0;
}

}  // namespace orvel::test
