// The document's volume descriptors: the defaults of a new image and the
// descriptors the writers put into an image, with the volume texts laid
// over the defaults.
#include <array>

#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/volume_descriptor.h"

using namespace orvel::iso9660;

int OrvelISOControl::MakeDefaultPrimaryVolumeDescriptor(uint8_t* descriptor)
{
    BuildDefaultPrimaryDescriptor(descriptor, VolumeLabel.c_str(), SectorSize, CurrentUtcTime());
    return 0;
}

int OrvelISOControl::MakeDefaultJolietVolumeDescriptor(uint8_t* descriptor)
{
    BuildDefaultJolietDescriptor(descriptor, VolumeLabel.c_str(), SectorSize, CurrentUtcTime());
    return 0;
}

int OrvelISOControl::MakePrimaryVolumeDescriptor(uint8_t* descriptor)
{
    MakeDefaultPrimaryVolumeDescriptor(descriptor);
    ApplyVolumeTexts(descriptor, VolumeTexts.data());
    return 0;
}

int OrvelISOControl::MakeJolietVolumeDescriptor(uint8_t* descriptor)
{
    MakeDefaultJolietVolumeDescriptor(descriptor);
    ApplyVolumeTexts(descriptor, VolumeTexts.data() + kVolumeTextsHalf);
    return 0;
}

// The texts as the properties dialog first shows them: those of the default
// descriptors, with the last byte of each primary text and the last unit of
// each Joliet text cleared.
void OrvelISOControl::SetDefaultVolumeTexts()
{
    std::array<uint8_t, kSectorSize> descriptor{};
    uint8_t* joliet = VolumeTexts.data() + kVolumeTextsHalf;
    MakeDefaultPrimaryVolumeDescriptor(descriptor.data());
    ReadVolumeTexts(descriptor.data(), VolumeTexts.data());
    MakeDefaultJolietVolumeDescriptor(descriptor.data());
    ReadVolumeTexts(descriptor.data(), joliet);
    for (const VolumeTextField& field : kVolumeTextFields) {
        VolumeTexts[field.textOffset + field.size - 1] = 0;
        joliet[field.textOffset + field.size - 2] = 0;
        joliet[field.textOffset + field.size - 1] = 0;
    }
}
