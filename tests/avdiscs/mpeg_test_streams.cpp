/*
 * Builds MPEG program streams byte by byte, and the RIFF/CDXA files that can wrap them. The header
 * functions write their fields through BitWriter and add a start code; Packet wraps joined
 * headers, Pack fills packets up to one sector's 2,324 bytes, and Join strings packs together.
 * Form2Sectors and CdxaFile then add the disc and file layers when a test needs them. Packet and
 * Pack throw when their content does not fit.
 */
#include "tests/avdiscs/mpeg_test_streams.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace orvel::test {

namespace {

class BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        // Highest bit first, with a fresh zero byte whenever the last is full. Put(352, 12) and
        // then Put(288, 12) give 16 01 20. Bits of value above the given count are dropped.
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    Bytes Take() { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 0;
};

Bytes WithStartCode(uint8_t code, const Bytes& body)
{
    Bytes out{0, 0, 1, code};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes SequenceHeader(int width, int height, int rateCode, bool intraMatrix)
{
    BitWriter bits;
    bits.Put(width, 12);
    bits.Put(height, 12);
    bits.Put(1, 4);      // aspect ratio code
    bits.Put(rateCode, 4);
    bits.Put(2875, 18);  // 1,150,000 bit/s
    bits.Put(1, 1);
    bits.Put(20, 10);    // VBV buffer
    bits.Put(0, 1);
    bits.Put(intraMatrix ? 1 : 0, 1);
    if (intraMatrix)
        for (int i = 0; i < 64; ++i)
            bits.Put(16, 8);
    bits.Put(0, 1);      // no non-intra matrix
    // Without a matrix the fields above fill exactly 64 bits, so these add a ninth byte of zero.
    // MPEG allows zero bytes ahead of the next start code.
    bits.Put(0, 7);
    return WithStartCode(0xB3, bits.Take());
}

Bytes GopHeader(int hours, int minutes, int seconds, int pictures)
{
    BitWriter bits;
    bits.Put(0, 1);
    bits.Put(hours, 5);
    bits.Put(minutes, 6);
    bits.Put(1, 1);
    bits.Put(seconds, 6);
    // Counts pictures within the second, so at 25 frames a second it runs from 0 to 24.
    bits.Put(pictures, 6);
    bits.Put(1, 1);  // closed GOP
    bits.Put(0, 1);
    bits.Put(0, 5);
    return WithStartCode(0xB8, bits.Take());
}

Bytes PictureHeader(int temporalReference, int codingType)
{
    BitWriter bits;
    bits.Put(temporalReference, 10);
    bits.Put(codingType, 3);
    bits.Put(0xFFFF, 16);  // VBV delay
    bits.Put(0, 3);
    return WithStartCode(0x00, bits.Take());
}

Bytes Packet(uint8_t streamId, const Bytes& payload)
{
    // The length field has two bytes, high byte first, and counts only what follows it.
    if (payload.size() > 0xFFFF)
        throw std::runtime_error("packet too long");
    Bytes out{0, 0, 1, streamId, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Pack(const std::vector<Bytes>& packets, int mpegVersion)
{
    Bytes out;
    if (mpegVersion == 1)
        out = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83};
    else
        out = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    for (const Bytes& packet : packets)
        out.insert(out.end(), packet.begin(), packet.end());
    if (out.size() > 2324)
        throw std::runtime_error("pack too long");
    const size_t room = 2324 - out.size();
    // A padding packet needs 6 bytes for its own header. With 118 bytes used, room is 2,206 and
    // the padding payload 2,200; fewer than 6 bytes left over become plain zeros.
    if (room >= 6)
        out = Join({out, Packet(0xBE, Bytes(room - 6, 0xFF))});
    else
        out.resize(2324, 0);
    return out;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // The stream is closed on return, so a source can open the file straight away.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Form2Sectors(const Bytes& packs, uint32_t firstSector)
{
    // Rounded up: a last pack that is cut short still gets a whole sector, with zeros after its
    // data.
    const size_t count = (packs.size() + 2323) / 2324;
    Bytes out(count * 2352, 0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* sector = out.data() + i * 2352;
        std::memset(sector + 1, 0xFF, 10);
        // Disc addresses run 150 frames, or 2 seconds, ahead of sector numbers: sector 0 is
        // written as 00:02:00, in BCD, at 75 frames a second.
        const uint32_t address = firstSector + static_cast<uint32_t>(i) + 150;
        auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
        sector[12] = bcd(address / 4500);
        sector[13] = bcd(address / 75 % 60);
        sector[14] = bcd(address % 75);
        sector[15] = 2;
        const uint8_t subheader[4] = {1, 1, 0x62, 0x0F};
        std::memcpy(sector + 16, subheader, 4);
        std::memcpy(sector + 20, subheader, 4);
        const size_t n = std::min<size_t>(2324, packs.size() - i * 2324);
        // User data starts at byte 24 and ends at 2,348; the sector's last 4 bytes stay zero.
        std::memcpy(sector + 24, packs.data() + i * 2324, n);
    }
    return out;
}

Bytes CdxaFile(const Bytes& sectors, uint16_t attributes)
{
    Bytes out(44, 0);
    std::memcpy(out.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: the 44 header bytes less 8 are 36.
    PutLe32(out.data() + 4, static_cast<uint32_t>(sectors.size() + 36));
    std::memcpy(out.data() + 8, "CDXAfmt ", 8);
    PutLe32(out.data() + 16, 16);
    // High byte first, unlike the little-endian chunk sizes around it.
    out[24] = static_cast<uint8_t>(attributes >> 8);
    out[25] = static_cast<uint8_t>(attributes);
    out[26] = 'X';
    out[27] = 'A';
    out[28] = 1;
    std::memcpy(out.data() + 36, "data", 4);
    PutLe32(out.data() + 40, static_cast<uint32_t>(sectors.size()));
    out.insert(out.end(), sectors.begin(), sectors.end());
    return out;
}

}  // namespace orvel::test
