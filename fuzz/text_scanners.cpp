// Fuzzes the scanners of the line-oriented text formats and the wildcard
// match with outside text.  The input is cut at its first newline: before it
// the pattern, after it the name; every scanner sees the whole input too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/small_routines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();  // the scanners stop at the first zero byte

    double real;
    uint32_t hex;
    int32_t integer;
    ParseRealNumber(text, real);
    ParseHexNumber(text, hex);
    ParseIntegerNumber(text, integer);

    // Walk the text as a cue-sheet reader does: blanks, then a keyword or a
    // quoted string, until nothing moves.
    const size_t length = std::char_traits<char>::length(text);
    size_t at = 0;
    std::string token;
    while (at < length) {
        size_t before = at;
        SkipBlanks(text, at);
        if (!ParseQuotedString(text, token, at))
            ParseIdentifier(text, token, at);
        if (at > length)
            __builtin_trap();  // a scanner ran past the terminator
        if (at == before)
            ++at;
    }

    const size_t split = input.find('\n');
    const std::string pattern = input.substr(0, split);
    const std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
    MatchWildcard(pattern.c_str(), name.c_str());
    return 0;
}
