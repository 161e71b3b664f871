// NRG files from outside: footer, chunk chain, CUEX items and DAOX records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/memory_raw_file.h"
#include "imagefiles/nrg_image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryRawFile file(std::vector<uint8_t>(data, data + size));
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    if (ParseNrgImage(file, size, entries) == kImageOk) {
        std::vector<uint8_t> bytes = BuildDescriptorBytes("d.nrg", "d.nrg", entries);
        DescriptorSummary summary;
        CheckDescriptor(bytes.data(), bytes.size(), summary);
    }
    return 0;
}
