/*
 * Converts names between UTF-8, UTF-16 and the 11-byte short-name field, checks and cleans names,
 * and packs times into DOS words. Text is decoded one code point at a time by NextCodePoint, which
 * turns broken input into U+FFFD and so never fails. PackShortName and UnpackShortName must agree
 * on the padding and on the replaced first byte. The functions keep no state between calls.
 */
#include "fat/fat_names.h"

#include <cctype>
#include <cstring>

namespace orvel::fat {

namespace {

// Code page 850, bytes 0x80 to 0xFF.
constexpr char16_t kCodePage850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to four bytes by the size of the code: 0xE9 becomes C3 A9. Surrogates are not checked
// here, so callers replace them first.
void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The code point at text[at], advancing at; U+FFFD for a broken sequence.
uint32_t NextCodePoint(const std::string& text, size_t& at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at++);
    if (lead < 0x80)
        return lead;
    // Number of bytes that follow the lead. Stray continuation bytes and the leads C0 and C1,
    // which could only begin overlong forms, give -1. Leads from F5 up fall into the second case
    // and are refused by the next test.
    int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (more < 0 || lead >= 0xF5)
        return 0xFFFD;
    // Keeps the payload bits of the lead: five, four or three for one, two or three following
    // bytes.
    uint32_t code = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        // The offending byte is not consumed, so the next call starts with it and a valid
        // character there is not lost.
        if (at >= text.size() || (byte(at) & 0xC0) != 0x80)
            return 0xFFFD;
        code = (code << 6) | (byte(at++) & 0x3F);
    }
    const bool overlong = (more == 2 && code < 0x800) || (more == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return 0xFFFD;
    return code;
}

bool IsForbiddenInName(unsigned char c)
{
    // The test below 0x20 also catches 0, which strchr would otherwise match at the end of its
    // list.
    return c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        const uint32_t code = NextCodePoint(text, at);
        if (code >= 0x10000) {
            // Splits a code above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which gives D83D and DE00.
            out += char16_t(0xD800 + ((code - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += char16_t(code);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // Only a high surrogate directly followed by a low one forms a pair; one standing alone
        // becomes U+FFFD.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// Counts code points, not bytes, so the cut never splits a valid sequence.
std::string CutCharacters(const std::string& text, size_t count)
{
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n)
        NextCodePoint(text, at);
    return text.substr(0, at);
}

bool IsShortNameCharacter(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Zero is excluded first because strchr finds the end of its string. Lower-case letters are
    // not accepted.
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// True only for a name that fits the short field as it stands, in upper case. A second dot lands
// in ext and is refused as a character, so "A.B.C" fails; "README." fails for its empty extension.
bool IsPlainShortName(const std::string& name)
{
    const size_t dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || ext.size() > 3)
        return false;
    if (dot != std::string::npos && ext.empty())
        return false;
    for (unsigned char c : stem + ext) {
        if (!IsShortNameCharacter(c))
            return false;
    }
    return true;
}

// Fills exactly 11 bytes, padded with spaces and without the dot: "a.txt" becomes A, seven spaces,
// TXT. It splits at the first dot and cuts parts that are too long, so callers pass a name that
// already fits.
void PackShortName(const std::string& name, uint8_t* field)
{
    std::memset(field, ' ', 11);
    const size_t dot = name.find('.');
    const size_t stemEnd = dot == std::string::npos ? name.size() : dot;
    for (size_t i = 0; i < stemEnd && i < 8; ++i)
        field[i] = uint8_t(std::toupper(static_cast<unsigned char>(name[i])));
    for (size_t i = 0; dot != std::string::npos && dot + 1 + i < name.size() && i < 3; ++i)
        field[8 + i] = uint8_t(std::toupper(static_cast<unsigned char>(name[dot + 1 + i])));
    // 0xE5 in the first byte would mark the entry as deleted; UnpackShortName turns 0x05 back.
    if (field[0] == 0xE5)
        field[0] = 0x05;
}

// Reads the 11 name bytes, and byte 12 as well when applyCaseFlags is set. There, 0x08 means a
// lower-case stem and 0x10 a lower-case extension, and only the letters A to Z change.
std::string UnpackShortName(const uint8_t* entry, bool applyCaseFlags)
{
    const auto decode = [](uint8_t c, bool lower) -> std::string {
        std::string out;
        if (c >= 0x80)
            AppendUtf8(out, kCodePage850[c - 0x80]);
        else
            out += char(lower && c >= 'A' && c <= 'Z' ? c + 32 : c);
        return out;
    };
    const bool lowerStem = applyCaseFlags && (entry[12] & 0x08);
    const bool lowerExt = applyCaseFlags && (entry[12] & 0x10);
    int stemEnd = 8;
    // Stops at one character, so the stem is never empty even in a blank entry.
    while (stemEnd > 1 && (entry[stemEnd - 1] == ' ' || entry[stemEnd - 1] == 0))
        --stemEnd;
    std::string out;
    for (int i = 0; i < stemEnd; ++i)
        out += decode(i == 0 && entry[0] == 0x05 ? 0xE5 : entry[i], lowerStem);
    int extEnd = 3;
    while (extEnd > 0 && (entry[8 + extEnd - 1] == ' ' || entry[8 + extEnd - 1] == 0))
        --extEnd;
    if (extEnd > 0) {
        out += '.';
        for (int i = 0; i < extEnd; ++i)
            out += decode(entry[8 + i], lowerExt);
    }
    return out;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. It takes the packed field,
// with spaces and any 0x05, because long-name entries store the sum of those very bytes.
uint8_t ShortNameChecksum(const uint8_t* field)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + field[i]);
    return sum;
}

// Prepares the parts for a short alias, splitting at the last dot. "My File.tar.gz" gives
// MYFILETAR and GZ. The extension is cut to three characters, but the stem keeps its full length.
void AliasParts(const std::string& name, std::string& stem, std::string& extension)
{
    const auto clean = [](const std::string& part) {
        std::string out;
        for (size_t at = 0; at < part.size();) {
            const uint32_t code = NextCodePoint(part, at);
            if (code == ' ' || code == '.')
                continue;
            // A code outside ASCII becomes 0, which is no short-name character, so it yields a
            // single '_'.
            const unsigned char c = code < 0x80 ? static_cast<unsigned char>(std::toupper(int(code))) : 0;
            out += IsShortNameCharacter(c) ? char(c) : '_';
        }
        return out;
    };
    const size_t lastDot = name.rfind('.');
    // A leading dot starts no extension (".profile" is all stem).
    const bool hasExt = lastDot != std::string::npos && lastDot > 0 && lastDot + 1 < name.size();
    stem = clean(hasExt ? name.substr(0, lastDot) : name);
    extension = hasExt ? clean(name.substr(lastDot + 1)).substr(0, 3) : std::string();
    if (stem.empty())
        stem.push_back('_');
}

// The ban on a leading dot covers "." and ".." as well. Bytes from 0x80 up pass, so names in other
// scripts are accepted.
bool IsAcceptableName(const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return false;
    for (unsigned char c : name) {
        if (IsForbiddenInName(c))
            return false;
    }
    return true;
}

// Replaces byte for byte and keeps the length. Unlike IsAcceptableName, it does not look at empty
// names or a leading dot.
std::string AcceptableLocalName(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (IsForbiddenInName(static_cast<unsigned char>(c)))
            c = '_';
    }
    return out;
}

std::string SafeLocalComponent(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    }
    if (out.empty() || out == "." || out == "..")
        out = std::string(out.size() + 1, '_');
    return out;
}

// The year has seven bits counted from 1980, hence the limit 2107; outside it both words stay 0.
// 15 March 2024 packs to 0x586F. Seconds are stored in pairs, so 59 comes back as 58.
void SystemTimeToDosDateTime(const orvel::platform::SystemTime& time, uint16_t& dosTime, uint16_t& dosDate)
{
    dosTime = 0;
    dosDate = 0;
    if (time.year < 1980 || time.year > 2107)
        return;
    dosDate = uint16_t(((time.year - 1980) << 9) | (time.month << 5) | time.day);
    dosTime = uint16_t((time.hour << 11) | (time.minute << 5) | (time.second / 2));
}

// Splits the words without checking them: a zero date gives 1980 with month 0 and day 0.
orvel::platform::SystemTime DosDateTimeToSystemTime(uint16_t dosTime, uint16_t dosDate)
{
    orvel::platform::SystemTime out;
    out.year = uint16_t(1980 + (dosDate >> 9));
    out.month = uint16_t((dosDate >> 5) & 0x0F);
    out.day = uint16_t(dosDate & 0x1F);
    out.hour = uint16_t(dosTime >> 11);
    out.minute = uint16_t((dosTime >> 5) & 0x3F);
    out.second = uint16_t(2 * (dosTime & 0x1F));
    // Five bits can hold 30 and 31, which would give 60 and 62 seconds.
    if (out.second >= 60)
        out.second = 0;
    return out;
}

}  // namespace orvel::fat
