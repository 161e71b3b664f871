// Fuzzes the HFS and HFS+ readers: the volume search, the B-tree headers,
// the catalog walk and index, the node loaders with their fork extents and
// overflow search, then a read of each file's first and last bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_document.h"
#include "fuzz/fuzz_input_file.h"
#include "imagetree/iso_control.h"

namespace {

void LoadWith(const char* path, bool plus)
{
    OrvelISOControl document;
    document.ResetSectorMap();
    if (!OpenFuzzSource(document, path))
        return;
    const int status = plus ? document.LoadHFSPlusVolume() : document.LoadHFSVolume();
    if (status == 0 && document.RootFolder) {
        int budget = 10000;
        ReadFileEnds(document.RootFolder, budget);
    }
    document.CloseImage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    LoadWith(path, false);
    LoadWith(path, true);
    return 0;
}
