/*
 * Turns an origin and a signed offset into an absolute position, leaving target untouched on
 * failure. Both public functions get their origin from SeekOrigin and differ in how they treat
 * overflow and targets past the end.
 */
#include "imagefiles/stream_seek.h"

#include <algorithm>

namespace {

bool SeekOrigin(uint64_t position, uint64_t end, int whence, int64_t& origin)
{
    switch (whence) {
    case 0:
        origin = 0;
        return true;
    case 1:
        origin = static_cast<int64_t>(position);
        return true;
    case 2:
        origin = static_cast<int64_t>(end);
        return true;
    default:
        return false;
    }
}

}  // namespace

bool StreamSeekTarget(uint64_t position, uint64_t end, int64_t offset, int whence, uint64_t& target)
{
    int64_t origin = 0;
    int64_t result = 0;
    if (!SeekOrigin(position, end, whence, origin) || __builtin_add_overflow(origin, offset, &result) || result < 0)
        return false;
    target = static_cast<uint64_t>(result);
    return true;
}

bool ClampedSeekTarget(uint64_t position, uint64_t end, int64_t offset, int whence, uint64_t& target)
{
    int64_t origin = 0;
    if (!SeekOrigin(position, end, whence, origin))
        return false;
    const int64_t last = static_cast<int64_t>(end);
    int64_t result = 0;
    // The offset's sign tells which way the sum overflowed: backwards fails below, forwards lands
    // on end.
    if (__builtin_add_overflow(origin, offset, &result))
        result = offset < 0 ? -1 : last;
    if (result < 0)
        return false;
    // With end 100 and position 90, a relative offset of 20 gives 110, cut to 100.
    target = static_cast<uint64_t>(std::min(result, last));
    return true;
}
