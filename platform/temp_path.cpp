/*
 * Picks the temporary folder and ends it with a slash, so names append directly.
 */
#include "platform/temp_path.h"

#include <cstdlib>

namespace orvel::platform {

std::string TempPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path;
}

}  // namespace orvel::platform
