// The binaries the program carries inside it, by resource id.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kResourceBootLoader = 140;  // loader.bin: the disc's no-emulation boot image
constexpr int kResourceMenuProgram = 141; // mboot.bin: the menu program

// The bytes of a resource; false when the program has none of that id.
bool FindDriverResource(int id, const uint8_t** data, size_t* size);

// Writes the resource of that id of the module (null: the program itself)
// to path, creating or emptying the file.  False when the resource is
// missing or the file cannot be written in full.
bool ExtractDriverResource(const char* path, const void* module, int id);
