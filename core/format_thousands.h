// Sizes and counts as people read them: "1,234,567".
#pragma once

#include <cstdint>
#include <string>

// The value in decimal with a comma before every group of three digits
// counted from the right.  A negative value keeps its sign in front.
std::string FormatThousands(int64_t value);
