/*
 * Fills the 2048-byte primary and Joliet descriptors of a new image, copies the nine text fields
 * between a descriptor and the in-memory volume texts, and recognises descriptors in sectors. Both
 * builders begin with BuildCommon, which clears the whole buffer, so ApplyVolumeTexts has to run
 * after them. One field table drives the copying in both directions, which keeps the two layouts
 * in step.
 */
#include "imagetree/volume_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "imagetree/iso9660_layout.h"
#include "imagetree/ucs2_text.h"
#include "platform/file_time.h"

const char ProductText[] = "OrvelISO 0.1 for Linux";

namespace orvel::iso9660 {

// Each text offset is the previous one plus the field's size and two spare bytes: 0 + 32 + 2 = 34,
// then 34 + 32 + 2 = 68.
const VolumeTextField kVolumeTextFields[kVolumeTextCount] = {
    {0, vd::kVolumeId, vd::kIdSize},
    {34, vd::kSystemId, vd::kIdSize},
    {68, vd::kVolumeSetId, vd::kLongIdSize},
    {198, vd::kPublisherId, vd::kLongIdSize},
    {328, vd::kPreparerId, vd::kLongIdSize},
    {458, vd::kApplicationId, vd::kLongIdSize},
    {588, vd::kCopyrightFileId, vd::kFileIdSize},
    {627, vd::kAbstractFileId, vd::kFileIdSize},
    {666, vd::kBibliographicFileId, vd::kFileIdSize},
};
static_assert(666 + vd::kFileIdSize + 2 == kVolumeTextsHalf);

namespace {

void PutDate(uint8_t* field, const DescriptorTime& t)
{
    char digits[32];
    // Sixteen digits, the last two being hundredths of a second: 2024-03-05 07:08:09 gives
    // 2024030507080900. The terminating zero stays in the local buffer, since only 16 bytes are
    // copied.
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::memcpy(field, digits, 16);
    field[16] = 0;  // offset from UTC in 15-minute steps
}

// An unspecified date is sixteen '0' characters and then a zero byte, not seventeen zero bytes.
void PutUnspecifiedDate(uint8_t* field)
{
    std::memset(field, '0', 16);
    field[16] = 0;
}

// Everything the two default descriptors share.
void BuildCommon(uint8_t* vd, uint8_t type, uint32_t sectorSize, const DescriptorTime& now)
{
    std::memset(vd, 0, kSectorSize);
    vd[vd::kType] = type;
    std::memcpy(vd + vd::kStandardId, "CD001", 5);
    vd[vd::kVersion] = 1;
    PutBoth16(vd + vd::kLogicalBlockSize, static_cast<uint16_t>(sectorSize));
    PutDate(vd + vd::kCreationDate, now);
    PutDate(vd + vd::kModificationDate, now);
    PutUnspecifiedDate(vd + vd::kExpirationDate);
    PutUnspecifiedDate(vd + vd::kEffectiveDate);
    vd[vd::kFileStructureVersion] = 1;
}

// Stops at the field size, so a label that fills the field needs no terminator there; a null label
// counts as empty.
size_t LabelLength(const char* label) { return label ? strnlen(label, vd::kIdSize) : 0; }

}  // namespace

DescriptorTime CurrentUtcTime()
{
    // The one clock of the program, so that a pinned clock reaches the
    // descriptors too.
    orvel::platform::SystemTime utc;
    orvel::platform::FileTimeToSystemTime(orvel::platform::FileTimeNow(), utc);
    return {utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second};
}

void BuildDefaultPrimaryDescriptor(uint8_t* vd, const char* label, uint32_t sectorSize, const DescriptorTime& now)
{
    BuildCommon(vd, vd::kTypePrimary, sectorSize, now);
    size_t labelLength = LabelLength(label);
    std::memcpy(vd + vd::kVolumeId, label, labelLength);
    std::memset(vd + vd::kVolumeSetId, ' ', vd::kLongIdSize);
    std::memcpy(vd + vd::kVolumeSetId, label, labelLength);
    size_t product = std::min(std::strlen(ProductText), vd::kLongIdSize - 1);
    std::memcpy(vd + vd::kPublisherId, ProductText, product);
    std::memcpy(vd + vd::kPreparerId, ProductText, product);
    std::memset(vd + vd::kCopyrightFileId, ' ', vd::kFileIdSize);
    std::memset(vd + vd::kAbstractFileId, ' ', vd::kFileIdSize);
    std::memset(vd + vd::kBibliographicFileId, ' ', vd::kFileIdSize);
}

void BuildDefaultJolietDescriptor(uint8_t* vd, const char* label, uint32_t sectorSize, const DescriptorTime& now)
{
    BuildCommon(vd, vd::kTypeSupplementary, sectorSize, now);
    std::vector<uint8_t> name = text::Utf8ToUtf16BE(label ? label : "");
    size_t nameBytes = text::Utf16BECut(name, vd::kIdSize);
    std::copy_n(name.begin(), nameBytes, vd + vd::kVolumeId);
    std::memcpy(vd + vd::kEscapeSequences, "%/E", 3);
    // Blanks the field with big-endian UTF-16 spaces, a two-byte pattern memset cannot write. This
    // has to come before the name is copied over its start.
    for (size_t i = 0; i < vd::kLongIdSize; i += 2) {
        vd[vd::kVolumeSetId + i] = 0x00;
        vd[vd::kVolumeSetId + i + 1] = 0x20;
    }
    std::copy_n(name.begin(), nameBytes, vd + vd::kVolumeSetId);
    std::vector<uint8_t> product = text::Utf8ToUtf16BE(ProductText);
    size_t productBytes = text::Utf16BECut(product, vd::kLongIdSize);
    std::copy_n(product.begin(), productBytes, vd + vd::kPublisherId);
    std::copy_n(product.begin(), productBytes, vd + vd::kPreparerId);
}

void ApplyVolumeTexts(uint8_t* vd, const uint8_t* half)
{
    // Fields are copied at full size, so even an empty text replaces the builder's product text.
    // The volume identifier keeps what the builder made from the label.
    for (const VolumeTextField& field : kVolumeTextFields)
        if (field.vdOffset != vd::kVolumeId)
            std::memcpy(vd + field.vdOffset, half + field.textOffset, field.size);
}

void ReadVolumeTexts(const uint8_t* vd, uint8_t* half)
{
    for (const VolumeTextField& field : kVolumeTextFields) {
        std::memcpy(half + field.textOffset, vd + field.vdOffset, field.size);
        // A descriptor field may be full and unterminated; two zeros end it both as bytes and as
        // 16-bit units.
        half[field.textOffset + field.size] = 0;
        half[field.textOffset + field.size + 1] = 0;
    }
}

// The type byte is not compared, so primary, supplementary and terminator descriptors all pass.
bool IsVolumeDescriptor(const uint8_t* sector) { return std::memcmp(sector + vd::kStandardId, "CD001", 5) == 0; }

bool IsJolietDescriptor(const uint8_t* vd)
{
    const uint8_t* e = vd + vd::kEscapeSequences;
    return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

}  // namespace orvel::iso9660
