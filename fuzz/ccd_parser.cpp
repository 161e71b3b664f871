// CCD control files from outside: the parser and the track layout over a
// data file whose size the input's first byte picks.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "imagefiles/ccd_image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint64_t dataFileSize = uint64_t(data[0]) * 1000 * 2352;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    if (ParseCcdControlFile(text, entries) == kImageOk && LayOutCcdTracks(entries, dataFileSize) == kImageOk) {
        std::vector<uint8_t> bytes = BuildDescriptorBytes("d.img", "d.ccd", entries);
        DescriptorSummary summary;
        CheckDescriptor(bytes.data(), bytes.size(), summary);
    }
    return 0;
}
