/*
 * Checks the conversions between calendar fields, a 64-bit count of 100-ns ticks since the start
 * of 1601, and POSIX timespec values. Make builds the calendar side, and most accepted values are
 * taken there and back so that both directions are held to the same answer. A calendar conversion
 * that refuses its input must leave the output untouched, whereas the conversion from timespec
 * clamps to the ends of the range.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

using namespace orvel::platform;

namespace {

// dayOfWeek is left as constructed, because the conversion to a count does not need it; the way
// back works it out.
SystemTime Make(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, unsigned ms = 0)
{
    SystemTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    t.milliseconds = static_cast<uint16_t>(ms);
    return t;
}

}  // namespace

// Known values of the 100-ns count, worked out independently of this code.
TEST(FileTime, KnownInstants)
{
    struct Case {
        SystemTime time;
        uint64_t value;
        // Counted from Sunday as 0. It is checked only on the way back, by adding it to the
        // expected fields.
        uint16_t dayOfWeek;
    } cases[] = {
        {Make(1601, 1, 1), 0, 1},                                      // a Monday
        {Make(1970, 1, 1), kUnixEpochFileTime, 4},                     // a Thursday
        {Make(2000, 2, 29, 12, 0, 0), 125962992000000000ULL, 2},       // a Tuesday
        {Make(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, 2},       // past the 32-bit POSIX limit
        {Make(1900, 3, 1), 94405824000000000ULL, 4},  // 1900 is no leap year
        {Make(30827, 12, 31, 23, 59, 59, 999), 0x7fff35f4f06c58f0ULL, 5},  // the last accepted instant
    };
    for (const Case& c : cases) {
        FileTime value;
        ASSERT_TRUE(SystemTimeToFileTime(c.time, value)) << c.time.year;
        EXPECT_EQ(value.value, c.value) << c.time.year;
        SystemTime back;
        ASSERT_TRUE(FileTimeToSystemTime(value, back));
        SystemTime expected = c.time;
        expected.dayOfWeek = c.dayOfWeek;
        EXPECT_EQ(back, expected) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    }
}

TEST(FileTime, LeapYears)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_FALSE(IsLeapYear(2023));
    FileTime value;
    EXPECT_TRUE(SystemTimeToFileTime(Make(2000, 2, 29), value));
    EXPECT_TRUE(SystemTimeToFileTime(Make(2024, 2, 29), value));
    EXPECT_FALSE(SystemTimeToFileTime(Make(1900, 2, 29), value));
    EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 2, 29), value));
    // 28 February and 1 March of a leap year are two days apart.
    FileTime feb28, mar1;
    ASSERT_TRUE(SystemTimeToFileTime(Make(2024, 2, 28), feb28));
    ASSERT_TRUE(SystemTimeToFileTime(Make(2024, 3, 1), mar1));
    // Two days are 172800 seconds, or 1728000000000 ticks; without 29 February the difference
    // would be half that.
    EXPECT_EQ(mar1.value - feb28.value, 2 * 86400 * kFileTimeTicksPerSecond);
}

TEST(FileTime, RejectsOutOfRangeFields)
{
    const SystemTime bad[] = {
        Make(1600, 12, 31), Make(30828, 1, 1),     Make(2000, 0, 1),      Make(2000, 13, 1),
        Make(2000, 4, 31),  Make(2000, 1, 0),      Make(2000, 1, 1, 24),  Make(2000, 1, 1, 0, 60),
        Make(2000, 1, 1, 0, 0, 60), Make(2000, 1, 1, 0, 0, 0, 1000),
    };
    for (const SystemTime& t : bad) {
        // The odd starting value would give away a conversion that writes its output before
        // refusing.
        FileTime value{7};
        EXPECT_FALSE(SystemTimeToFileTime(t, value)) << t.year << "-" << t.month << "-" << t.day;
        EXPECT_EQ(value.value, 7u);
    }
    SystemTime untouched = Make(2001, 1, 1);
    EXPECT_FALSE(FileTimeToSystemTime(FileTime{kMaxFileTime + 1}, untouched));
    EXPECT_EQ(untouched, Make(2001, 1, 1));
    EXPECT_TRUE(FileTimeToSystemTime(FileTime{kMaxFileTime}, untouched));
    EXPECT_EQ(untouched.year, 30828);  // the count's limit lies in 30828, past what is accepted back
}

// Every day from 1601 to 2400 and back: the two directions agree exactly.
TEST(FileTime, DayByDayRoundTrip)
{
    uint64_t expected = 0;
    // These 800 years are two full 400-year cycles of the calendar, 292194 days, so each leap-year
    // rule is met. ASSERT stops at the first wrong day instead of reporting all that follow.
    for (unsigned year = 1601; year <= 2400; ++year)
        for (unsigned month = 1; month <= 12; ++month)
            for (unsigned day = 1; day <= DaysInMonth(year, month); ++day) {
                FileTime value;
                ASSERT_TRUE(SystemTimeToFileTime(Make(year, month, day, 6, 7, 8, 9), value));
                // expected is the count at midnight, kept by plain addition and so independent of
                // the calendar code. 06:07:08 adds 22028 seconds, and the 9 ms add 90000 ticks.
                ASSERT_EQ(value.value, expected + (6 * 3600 + 7 * 60 + 8) * kFileTimeTicksPerSecond + 90000);
                SystemTime back;
                ASSERT_TRUE(FileTimeToSystemTime(value, back));
                ASSERT_EQ(back.year, year);
                ASSERT_EQ(back.month, month);
                ASSERT_EQ(back.day, day);
                ASSERT_EQ(back.milliseconds, 9);
                expected += 86400 * kFileTimeTicksPerSecond;
            }
}

TEST(FileTime, PosixClock)
{
    timespec ts{};
    ts.tv_sec = 0;
    ts.tv_nsec = 123456789;
    FileTime value = FileTimeFromTimespec(ts);
    // 123456789 ns hold 1234567 whole ticks; the last 89 ns are dropped, so 123456700 comes back.
    EXPECT_EQ(value.value, kUnixEpochFileTime + 1234567);
    timespec back = FileTimeToTimespec(value);
    EXPECT_EQ(back.tv_sec, 0);
    EXPECT_EQ(back.tv_nsec, 123456700);
    // With tv_nsec at half a second this is 0.5 s before 1970. The way back has to round the
    // seconds down, since rounding towards zero would give 0 seconds and a negative tv_nsec.
    ts.tv_sec = -1;  // before 1970
    ts.tv_nsec = 500000000;
    back = FileTimeToTimespec(FileTimeFromTimespec(ts));
    EXPECT_EQ(back.tv_sec, -1);
    EXPECT_EQ(back.tv_nsec, 500000000);
    // 1601 lies 11644473600 seconds before 1970, so this time would need a negative count and is
    // clamped to 0.
    ts.tv_sec = -20000000000LL;  // before 1601
    EXPECT_EQ(FileTimeFromTimespec(ts).value, 0u);
    ts.tv_sec = INT64_MAX;  // a file stamped absurdly far ahead must not overflow
    EXPECT_EQ(FileTimeFromTimespec(ts).value, kMaxFileTime);
    EXPECT_GT(FileTimeNow().value, 133000000000000000ULL);  // after 2022
}
