// Free space of the file system that holds a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvel::platform {

// Bytes available to this user on the file system of path.  A path that does
// not exist yet (a file about to be written) is looked up through the nearest
// folder above it that does.  Nothing when no folder can be queried.
std::optional<uint64_t> FreeDiskBytes(const std::string& path);

}  // namespace orvel::platform
