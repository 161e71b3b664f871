// The whole open path over an image held in memory: the image-file factory
// and reader, the descriptor scan, Rock Ridge detection, the tree loaders and
// the El Torito catalog, then a read of every file's first bytes.

#include <cstdint>

#include "fuzz/fuzz_document.h"
#include "fuzz/memory_image.h"
#include "imagetree/iso_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryImage image;
    if (!image.Fill(data, size))
        return 0;
    OrvelISOControl document;
    if (document.OpenImage(image.link.c_str(), false, nullptr, nullptr) != 0)
        return 0;
    int budget = 10000;
    ReadFileEnds(document.RootFolder, budget);
    return 0;
}
