/*
 * Checks that TempPath follows TMPDIR, closes it with a slash, and falls back to /tmp/ when the
 * variable is empty.
 */
#include "platform/temp_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TempPath, HonoursTmpdirAndEndsWithSlash)
{
    const char* old = std::getenv("TMPDIR");
    // Copied out because the next setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(orvel::platform::TempPath(), "/var/tmp/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(orvel::platform::TempPath(), "/tmp/");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
