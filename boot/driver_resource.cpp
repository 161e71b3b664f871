/*
 * Looks up the byte arrays linked into the program by id and writes one to a file; the lookup
 * comes first, so an unknown id fails before the open can empty an existing file.
 */
#include "boot/driver_resource.h"

#include "imagefiles/raw_file.h"

extern const uint8_t k_loader_bin[];
extern const size_t k_loader_bin_size;
extern const uint8_t k_mboot_bin[];
extern const size_t k_mboot_bin_size;

bool FindDriverResource(int id, const uint8_t** data, size_t* size)
{
    switch (id) {
    case kResourceBootLoader: *data = k_loader_bin; *size = k_loader_bin_size; return true;
    case kResourceMenuProgram: *data = k_mboot_bin; *size = k_mboot_bin_size; return true;
    default: return false;
    }
}

bool ExtractDriverResource(const char* path, const void* module, int id)
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Only the program's own resources exist here.
    if (module || !path || !FindDriverResource(id, &data, &size))
        return false;
    OrvelRAWFile* file = RawFileOpen(path, "wb");
    if (!file)
        return false;
    // A short write still closes the file; what was written stays at path.
    const bool written = RawFileWrite(data, 1, size, file) == size;
    RawFileClose(file);
    return written;
}
