/*
 * Checks small helper routines for BCD counting, byte swapping, text scanning and wildcard
 * matching, mostly by running tables of inputs against known results. The scanners come in two
 * forms. SkipBlanks, ParseQuotedString and ParseIdentifier take a position by reference and move
 * it past what they consumed, while the number parsers judge a whole string and report success or
 * failure. The wildcard matcher is checked twice, against a hand-written table and against the C
 * library's fnmatch on random input. The tests share no state, so they can run in any order.
 */
#include "imagefiles/small_routines.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>
#include <random>
#include <string>

TEST(Bcd, IncrementVisitsEveryValueInOrder)
{
    uint8_t value = 0;
    // Each result feeds the next call, so one wrong step also throws off the later ones. The
    // hundredth increment wraps from 0x99 to 0x00.
    for (int i = 1; i <= 100; ++i) {
        value = BcdIncrement(value);
        EXPECT_EQ(value, i == 100 ? 0 : ByteToBcd(static_cast<unsigned>(i))) << i;
    }
    struct {
        // A low digit of 9 must carry into the high digit: 0x09 becomes 0x10, not 0x0A.
        uint8_t in, out;
    } cases[] = {{0x12, 0x13}, {0x09, 0x10}, {0x59, 0x60}, {0x99, 0x00}};
    for (auto c : cases)
        EXPECT_EQ(BcdIncrement(c.in), c.out);
    EXPECT_EQ(ByteToBcd(74), 0x74);
    EXPECT_EQ(ByteToBcd(0), 0x00);
    EXPECT_EQ(ByteToBcd(99), 0x99);
}

TEST(ByteOrder, SwapsMemoryOrder)
{
    const uint8_t bytes32[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t value;
    // Copying through memory keeps the check independent of the host's byte order. On a
    // little-endian machine value is 0x78563412, its swap is 0x12345678, and that is stored as 78
    // 56 34 12.
    std::memcpy(&value, bytes32, 4);
    uint32_t swapped = SwapBytes32(value);
    uint8_t out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x56);
    EXPECT_EQ(out[2], 0x34);
    EXPECT_EQ(out[3], 0x12);
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(SwapBytes32(0xdeadbeef)), 0xdeadbeefu);
}

TEST(TextScanners, SkipBlanks)
{
    size_t at = 0;
    SkipBlanks(" \t \t", at);
    EXPECT_EQ(at, 4u);
    at = 1;
    SkipBlanks("x  y", at);
    EXPECT_EQ(at, 3u);
}

TEST(TextScanners, QuotedString)
{
    // end is the position after the call: behind the closing quote on success, at the end of the
    // text when the quote is never closed, and unmoved when there is no opening quote. In the
    // first case the closing quote is at index 5, so end is 6.
    struct Case {
        const char* text;
        bool ok;
        const char* value;
        size_t end;
    } cases[] = {
        {"'a\\'b' rest", true, "a'b", 6},
        {"\"abc", false, "abc", 4},
        {"abc", false, "", 0},
        {"\"it's\"", true, "it's", 6},
        {"''", true, "", 2},
        {"'x\\", false, "x", 3},  // a backslash at the very end
    };
    for (const Case& c : cases) {
        // The stale text shows that the routine clears value itself, even when it fails at once.
        std::string value = "stale";
        size_t at = 0;
        EXPECT_EQ(ParseQuotedString(c.text, value, at), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(at, c.end) << c.text;
    }
}

TEST(TextScanners, Identifier)
{
    std::string id;
    size_t at = 0;
    // A character that cannot start an identifier leaves the position at 0, so the next call can
    // use the same variable.
    ParseIdentifier("-abc", id, at);
    EXPECT_EQ(id, "");
    EXPECT_EQ(at, 0u);
    ParseIdentifier("TRACK_01 AUDIO", id, at);
    EXPECT_EQ(id, "TRACK_01");
    EXPECT_EQ(at, 8u);
}

TEST(TextScanners, RealNumber)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"-12.5", true, -12.5}, {"- 3", true, -3}, {"1.2.3", false, 0}, {"1e5", false, 0},
        {"", true, 0},          {"  7", true, 7},   {".5", true, 0.5},   {"3.", true, 3},
        {"1 2", false, 0},      {"-", true, 0},
    };
    for (const Case& c : cases) {
        double value = -999;
        EXPECT_EQ(ParseRealNumber(c.text, value), c.ok) << c.text;
        // The number is compared on success alone; what a failed parse leaves in value is not laid
        // down here.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
    // A digit run far beyond double's range fails instead of becoming infinity.
    std::string huge(400, '9');
    double value = 0;
    EXPECT_FALSE(ParseRealNumber(huge.c_str(), value));
    std::string longFraction = "1." + std::string(5000, '5');
    EXPECT_TRUE(ParseRealNumber(longFraction.c_str(), value));
    EXPECT_NEAR(value, 1.5555555555, 1e-9);
}

TEST(TextScanners, HexNumber)
{
    // A minus sign gives the two's complement: -0x10 is 2^32 - 16, or 0xfffffff0. The limit is on
    // the value and not on the digit count, so ten digits with leading zeros pass and 0x100000000
    // fails.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x1F", true, 31},           {"0X1f", true, 31},           {"1F", false, 0},
        {"-0x10", true, 0xfffffff0u}, {"0x", true, 0},              {"0xFFFFFFFF", true, 0xffffffffu},
        {"0x0000000012", true, 0x12}, {"0x100000000", false, 0},    {"0x1G", false, 0},
        {"- 0x2", true, 0xfffffffeu},
    };
    for (const Case& c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(ParseHexNumber(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TextScanners, IntegerNumber)
{
    // The range is uneven: 2147483648 fails, yet the same digits with a minus sign are INT32_MIN
    // and pass.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"-42", true, -42},
        {"4 2", false, 0},
        {"", true, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0},
        {"99999999999999999999999999", false, 0},
        {"000000000000000000000000007", true, 7},
        {"12a", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(ParseIntegerNumber(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(Wildcard, Table)
{
    // The table keeps a pointer into this string, so it must outlive the loop. Without a y in it,
    // no way of sharing the run among the stars can match.
    const std::string manyX(60, 'x');
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "ABC", true},
        {"a?c", "AC", false},
        {"*a", "", false},
        // A star must be able to take more than its first guess.
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.txt", true},
        {"*a", "banana", true},
        {"*?b", "xb", true},
        {"*?b", "xxb", true},
        {"*?b", "b", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*.EXE", "setup.exe", true},
        {"**", "x", true},
        {"?", "\xc3\xa9", true},  // one character, two bytes in UTF-8
        {"??", "\xc3\xa9", false},
        {"*\xc3\xa9", "caf\xc3\xa9", true},
        {"*x*y*z", manyX.c_str(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << "'" << c.pattern << "' on '" << c.name << "'";
}

// The C library's own glob match is an independent reader of the same
// patterns: over random ASCII patterns and names the two must agree.
TEST(Wildcard, AgreesWithFnmatch)
{
    // The fixed seed gives the same 20000 pairs on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    const char patternChars[] = "abAB*?.";
    const char nameChars[] = "abAB.";
    for (int i = 0; i < 20000; ++i) {
        std::string pattern, name;
        for (size_t n = random() % 8; n; --n)
            pattern += patternChars[random() % (sizeof patternChars - 1)];
        for (size_t n = random() % 10; n; --n)
            name += nameChars[random() % (sizeof nameChars - 1)];
        // Without FNM_PERIOD and FNM_PATHNAME a star also takes a leading dot.
        bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
        ASSERT_EQ(MatchWildcard(pattern.c_str(), name.c_str()), expected) << "'" << pattern << "' on '" << name << "'";
    }
}
