// The small routines every UDF structure goes through: the descriptor CRC,
// d-strings and d-characters in both widths, timestamps and the entity
// identifier test.  The tag builder and checker live in the document
// (OrvelISOControl::MakeUDFTag, CheckUDFTag), which keeps the check's error
// record and the volume's descriptor version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_time.h"

// CRC-CCITT (polynomial 0x1021, initial 0, no final inversion) over count
// bytes.  Any length is covered: a long sparing table still carries a CRC
// that can be checked.
uint16_t UDFCrc(const uint8_t* bytes, size_t count);

// A d-string of fieldSize bytes from a UTF-8 text: width 8 (one byte per
// character, characters past U+00FF become '_') or 16 (UTF-16 big-endian,
// never splitting a surrogate pair).  The used length goes in the last byte;
// an empty text leaves the whole field zero.
void MakeUDFDString(uint8_t* field, const char* text, size_t fieldSize, int width);
// The d-characters of a text in the given width without any length byte;
// returns the bytes written (compression identifier included), at most
// maxBytes, cut on a character boundary.
size_t MakeUDFDChars(uint8_t* field, const std::string& text, size_t maxBytes, int width);

// The text of a d-string of fieldSize bytes (empty when its used length is 0
// or larger than the field).
std::string UDFDStringToAnsi(const uint8_t* field, size_t fieldSize);
// The text of length bytes of d-characters.
std::string UDFDCharsToAnsi(const uint8_t* field, size_t length);

// A 12-byte timestamp of the calendar time (type and time zone 0).
void MakeUDFTimestamp(uint8_t* timestamp, const orvel::platform::SystemTime& time);

// 0 when the entity identifier names text with an accepted UDF suffix
// (revision 0x0100 to 0x0200, operating-system class at most 6).
int UDFCheckEntityId(const uint8_t* entity, const char* text);

// Fills a 32-byte entity identifier: flags 0, the text, then the suffix bytes.
void MakeUDFEntityId(uint8_t* entity, const char* text, const uint8_t* suffix, size_t suffixSize);
// The 64-byte character set field of type CS0, "OSTA Compressed Unicode".
void MakeUDFCharset(uint8_t* charset);
