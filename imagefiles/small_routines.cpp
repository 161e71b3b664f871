#include "imagefiles/small_routines.h"

#include <charconv>
#include <cmath>
#include <cstring>

uint8_t BcdIncrement(uint8_t value)
{
    unsigned sum = value + 1u;
    if ((sum & 0x0f) >= 10)
        sum = (sum & 0xf0) + 0x10;
    if ((sum & 0xf0) > 0x90)
        return 0;
    return static_cast<uint8_t>(sum);
}

uint8_t ByteToBcd(unsigned value)
{
    return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

uint32_t SwapBytes32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0x0000ff00u) | ((value << 8) & 0x00ff0000u) | (value << 24);
}

uint16_t SwapBytes16(uint16_t value)
{
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void SkipBlanks(const char* text, size_t& position)
{
    while (IsBlank(text[position]))
        ++position;
}

bool ParseQuotedString(const char* text, std::string& output, size_t& position)
{
    output.clear();
    char quote = text[position];
    if (quote != '\'' && quote != '"')
        return false;
    size_t at = position + 1;
    while (text[at]) {
        char c = text[at++];
        if (c == quote) {
            position = at;
            return true;
        }
        if (c == '\\') {
            if (!text[at])
                break;  // a lone backslash at the end takes nothing with it
            c = text[at++];
        }
        output += c;
    }
    position = at;
    return false;
}

static bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void ParseIdentifier(const char* text, std::string& output, size_t& position)
{
    output.clear();
    while (IsIdentifierChar(text[position]))
        output += text[position++];
}

// The sign and blanks that may lead every number: '-' only as the very first
// character, then blanks; without '-', blanks alone.
static const char* SkipSign(const char* text, bool& negative)
{
    negative = *text == '-';
    if (negative)
        ++text;
    while (IsBlank(*text))
        ++text;
    return text;
}

bool ParseRealNumber(const char* text, double& out)
{
    bool negative;
    const char* digits = SkipSign(text, negative);
    size_t length = 0;
    int dots = 0;
    bool anyDigit = false;
    for (; digits[length]; ++length) {
        char c = digits[length];
        if (c == '.') {
            if (++dots > 1)
                return false;
        } else if (c >= '0' && c <= '9') {
            anyDigit = true;
        } else {
            return false;
        }
    }
    if (!anyDigit) {
        out = 0;
        return true;
    }
    double value = 0;
    auto [end, error] = std::from_chars(digits, digits + length, value, std::chars_format::fixed);
    if (error != std::errc() || end != digits + length || !std::isfinite(value))
        return false;
    out = negative ? -value : value;
    return true;
}

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(const char* text, uint32_t& out)
{
    bool negative;
    const char* p = SkipSign(text, negative);
    if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
        return false;
    uint32_t value = 0;
    for (p += 2; *p; ++p) {
        int digit = HexDigit(*p);
        if (digit < 0 || value > 0x0fffffffu)
            return false;  // not a digit, or a ninth significant digit
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    out = negative ? 0u - value : value;
    return true;
}

bool ParseIntegerNumber(const char* text, int32_t& out)
{
    bool negative;
    const char* p = SkipSign(text, negative);
    // The magnitude may reach 2^31 for a negative number, 2^31 - 1 otherwise.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > limit)
            return false;
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

static char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Index just past the character that starts at at: one byte, plus the
// continuation bytes of a UTF-8 sequence.
static size_t NextCharacter(const char* text, size_t at)
{
    ++at;
    while ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
        ++at;
    return at;
}

// One pass with a single retry point at the last '*' seen: when a later part
// fails, that star takes one more character and the rest is tried again.
// Keeping only the last star is enough, since it can absorb whatever an
// earlier star would, so the walk is linear in practice and never exponential.
bool MatchWildcard(const char* pattern, const char* name)
{
    size_t p = 0, n = 0;
    size_t starPattern = 0, starName = 0;
    bool haveStar = false;
    while (name[n]) {
        if (pattern[p] == '*') {
            haveStar = true;
            starPattern = ++p;
            starName = n;
            continue;
        }
        if (pattern[p] == '?') {
            ++p;
            n = NextCharacter(name, n);
            continue;
        }
        if (pattern[p] && FoldCase(pattern[p]) == FoldCase(name[n])) {
            ++p;
            ++n;
            continue;
        }
        if (!haveStar)
            return false;
        starName = NextCharacter(name, starName);
        p = starPattern;
        n = starName;
    }
    while (pattern[p] == '*')
        ++p;
    return pattern[p] == '\0';
}
