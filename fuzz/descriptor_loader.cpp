// CD image descriptors from outside (as UIF files store them): the load, then
// raw reads and READ CD part selections over a data file in memory.  The
// first two bytes give the descriptor's length; the rest is the data file.
// The data-path field is cleared so the input never names a file on disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/memory_raw_file.h"
#include "imagefiles/raw_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t length = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
    CdImageDescriptor descriptor;
    descriptor.Bytes.assign(data + 2, data + 2 + length);
    if (descriptor.Bytes.size() >= 8)
        std::fill(descriptor.Bytes.begin() + 4, descriptor.Bytes.begin() + 8, 0);
    descriptor.OpenFile = std::make_unique<MemoryRawFile>(std::vector<uint8_t>(data + 2 + length, data + size));
    OrvelRAWImage image;
    if (!image.LoadDescriptor(std::move(descriptor)))
        return 0;
    std::vector<uint8_t> buffer(4 * (2352 + 294));
    uint32_t done;
    size_t bytes;
    const uint8_t selections[] = {0xF8, 0x10, 0x78, 0xFE, 0x80};
    for (uint32_t sector = 0; sector < 4; ++sector)
        for (uint8_t selection : selections)
            for (int type = 0; type <= 5; ++type)
                image.ReadCD(sector, 2, buffer.data(), buffer.size(), &done, &bytes, selection, type);
    image.Seek(0, 0);
    image.Read(buffer.data(), 1, 3 * 2352);
    image.Seek(-2352 * 2, 2);
    image.Read(buffer.data(), 1, buffer.size());
    return 0;
}
