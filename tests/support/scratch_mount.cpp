#include "tests/support/scratch_mount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace orvel::test {

namespace fs = std::filesystem;

ScratchMount::ScratchMount(const fs::path& at, const char* type, const std::string& options)
{
    fs::create_directories(at);
    mounted_ = ::mount(type, at.c_str(), type, 0, options.empty() ? nullptr : options.c_str()) == 0;
    if (mounted_)
        at_ = at;
}

ScratchMount::~ScratchMount()
{
    if (!mounted_)
        return;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(at_, ignored)) fs::remove_all(entry.path(), ignored);
    // Detached: a child a failed test left running there never keeps the
    // next test from its own mount.
    ::umount2(at_.c_str(), MNT_DETACH);
}

uint64_t ScratchMount::Free() const
{
    struct statvfs info{};
    if (!mounted_ || ::statvfs(at_.c_str(), &info) != 0)
        return 0;
    return uint64_t{info.f_bavail} * info.f_frsize;
}

}  // namespace orvel::test
