// The image readers take paths, so the fuzz targets put each input into one
// temporary file of the process and hand its path on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline const char* WriteFuzzInput(const uint8_t* data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        close(fd);
        path = pattern;
        // One file per process, removed when the process ends.
        std::atexit([] { unlink(path.c_str()); });
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path.c_str();
}
