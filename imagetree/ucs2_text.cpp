/*
 * Converts between UTF-8 and big-endian UTF-16 by way of single code points: one loop decodes a
 * UTF-8 character and writes one or two units, the other joins units into a character and appends
 * its UTF-8 form. The _bufferPtr functions at the end wrap these loops for zero-terminated text.
 * Nothing is shared between calls, so they may come in any order.
 */
#include "imagetree/ucs2_text.h"

#include <cstring>

namespace orvel::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does not check c: the caller must already have replaced lone surrogates, which would otherwise
// be encoded as three bytes.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at text[i], moving i past it.  A malformed
// sequence (bad lead, missing continuation, overlong form, surrogate, past
// U+10FFFF) yields U+FFFD and consumes one byte.
char32_t NextCodePoint(std::string_view text, size_t& i)
{
    auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = b(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Stray continuation bytes, C0 and C1 (only overlong forms) and F5 upwards all get 0 here and
    // count as bad leads.
    size_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    // Keeps the reads below inside text: E2 82 at the end leaves 2 bytes where 3 are needed, so
    // each of the two becomes its own U+FFFD.
    if (extra == 0 || text.size() - i <= extra) {
        ++i;
        return kReplacement;
    }
    // The shift leaves just the lead's payload bits. For E2 82 AC the mask is 0x0F and c goes 0x2,
    // 0x82, 0x20AC.
    char32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        uint8_t cont = b(i + k);
        if ((cont & 0xC0) != 0x80) {
            // Only the lead is consumed, so the byte that broke the sequence is decoded afresh: C3
            // 41 gives U+FFFD and then "A".
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    // Indexed by extra, the smallest value that needs that many continuation bytes; E0 80 80
    // decodes to 0, below 0x800, and is refused.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return c;
}

}  // namespace

std::vector<uint8_t> Utf8ToUtf16BE(std::string_view text)
{
    std::vector<uint8_t> out;
    Utf8ToUtf16BE(text, out);
    return out;
}

void Utf8ToUtf16BE(std::string_view text, std::vector<uint8_t>& out)
{
    // No UTF-8 byte gives more than two bytes: a character of four gives a
    // pair of units, any other one unit, a malformed byte U+FFFD.
    out.resize(text.size() * 2);
    size_t n = 0;
    const auto put = [&](uint32_t unit) {
        out[n++] = static_cast<uint8_t>(unit >> 8);
        out[n++] = static_cast<uint8_t>(unit);
    };
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            put(lead);
            ++i;
            continue;
        }
        char32_t c = NextCodePoint(text, i);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    out.resize(n);
}

std::string Utf16BEToUtf8(const uint8_t* bytes, size_t size)
{
    std::string out;
    size_t units = size / 2;
    for (size_t i = 0; i < units; ++i) {
        char32_t c = static_cast<char32_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        if (c == 0)
            break;
        // A high half not followed by a low one falls through to the replacement, and the next
        // unit is then read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            char32_t low = static_cast<char32_t>((bytes[2 * i + 2] << 8) | bytes[2 * i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = kReplacement;  // a lone half of a pair
        AppendUtf8(out, c);
    }
    return out;
}

size_t Utf16BECut(const std::vector<uint8_t>& units, size_t limit)
{
    size_t cut = std::min(units.size(), limit) & ~static_cast<size_t>(1);
    // Only a cut with units after it can split a pair. For D8 3D DE 00 and a limit of 3, cut is 2,
    // the unit before it is a high half, and the result is 0.
    if (cut < units.size() && cut >= 2) {
        uint8_t high = units[cut - 2];
        if (high >= 0xD8 && high <= 0xDB)
            cut -= 2;  // keep the pair whole: drop its first half too
    }
    return cut;
}

std::string DecodeIdentifier(const uint8_t* bytes, size_t size, bool ucs2)
{
    if (ucs2)
        return Utf16BEToUtf8(bytes, size);
    const void* zero = std::memchr(bytes, 0, size);
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : size;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace orvel::text

namespace {

_bufferPtr<char> TextBuffer(const std::string& text)
{
    _bufferPtr<char> out(static_cast<int>(text.size() + 1));
    std::memcpy(out.GetData(), text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

_bufferPtr<char16_t> AnsiToUcs2BE(const char* text)
{
    std::vector<uint8_t> bytes = orvel::text::Utf8ToUtf16BE(text ? text : "");
    _bufferPtr<char16_t> out(static_cast<int>(bytes.size() / 2 + 1));
    // Copied as bytes, so the units stay big-endian in memory whatever the host's order.
    std::memcpy(out.GetData(), bytes.data(), bytes.size());
    return out;
}

_bufferPtr<char> Ucs2BEToAnsi(const char16_t* units)
{
    size_t count = 0;
    // Zero reads the same in either byte order, so the units need no swapping to find the end;
    // null counts as empty text.
    if (units)
        while (units[count] != 0) ++count;
    std::vector<uint8_t> bytes(count * 2);
    if (count)
        std::memcpy(bytes.data(), units, bytes.size());
    return TextBuffer(orvel::text::Utf16BEToUtf8(bytes.data(), bytes.size()));
}
