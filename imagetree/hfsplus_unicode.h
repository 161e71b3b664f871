// The Unicode rules of HFS+ catalog names: names are stored decomposed, and
// the catalog orders them by a case-folding comparison in which a few format
// characters do not count.  The tables are generated from the Unicode
// character database (scripts/gen_hfsplus_unicode.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel::hfsplus {

namespace tables {
struct Decomposition {
    char16_t code;
    uint16_t first;  // index in kDecompositionPool
    uint8_t count;
};
struct CaseFold {
    char16_t upper, lower;
};
extern const char16_t kDecompositionPool[];
extern const Decomposition kDecompositions[];
extern const size_t kDecompositionCount;
extern const CaseFold kCaseFolds[];
extern const size_t kCaseFoldCount;
extern const char16_t kIgnored[];
extern const size_t kIgnoredCount;
}  // namespace tables

// Canonical decomposition of every character (Hangul syllables by rule);
// U+2000-U+2FFF and U+F900-U+FAFF stay as they are.
std::u16string Decompose(const std::u16string& text);

// The unit the comparison uses: letters folded to lower case, U+0000
// sorting after everything (0xFFFF), ignored characters 0.
char16_t FoldForCompare(char16_t unit);

// The catalog's order of two decomposed names: <0, 0, >0.
int CompareNames(const std::u16string& a, const std::u16string& b);

}  // namespace orvel::hfsplus
