// Fuzzes the Xbox reader: the volume header at sector 32, the directories
// below its root (tree links, sector filler, loops) and reads of every
// file's first and last bytes.
//
// An input is a sparse image (fuzz/sparse_image.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_document.h"
#include "fuzz/sparse_image.h"
#include "imagetree/iso_control.h"
#include "imagetree/xbox_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteSparseFuzzImage(data, size, 1u << 14);
    OrvelISOControl doc;
    doc.ResetSectorMap();
    if (!OpenFuzzSource(doc, path))
        return 0;
    bool found = false;
    XboxVolumeHeader header;
    if (DetectXboxHeader(doc.SourceFile, doc.SourceFile->Size / 2048, found, header) == 0 && found &&
        LoadXboxVolume(&doc, header) == 0 && doc.RootFolder) {
        int budget = 2000;
        ReadFileEnds(doc.RootFolder, budget);
    }
    doc.CloseImage();
    return 0;
}
