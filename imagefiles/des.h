// The Data Encryption Standard (FIPS 46) in ECB mode over 8-byte units, no
// padding: UIF images encrypt their stored byte ranges with it and leave the
// last (length mod 8) bytes of a range in the clear.
#pragma once

#include <cstddef>
#include <cstdint>

// The key schedule area, owned by the caller: the 16 round keys for
// encryption, then the same keys in reverse order for decryption, each as two
// words in the form the round function takes directly.  It passes between
// the UIF reader and writer (a protected image saved again keeps its key) and
// is never stored in a file.
struct DESKeySchedule {
    uint32_t encrypt[32];
    uint32_t decrypt[32];
};
static_assert(sizeof(DESKeySchedule) == 256);

constexpr size_t kDESUnitSize = 8;

// Fills the schedule from 8 key bytes; the parity bit (lowest bit) of each
// key byte is ignored, as DES does.  Keeps no state of its own.
void DESKeySetup(DESKeySchedule* schedule, const uint8_t key[8]);

// Encrypts / decrypts count 8-byte units of buffer in place, each on its own.
// Each unit is a DES block with its first byte most significant.
void DESEncryptUnits(const DESKeySchedule* schedule, void* buffer, size_t count);
void DESDecryptUnits(const DESKeySchedule* schedule, void* buffer, size_t count);
