/*
 * Checks the text made from a multi-boot project without starting a machine: the menu script, its
 * preview and the key names that stand in getkey and onkey lines. The tests build projects in
 * memory with AddItem, and Script() fetches the script, checks its closing NUL and strips it for
 * comparison. One test compares a whole script exactly, while the others look for the lines they
 * are about.
 */
#include <gtest/gtest.h>

#include "boot/multi_boot_image.h"

namespace {

TEST(HotKeyToKeyName, NamesOfKeys)
{
    struct Case {
        uint16_t hotKey;
        const char* name;  // null: no name
    };
    // The low byte is the key and the high byte holds modifiers. For function keys 0x20 adds an s
    // and 0x80 an a, and the a wins when both are set, so 0xA075 is af6. A letter drops the shift:
    // 0x2041 is plain a.
    const Case cases[] = {
        {0x74, "f5"},          {0x41, "a"},    {0x37, "7"},     {0x21, "pgup"}, {0xBA, nullptr},
        {0x2D, "ins"},         {0x2E, "del"},  {0xBD, "-"},     {0xBB, "="},    {0xBC, ","},
        {0xBE, "."},           {0xBF, "/"},    {0x2070, "sf1"}, {0x807B, "af12"}, {0xA075, "af6"},
        {0x2041, "a"},         {0x1B, "esc"},  {0x0D, "entr"},  {0x7B, "f12"},  {0x2C, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotKey);
        // The filling shows that the buffer stays untouched when the key has no name.
        char name[6] = "xxxxx";
        EXPECT_EQ(c.name != nullptr, HotKeyToKeyName(c.hotKey, name));
        EXPECT_STREQ(c.name ? c.name : "xxxxx", name);
    }
}

std::string Script(const OrvelMultiBootImage& project)
{
    std::string script;
    EXPECT_EQ(0, project.GetMenuScript(script, true));
    EXPECT_EQ('\0', script.back());
    script.pop_back();
    return script;
}

TEST(OrvelMultiBootImage, ScriptOfThreeItemsWithHelpAndDefault)
{
    OrvelMultiBootImage project;
    project.HeaderLines = {"Title"};
    project.HelpLines = {"Some help"};
    auto* drive = project.AddItem();
    drive->Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
    drive->BiosDrive = 0x80;
    drive->HotKey = 'H';
    drive->Title = "Disk";
    auto* image = project.AddItem();
    image->HotKey = 0x74;
    image->Title = "Floppy";
    auto* reboot = project.AddItem();
    reboot->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    reboot->HotKey = 0xBA;  // no name
    reboot->Title = "Reboot";
    project.DefaultItem = image;
    // Label 0 is the help page, so item 1 gets label_2, while its file keeps the item's own index,
    // 1.bin. The reboot item's key has no name and is replaced by a. The default item supplies the
    // star and the key f5 of the timed getkey.
    const std::string expected =
        ":start\r\ncls\r\nprint Title\r\nprint F1=Help\r\nprint\r\nprint\r\n"
        "print                     Disk\r\n"
        "print                   * Floppy\r\n"
        "print                     Reboot\r\n"
        "print\r\nprint Hit the key of choice:\r\nprint\r\nprint\r\n\r\n:mainkey\r\n"
        "getkey 20 f5\r\nonkey f1 goto label_0\r\n"
        "onkey h goto label_1\r\nonkey f5 goto label_2\r\nonkey a goto label_3\r\ngoto mainkey\r\n"
        ":label_0\r\ncls\r\nprint Some help\r\ngetkey\r\ngoto start\r\n"
        ":label_1\r\nprint Disk\r\nboot 80\r\ngetkey\r\ngoto start\r\n"
        ":label_2\r\nprint Floppy\r\ncd mboot\r\nrun 1.bin\r\ngetkey\r\ngoto start\r\n"
        ":label_3\r\nprint Reboot\r\nreboot\r\ngetkey\r\ngoto start\r\n\r\n";
    EXPECT_EQ(expected, Script(project));

    std::string preview;
    ASSERT_EQ(0, project.RenderMenuPreview(preview));
    EXPECT_EQ("Title\r\nF1=Help\r\n\r\n\r\n                    Disk\r\n                  * Floppy\r\n"
              "                    Reboot\r\n\r\nHit the key of choice:\r\n\r\n\r\n",
              preview);
}

TEST(OrvelMultiBootImage, ScriptWaitLines)
{
    OrvelMultiBootImage project;
    // Without a default item the wait ends in esc, which no onkey line handles, so the script goes
    // back to mainkey.
    EXPECT_NE(std::string::npos, Script(project).find("\r\n:mainkey\r\ngetkey 20 esc\r\ngoto mainkey\r\n"));
    auto* item = project.AddItem();
    item->HotKey = 0xBA;
    project.DefaultItem = item;
    // A default item whose hot key has no name gives esc as well.
    EXPECT_NE(std::string::npos, Script(project).find("getkey 20 esc\r\n"));
    project.WaitFor = false;
    EXPECT_NE(std::string::npos, Script(project).find(":mainkey\r\ngetkey\r\n"));
    std::string empty;
    project.GetMenuScript(empty, false);
    EXPECT_EQ(std::string(1, '\0'), empty);
}

TEST(OrvelMultiBootImage, TextsCannotAddScriptLines)
{
    OrvelMultiBootImage project;
    project.HeaderLines = {std::string("Head\r\nreboot", 12)};
    project.HelpLines = {"Help\ngoto start"};
    auto* item = project.AddItem();
    item->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    // The length of 17 is needed because the literal contains a NUL, where a plain conversion
    // would stop. The NUL and the CR must each turn into one space.
    item->Title = std::string("Item\0run x\rboot 0", 17);
    const std::string script = Script(project);
    EXPECT_NE(std::string::npos, script.find("print Head  reboot\r\n"));
    EXPECT_NE(std::string::npos, script.find("print Help goto start\r\n"));
    EXPECT_NE(std::string::npos, script.find("print                     Item run x boot 0\r\n"));
    EXPECT_EQ(std::string::npos, script.find('\0'));
    // Line ends are CR LF, so a lone CR or LF kept from one of the texts makes the two counts
    // differ.
    size_t lines = 0;
    for (char c : script) lines += c == '\n';
    size_t crs = 0;
    for (char c : script) crs += c == '\r';
    EXPECT_EQ(lines, crs);
    std::string preview;
    project.RenderMenuPreview(preview);
    EXPECT_NE(std::string::npos, preview.find("Item run x boot 0\r\n"));
}

TEST(OrvelMultiBootImage, DefaultHeaderIsThreeLinesOf78)
{
    OrvelMultiBootImage project;
    project.SetDefaultHeader();
    ASSERT_EQ(3u, project.HeaderLines.size());
    for (const auto& line : project.HeaderLines) EXPECT_EQ(78u, line.size());
    EXPECT_EQ(std::string(78, '-'), project.HeaderLines[0]);
    EXPECT_EQ(0u, project.HeaderLines[1].find(" Multi-boot CD Main Menu "));
}

}  // namespace
