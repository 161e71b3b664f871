// Fuzzes the plain ISO reader: the descriptor scan that decides the shift,
// then reads and seeks across the mapped system area.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/iso_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    OrvelISOFile iso;
    if (!iso.Open(path, "rb"))
        return 0;
    std::vector<uint8_t> buffer(40000);
    iso.Seek(30000, 0);
    iso.Read(buffer.data(), buffer.size());
    iso.Seek(-5000, 2);
    iso.Read(buffer.data(), buffer.size());
    iso.Seek(-100000, 1);
    iso.Seek(0, 0);
    while (iso.Read(buffer.data(), buffer.size()) == buffer.size()) {
    }
    return 0;
}
