/*
 * Checks the name and time conversions between the forms in a directory entry and those used
 * outside it. The functions are called directly, without a volume, on literals written as raw
 * UTF-8 or code page bytes. Short names, aliases, UTF-16 text, names from outside and DOS times
 * each have their own tests.
 */
#include "fat/fat_names.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvel::fat;

namespace {

TEST(FatNames, PlainShortNames)
{
    // Plain means the name fits 8.3 as it stands and needs no long name. Lower case, spaces, a
    // second dot, an empty stem or an empty extension each rule it out.
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"README.TXT", true}, {"A", true},         {"12345678.123", true}, {"readme.txt", false},
        {"123456789", false}, {"A.1234", false},   {"A B.TXT", false},     {"A+B.TXT", false},
        {"A.B.C", false},     {"\xC3\x84.TXT", false}, {".PROFILE", false}, {"A.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainShortName(c.name), c.plain) << c.name;
}

TEST(FatNames, PackAndUnpackRoundTrip)
{
    uint8_t entry[32] = {};
    PackShortName("README.TXT", entry);
    EXPECT_EQ(std::memcmp(entry, "README  TXT", 11), 0);
    EXPECT_EQ(UnpackShortName(entry, false), "README.TXT");
    // Bit 0x08 stands for the stem and 0x10 for the extension; passing true asks for them to be
    // applied.
    entry[12] = 0x18;  // lower-case stem and extension
    EXPECT_EQ(UnpackShortName(entry, true), "readme.txt");
    PackShortName("NOEXT", entry);
    EXPECT_EQ(UnpackShortName(entry, false), "NOEXT");
    // Code page 850 above 0x7F; 0x05 stands for a leading 0xE5.
    std::memcpy(entry, "\x05" "BC     \x8E  ", 11);
    EXPECT_EQ(UnpackShortName(entry, false), "\xC3\x95" "BC.\xC3\x84");
}

TEST(FatNames, ChecksumOfThePackedName)
{
    // The checksum of "README  TXT" as the long-name entries carry it.
    uint8_t sum = 0;
    // The sum is worked out here on its own: rotate right by one bit, add the next byte, keep
    // eight bits.
    for (char c : std::string("README  TXT"))
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(c));
    EXPECT_EQ(ShortNameChecksum(reinterpret_cast<const uint8_t*>("README  TXT")), sum);
}

TEST(FatNames, Utf16CountsSurrogatePairs)
{
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, an emoji
    const std::u16string wide = Utf8ToUtf16(text);
    // One unit each for the first two characters and a surrogate pair for the emoji make four.
    EXPECT_EQ(wide.size(), 4u);
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // an unpaired half
    // The cut counts characters, not bytes: two characters are three bytes here.
    EXPECT_EQ(CutCharacters(text, 2), "a\xC3\xA9");
}

TEST(FatNames, AliasPartsUseOnlyValidCharacters)
{
    std::string stem, ext;
    AliasParts("my file+1.tar.gz", stem, ext);
    // The space and the inner dot are dropped while the plus becomes an underscore. The stem is
    // not yet cut to eight characters.
    EXPECT_EQ(stem, "MYFILE_1TAR");
    EXPECT_EQ(ext, "GZ");
    AliasParts("\xC3\xA9t\xC3\xA9.txt", stem, ext);
    EXPECT_EQ(stem, "_T_");
    AliasParts(".profile", stem, ext);
    EXPECT_EQ(stem, "PROFILE");
    EXPECT_EQ(ext, "");
}

TEST(FatNames, NamesFromOutsideAreMadeSafe)
{
    EXPECT_FALSE(IsAcceptableName(".hidden"));
    EXPECT_FALSE(IsAcceptableName("a/b"));
    EXPECT_FALSE(IsAcceptableName("a\tb"));
    EXPECT_FALSE(IsAcceptableName("what?"));
    EXPECT_TRUE(IsAcceptableName("Long name [1].txt"));
    EXPECT_EQ(AcceptableLocalName("a:b*c\x01"), "a_b_c_");
    EXPECT_EQ(SafeLocalComponent(".."), "___");
    EXPECT_EQ(SafeLocalComponent("."), "__");
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // the c.
    EXPECT_EQ(SafeLocalComponent(std::string("a/b\\c\0d", 7)), "a_b_c_d");
}

TEST(FatNames, DosTimesRoundTrip)
{
    orvel::platform::SystemTime time;
    time.year = 2024;
    time.month = 2;
    time.day = 29;
    time.hour = 23;
    time.minute = 59;
    time.second = 59;
    uint16_t t = 0, d = 0;
    SystemTimeToDosDateTime(time, t, d);
    const auto back = DosDateTimeToSystemTime(t, d);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.day, 29);
    // Seconds are stored halved, so 59 is kept as 29 and comes back as 58.
    EXPECT_EQ(back.second, 58);
    // DOS dates begin in 1980; an earlier year gives zero for both words.
    time.year = 1979;
    SystemTimeToDosDateTime(time, t, d);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(d, 0);
}

}  // namespace
