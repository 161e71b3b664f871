// Small routines shared across the core: packed BCD for CD addresses, byte
// order of big-endian fields, scanners for the line-oriented text formats
// (cue sheets, CCD files, language files) and wildcard name matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Packed BCD.  BcdIncrement(0x99) wraps to 0x00.
uint8_t BcdIncrement(uint8_t value);
// value 0 to 99: tens in the high nibble, units in the low nibble.
uint8_t ByteToBcd(unsigned value);

uint32_t SwapBytes32(uint32_t value);
uint16_t SwapBytes16(uint16_t value);

// Text scanners.  Each works on a zero-terminated text; those with a position
// take it as an index into the text and leave it after what they consumed.

// Moves the position past spaces and tabs.
void SkipBlanks(const char* text, size_t& position);

// The character at the position must be ' or "; the same character closes
// the string.  A backslash takes the next character literally.  True when the
// closing quote was found; output then holds the string without quotes.  With
// no opening quote the position does not move; with no closing quote output
// holds what was read and the result is false.
bool ParseQuotedString(const char* text, std::string& output, size_t& position);

// Copies a run of a-z, A-Z, 0-9 and '_' (possibly empty) into output.
void ParseIdentifier(const char* text, std::string& output, size_t& position);

// The whole text must be a number.  A leading '-' (then blanks) negates it;
// without '-', blanks may lead.  An empty digit part gives 0 and true.  Values
// that do not fit the output give false rather than a wrapped number.
bool ParseRealNumber(const char* text, double& out);          // digits with at most one '.'
bool ParseHexNumber(const char* text, uint32_t& out);         // "0x" or "0X" then hex digits
bool ParseIntegerNumber(const char* text, int32_t& out);      // decimal digits

// Glob match of a whole name: '*' matches any run of characters (none too),
// '?' exactly one character (a whole UTF-8 sequence).  ASCII letters compare
// without regard to case.
bool MatchWildcard(const char* pattern, const char* name);
