// Names on a FAT volume: the packed 8.3 field, the long-name text in UTF-16,
// the checks that decide when a name needs long-name entries, and the DOS
// date and time fields.
//
// Text in the engine is UTF-8.  8.3 bytes above 0x7F are read in code page
// 850, the code page the usual Linux tools use by default; the engine never
// writes such bytes itself (a name that needs them gets a long name and an
// alias of plain characters).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_time.h"

namespace orvel::fat {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
// The first count characters of a UTF-8 text (never half a character).
std::string CutCharacters(const std::string& text, size_t count);

// True when a character may stand in a packed 8.3 name as it is.
bool IsShortNameCharacter(unsigned char c);
// True when name is a plain upper-case 8.3 name: at most 8 valid characters,
// optionally one dot and at most 3 more; anything else needs long names.
bool IsPlainShortName(const std::string& name);
// The 11-byte field of a plain 8.3 name (blank padded); a leading 0xE5
// becomes 0x05 so the entry does not read as deleted.
void PackShortName(const std::string& name, uint8_t* field);
// "NAME.EXT" from an entry, with the lower-case flags of byte 12 applied when
// asked for.
std::string UnpackShortName(const uint8_t* entry, bool applyCaseFlags);
uint8_t ShortNameChecksum(const uint8_t* field);

// The stem and extension an alias is made from: upper-case, characters that
// cannot stand in an 8.3 name turned into '_', spaces and dots dropped; the
// extension is the part after the last dot, cut to 3.
void AliasParts(const std::string& name, std::string& stem, std::string& extension);

// A name the user gives: refused when empty, starting with '.', or holding a
// control character or one of / \ : * ? " < > |.
bool IsAcceptableName(const std::string& name);
// A local name made acceptable: those characters become '_'.
std::string AcceptableLocalName(const std::string& name);
// A name from inside an image made safe as one component of a local path.
std::string SafeLocalComponent(const std::string& name);

// DOS time and date fields; a year outside 1980 to 2107 leaves both 0.
void SystemTimeToDosDateTime(const orvel::platform::SystemTime& time, uint16_t& dosTime, uint16_t& dosDate);
orvel::platform::SystemTime DosDateTimeToSystemTime(uint16_t dosTime, uint16_t dosDate);

}  // namespace orvel::fat
