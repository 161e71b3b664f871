// Finding a file whose name was written on a system that ignores case (cue
// sheets made on Windows name "Track01.BIN" for "track01.bin").
#pragma once

#include <string>

namespace orvel::platform {

// Looks up relative (components separated by '/') under folder, taking each
// component as it is when it exists and otherwise the entry of that folder
// whose name equals it without regard to ASCII case (the first in byte order
// when several do).  Returns the path found, or an empty string.
std::string FindPathIgnoringCase(const std::string& folder, const std::string& relative);

}  // namespace orvel::platform
