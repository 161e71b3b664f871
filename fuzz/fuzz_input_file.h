// The image readers take paths, so the fuzz targets put each input into one
// temporary file of the process and hand its path on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/temp_path.h"

// Writes the input as the whole of the file at path.  Targets whose readers
// go by a file's name (a cue sheet beside its data, a ".dmg") keep a path of
// their own; false when the file cannot be written.
inline bool WriteFuzzInputTo(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = !size || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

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
    if (!WriteFuzzInputTo(path, data, size))
        std::abort();
    return path.c_str();
}

// A folder of the target's own under the temporary path, for inputs whose
// reader wants files beside them; hold it in a static so it lives as long as
// the process and goes with it.
struct FuzzFolder {
    std::string path;  // empty when the folder could not be made
    ~FuzzFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

inline std::string MakeFuzzFolder(const char* tag)
{
    std::string pattern = orvel::platform::TempPath() + "orvel_fuzz_" + tag + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}
