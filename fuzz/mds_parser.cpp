// MDS descriptor files from outside: the block walk, then the track modes
// read from a small data file of raw Mode 1 and Mode 2 sectors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/memory_raw_file.h"
#include "imagefiles/mds_image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MdsDescription description;
    if (ParseMdsDescriptorFile(data, size, description) != kImageOk)
        return 0;
    std::vector<uint8_t> sectors(4 * 2352, 0);
    for (size_t s = 0; s < 4; ++s) {
        uint8_t* sector = sectors.data() + s * 2352;
        std::fill(sector + 1, sector + 11, 0xFF);
        sector[15] = uint8_t(1 + s % 2);
    }
    MemoryRawFile file(sectors);
    if (CompleteMdsTracks(description.Entries, file, sectors.size()) == kImageOk) {
        std::vector<uint8_t> bytes = BuildDescriptorBytes("d.mdf", "d.mds", description.Entries);
        DescriptorSummary summary;
        CheckDescriptor(bytes.data(), bytes.size(), summary);
    }
    return 0;
}
