// The UDF share of the two whole-image saves (to a new file and in place):
// the descriptor sectors a save reserves from sector 16 with UDF on, the
// anchor sectors 256 and 512, and the UDF section run through the save's
// output context.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "generation/udf_volume.h"

class OrvelISOControl;
class OrvelOuputControl;

// The ISO 9660 descriptor sectors written before the UDF recognition
// sequence: primary, Joliet and boot record when written, and the
// terminator; 0 without ISO 9660.
uint32_t UDFRecognitionStart(OrvelISOControl* document);

// The descriptor sectors from 16 that a save with UDF on reserves: the ISO
// 9660 ones and 4 more for the recognition sequence; a new file without
// ISO 9660 reserves 8.
uint32_t UDFDescriptorSectors(OrvelISOControl* document, bool inPlace);

struct UDFAnchorSectors {
    uint32_t First = 0;  // the image's first sector; 256 and 512 count from it
    bool Have256 = false;
    bool Have512 = false;
    std::vector<UDFAnchorPlace> More;  // anchors at absolute sectors besides those
    std::vector<uint32_t> Replaced;    // the old volume's anchors at its end (UDFVolumeSettings)
};

// Takes sector first + 256, then first + 512, each alone and exactly,
// through take (0 when the sector was had).  A sector the save cannot have
// only loses its anchor.
UDFAnchorSectors TakeUDFAnchorSectors(const std::function<int(uint32_t sector)>& take, uint32_t first = 0);

// The UDF section of a save, after the ISO 9660 section and before the
// descriptor set: the whole volume over the output context's sink, labelled
// with the document's volume label and stamped with one UTC time.
int WriteUDFSection(OrvelISOControl* document, OrvelOuputControl* output, const UDFAnchorSectors& anchors);
