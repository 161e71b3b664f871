// The whole open path over an image held in memory: the image-file factory
// and reader, the descriptor scan, Rock Ridge detection, the tree loaders and
// the El Torito catalog, then a read of every file's first bytes.  Neither
// may mark the document changed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    // Opening and reading never change the document, nor leave work behind
    // that could change it later.
    if (document.Background.Pending() != 0 || document.Modified.load() != 0) {
        fprintf(stderr, "the open left the document changed or work running\n");
        std::abort();
    }
    int budget = 10000;
    ReadFileEnds(document.RootFolder, budget);
    if (document.Modified.load() != 0) {
        fprintf(stderr, "reading the files changed the document\n");
        std::abort();
    }
    return 0;
}
