/*
 * Converts between tick counts, calendar fields and POSIX times with integer arithmetic alone.
 * Both calendar directions pass through a day number relative to 1970, shifted by kDays1601 to the
 * 1601 origin of file times. Range checks and clamps come before the arithmetic that relies on
 * them to stay within 64 bits. The two clock readers share one replaceable clock pointer and fall
 * back to the system clocks when it is null.
 */
#include "platform/file_time.h"

#include <atomic>

namespace orvel::platform {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (negative before it), after
// the well-known era-based algorithm: exact for every Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts the leap day at the very
    // end of a year.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, so yoe becomes 399 and stays within 0
    // to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0, and (153 * month + 2) / 5 is the days before each: 31 for
    // April, 306 for January.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: the era's last day, 146096, becomes 145999
    // and so lands in year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula of DaysFromCivil: day 306 gives month 10, which is January.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// 1601-01-01 counted from 1970-01-01.
const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

}  // namespace

bool IsLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool SystemTimeToFileTime(const SystemTime& t, FileTime& out)
{
    // Second 60 is refused, so a leap second has no file time.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.milliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(t.year, t.month, t.day) - kDays1601;
    const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + t.hour * 3600u + t.minute * 60u + t.second;
    out.value = seconds * kFileTimeTicksPerSecond + t.milliseconds * 10'000ull;
    return true;
}

bool FileTimeToSystemTime(FileTime time, SystemTime& out)
{
    if (time.value > kMaxFileTime)
        return false;
    const uint64_t seconds = time.value / kFileTimeTicksPerSecond;
    const int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay);
    const unsigned secondOfDay = static_cast<unsigned>(seconds % kSecondsPerDay);
    int64_t year;
    unsigned month, day;
    CivilFromDays(days + kDays1601, year, month, day);
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    out.hour = static_cast<uint16_t>(secondOfDay / 3600);
    out.minute = static_cast<uint16_t>(secondOfDay / 60 % 60);
    out.second = static_cast<uint16_t>(secondOfDay % 60);
    out.milliseconds = static_cast<uint16_t>(time.value % kFileTimeTicksPerSecond / 10'000);
    return true;
}

FileTime FileTimeFromTimespec(const timespec& ts)
{
    // The 1601 origin in Unix seconds, -11644473600.
    const int64_t minSeconds = -static_cast<int64_t>(kUnixEpochFileTime / kFileTimeTicksPerSecond);
    const int64_t maxSeconds = static_cast<int64_t>(kMaxFileTime / kFileTimeTicksPerSecond) + minSeconds;
    if (ts.tv_sec < minSeconds)
        return FileTime{0};
    // The last, partial second is clamped as a whole, since its fraction could carry the sum past
    // 63 bits.
    if (ts.tv_sec >= maxSeconds)
        return FileTime{kMaxFileTime};  // a disk file stamped far in the future
    const int64_t ticks = (static_cast<int64_t>(ts.tv_sec) - minSeconds) * static_cast<int64_t>(kFileTimeTicksPerSecond) +
                          ts.tv_nsec / 100;
    return FileTime{static_cast<uint64_t>(ticks)};
}

timespec FileTimeToTimespec(FileTime time)
{
    timespec ts{};
    const int64_t ticks = static_cast<int64_t>(time.value > kMaxFileTime ? kMaxFileTime : time.value);
    const int64_t sinceEpoch = ticks - static_cast<int64_t>(kUnixEpochFileTime);
    int64_t seconds = sinceEpoch / static_cast<int64_t>(kFileTimeTicksPerSecond);
    int64_t rest = sinceEpoch % static_cast<int64_t>(kFileTimeTicksPerSecond);
    // Division rounds toward zero, but tv_nsec must not be negative: one tick before 1970 gives 0
    // and -1, which becomes second -1 with 999999900 ns.
    if (rest < 0) {
        rest += kFileTimeTicksPerSecond;
        --seconds;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

namespace {
std::atomic<FileTime (*)()> pinnedClock{nullptr};
}  // namespace

void SetClockForTests(FileTime (*clock)()) { pinnedClock.store(clock); }

uint32_t TickCountNow()
{
    if (FileTime (*clock)() = pinnedClock.load())
        return static_cast<uint32_t>(clock().value / 10'000);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cut to 32 bits, the count starts again from 0 after about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000);
}

FileTime FileTimeNow()
{
    // One load serves both the test and the call, so a clock unpinned in between cannot leave a
    // null pointer to call.
    if (FileTime (*clock)() = pinnedClock.load())
        return clock();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromTimespec(ts);
}

}  // namespace orvel::platform
