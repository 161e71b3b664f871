// Names of HFS volumes are Mac Roman bytes; the tree holds UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::text {

std::string MacRomanToUtf8(const uint8_t* bytes, size_t size);
// UTF-8 to Mac Roman; a character Mac Roman lacks becomes '?'.
std::string Utf8ToMacRoman(std::string_view text);

}  // namespace orvel::text
