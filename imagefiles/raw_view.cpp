/*
 * Seek alone moves the position here, keeping it within 0 to size_, and Tell reports it; the other
 * calls refuse by return value.
 */
#include "imagefiles/raw_view.h"

#include <algorithm>
#include <limits>

bool OrvelRAWView::Open(const char*, const char*)
{
    return false;
}

int OrvelRAWView::Seek(int64_t offset, int whence)
{
    int64_t base = 0;
    if (whence == 1)
        base = static_cast<int64_t>(position_);
    else if (whence == 2)
        base = static_cast<int64_t>(size_);
    int64_t target;
    // A wrapped sum could land at the wrong end, so overflow saturates by the offset's sign.
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? 0 : std::numeric_limits<int64_t>::max();
    // With size 100 and whence 2, offset -150 gives 0 and offset 20 gives 100.
    position_ = target < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(target), size_);
    return 0;
}

size_t OrvelRAWView::Write(const void*, size_t, size_t)
{
    return 0;
}

int64_t OrvelRAWView::Tell()
{
    return static_cast<int64_t>(position_);
}

int OrvelRAWView::VPrintf(const char*, va_list)
{
    return 0;
}
