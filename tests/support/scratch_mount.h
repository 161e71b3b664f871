// A file system of its own mounted at a folder for one test: a tmpfs (of
// the size its options give) keeps user attributes, a ramfs keeps none.
// Mounting needs root, as the tests run in CI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvel::test {

// Emptied and unmounted with the object.
class ScratchMount {
public:
    ScratchMount(const std::filesystem::path& at, const char* type, const std::string& options = {});
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool Mounted() const { return mounted_; }
    // The bytes a file may still take there.
    uint64_t Free() const;

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace orvel::test
