// A fresh folder for a benchmark's inputs, in the temporary path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/temp_path.h"

inline std::filesystem::path MakeBenchFolder(const char* tag)
{
    std::string pattern = orvel::platform::TempPath() + tag + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        std::abort();
    return name.data();
}
