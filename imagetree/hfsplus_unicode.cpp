/*
 * Decomposes names and orders them as an HFS+ catalog does. Decompose computes Hangul syllables
 * and looks other units up in a table, while CompareNames passes both names through
 * FoldForCompare. The lookups are binary searches, so the tables must stay sorted. CompareNames
 * does not decompose, so its callers must.
 */
#include "imagetree/hfsplus_unicode.h"

#include <algorithm>

namespace orvel::hfsplus {

namespace {

constexpr char16_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
constexpr char16_t kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr int kVowels = 21, kTrails = 28;

void AppendDecomposed(char16_t c, std::u16string& out)
{
    // U+D55C has index 10588: lead 18, vowel 0 and trail 4 give U+1112, U+1161, U+11AB. Trail 0
    // means no final consonant and adds nothing.
    if (c >= kHangulFirst && c <= kHangulLast) {
        const int index = c - kHangulFirst;
        out += static_cast<char16_t>(kLeadBase + index / (kVowels * kTrails));
        out += static_cast<char16_t>(kVowelBase + (index % (kVowels * kTrails)) / kTrails);
        if (const int trail = index % kTrails)
            out += static_cast<char16_t>(kTrailBase + trail);
        return;
    }
    const tables::Decomposition* end = tables::kDecompositions + tables::kDecompositionCount;
    const tables::Decomposition* found = std::lower_bound(
        tables::kDecompositions, end, c, [](const tables::Decomposition& d, char16_t v) { return d.code < v; });
    if (found != end && found->code == c)
        out.append(tables::kDecompositionPool + found->first, found->count);
    else
        out += c;
}

}  // namespace

std::u16string Decompose(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        AppendDecomposed(c, out);
    return out;
}

char16_t FoldForCompare(char16_t unit)
{
    // A result of 0 means "ignored" to CompareNames, so a real U+0000 needs another value.
    if (unit == 0)
        return 0xFFFF;
    if (std::binary_search(tables::kIgnored, tables::kIgnored + tables::kIgnoredCount, unit))
        return 0;
    const tables::CaseFold* end = tables::kCaseFolds + tables::kCaseFoldCount;
    const tables::CaseFold* found = std::lower_bound(
        tables::kCaseFolds, end, unit, [](const tables::CaseFold& f, char16_t v) { return f.upper < v; });
    return found != end && found->upper == unit ? found->lower : unit;
}

int CompareNames(const std::u16string& a, const std::u16string& b)
{
    size_t i = 0, j = 0;
    for (;;) {
        // Zero also marks the end of a name, and it sorts below any folded unit: "ab" against
        // "abc" compares 0 with "c" in the third round and returns -1.
        char16_t x = 0, y = 0;
        while (i < a.size() && (x = FoldForCompare(a[i++])) == 0) {}
        while (j < b.size() && (y = FoldForCompare(b[j++])) == 0) {}
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;  // both ended
    }
}

}  // namespace orvel::hfsplus
