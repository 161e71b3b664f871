/*
 * Reads a folder's entry names in one pass and sorts them, because readdir gives them in whatever
 * order the file system keeps. An empty folder gives an empty list, not nullopt.
 */
#include "platform/folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace orvel::platform {

std::optional<std::vector<std::string>> ListFolder(const std::string& path)
{
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvel::platform
