/*
 * Checks the MD5 routines by their digests, written as lower-case hex text and compared with
 * published values, with a one-call digest or with the md5sum tool. A context goes through
 * MD5Init, then its updates in data order, then MD5Final, which fills the digest. MD5HashBlocks
 * and MD5Update feed the same context, so the tests mix them and expect the split to leave no
 * trace in the result. The longer inputs are pseudo-random with fixed seeds, so a failure comes
 * back on the next run.
 */
#include "imagefiles/md5.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The buffer holds two digits and the terminating zero. %02x keeps a leading zero, so a 16-byte
// digest gives 32 characters.
std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string DigestOf(const void* data, size_t size)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(data, size, &context);
    uint8_t digest[kMD5DigestSize];
    MD5Final(&context, digest);
    return Hex(digest, sizeof digest);
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform.
std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

struct SuiteCase {
    const char* input;
    const char* digest;
};

class Rfc1321Suite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(Rfc1321Suite, MatchesThePublishedDigest)
{
    const std::string input = GetParam().input;
    EXPECT_EQ(DigestOf(input.data(), input.size()), GetParam().digest);
}

// The test suite of RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Appendix, Rfc1321Suite,
    ::testing::Values(
        SuiteCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
        SuiteCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
        SuiteCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        SuiteCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        SuiteCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        SuiteCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                  "d174ab98d277d9f5a5611c2c9f419d9f"},
        SuiteCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(MD5, PiecesGiveTheSameDigestAsOneCall)
{
    // Every length around the padding boundaries (55, 56, 63, 64, ...) fed
    // in uneven pieces must agree with the one-call digest.
    const std::vector<uint8_t> data = RandomBytes(300, 3);
    for (size_t length = 0; length <= data.size(); ++length) {
        const std::string whole = DigestOf(data.data(), length);
        for (size_t piece : {1, 3, 63, 64, 65}) {
            MD5Context context;
            MD5Init(&context);
            // The last piece is cut to what is left: length 130 in pieces of 63 goes in as 63, 63
            // and 4. Length 0 makes no update call here, while DigestOf makes one of size 0.
            for (size_t at = 0; at < length; at += piece)
                MD5Update(data.data() + at, std::min(piece, length - at), &context);
            uint8_t digest[kMD5DigestSize];
            MD5Final(&context, digest);
            ASSERT_EQ(Hex(digest, sizeof digest), whole) << "length " << length << " piece " << piece;
        }
    }
}

TEST(MD5, FileChecksumPiecesMatchMd5sum)
{
    // As the UIF file checksum feeds it: whole 4096-byte pieces through the
    // block routine, the shorter last piece through update.  The reference is
    // an independent tool over the same bytes.
    orvel::test::TempDir dir;
    // No data, one piece without a tail, three pieces and 13 bytes, and 256 pieces with the
    // longest tail, 4095.
    for (size_t size : {size_t(0), size_t(4096), size_t(3 * 4096 + 13), size_t(1 << 20) + 4095}) {
        const std::vector<uint8_t> data = RandomBytes(size, unsigned(size));
        const auto path = dir / "data.bin";
        orvel::test::WriteWholeFile(path, data.data(), data.size());
        const auto tool = orvel::test::RunCommand("md5sum " + orvel::test::ShellQuote(path.string()));
        ASSERT_EQ(tool.exit_code, 0) << tool.output;

        MD5Context context;
        MD5Init(&context);
        size_t at = 0;
        for (; at + 4096 <= size; at += 4096)
            MD5HashBlocks(data.data() + at, 4096, &context);
        MD5Update(data.data() + at, size - at, &context);
        uint8_t digest[kMD5DigestSize];
        MD5Final(&context, digest);
        // md5sum prints the 32 digits ahead of the file name.
        EXPECT_EQ(Hex(digest, sizeof digest), tool.output.substr(0, 32)) << "size " << size;
    }
}

TEST(MD5, HashBlocksOutOfStepStillGivesTheDigest)
{
    // Whole blocks after a buffered remainder, and a length that is no
    // multiple of 64: both must be taken as plain input.
    const std::vector<uint8_t> data = RandomBytes(1000, 5);
    MD5Context context;
    MD5Init(&context);
    MD5Update(data.data(), 10, &context);
    // These 128 bytes again leave 10 over (138 = 2 x 64 + 10); the next 100 end at 238, 46 bytes
    // into a block.
    MD5HashBlocks(data.data() + 10, 128, &context);
    MD5HashBlocks(data.data() + 138, 100, &context);
    MD5Update(data.data() + 238, 762, &context);
    uint8_t digest[kMD5DigestSize];
    MD5Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), DigestOf(data.data(), data.size()));
}

}  // namespace
