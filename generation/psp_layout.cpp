/*
 * Rewrites parts of a built primary descriptor into the PSP form and fills two system-area sectors
 * with spaces. WritePspLayout changes the descriptor in memory and sends only the space sectors to
 * the sink, so writing the descriptor is left to the caller.
 */
#include "generation/psp_layout.h"

#include <cstring>
#include <vector>

#include "imagetree/image_sink.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr char kPspId[] = "PSP GAME";

struct ByteValue {
    uint16_t at;
    uint8_t value;
};

// The application-use bytes that PSP discs carry, in four runs of zeros with
// a few set bytes, between runs of spaces.
struct Run {
    uint16_t first, last;  // inclusive
    bool spaces;
};
// Bytes 1024 to 1031 are left out, because ApplyPspDescriptor puts an eight-byte mark there.
constexpr Run kRuns[] = {
    {883, 914, false},  {915, 1023, true},  {1032, 1138, true}, {1139, 1170, false}, {1171, 1207, true},
    {1208, 1234, false}, {1235, 1266, true}, {1267, 1298, false}, {1299, 1394, true},
};
constexpr ByteValue kSetBytes[] = {
    {1147, 0x08}, {1149, 0x24}, {1152, 0x01}, {1153, 0x0A}, {1159, 0x25}, {1163, 0x25},
    {1211, 0x08}, {1216, 0x01}, {1217, 0x0F}, {1219, 0x70}, {1220, 0xE4}, {1221, 0x47},
    {1223, 0x20}, {1227, 0x20}, {1231, 0x01},
    {1275, 0x14}, {1277, 0x08}, {1280, 0x01}, {1281, 0x1F}, {1287, 0x80}, {1291, 0x80},
};

void PutPadded(uint8_t* field, size_t size)
{
    std::memset(field, ' ', size);
    // The terminating zero is not copied, so the rest of the field stays spaces.
    std::memcpy(field, kPspId, sizeof kPspId - 1);
}

}  // namespace

void ApplyPspDescriptor(uint8_t* d)
{
    PutPadded(d + 8, 32);    // system identifier
    PutPadded(d + 574, 128); // application identifier
    d[881] = 1;              // file structure version
    for (const Run& run : kRuns)
        std::memset(d + run.first, run.spaces ? ' ' : 0, run.last - run.first + 1u);
    std::memcpy(d + 1024, "CD-XA001", 8);
    // Must come after the runs: byte 1147, for one, lies in the zero run 1139 to 1170, which would
    // clear it again.
    for (const ByteValue& set : kSetBytes)
        d[set.at] = set.value;
}

void FillPspSpaceSectors(uint8_t* sectors)
{
    std::memset(sectors, ' ', kPspSpaceSectorCount * kSector);
}

int WritePspLayout(uint8_t* primaryDescriptor, ImageSink& sink, uint32_t first)
{
    ApplyPspDescriptor(primaryDescriptor);
    std::vector<uint8_t> spaces(kPspSpaceSectorCount * kSector);
    FillPspSpaceSectors(spaces.data());
    // With first 0 this writes 4096 bytes at offset 14 * 2048 = 28672, and the sink's status is
    // passed on.
    return sink.PutBytes(uint64_t{first + kPspSpaceSector} * kSector, spaces.data(), spaces.size());
}
