// Names of HFS volumes are Mac Roman bytes; the tree holds UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace orvel::text {

std::string MacRomanToUtf8(const uint8_t* bytes, size_t size);

}  // namespace orvel::text
