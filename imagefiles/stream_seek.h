// Where a seek of an image's user-data stream lands.  Every stream takes the
// same three origins (start, current position, stream end); they differ in
// what a target past the end means.
#pragma once

#include <cstdint>

// Resolves a seek of the stream: whence 0, 1 or 2 against position and
// stream end.  False for another whence, or a target before the start.  A
// target past the end stands (a written stream grows there).
bool StreamSeekTarget(uint64_t position, uint64_t end, int64_t offset, int whence, uint64_t& target);

// The same for streams that end where their image ends: a target past the
// end, and one too far to count, lands on the end.
bool ClampedSeekTarget(uint64_t position, uint64_t end, int64_t offset, int whence, uint64_t& target);
