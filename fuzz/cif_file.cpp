// Fuzzes the generic reader: two descriptors give the stride, then reads
// and a padded write.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/cif_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    OrvelCIFFile cif;
    if (!cif.Open(path, "rb+"))
        return 0;
    std::vector<uint8_t> buffer(5000);
    while (cif.Read(buffer.data(), buffer.size()) == buffer.size()) {
    }
    cif.Seek(17 * 2048 + 7, 0);
    cif.Read(buffer.data(), buffer.size());
    cif.Seek(0, 2);
    cif.Write(buffer.data(), 3000);
    cif.Close();
    return 0;
}
