/*
 * Checks the reading of language texts and the lookup of messages in them. Parse turns a text into
 * a tree of sections and properties, or gives null if any line is wrong; LoadFromText puts such a
 * tree in force and keeps the former one when parsing fails. GetString and FormatLanguageText then
 * look keys up in the Strings section and fall back on the caller's text, the latter also when the
 * printf conversions differ. The last test switches languages while other threads read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "gui/common/multi_language.h"

namespace {

// The value of a property found by a dotted path, or nullptr.
const OrvelMultiProperty* Find(const OrvelMultiTree& tree, const std::vector<std::string>& path)
{
    // Goes down one section for each name in the path. An empty path finds nothing.
    const OrvelMultiObj* section = &tree.Root;
    const OrvelMultiProperty* found = nullptr;
    for (const std::string& name : path) {
        if (!section)
            return nullptr;
        found = section->FindChild(name);
        if (!found)
            return nullptr;
        // The cast is made only for sections. A plain property ends the way down, so a path that
        // goes on beyond it gives null in the next round.
        section = found->IsSection ? static_cast<const OrvelMultiObj*>(found) : nullptr;
    }
    return found;
}

// One text and whether it parses as a whole; a single bad line is enough to refuse it. The label
// also serves as the test's name.
struct ParseCase {
    const char* label;
    std::string text;
    bool parses;
};

class OrvelMultiLanguageParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OrvelMultiLanguageParse, AcceptsOrRefusesTheWholeText)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(OrvelMultiLanguage::Parse(c.text) != nullptr, c.parses) << c.label;
}

// The 12 characters taken off are the 11 of "Caption = '" and the closing quote, so Line(4096)
// holds 4084 times x. The line end is not counted. The length must be at least 12, as the unsigned
// subtraction would wrap below that.
std::string Line(size_t chars) { return "Caption = '" + std::string(chars - 12, 'x') + "'\r\n"; }

// A line of the given length in characters, most of them two bytes long.
std::string WideLine(size_t chars)
{
    // The count starts at 12 for the same reason as in Line. WideLine(4096) has 4084 two-byte
    // letters and so 8180 bytes before the line end, which a limit counted in bytes would refuse.
    std::string line = "Caption = '";
    for (size_t i = 12; i < chars; ++i)
        line += "\xC3\xA9";
    return line + "'\r\n";
}

// Most cases stand beside a near neighbour on the other side of a rule: 4096 and 4097 characters,
// or an unquoted number with and without letters after it. 4294967296 is one more than 32 bits can
// hold. A quote after a backslash does not close the value, and a section left open at the end is
// accepted while a close with nothing open is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrvelMultiLanguageParse,
    ::testing::Values(
        ParseCase{"comments and blank lines", "; a comment\r\n\r\n   \t\r\n  ; indented\r\n", true},
        ParseCase{"line of 4096 characters", Line(4096), true},
        ParseCase{"line of 4097 characters", Line(4097), false},
        ParseCase{"4096 characters counted, not bytes", WideLine(4096), true},
        ParseCase{"4097 wide characters", WideLine(4097), false},
        ParseCase{"empty value", "Width =\r\n", true},
        ParseCase{"empty value before a comment", "Width = ; none\r\n", true},
        ParseCase{"hexadecimal", "Width = 0x1f\r\n", true},
        ParseCase{"0x alone", "Width = 0x\r\n", true},
        ParseCase{"real number", "Width = 1.5\r\n", true},
        ParseCase{"digits then letters", "Width = 12abc\r\n", false},
        ParseCase{"negative number", "Width = -5\r\n", false},
        ParseCase{"word as value", "Visible = True\r\n", false},
        ParseCase{"number too large", "Width = 4294967296\r\n", false},
        ParseCase{"real with letters", "Width = 1.5e\r\n", false},
        ParseCase{"unclosed quote", "Caption = 'File\r\n", false},
        ParseCase{"quote closed after a backslash only", "Caption = 'It\\'s\r\n", false},
        ParseCase{"comment after quoted value", "Caption = 'File' ; comment\r\n", true},
        ParseCase{"close with nothing open", ":-\r\n", false},
        ParseCase{"section left open", ":+Form\r\nCaption = 'x'\r\n", true},
        ParseCase{"section without a name", ":+\r\n", false},
        ParseCase{"section name then junk", ":+Form!\r\n", false},
        ParseCase{"colon then other", ":x\r\n", false},
        ParseCase{"missing equals", "Caption 'x'\r\n", false},
        ParseCase{"empty path part", "Panel..Caption = 'x'\r\n", false},
        ParseCase{"trailing point", "Panel. = 'x'\r\n", false},
        ParseCase{"other first character", "#Caption = 'x'\r\n", false},
        ParseCase{"property then section of the same name", "Panel = 'x'\r\nPanel.Caption = 'y'\r\n", false},
        ParseCase{"section then property of the same name", "Panel.Caption = 'x'\r\nPanel = 'y'\r\n", false},
        ParseCase{"section opened over a property", "Caption = 'x'\r\n:+Caption\r\n", false},
        ParseCase{"lone line feed inside an unquoted value", "Width = 5\nHeight = 6\r\n", false},
        ParseCase{"no line end at all", "Caption = 'x'", true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced: "real number" becomes "real_number". Labels must still differ after that. The
        // cast is needed because isalnum is undefined for negative values.
        std::string name;
        for (const char* c = info.param.label; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(OrvelMultiLanguageValues, NumbersStringsAndPaths)
{
    auto tree = OrvelMultiLanguage::Parse(
        "; test\r\n:+Form\r\n  Width =\r\n  Height = 0x1f\r\n  Ratio = 1.5\r\n  Big = 0X1F\r\n"
        "  Caption = 'It\\'s'\r\n  Hint = \"say 'hi'\" trailing words\r\n  Label1.Caption = 'File';c\r\n"
        "  Caption = 'Again'\r\n:+Label1\r\n  Width = 10\r\n:-\r\n:-\r\n");
    // Find gives null for a missing path and its result is used unchecked below, so the test ends
    // here when there is no tree.
    ASSERT_TRUE(tree);
    // An empty value reads as the number 0. Each std::get also checks the kind of the value, since
    // it throws when another one is stored.
    EXPECT_EQ(std::get<uint32_t>(Find(*tree, {"Form", "Width"})->Value), 0u);
    EXPECT_EQ(std::get<uint32_t>(Find(*tree, {"Form", "Height"})->Value), 31u);
    // The prefix 0X is taken like 0x, so both give 31.
    EXPECT_EQ(std::get<uint32_t>(Find(*tree, {"Form", "Big"})->Value), 31u);
    EXPECT_DOUBLE_EQ(std::get<double>(Find(*tree, {"Form", "Ratio"})->Value), 1.5);
    // Assigning again replaces; the backslash stays in the text.
    EXPECT_EQ(std::get<std::string>(Find(*tree, {"Form", "Caption"})->Value), "Again");
    // The value ends at the same kind of quote that opened it, so the single quotes stay in it and
    // the words after it are dropped.
    EXPECT_EQ(std::get<std::string>(Find(*tree, {"Form", "Hint"})->Value), "say 'hi'");
    EXPECT_EQ(std::get<std::string>(Find(*tree, {"Form", "Label1", "Caption"})->Value), "File");
    // Reopening a section adds to it rather than making a second one.
    const auto* form = static_cast<const OrvelMultiObj*>(Find(*tree, {"Form"}));
    // Label1 first comes up in the dotted name Label1.Caption and is then opened with ":+" inside
    // Form. Both must lead to one section, which holds the caption and the width of 10.
    int labels = 0;
    for (const auto& child : form->Children)
        labels += child->Name == "Label1";
    EXPECT_EQ(labels, 1);
    EXPECT_EQ(std::get<uint32_t>(Find(*tree, {"Form", "Label1", "Width"})->Value), 10u);
    // The text has no Strings section, so the tree's shortcut to it stays null.
    EXPECT_EQ(tree->StringsSection, nullptr);
}

TEST(OrvelMultiLanguageValues, LineEndsAndColumnsSections)
{
    // A lone LF is part of the line; after a quoted value it is ignored.
    auto tree = OrvelMultiLanguage::Parse("A = 'one'\nB = 'two'\r\nList.Columns.0.Caption = 'Name'\r\n");
    ASSERT_TRUE(tree);
    EXPECT_EQ(std::get<std::string>(Find(*tree, {"A"})->Value), "one");
    // Only CR LF ends a line, so the assignment to B belongs to what follows the quoted value of A
    // and is dropped with it.
    EXPECT_EQ(Find(*tree, {"B"}), nullptr);
    const OrvelMultiProperty* columns = Find(*tree, {"List", "Columns"});
    ASSERT_TRUE(columns);
    // A section called Columns gets a type of its own, even when a dotted name creates it; the
    // List section around it stays an ordinary one.
    EXPECT_NE(dynamic_cast<const OrvelMultiColumns*>(columns), nullptr);
    EXPECT_EQ(dynamic_cast<const OrvelMultiColumns*>(Find(*tree, {"List"})), nullptr);
}

TEST(OrvelMultiLanguageStrings, LookupDefaultsAndFailedLoads)
{
    OrvelMultiLanguage language;
    // Before any text is loaded the caller's default comes back, and a null default gives an empty
    // string.
    EXPECT_EQ(language.GetString("21", "Do you want to save %s?"), "Do you want to save %s?");
    EXPECT_EQ(language.GetString("21", nullptr), "");
    ASSERT_TRUE(language.LoadFromText(":+Strings\r\n21 = \"Speichern?\"\r\n5 = 12\r\n:-\r\n"));
    EXPECT_EQ(language.GetString("21", "x"), "Speichern?");
    // The value was read as a number and is handed out as text.
    EXPECT_EQ(language.GetString("5", "x"), "12");
    EXPECT_EQ(language.GetString("22", "default"), "default");
    EXPECT_EQ(language.GetString("22", nullptr), "");
    // A text that fails keeps the language in force.
    EXPECT_FALSE(language.LoadFromText(":+Strings\r\n21 = \"broken\r\n"));
    EXPECT_EQ(language.GetString("21", "x"), "Speichern?");
    // "Strings" as a property is no message table.
    ASSERT_TRUE(language.LoadFromText("Strings = 'no table'\r\n"));
    // The new text did load, so the former table is gone and the default applies.
    EXPECT_EQ(language.GetString("21", "x"), "x");
}

// A language text is used as the format only if its conversions agree with the English ones in
// kind, number and order. Otherwise printf would read the arguments as the wrong types or read
// more than were passed.
TEST(OrvelMultiLanguageStrings, PrintfKeysFallBackToEnglishWhenConversionsDiffer)
{
    OrvelMultiLanguage language;
    ASSERT_TRUE(language.LoadFromText(":+Strings\r\n"
                                      "3 = \"Gesamt: %dM\"\r\n"
                                      "4 = \"%s Dateien %d\"\r\n"            // swapped
                                      "21 = \"Speichern %s %s?\"\r\n"        // one too many
                                      "27 = \"Speichere %n\"\r\n"            // never allowed
                                      "50 = \"%d gefunden, 100%% sicher\"\r\n"
                                      "6 = \"Datei\"\r\n"                    // none at all
                                      ":-\r\n"));
    EXPECT_EQ(FormatLanguageText(language, "3", "Total Size: %dM", 700), "Gesamt: 700M");
    // The translation asks for %s and then %d, while the arguments are a number and then a string,
    // so the English text is printed.
    EXPECT_EQ(FormatLanguageText(language, "4", "%d files  %s bytes", 2, "1,024"), "2 files  1,024 bytes");
    EXPECT_EQ(FormatLanguageText(language, "21", "Do you want to save %s?", "a.iso"), "Do you want to save a.iso?");
    EXPECT_EQ(FormatLanguageText(language, "27", "Saving %s", "a.iso"), "Saving a.iso");
    // "%%" prints a percent sign and takes no argument, so the two texts still agree on their one
    // %d.
    EXPECT_EQ(FormatLanguageText(language, "50", "Found %d files or directories", 3), "3 gefunden, 100% sicher");
    // Leaving the conversion out is a difference as well, although printing would do no harm.
    EXPECT_EQ(FormatLanguageText(language, "6", "%s has already been existed!", "a"), "a has already been existed!");
    // The language has no entry 82 at all, which also leads to the English text.
    EXPECT_EQ(FormatLanguageText(language, "82", "'%s' has already been existed. Do you want to overwrite it?",
                                 "b"),
              "'b' has already been existed. Do you want to overwrite it?");
}

// Widths and precisions are the English text's or none: a language text
// that brings its own would pad an argument to any length.
TEST(OrvelMultiLanguageStrings, PrintfKeysFallBackToEnglishWhenWidthsDiffer)
{
    OrvelMultiLanguage language;
    ASSERT_TRUE(language.LoadFromText(":+Strings\r\n"
                                      "3 = \"Gesamt: %999999999dM\"\r\n"
                                      "4 = \"%-20d Dateien %s\"\r\n"
                                      "6 = \"%.2s existiert\"\r\n"
                                      "21 = \"Speichern %*s?\"\r\n"
                                      "27 = \"Speichere %08x\"\r\n"
                                      "28 = \"Speichere %08x jetzt\"\r\n"
                                      ":-\r\n"));
    // Used as it stands, this width would fill the result up to nearly a thousand million
    // characters.
    EXPECT_EQ(FormatLanguageText(language, "3", "Total Size: %dM", 700), "Total Size: 700M");
    EXPECT_EQ(FormatLanguageText(language, "4", "%d files  %s bytes", 2, "1,024"), "2 files  1,024 bytes");
    EXPECT_EQ(FormatLanguageText(language, "6", "%s has already been existed!", "abc"), "abc has already been existed!");
    // A star takes the width from an argument of its own, so "%*s" would read the string as a
    // number and then look for one more argument.
    EXPECT_EQ(FormatLanguageText(language, "21", "Do you want to save %s?", "a.iso"), "Do you want to save a.iso?");
    // The English text has a plain %x here, so the language's %08x is refused and 255 prints as
    // "ff", not "000000ff".
    EXPECT_EQ(FormatLanguageText(language, "27", "Saving %x", 255u), "Saving ff");
    // The English text's own width is the one a translation may carry.
    EXPECT_EQ(FormatLanguageText(language, "28", "Saving %08x now", 255u), "Speichere 000000ff jetzt");
}

// Readers look texts up on other threads while the language is switched over
// and over: each lookup sees one whole text, never a freed one.
TEST(OrvelMultiLanguageStrings, LookupsDuringSwitchesSeeWholeTexts)
{
    OrvelMultiLanguage language;
    // Both messages of a text start with the same letter, so a reader that gets an A and a B
    // together has seen two languages at once.
    const std::string a = ":+Strings\r\n1 = \"A1\"\r\n2 = \"A2\"\r\n:-\r\n";
    const std::string b = ":+Strings\r\n1 = \"B1\"\r\n2 = \"B2\"\r\n:-\r\n";
    ASSERT_TRUE(language.LoadFromText(a));
    std::atomic<bool> stop{false};
    // The readers only count, and the main thread checks the count once they have ended.
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // Both lookups go through one snapshot, which keeps its tree alive even if the
                // language is switched between them. Two snapshots could rightly come from
                // different languages.
                auto tree = language.Snapshot();
                std::string one = std::get<std::string>(tree->StringsSection->FindChild("1")->Value);
                std::string two = std::get<std::string>(tree->StringsSection->FindChild("2")->Value);
                if (one[0] != two[0])
                    ++mixed;
                // The result does not matter; the call puts the ordinary lookup under the same
                // load.
                language.GetString("1", "x");
            }
        });
    // The rounds take turns, starting with b because a is already loaded, so each load is a real
    // change of language.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(language.LoadFromText(i % 2 ? a : b));
    // The readers loop until this is set, so it must come before the joins, which would otherwise
    // wait for ever.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
