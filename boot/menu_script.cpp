// The menu script that the menu program runs, the preview of its screen and
// the key names both share.

#include <cstdio>
#include <cstring>

#include "boot/multi_boot_image.h"

namespace {

// A name here has at most 5 characters, which is what the caller's 6-byte buffer holds besides its
// NUL.
struct KeyRow {
    const char* name;
    uint8_t code;
};

// Virtual-key codes of the keys the menu program knows by name.  The
// punctuation keys carry their own codes (minus, equals, comma, full stop,
// slash), so Insert and Delete keep theirs.
constexpr KeyRow kKeyNames[] = {
    {"-", 0xBD},   {"=", 0xBB},     {",", 0xBC},   {".", 0xBE},    {"/", 0xBF},   {"esc", 0x1B},
    {"bs", 0x08},  {"tab", 0x09},   {"entr", 0x0D}, {"spc", 0x20}, {"home", 0x24}, {"up", 0x26},
    {"left", 0x25}, {"pgup", 0x21}, {"right", 0x27}, {"end", 0x23}, {"down", 0x28}, {"pgdn", 0x22},
    {"ins", 0x2D}, {"del", 0x2E},
};

constexpr uint8_t kF1 = 0x70;
constexpr uint8_t kF12 = 0x7B;
// Modifier bits of a hot key, above the virtual-key code in the low byte; HotKeyToKeyName looks at
// them just for the function keys.
constexpr uint16_t kShift = 0x2000;
constexpr uint16_t kAlt = 0x8000;

// Both prefixes are equally wide, so the titles line up whether or not an item is the default.
constexpr const char* kItemMark = "                  * ";
constexpr const char* kItemBlank = "                    ";

// A text from the project becomes one line of the script: a line break or
// NUL in it would end the line early and let the rest run as commands.
std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return line;
}

void Line(std::string& out, const std::string& text) { out += text + "\r\n"; }

// The format must hold exactly one conversion that takes a long, such as %ld or %lx; a result
// beyond 63 characters is cut.
std::string Numbered(const char* format, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string KeyNameOr(uint16_t hotKey, const char* fallback)
{
    char name[6] = {};
    return HotKeyToKeyName(hotKey, name) ? std::string(name) : std::string(fallback);
}

// The lines the menu's "print" commands show, in order.
std::vector<std::string> ScreenLines(const OrvelMultiBootImage& project)
{
    // These rows must match the print commands of ComposeMenuCommands, or the preview shows
    // another screen than the script draws. With the three default header lines there are 3 + 1 +
    // 2 + 4 = 10 rows besides the items, so 15 items fill a screen of 25.
    std::vector<std::string> lines;
    for (const std::string& header : project.HeaderLines) lines.push_back(OneLine(header));
    lines.push_back(project.HelpLines.empty() ? "" : "F1=Help");
    lines.insert(lines.end(), {"", ""});
    for (const auto& item : project.Items)
        lines.push_back((item.get() == project.DefaultItem ? kItemMark : kItemBlank) + OneLine(item->Title));
    lines.insert(lines.end(), {"", "Hit the key of choice:", "", ""});
    return lines;
}

void PrintLine(std::string& out, const std::string& text) { Line(out, text.empty() ? "print" : "print " + text); }

// n counts from 1, because label_0 belongs to the help page, while the image files count from 0:
// item 1 has label_1 and runs 0.bin, the name AddBootItemImage gives the item at position 0.
void ItemCommands(std::string& out, const _ORVEL_BOOT_ITEM& item, size_t n)
{
    Line(out, Numbered(":label_%ld", static_cast<long>(n)));
    Line(out, "print " + OneLine(item.Title));
    if (item.Type == _ORVEL_BOOT_ITEM::kTypeReboot) {
        Line(out, "reboot");
    } else if (item.Type == _ORVEL_BOOT_ITEM::kTypeBiosDrive) {
        // The drive is written in hexadecimal: 0x80 becomes "boot 80".
        Line(out, Numbered("boot %lx", item.BiosDrive));
    } else {
        Line(out, "cd mboot");
        Line(out, Numbered("run %ld.bin", static_cast<long>(n - 1)));
    }
    Line(out, "getkey");
    Line(out, "goto start");
}

}  // namespace

bool HotKeyToKeyName(uint16_t hotKey, char* name)
{
    const uint8_t code = static_cast<uint8_t>(hotKey);
    // Function keys are tested first, since 0x70 to 0x7A are also the ASCII codes of 'p' to 'z'
    // and would pass the letter test below. Alt wins over shift: 0x8000 | 0x2000 | 0x71 gives
    // "af2".
    if (code >= kF1 && code <= kF12) {
        const char* prefix = (hotKey & kAlt) ? "af" : (hotKey & kShift) ? "sf" : "f";
        std::snprintf(name, 6, "%s%d", prefix, code - kF1 + 1);
        return true;
    }
    for (const KeyRow& row : kKeyNames)
        if (row.code == code) {
            std::snprintf(name, 6, "%s", row.name);
            return true;
        }
    // A letter's key code is its upper-case ASCII code, so 'A' (65) becomes 'a' (97); digits pass
    // unchanged.
    const char lower = static_cast<char>(code >= 'A' && code <= 'Z' ? code + 32 : code);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
        name[0] = lower;
        name[1] = '\0';
        return true;
    }
    return false;
}

void OrvelMultiBootImage::SetDefaultHeader()
{
    Clear();
    const std::string rule(78, '-');
    std::string title = " Multi-boot CD Main Menu";
    const std::string address = "https://www.orveliso.org";
    // Pads the title to the 78 columns of the rule: 24 characters, 30 blanks, 24 characters. The
    // two texts together must not exceed 78, as the unsigned subtraction would wrap.
    title += std::string(78 - title.size() - address.size(), ' ') + address;
    HeaderLines = {rule, title, rule};
}

int OrvelMultiBootImage::GetMenuScript(std::string& script, bool compose) const
{
    script.clear();
    // Without compose the result is the NUL alone, so the script is never of length zero.
    if (compose)
        ComposeMenuScript(script);
    script.push_back('\0');
    return 0;
}

int OrvelMultiBootImage::ComposeMenuScript(std::string& script) const
{
    Line(script, ":start");
    Line(script, "cls");
    ComposeMenuCommands(script);
    Line(script, "");
    return 0;
}

int OrvelMultiBootImage::ComposeMenuCommands(std::string& script) const
{
    for (const std::string& header : HeaderLines) Line(script, "print " + OneLine(header));
    Line(script, HelpLines.empty() ? "print" : "print F1=Help");
    Line(script, "print");
    Line(script, "print");
    for (const auto& item : Items)
        Line(script, std::string("print ") + (item.get() == DefaultItem ? kItemMark : kItemBlank) + OneLine(item->Title));
    for (const char* text : {"", "Hit the key of choice:", "", ""}) PrintLine(script, text);
    Line(script, "");
    Line(script, ":mainkey");
    // With WaitFor set, a default item on 'A' and a timeout of 20 give "getkey 20 a"; without a
    // default item the key is esc.
    if (WaitFor)
        Line(script, Numbered("getkey %ld ", Timeout) + (DefaultItem ? KeyNameOr(DefaultItem->HotKey, "esc") : "esc"));
    else
        Line(script, "getkey");
    if (!HelpLines.empty())
        Line(script, "onkey f1 goto label_0");
    for (size_t n = 1; n <= Items.size(); ++n)
        Line(script, "onkey " + KeyNameOr(Items[n - 1]->HotKey, "a") + Numbered(" goto label_%ld", static_cast<long>(n)));
    Line(script, "goto mainkey");
    if (!HelpLines.empty()) {
        Line(script, ":label_0");
        Line(script, "cls");
        for (const std::string& help : HelpLines) Line(script, "print " + OneLine(help));
        Line(script, "getkey");
        Line(script, "goto start");
    }
    for (size_t n = 1; n <= Items.size(); ++n) ItemCommands(script, *Items[n - 1], n);
    return 0;
}

int OrvelMultiBootImage::RenderMenuPreview(std::string& preview) const
{
    preview.clear();
    for (const std::string& line : ScreenLines(*this)) preview += line + "\r\n";
    return 0;
}
