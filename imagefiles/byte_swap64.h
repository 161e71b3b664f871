// Reversing the eight bytes of a 64-bit value, for the big-endian 64-bit
// fields of DMG, NRG, HFS+ and the Xbox layout.
#pragma once

#include <cstdint>

// Takes the value as two 32-bit halves, as a big-endian field reads when it
// is loaded as two little-endian words (first word = low): the result's low
// half is the byte-reversed high half and its high half the byte-reversed
// low half, which is the field's value.
constexpr uint64_t ByteSwap64(uint32_t low, uint32_t high)
{
    return (static_cast<uint64_t>(__builtin_bswap32(low)) << 32) | __builtin_bswap32(high);
}
