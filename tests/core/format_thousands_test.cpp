/*
 * Checks that 64-bit integers are written with commas between groups of three digits and the sign
 * in front. The smallest value is a case of its own, since negating it overflows int64_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/format_thousands.h"

TEST(FormatThousands, GroupsOfThreeFromTheRight)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},          {7, "7"},           {999, "999"},
        {1000, "1,000"},   {12345, "12,345"},  {1234567, "1,234,567"},
        {4294967296, "4,294,967,296"},         {-1234, "-1,234"},
        {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatThousands(value), text) << value;
}
