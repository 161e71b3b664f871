/*
 * Resolves a relative path one component at a time, building on the spelling already found on
 * disk. A component that exists as written is taken after one stat; only a miss makes the code
 * read the folder and compare its names.
 */
#include "platform/case_insensitive_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>

namespace orvel::platform {

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of folder whose name matches name ignoring case; empty when none.
std::string FindEntry(const std::string& folder, const std::string& name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir)
        return {};
    std::string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        // readdir gives names in no fixed order, so the smallest in byte order is kept: with both
        // "a.bin" and "A.bin" present, "A.bin" wins on every run.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    return best;
}

}  // namespace

std::string FindPathIgnoringCase(const std::string& folder, const std::string& relative)
{
    std::string path = folder;
    size_t begin = 0;
    while (begin <= relative.size()) {
        size_t end = relative.find('/', begin);
        if (end == std::string::npos)
            end = relative.size();
        std::string component = relative.substr(begin, end - begin);
        begin = end + 1;
        // Leading, doubled and trailing slashes give empty components, so "a//b/" is looked up as
        // "a/b".
        if (component.empty())
            continue;
        std::string prefix = path.empty() || path.back() == '/' ? path : path + '/';
        if (Exists(prefix + component)) {
            path = prefix + component;
            continue;
        }
        std::string found = FindEntry(path, component);
        if (found.empty())
            return {};
        path = prefix + found;
    }
    return Exists(path) ? path : std::string();
}

}  // namespace orvel::platform
