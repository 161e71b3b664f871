/*
 * Checks the text of numeric status codes by both routes: ErrorText gives the text itself,
 * GetErrorText gives it in a buffer of 1,024 characters. Codes without a text must give the same
 * fallback by either route.
 */
#include "core/status_codes.h"

#include <gtest/gtest.h>

#include <string>

TEST(StatusCodes, TextsAsTheProgramsShowThem)
{
    // Codes 211 and 212 share one text, so a message does not always identify its code.
    struct Case {
        ImageError code;
        const char* text;
    } cases[] = {
        {0, "ISO action is succeed"},
        {1, "ISO action is Failed"},
        {16, "No enough space to add file or directory!"},
        {24, "No enough disk space!"},
        {211, "UDF error: encountered an unexpected TAG!"},
        {212, "UDF error: encountered an unexpected TAG!"},
        {219, "UDF error: invalid address!"},
        {402,
         "The current version doesn't support continue multisession disc that contains HFS/HFS+ filesystem, \n"
         "Please uncheck HFS/HFS+ filesystem and check ISO9660+Joliet+UDF instead in ISO Properties Dialog."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ErrorText(c.code), c.text) << c.code;
        _bufferPtr<char> buffer = GetErrorText(c.code);
        EXPECT_EQ(buffer.GetSize(), 1024);
        EXPECT_STREQ(buffer.GetData(), c.text) << c.code;
    }
}

TEST(StatusCodes, CodesWithoutTextAreUnknown)
{
    // Gaps between known codes stand beside negative values and the INT32 limits, so a lookup that
    // used the code as a table index without checking both ends would fail here.
    for (ImageError code : {18, 19, 21, 22, 23, 25, 26, 28, 32, 33, 34, 35, 42, 200, 202, 210, 220, 251, -1,
                            0x40002, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(ErrorText(code), "Unknown Error") << code;
        EXPECT_STREQ(GetErrorText(code).GetData(), "Unknown Error") << code;
    }
    // Every text fits the caller's 1,024-character buffer with its terminator.
    for (ImageError code = 0; code < 500; ++code)
        EXPECT_LT(std::string(ErrorText(code)).size(), 1024u);
}
