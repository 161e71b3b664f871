/*
 * Checks how an error code becomes user text. One table of codes is run against an empty language
 * object and against one loaded from an inline string, so a row pins both the English fallback and
 * the translated result. A second test pins where the disk image texts begin and end.
 */
#include <gtest/gtest.h>

#include "core/disk_image_error_text.h"
#include "gui/common/multi_language.h"
#include "gui/common/translated_error_text.h"

namespace {

TEST(GetTranslatedErrorText, LanguageKeysFixedDiskTextsAndEnglishRest)
{
    OrvelMultiLanguage none;
    OrvelMultiLanguage loaded;
    // Key 36 is loaded here, yet code 36 must still come out in English: an error code is not
    // itself a language key. Code 17, for example, takes its text from key 74.
    ASSERT_TRUE(loaded.LoadFromText(":+Strings\r\n74 = \"T74\"\r\n57 = \"T57\"\r\n77 = \"T77\"\r\n"
                                    "79 = \"T79\"\r\n36 = \"T36\"\r\n:-\r\n"));
    struct Case {
        ImageError code;
        const char* english;
        const char* translated;
    };
    const Case cases[] = {
        {17, "Not found bootable volume!", "T74"},
        {2, "Can't find the file or file isn't CD image file!", "T57"},
        {31, "Can't write CD image file!", "T77"},
        {20, "Invalid boot image file!", "Invalid boot image file!"},  // key 73 not in this text
        {36, "Can't continue session on incorrect disc!", "Can't continue session on incorrect disc!"},
        {0x40006, "Found an invalid clust number.", "Found an invalid clust number."},
        {0x40003,
         "Invalid the disk image file(At present,OrvelISO only supports disk image with FAT12/FAT16 format)!",
         "Invalid the disk image file(At present,OrvelISO only supports disk image with FAT12/FAT16 format)!"},
        {0x4000C, "Can't found the specified file.", "Can't found the specified file."},
        {0x40001, "Unknown Error", "Unknown Error"},
        {0x4000D, "Unknown Error", "Unknown Error"},
        {9999, "Unknown Error", "Unknown Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetTranslatedErrorText(none, c.code), c.english) << c.code;
        EXPECT_EQ(GetTranslatedErrorText(loaded, c.code), c.translated) << c.code;
    }
}

TEST(GetTranslatedErrorText, DiskImageTextsCoverTheirRangeOnly)
{
    // Null means the code has no disk image text; the table above shows these same two codes
    // ending as "Unknown Error".
    EXPECT_EQ(DiskImageErrorText(0x40001), nullptr);
    EXPECT_EQ(DiskImageErrorText(0x4000D), nullptr);
    for (ImageError code = kDiskImageErrorFirst; code <= kDiskImageErrorLast; ++code)
        EXPECT_NE(DiskImageErrorText(code), nullptr) << code;
    EXPECT_STREQ(DiskImageErrorText(0x40002), "Failed to open disk image file!");
}

}  // namespace
