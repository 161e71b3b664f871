// Fuzzes the Xbox reader: the volume header at sector 32, the directories
// below its root (tree links, sector filler, loops) and reads of every
// file's first and last bytes.
//
// An input is a sparse image: records of a 32-bit little-endian sector
// number and that sector's 2048 bytes; every other sector is zero and the
// image ends after the highest sector named.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/xbox_reader.h"

namespace {

constexpr uint32_t kMaxSectors = 1u << 14;

void ReadTree(OrvelISONodeObject* node, int& budget)
{
    if (--budget < 0)
        return;
    if (node->IsFolder()) {
        for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children)
            ReadTree(child, budget);
        return;
    }
    std::vector<uint8_t> buffer(4096);
    const uint32_t head = static_cast<uint32_t>(std::min<uint64_t>(node->Size, buffer.size()));
    OrvelISONodeFile::ReadData(node, buffer.data(), 0, head);
    if (node->Size > head)
        OrvelISONodeFile::ReadData(node, buffer.data(), node->Size - head, head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(nullptr, 0);
    const int fd = open(path, O_WRONLY | O_TRUNC);
    if (fd < 0)
        std::abort();
    uint32_t sectors = 0;
    for (size_t at = 0; at + 4 + 2048 <= size; at += 4 + 2048) {
        const uint32_t sector = (data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24) %
                                kMaxSectors;
        if (pwrite(fd, data + at + 4, 2048, static_cast<off_t>(sector) * 2048) != 2048)
            std::abort();
        sectors = std::max(sectors, sector + 1);
    }
    if (ftruncate(fd, static_cast<off_t>(sectors) * 2048) != 0)
        std::abort();
    close(fd);

    OrvelISOControl doc;
    doc.ResetSectorMap();
    auto* file = new OrvelFile();
    if (!file->Open(path, "rb")) {
        delete file;
        return 0;
    }
    doc.SourceFile = file;
    doc.SourcePath = path;
    bool found = false;
    XboxVolumeHeader header;
    if (DetectXboxHeader(file, file->Size / 2048, found, header) == 0 && found &&
        LoadXboxVolume(&doc, header) == 0 && doc.RootFolder) {
        int budget = 2000;
        ReadTree(doc.RootFolder, budget);
    }
    doc.CloseImage();
    return 0;
}
