/*
 * Builds raw 2352-byte CD sectors from user data and verifies such sectors. The builders write the
 * sync and header first, then the user data, then the EDC, and the ECC last, because each later
 * step covers bytes written earlier. SectorIsIntact recomputes the same checks on a copy, and
 * Mode1Track chains Mode 1 sectors at consecutive frame addresses.
 */
#include "tests/imagefiles/cd_sectors.h"

#include <cstring>

#include "imagefiles/edc_ecc.h"

namespace orvel::test {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Holds for values up to 99: 42 gives 4 << 4 | 2 = 0x42.
uint8_t Bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void PutHeader(uint8_t* raw, uint32_t frame, uint8_t mode)
{
    std::memcpy(raw, kSync, 12);
    raw[12] = Bcd(frame / 4500);
    raw[13] = Bcd(frame / 75 % 60);
    raw[14] = Bcd(frame % 75);
    raw[15] = mode;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

std::vector<uint8_t> PatternUserData(uint32_t lba, uint8_t salt)
{
    std::vector<uint8_t> user(2048);
    for (size_t i = 0; i < user.size(); ++i)
        user[i] = uint8_t(i * 7 + lba * 13 + salt);
    // Written over the pattern, which alone repeats for sectors 256 apart because its bytes wrap.
    PutLe32(user.data(), lba);
    user[4] = salt;
    return user;
}

std::vector<uint8_t> Mode1Sector(uint32_t frame, const uint8_t* user)
{
    std::vector<uint8_t> raw(2352, 0);
    PutHeader(raw.data(), frame, 1);
    std::memcpy(raw.data() + 16, user, 2048);
    PutLe32(raw.data() + kMode1EdcOffset, ComputeEdc(raw.data(), kMode1EdcOffset));
    // P parity covers the EDC and Q parity covers P, so this order is fixed.
    ComputeEccP(raw.data() + 12);
    ComputeEccQ(raw.data() + 12);
    return raw;
}

std::vector<uint8_t> Mode2Form1Sector(uint32_t frame, const uint8_t* user)
{
    std::vector<uint8_t> raw(2352, 0);
    PutHeader(raw.data(), frame, 2);
    // The subheader is stored twice. Submode 0x08 leaves bit 0x20 clear, which marks the sector as
    // Form 1.
    const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    std::memcpy(raw.data() + 16, sub, 8);
    std::memcpy(raw.data() + 24, user, 2048);
    PutLe32(raw.data() + kMode2Form1EdcOffset, ComputeEdc(raw.data() + 16, kMode2Form1EdcOffset - 16));
    uint8_t header[4];
    std::memcpy(header, raw.data() + 12, 4);
    // Mode 2 Form 1 parity is computed as if the header were zero; the saved header goes back
    // afterwards.
    std::memset(raw.data() + 12, 0, 4);
    ComputeEccP(raw.data() + 12);
    ComputeEccQ(raw.data() + 12);
    std::memcpy(raw.data() + 12, header, 4);
    return raw;
}

std::vector<uint8_t> AudioSector(uint32_t lba, uint8_t salt)
{
    std::vector<uint8_t> raw(2352);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 3 + lba * 5 + salt);
    return raw;
}

bool SectorIsIntact(const uint8_t* raw)
{
    if (std::memcmp(raw, kSync, 12) != 0)
        return false;
    // The ECC routines write their result into the buffer, so they run on a copy and the caller's
    // sector stays untouched.
    std::vector<uint8_t> copy(raw, raw + 2352);
    uint8_t* c = copy.data();
    if (raw[15] == 1) {
        if (GetLe32(raw + kMode1EdcOffset) != ComputeEdc(raw, kMode1EdcOffset))
            return false;
    } else if (raw[15] == 2 && (raw[18] & 0x20)) {
        const uint32_t stored = GetLe32(raw + kMode2Form2EdcOffset);
        // Form 2 has no ECC and its EDC is optional, with 0 meaning that none was stored.
        return stored == 0 || stored == ComputeEdc(raw + 16, kMode2Form2EdcOffset - 16);
    } else if (raw[15] == 2) {
        if (GetLe32(raw + kMode2Form1EdcOffset) != ComputeEdc(raw + 16, kMode2Form1EdcOffset - 16))
            return false;
        std::memset(c + 12, 0, 4);
    } else {
        return false;
    }
    ComputeEccP(c + 12);
    ComputeEccQ(c + 12);
    // Compares P and Q together, from the start of P to the sector's end.
    return std::memcmp(c + kEccPOffset, raw + kEccPOffset, 2352 - kEccPOffset) == 0;
}

uint32_t HeaderFrame(const uint8_t* raw)
{
    // Undoes Bcd: 0x74 gives 7 * 10 + 4 = 74.
    auto bin = [](uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 15); };
    return bin(raw[12]) * 4500 + bin(raw[13]) * 75 + bin(raw[14]);
}

std::vector<uint8_t> Mode1Track(const std::vector<uint8_t>& user, uint32_t firstFrame)
{
    std::vector<uint8_t> out;
    out.reserve(user.size() / 2048 * 2352);
    // An incomplete last sector is dropped: 5000 bytes give two sectors.
    for (size_t i = 0; i + 2048 <= user.size(); i += 2048) {
        std::vector<uint8_t> raw = Mode1Sector(firstFrame + uint32_t(i / 2048), user.data() + i);
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

}  // namespace orvel::test
