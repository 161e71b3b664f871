/*
 * Checks the conversion between UTF-8 and big-endian UTF-16 in both directions. The byte-vector
 * functions take an explicit length, while the named wrappers work on buffers that end with a zero
 * unit. Malformed input is expected to give U+FFFD or a shortened text instead of a failure.
 */
#include "imagetree/ucs2_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel::text;

namespace {

TEST(Ucs2Text, RoundTripsIncludingSurrogatePairs)
{
    // The literal is split before the e because a hex escape takes in every hex digit that follows
    // it.
    for (std::string s : {std::string(""), std::string("Long name.txt"), std::string("Gr\xC3\xBC\xC3\x9F" "e"),
                          std::string("\xE6\x97\xA5\xE6\x9C\xAC"), std::string("smile \xF0\x9F\x98\x80 end")}) {
        std::vector<uint8_t> be = Utf8ToUtf16BE(s);
        EXPECT_EQ(Utf16BEToUtf8(be.data(), be.size()), s);
    }
    // U+1F600 minus 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200,
    // give DE00.
    std::vector<uint8_t> be = Utf8ToUtf16BE("\xF0\x9F\x98\x80");
    EXPECT_EQ(be, (std::vector<uint8_t>{0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(Ucs2Text, MalformedInputBecomesReplacementCharacters)
{
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        std::vector<uint8_t> be;
        std::string utf8;
    } cases[] = {
        {{0xD8, 0x3D}, kReplacement},                          // lone high half at the end
        {{0xDE, 0x00, 0x00, 0x41}, kReplacement + "A"},        // lone low half
        {{0xD8, 0x3D, 0x00, 0x41}, kReplacement + "A"},        // high half without its low half
        {{0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, "A"},           // a zero unit ends the text
        {{0x00, 0x41, 0x00, 0x42, 0x00}, "AB"},                // an odd last byte is dropped
    };
    for (auto& c : cases) EXPECT_EQ(Utf16BEToUtf8(c.be.data(), c.be.size()), c.utf8);
    EXPECT_EQ(Utf8ToUtf16BE("\xFF" "A"), (std::vector<uint8_t>{0xFF, 0xFD, 0x00, 0x41}));
    // Both bytes are rejected one by one, so two bad bytes make two units, here and in the cut-off
    // sequence below.
    EXPECT_EQ(Utf8ToUtf16BE("\xC0\xAF"), (std::vector<uint8_t>{0xFF, 0xFD, 0xFF, 0xFD}));  // overlong '/'
    EXPECT_EQ(Utf8ToUtf16BE("\xE6\x97"), (std::vector<uint8_t>{0xFF, 0xFD, 0xFF, 0xFD}));  // cut short
}

TEST(Ucs2Text, NamedConversionsKeepDiscOrderInTheirUnits)
{
    _bufferPtr<char16_t> units = AnsiToUcs2BE("A\xF0\x9F\x98\x80");
    // One unit for A, two for the pair and one terminating zero, which Ucs2BEToAnsi relies on
    // because it gets no length.
    ASSERT_EQ(units.GetSize(), 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(units.GetData());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0, 0x41, 0xD8, 0x3D, 0xDE, 0, 0, 0}));
    _bufferPtr<char> back = Ucs2BEToAnsi(units.GetData());
    EXPECT_STREQ(back.GetData(), "A\xF0\x9F\x98\x80");
}

TEST(Ucs2Text, IdentifierDecoding)
{
    const uint8_t joliet[] = {0, 'L', 0, 'o', 0, 'n', 0, 'g', 0};  // 9 bytes: 4 characters
    EXPECT_EQ(DecodeIdentifier(joliet, sizeof joliet, true), "Long");
    const uint8_t plain[] = {'R', 'E', 'A', 'D', 0, 'X'};
    EXPECT_EQ(DecodeIdentifier(plain, sizeof plain, false), "READ");
}

}  // namespace
