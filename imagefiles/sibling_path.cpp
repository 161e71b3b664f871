#include "imagefiles/sibling_path.h"

#include <strings.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/folder_listing.h"

std::string ReplaceFileExtension(const std::string& path, const std::string& extension)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + extension;
    return path.substr(0, dot) + extension;
}

std::string PathBeside(const std::string& path, const std::string& name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return name;
    return path.substr(0, slash + 1) + name;
}

std::string FindFileIgnoringCase(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::optional<std::vector<std::string>> entries = orvel::platform::ListFolder(folder);
    if (!entries)
        return path;
    // Byte order of the listing makes the choice stable when several match.
    for (const std::string& entry : *entries)
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return slash == std::string::npos ? entry : folder + entry;
    return path;
}
