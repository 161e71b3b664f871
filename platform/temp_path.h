// The user's temporary folder.
#pragma once

#include <string>

namespace orvel::platform {

// $TMPDIR when it is set and not empty, otherwise /tmp; always ends with '/'.
std::string TempPath();

}  // namespace orvel::platform
