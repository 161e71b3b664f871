// Fuzzes the Apple disk-image probe: volume signatures and both partition
// map formats, through the factory's choice of a reader as well.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/apple_partition.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    OrvelFile file;
    if (file.Open(path, "rb")) {
        uint64_t base = 0;
        FindHFSVolume(&file, &base);
        uint64_t partitionBase = 0;
        uint64_t blocks = 0;
        FindHFSPartition(&file, partitionBase, blocks);
    }
    IsHFSDiskImage(path);
    ChooseImageFileKind(path, false);
    return 0;
}
