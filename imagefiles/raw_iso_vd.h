// One 2048-byte volume descriptor sector, as the readers copy descriptor sets
// and the writers hold the descriptors they build.
#pragma once

#include <cstdint>

struct _RAW_ISO_VD {
    uint8_t Data[2048];
};
static_assert(sizeof(_RAW_ISO_VD) == 2048);
