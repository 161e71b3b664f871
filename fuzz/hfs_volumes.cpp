// Fuzzes the HFS and HFS+ readers: the volume search, the B-tree headers,
// the catalog walk and index, the node loaders with their fork extents and
// overflow search, then a read of each file's first and last bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

void ReadFiles(OrvelISONodeTree* folder, int& budget)
{
    std::vector<uint8_t> buffer(4096);
    for (OrvelISONodeObject* child : folder->Children) {
        if (--budget < 0)
            return;
        if (child->IsFolder()) {
            ReadFiles(static_cast<OrvelISONodeTree*>(child), budget);
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(child->Size, buffer.size()));
        OrvelISONodeFile::ReadData(child, buffer.data(), 0, count);
        if (child->Size > count)
            OrvelISONodeFile::ReadData(child, buffer.data(), child->Size - count, count);
    }
}

void LoadWith(const char* path, bool plus)
{
    OrvelISOControl document;
    document.ResetSectorMap();
    auto* file = new OrvelFile;
    if (!file->Open(path, "rb")) {
        delete file;
        return;
    }
    document.SourceFile = file;
    document.SourcePath = path;
    const int status = plus ? document.LoadHFSPlusVolume() : document.LoadHFSVolume();
    if (status == 0 && document.RootFolder) {
        int budget = 10000;
        ReadFiles(document.RootFolder, budget);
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
