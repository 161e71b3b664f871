// The entries of a disk folder, for attaching folders to an image tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvel::platform {

// The names in a folder, without "." and "..", in byte order (so that the
// same folder always gives the same tree).  Nothing when the folder cannot be
// read.
std::optional<std::vector<std::string>> ListFolder(const std::string& path);

}  // namespace orvel::platform
