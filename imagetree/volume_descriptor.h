// Volume descriptors: the default primary and Joliet descriptors of a new
// image, the document's volume texts laid over them, and reading the fields
// the open sequence needs back out of a descriptor sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OrvelISOControl;

// Written into the publisher and data preparer identifiers of new descriptors.
extern const char ProductText[];

namespace orvel::iso9660 {

// A UTC time as the descriptors' 17-byte dates carry it.
struct DescriptorTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
DescriptorTime CurrentUtcTime();

// The volume texts: two halves (primary, Joliet) of 705 bytes, nine fields
// each, every field followed by two spare bytes.
inline constexpr size_t kVolumeTextsHalf = 705;
inline constexpr size_t kVolumeTextsSize = 2 * kVolumeTextsHalf;
struct VolumeTextField {
    size_t textOffset;  // in a half of the volume texts
    size_t vdOffset;    // in the descriptor
    size_t size;        // bytes of the descriptor field
};
inline constexpr int kVolumeTextCount = 9;
extern const VolumeTextField kVolumeTextFields[kVolumeTextCount];

// 2048 bytes each.  label is the document's volume label (UTF-8, at most 32
// bytes are used).
void BuildDefaultPrimaryDescriptor(uint8_t* vd, const char* label, uint32_t sectorSize, const DescriptorTime& now);
void BuildDefaultJolietDescriptor(uint8_t* vd, const char* label, uint32_t sectorSize, const DescriptorTime& now);

// Copies every text but the volume identifier from one half of the volume
// texts over the descriptor's fields.
void ApplyVolumeTexts(uint8_t* vd, const uint8_t* half);

// Copies the nine fields of a descriptor into one half of the volume texts,
// each followed by zero bytes (the Joliet half: a zero unit).
void ReadVolumeTexts(const uint8_t* vd, uint8_t* half);

// True when the sector starts with a volume descriptor header ("CD001").
bool IsVolumeDescriptor(const uint8_t* sector);

// A supplementary descriptor whose escape sequence names UCS-2 level 1, 2
// or 3 ("%/@", "%/C", "%/E") carries a Joliet tree.
bool IsJolietDescriptor(const uint8_t* vd);

}  // namespace orvel::iso9660
