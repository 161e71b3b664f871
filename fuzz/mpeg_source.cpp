// Fuzzes the MPEG track scanner: opening a file as a plain stream or as a
// RIFF/CDXA file of sectors, scanning it, and the per-pack services over
// what the scan found.
#include <cstddef>
#include <cstdint>

#include "avdiscs/mpeg_source.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    TOrvelMPEGSource source;
    if (source.OpenFile(path) != 0 || source.Scan() != 0)
        return 0;
    uint64_t position = 0;
    uint32_t length = 0;
    PackKind kind;
    uint8_t subheader[8];
    for (uint32_t i = 0; i < 64 && static_cast<int>(i) < source.PackCount; ++i)
        source.ClassifyPacket(i, &position, &length, &kind);
    for (uint32_t i = 0; i < 64 && i <= source.SectorCount; ++i)
        source.LocateSector(i, &position, &length, subheader);
    source.FormatDuration();
    return 0;
}
