// UDIF disk images from outside: the trailer probe, the block-table walk and
// reads over every chunk, each bounded so that a huge claimed size is no hang.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/udif_file.h"
#include "platform/temp_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path =
        orvel::platform::TempPath() + "orvel_fuzz_dmg_" + std::to_string(getpid()) + ".dmg";
    if (!WriteFuzzInputTo(path, data, size))
        return 0;

    // Through the factory, as every image is opened: a file that fails the
    // trailer test is read as a plain stream, and that is not our concern.
    std::unique_ptr<OrvelFile> opened(CreateImageFile(path.c_str(), 0));
    auto* udif = dynamic_cast<OrvelUDIFFile*>(opened.get());
    if (udif && udif->Open(path.c_str(), "rb")) {
        OrvelUDIFFile& file = *udif;
        std::vector<uint8_t> buffer(64 * 1024);
        size_t total = 0;
        while (total < 1024 * 1024) {
            size_t got = file.Read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            total += got;
        }
        const auto& chunks = file.Chunks();
        for (size_t i = 0; i < std::min<size_t>(chunks.size(), 64); ++i) {
            file.Seek(static_cast<int64_t>(std::min<uint64_t>(chunks[i].FirstSector, INT64_MAX / 512) * 512), 0);
            file.Read(buffer.data(), 4096);
        }
        file.Seek(-700, 2);
        file.Read(buffer.data(), buffer.size());
    }
    std::remove(path.c_str());
    return 0;
}
