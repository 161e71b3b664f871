// Text conversions between the program's 8-bit text (UTF-8 inside) and the
// big-endian UTF-16 that Joliet names and descriptors, UDF identifiers and
// HFS+ names are stored in.  Characters outside the basic plane travel as
// surrogate pairs; input that is not well formed becomes U+FFFD rather than
// being dropped or passed through half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer_ptr.h"

class OrvelISOControl;

namespace orvel::text {

// UTF-8 to big-endian UTF-16 bytes (two per unit, no terminator).
std::vector<uint8_t> Utf8ToUtf16BE(std::string_view text);
// The same into out, replacing what it held (its room is kept).
void Utf8ToUtf16BE(std::string_view text, std::vector<uint8_t>& out);

// Big-endian UTF-16 bytes to UTF-8; a unit of zero ends the text and an odd
// last byte is dropped.
std::string Utf16BEToUtf8(const uint8_t* bytes, size_t size);

// The largest count of bytes, at most limit and even, that ends on a whole
// character (a surrogate pair is never split).
size_t Utf16BECut(const std::vector<uint8_t>& units, size_t limit);

// The identifier of a record or descriptor as text: UTF-16 when ucs2, else
// the bytes as they are; either ends at the first zero.
std::string DecodeIdentifier(const uint8_t* bytes, size_t size, bool ucs2);

}  // namespace orvel::text

// The text in big-endian UCS-2 (surrogate pairs for characters past U+FFFF),
// each unit holding its two bytes in disc order, then a zero unit.
_bufferPtr<char16_t> AnsiToUcs2BE(const char* text);

// The reverse: units up to the first zero unit, as zero-terminated text.
_bufferPtr<char> Ucs2BEToAnsi(const char16_t* units);

// A directory or volume identifier as a name: UCS-2 in a Joliet tree without
// Rock Ridge, else the bytes as they are.
_bufferPtr<char> DecodeISOIdentifier(OrvelISOControl* document, const uint8_t* bytes, size_t length);
