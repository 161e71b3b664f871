/*
 * Asks statvfs about the path and, on any failure, drops the last component and asks again, until
 * a folder answers or none is left.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace orvel::platform {

std::optional<uint64_t> FreeDiskBytes(const std::string& path)
{
    std::string at = path.empty() ? "." : path;
    for (;;) {
        struct statvfs vfs;
        if (::statvfs(at.c_str(), &vfs) == 0)
            return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
        // "new/out.bin" is tried whole, then as "new", then as "."; an absolute path ends at "/"
        // instead.
        size_t slash = at.rfind('/');
        if (slash == std::string::npos) {
            if (at == ".")
                return std::nullopt;
            at = ".";
        } else if (slash == 0) {
            if (at == "/")
                return std::nullopt;
            at = "/";
        } else {
            at.resize(slash);
        }
    }
}

}  // namespace orvel::platform
