#include "imagefiles/raw_sector.h"

#include <cstring>

#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/edc_ecc.h"

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kForm1SubHeader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

void StoreLE32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void ComputeParity(uint8_t* sector)
{
    // Q covers the P bytes, so P comes first.
    ComputeEccP(sector + 12);
    ComputeEccQ(sector + 12);
}

}  // namespace

bool HasSectorSync(const uint8_t* sector)
{
    return std::memcmp(sector, kSync, sizeof kSync) == 0;
}

void LayRawSectorHeader(uint8_t* sector, uint32_t frames, uint8_t mode)
{
    std::memcpy(sector, kSync, sizeof kSync);
    FramesToBcdMsf(sector + 12, frames);
    sector[15] = mode;
    if (mode == 2)
        std::memcpy(sector + 16, kForm1SubHeader, sizeof kForm1SubHeader);
}

bool CompleteRawSector(uint8_t* sector)
{
    switch (sector[15]) {
    case 1:
        StoreLE32(sector + 2064, ComputeEdc(sector, 2064));
        std::memset(sector + 2068, 0, 8);
        ComputeParity(sector);
        return true;
    case 2:
        if (sector[18] & 0x20) {
            // Form 2: EDC over sub-header and 2324 data bytes, no parity.
            StoreLE32(sector + 2348, ComputeEdc(sector + 16, 2332));
            return true;
        }
        StoreLE32(sector + 2072, ComputeEdc(sector + 16, 2056));
        {
            // The parity of a Mode 2 Form 1 sector is computed as if its
            // address were zero, so that it stays valid wherever the sector
            // is recorded.
            uint8_t header[4];
            std::memcpy(header, sector + 12, 4);
            std::memset(sector + 12, 0, 4);
            ComputeParity(sector);
            std::memcpy(sector + 12, header, 4);
        }
        return true;
    default:
        return false;
    }
}
