/*
 * Checks the DES code against known answers, against its own inverse and against the openssl
 * command. The table and iteration tests work on 64-bit numbers: Crypt turns key and block into
 * bytes, builds a key schedule and runs one unit in place. The other tests call the schedule and
 * unit functions directly on byte buffers. In each case DESKeySetup must come first, and one
 * schedule then serves both directions.
 */
#include "imagefiles/des.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Sixteen digits fill the 64 bits exactly; std::stoull throws if a string has no digits or its
// value does not fit.
uint64_t FromHex(const char* hex)
{
    return std::stoull(hex, nullptr, 16);
}

// Most significant byte first, whatever the host's byte order: 0x0123456789ABCDEF gives out[0] =
// 0x01 (shift 56) and out[7] = 0xEF (shift 0).
void ToBytes(uint64_t value, uint8_t out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(value >> (56 - 8 * i));
}

uint64_t FromBytes(const uint8_t in[8])
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | in[i];
    return value;
}

uint64_t Crypt(uint64_t key, uint64_t block, bool encrypt)
{
    uint8_t key_bytes[8];
    uint8_t unit[8];
    ToBytes(key, key_bytes);
    ToBytes(block, unit);
    DESKeySchedule schedule;
    DESKeySetup(&schedule, key_bytes);
    if (encrypt)
        DESEncryptUnits(&schedule, unit, 1);
    else
        DESDecryptUnits(&schedule, unit, 1);
    return FromBytes(unit);
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

class PublishedVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(PublishedVectors, EncryptAndDecrypt)
{
    const Vector& v = GetParam();
    EXPECT_EQ(Crypt(FromHex(v.key), FromHex(v.plain), true), FromHex(v.cipher));
    // Decrypts the table's cipher text, not the result of the line above, so matching errors in
    // both directions cannot cancel out.
    EXPECT_EQ(Crypt(FromHex(v.key), FromHex(v.cipher), false), FromHex(v.plain));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PublishedVectors,
    ::testing::Values(
        // The worked example that accompanies the standard in textbooks.
        Vector{"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        // FIPS 81 sample ("Now is t").
        Vector{"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        Vector{"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        // NBS SP 500-20 variable-plaintext and variable-key tests.
        Vector{"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        Vector{"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
        Vector{"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        Vector{"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"}));

TEST(DES, RivestIterationReachesItsPublishedValue)
{
    // Rivest's test of DES implementations: X(i+1) is X(i) encrypted (even i)
    // or decrypted (odd i) with X(i) as the key; it exercises every S-box
    // entry path that a single vector does not.
    uint64_t x = FromHex("9474B8E8C73BCA7D");
    // Key and block are passed by value, so both are the old x in each step. A wrong result in one
    // step feeds into the steps after it.
    for (int i = 0; i < 16; ++i)
        x = Crypt(x, x, i % 2 == 0);
    EXPECT_EQ(x, FromHex("1B1A2DDB4C642438"));
}

TEST(DES, KeyParityBitsAreIgnored)
{
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    uint8_t flipped[8];
    // The lowest bit of each key byte is its parity bit: 0x13 becomes 0x12.
    for (int i = 0; i < 8; ++i)
        flipped[i] = key[i] ^ 1;
    DESKeySchedule a;
    DESKeySchedule b;
    DESKeySetup(&a, key);
    DESKeySetup(&b, flipped);
    // Compares whole structs that were not cleared first, so DESKeySetup has to write each byte of
    // the schedule.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(DES, UnitsAreIndependentAndTheTailStaysClear)
{
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DESKeySchedule schedule;
    DESKeySetup(&schedule, key);

    // A 13-byte range with count 1: 8 bytes change, 5 stay.
    uint8_t buffer[13];
    std::memset(buffer, 0x5A, sizeof buffer);
    // The count is in units of 8 bytes, not in bytes.
    DESEncryptUnits(&schedule, buffer, 1);
    EXPECT_NE(0, std::memcmp(buffer, std::vector<uint8_t>(8, 0x5A).data(), 8));
    for (int i = 8; i < 13; ++i)
        EXPECT_EQ(buffer[i], 0x5A);

    // ECB: equal units encrypt equally, and a round trip restores the data.
    std::vector<uint8_t> data = RandomBytes(4096, 9);
    // Makes the second unit a copy of the first. This must come before plain is taken, or the
    // round trip would be compared with the wrong data.
    std::memcpy(data.data() + 8, data.data(), 8);
    const std::vector<uint8_t> plain = data;
    DESEncryptUnits(&schedule, data.data(), data.size() / 8);
    EXPECT_EQ(0, std::memcmp(data.data(), data.data() + 8, 8));
    // Without this check, functions that change nothing would pass the checks on equal units and
    // on the round trip.
    EXPECT_NE(data, plain);
    DESDecryptUnits(&schedule, data.data(), data.size() / 8);
    EXPECT_EQ(orvel::test::DescribeDifference(data, plain), "");
}

TEST(DES, AgreesWithOpensslEcbWithoutPadding)
{
    orvel::test::TempDir dir;
    const std::vector<uint8_t> plain = RandomBytes(65536, 21);
    const auto plain_path = dir / "plain.bin";
    const auto cipher_path = dir / "cipher.bin";
    orvel::test::WriteWholeFile(plain_path, plain.data(), plain.size());
    // The same key as the hex digits after -K below; change both together.
    const uint8_t key[8] = {0xA1, 0x3C, 0x5E, 0x70, 0x92, 0xB4, 0xD6, 0xF8};
    // -nopad keeps the output at 65536 bytes, where padding would add a block. OpenSSL 3 keeps
    // single DES in the legacy provider, and once a provider is named, default must be named too.
    const auto tool = orvel::test::RunCommand(
        "openssl enc -des-ecb -nopad -K A13C5E7092B4D6F8 -provider legacy -provider default -in " +
        orvel::test::ShellQuote(plain_path.string()) + " -out " + orvel::test::ShellQuote(cipher_path.string()));
    // Stops here with the tool's own message, for example when openssl is not installed, before
    // the cipher file is read.
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    const std::vector<uint8_t> expected = orvel::test::ReadWholeFile(cipher_path);

    DESKeySchedule schedule;
    DESKeySetup(&schedule, key);
    std::vector<uint8_t> ours = plain;
    DESEncryptUnits(&schedule, ours.data(), ours.size() / 8);
    EXPECT_EQ(orvel::test::DescribeDifference(ours, expected), "");
    DESDecryptUnits(&schedule, ours.data(), ours.size() / 8);
    EXPECT_EQ(orvel::test::DescribeDifference(ours, plain), "");
}

}  // namespace
