/*
 * Builds and reads the small structures that UDF descriptors share: descriptor tags, compressed
 * strings, timestamps, entity identifiers and the character set field. Strings pass through UTF-16
 * or Latin-1 on their way to a field and come back as UTF-8. A tag is made last, over a finished
 * descriptor, since it carries a CRC of the body and a checksum of itself. Checking goes through
 * the same two sums and leaves the details of a failure in the control's UDFTagError.
 */
#include "imagetree/udf_primitives.h"

#include <algorithm>
#include <cstring>

#include "imagefiles/byte_fields.h"
#include "imagetree/iso_control.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/udf_layout.h"

using namespace orvel::udf;
using orvel::bytes::Le16;
using orvel::bytes::Le32;
using orvel::bytes::PutLe16;
using orvel::bytes::PutLe32;

namespace {

// Table of the CRC per leading byte, built once; the result equals the
// bit-by-bit computation.
struct CrcTable {
    uint16_t entries[256];
    CrcTable()
    {
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Shifts the byte out bit by bit from the top. For byte 1 the value reaches 0x8000
            // after seven shifts, and the eighth leaves 0x1021.
            uint16_t crc = static_cast<uint16_t>(byte << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
            entries[byte] = crc;
        }
    }
};

// Latin-1 to UTF-8.
std::string Latin1ToUtf8(const uint8_t* bytes, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Two bytes cover 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// UTF-8 to Latin-1: every character past U+00FF becomes '_'.
std::string Utf8ToLatin1(const std::string& text)
{
    std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(text);
    std::string out;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        const unsigned unit = (units[i] << 8) | units[i + 1];
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;  // the second half of a pair already gave its '_'
        out.push_back(unit <= 0xFF ? static_cast<char>(unit) : '_');
    }
    return out;
}

std::string DecodeChars(const uint8_t* field, size_t used)
{
    // The length includes the compression identifier in the first byte, so 1 or less means there
    // are no characters.
    if (used <= 1)
        return std::string();
    if (field[0] == 16)
        return orvel::text::Utf16BEToUtf8(field + 1, used - 1);
    return Latin1ToUtf8(field + 1, used - 1);
}

}  // namespace

uint16_t UDFCrc(const uint8_t* bytes, size_t count)
{
    // Built on the first call; the language makes that initialization happen once even with
    // several threads. The CRC of no bytes is 0.
    static const CrcTable table;
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table.entries[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

// Returns the bytes used, identifier included: "abc" takes 7 at width 16 and 4 at any other width.
// Text that does not fit is cut, and with no room at all the field is left untouched.
size_t MakeUDFDChars(uint8_t* field, const std::string& text, size_t maxBytes, int width)
{
    if (maxBytes == 0)
        return 0;
    if (width == 16) {
        std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(text);
        const size_t bytes = orvel::text::Utf16BECut(units, maxBytes - 1);
        field[0] = 16;
        if (bytes)  // an empty text has no units to copy, nor a pointer to them
            std::memcpy(field + 1, units.data(), bytes);
        return bytes + 1;
    }
    const std::string latin = Utf8ToLatin1(text);
    const size_t bytes = std::min(latin.size(), maxBytes - 1);
    field[0] = 8;
    if (bytes)
        std::memcpy(field + 1, latin.data(), bytes);
    return bytes + 1;
}

void MakeUDFDString(uint8_t* field, const char* text, size_t fieldSize, int width)
{
    std::memset(field, 0, fieldSize);
    // A blank label is the empty d-string, all zeros with no compression
    // identifier: readers take a length of 1 as one character of nothing.
    if (fieldSize < (width == 16 ? 4u : 3u) || !text || !*text)
        return;
    // The last byte of the field is kept for the length, so the text gets one byte less. "abc" at
    // width 8 in a 32-byte field stores 4 in byte 31.
    const size_t used = MakeUDFDChars(field, text ? text : "", fieldSize - 1, width);
    field[fieldSize - 1] = static_cast<uint8_t>(used);
}

std::string UDFDStringToAnsi(const uint8_t* field, size_t fieldSize)
{
    if (fieldSize == 0)
        return std::string();
    const size_t used = field[fieldSize - 1];
    if (used == 0 || used > fieldSize)
        return std::string();
    // A recorded length equal to the field size would take in the length byte itself, so it is cut
    // by one.
    return DecodeChars(field, std::min(used, fieldSize - 1));
}

std::string UDFDCharsToAnsi(const uint8_t* field, size_t length)
{
    return DecodeChars(field, length);
}

void MakeUDFTimestamp(uint8_t* timestamp, const orvel::platform::SystemTime& time)
{
    std::memset(timestamp, 0, kTimestampSize);
    PutLe16(timestamp + 2, time.year);
    timestamp[4] = static_cast<uint8_t>(time.month);
    timestamp[5] = static_cast<uint8_t>(time.day);
    timestamp[6] = static_cast<uint8_t>(time.hour);
    timestamp[7] = static_cast<uint8_t>(time.minute);
    timestamp[8] = static_cast<uint8_t>(time.second);
}

int UDFCheckEntityId(const uint8_t* entity, const char* text)
{
    // One byte longer than the 23 copied, so the text is terminated even when the identifier fills
    // its field.
    char identifier[24] = {};
    std::memcpy(identifier, entity + 1, 23);
    if (std::strncmp(identifier, text, 23) != 0)
        return 1;
    const uint16_t revision = Le16(entity + 24);
    if (revision < 0x0100 || revision > 0x0200)
        return 1;
    return entity[26] <= 6 ? 0 : 1;
}

void MakeUDFEntityId(uint8_t* entity, const char* text, const uint8_t* suffix, size_t suffixSize)
{
    std::memset(entity, 0, kEntityIdSize);
    // A longer text is cut at 23 bytes and no terminator is stored; a shorter one is followed by
    // the zeros set above.
    std::memcpy(entity + 1, text, std::min<size_t>(std::strlen(text), 23));
    if (suffix && suffixSize)
        std::memcpy(entity + 24, suffix, std::min<size_t>(suffixSize, 8));
}

void MakeUDFCharset(uint8_t* charset)
{
    static const char kName[] = "OSTA Compressed Unicode";
    std::memset(charset, 0, kCharsetSize);
    std::memcpy(charset + 1, kName, sizeof kName - 1);
}

int OrvelISOControl::MakeUDFTag(uint8_t* tag, uint32_t location, uint16_t identifier, uint16_t serial,
                                uint32_t descriptorLength)
{
    std::memset(tag, 0, kTagSize);
    // The CRC covers what follows the tag: a descriptor of 224 bytes gives 208. The body must be
    // complete before this call, or the CRC will not match.
    const uint32_t crcLength = descriptorLength > kTagSize ? descriptorLength - kTagSize : 0;
    PutLe16(tag + kTagId, identifier);
    PutLe16(tag + kTagVersion, 2);
    PutLe16(tag + kTagSerial, serial);
    PutLe16(tag + kTagCrcLength, static_cast<uint16_t>(crcLength));
    PutLe16(tag + kTagCrc, UDFCrc(tag + kTagSize, crcLength));
    PutLe32(tag + kTagLocation, location);
    // Sums the 15 other tag bytes modulo 256, so every other field has to be in place first.
    uint8_t sum = 0;
    for (size_t i = 0; i < kTagSize; ++i)
        if (i != kTagChecksum)
            sum = static_cast<uint8_t>(sum + tag[i]);
    tag[kTagChecksum] = sum;
    return 0;
}

void OrvelISOControl::ClearUDFTagError()
{
    UDFTagError.fill(0);
}

int OrvelISOControl::CheckUDFTag(const uint8_t* descriptor, uint32_t location, uint16_t identifier,
                                 uint32_t lowestCrcLength, uint32_t highestCrcLength)
{
    // Records four little-endian words: the kind of fault, the location asked for, the expected
    // value and the one found.
    auto fail = [&](uint32_t kind, uint32_t expected, uint32_t found, int result) {
        PutLe32(UDFTagError.data(), kind);
        PutLe32(UDFTagError.data() + 4, location);
        PutLe32(UDFTagError.data() + 8, expected);
        PutLe32(UDFTagError.data() + 12, found);
        return result;
    };
    uint8_t sum = 0;
    for (size_t i = 0; i < kTagSize; ++i)
        if (i != kTagChecksum)
            sum = static_cast<uint8_t>(sum + descriptor[i]);
    if (sum != descriptor[kTagChecksum])
        return fail(kErrorChecksum, sum, descriptor[kTagChecksum], kTagDamaged);
    const uint16_t found = Le16(descriptor + kTagId);
    if (identifier != kTagAny && found != identifier)
        return fail(kErrorIdentifier, identifier, found, kTagWrongIdentifier);
    const uint32_t crcLength = Le16(descriptor + kTagCrcLength);
    // The limits must be tested before the CRC is computed, because the length comes from the
    // descriptor and decides how many bytes are read.
    if (crcLength < lowestCrcLength || crcLength > highestCrcLength)
        return fail(kErrorCrcLength, lowestCrcLength, crcLength, kTagMinorFault);
    const uint16_t crc = UDFCrc(descriptor + kTagSize, crcLength);
    if (crc != Le16(descriptor + kTagCrc))
        return fail(kErrorCrc, crc, Le16(descriptor + kTagCrc), kTagDamaged);
    if (Le32(descriptor + kTagLocation) != location)
        return fail(kErrorLocation, location, Le32(descriptor + kTagLocation), kTagMinorFault);
    if (UDFVersionCheck) {
        const uint16_t version = Le16(descriptor + kTagVersion);
        if (version != static_cast<uint32_t>(UDFDescriptorVersion)) {
            // Switched off at the first mismatch, so a volume with another version is reported
            // once and its later tags pass this test.
            UDFVersionCheck = 0;
            return fail(kErrorVersion, static_cast<uint32_t>(UDFDescriptorVersion), version, kTagMinorFault);
        }
    }
    return 0;
}
