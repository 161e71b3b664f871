/*
 * Checks a wrapper that lends out another open file without owning it, and a helper that builds
 * one 64-bit number from two 32-bit halves. The wrapper takes its file through Attach alone,
 * serves reads and seeks from it, and lets go on Close, on a second Attach or on destruction.
 * After each of these the tests ask the owner's object whether it is still open.
 */
#include "imagefiles/wrap_file.h"

#include "imagefiles/byte_swap64.h"
#include "imagefiles/raw_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace orvel::test;

TEST(WrapFile, PassesThroughAndNeverClosesTheWrappedFile)
{
    TempDir dir;
    WriteWholeFile(dir / "a", std::string(1000, 'a'));
    WriteWholeFile(dir / "b", std::string(300, 'b'));
    std::unique_ptr<OrvelRAWFile> a(RawFileOpen((dir / "a").c_str(), "rb"));
    std::unique_ptr<OrvelRAWFile> b(RawFileOpen((dir / "b").c_str(), "rb"));
    ASSERT_TRUE(a && b);

    OrvelWrapFile wrap;
    EXPECT_FALSE(wrap.Attach(nullptr));
    EXPECT_FALSE(wrap.Open((dir / "a").c_str(), "rb"));
    EXPECT_FALSE(wrap.Create((dir / "c").c_str()));
    ASSERT_TRUE(wrap.Attach(a.get()));
    EXPECT_EQ(wrap.Size, 1000u);
    EXPECT_EQ(wrap.Tell(), 0u);
    char text[10] = {};
    // Offset 990 of 1,000 leaves exactly ten bytes, so this read ends on the last byte of the
    // file.
    ASSERT_EQ(wrap.Seek(990, 0), 0);
    EXPECT_EQ(wrap.Read(text, sizeof text), 10u);
    EXPECT_EQ(std::string(text, 10), std::string(10, 'a'));

    // A second attach forgets the first without closing it.
    ASSERT_TRUE(wrap.Attach(b.get()));
    EXPECT_EQ(wrap.Size, 300u);
    EXPECT_TRUE(a->IsOpen());
    EXPECT_EQ(wrap.Close(), 0);
    EXPECT_FALSE(wrap.IsOpen());
    EXPECT_TRUE(b->IsOpen());
    EXPECT_EQ(b->Seek(0, 0), 0);
    EXPECT_EQ(b->Read(text, 1, 3), 3u) << "the owner goes on using its file";

    {
        OrvelWrapFile scoped;
        ASSERT_TRUE(scoped.Attach(a.get()));
    }  // destroying an attached wrapper leaves the file to its owner
    EXPECT_TRUE(a->IsOpen());
}

TEST(ByteSwap64, ReadsABigEndianFieldGivenAsTwoLittleEndianWords)
{
    const uint8_t field[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
    uint32_t words[2];
    std::memcpy(words, field, 8);
    // The first argument becomes the high half: here it is zero, and on a little-endian host the
    // second word is 0x34120000, which reverses to 0x1234.
    EXPECT_EQ(ByteSwap64(words[0], words[1]), 0x1234u);
    const uint8_t big[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::memcpy(words, big, 8);
    EXPECT_EQ(ByteSwap64(words[0], words[1]), 0x0123456789ABCDEFull);
    static_assert(ByteSwap64(0x11223344u, 0x55667788u) == 0x4433221188776655ull);
}
