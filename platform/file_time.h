// File times: the 100-nanosecond count since 1601-01-01 00:00 UTC that the
// image formats and the core's nodes carry, and its calendar form.
//
// Conversions are exact integer arithmetic on the proleptic Gregorian
// calendar, in both directions, over the years 1601 to 30827 (the range whose
// counts fit in 63 bits).
#pragma once

#include <cstdint>
#include <ctime>

namespace orvel::platform {

struct FileTime {
    uint64_t value = 0;  // 100-ns intervals since 1601-01-01 00:00 UTC
    friend bool operator==(FileTime, FileTime) = default;
};

// Calendar form of a file time.
struct SystemTime {
    uint16_t year = 1601;   // 1601 to 30827
    uint16_t month = 1;     // 1 to 12
    uint16_t dayOfWeek = 0; // 0 Sunday to 6 Saturday; ignored on input
    uint16_t day = 1;       // 1 to the month's length
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
// 1970-01-01 as a file time.
constexpr uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ULL;
// The largest file time with a calendar form (30827-12-31 23:59:59.9999999).
constexpr uint64_t kMaxFileTime = 0x7fffffffffffffffULL;

bool IsLeapYear(unsigned year);
unsigned DaysInMonth(unsigned year, unsigned month);

// False, and out untouched, when a field is out of range (day 30 of
// February, month 13, year 1600).
bool SystemTimeToFileTime(const SystemTime& time, FileTime& out);
// False, and out untouched, above kMaxFileTime.  Sub-millisecond ticks are
// dropped, as the calendar form has no room for them.
bool FileTimeToSystemTime(FileTime time, SystemTime& out);

// Conversions to and from the POSIX clock (nanoseconds are cut to 100 ns).
// FileTimeFromTimespec clamps times before 1601 to 0 and times past
// kMaxFileTime to it.
FileTime FileTimeFromTimespec(const timespec& ts);
timespec FileTimeToTimespec(FileTime time);

// The current time.
FileTime FileTimeNow();
// Pins what FileTimeNow returns (null: the system clock again).  Tests pin
// it so that two saves of one tree can be compared byte for byte; nothing
// else calls it.
void SetClockForTests(FileTime (*clock)());
// Milliseconds of the monotonic clock, for identifiers that should differ
// from one run to the next.  Under a pinned clock it follows that clock.
uint32_t TickCountNow();

}  // namespace orvel::platform
