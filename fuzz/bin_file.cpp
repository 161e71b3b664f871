// Fuzzes the raw BIN reader and its completion on close: open, read the
// stream, then rewrite a sector of a copy so the written sector is completed
// from whatever header the input gave it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/bin_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    OrvelBINFile bin;
    if (!bin.Open(path, "rb"))
        return 0;
    std::vector<uint8_t> buffer(3 * 2048 + 100);
    while (bin.Read(buffer.data(), buffer.size()) == buffer.size()) {
    }
    bin.Seek(-3000, 2);
    bin.Read(buffer.data(), buffer.size());
    bin.Close();

    if (!bin.Open(path, "rb+"))
        return 0;
    bin.Seek(16 * 2048 + 1000, 0);
    bin.Write(buffer.data(), 2048);
    bin.Seek(size % 7 * 2048, 1);
    bin.Write(buffer.data(), 100);
    bin.Close();
    return 0;
}
