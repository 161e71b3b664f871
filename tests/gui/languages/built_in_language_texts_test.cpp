// The fifteen texts beside English: each parses with the program's own
// loader, names exactly what English names, keeps what a translation must
// not change (printf conversions, file patterns, accelerators), and is
// written in its own language.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <set>

#include "gui/common/multi_language.h"
#include "gui/common/translated_error_text.h"
#include "gui/mainwindow/language_table.h"
#include "tests/gui/languages/translated_windows.h"

namespace {

// Every property below a section as path -> value printed as text.
void Flatten(const OrvelMultiObj& section, const std::string& prefix, std::map<std::string, std::string>* out)
{
    // The leading ' marks a value as a string, so the text '100 and the number 100 stay different
    // in the map. It also means no flattened value is empty, and callers rely on this when they
    // look at value[0] to tell texts from numbers and drop the mark with substr(1). Path parts are
    // joined with dots, and a child of the root gets no dot in front.
    for (const auto& child : section.Children) {
        const std::string path = prefix.empty() ? child->Name : prefix + "." + child->Name;
        if (child->IsSection) {
            // Sections add no entry of their own, only their leaves do, so an empty section leaves
            // no trace in the map.
            Flatten(static_cast<const OrvelMultiObj&>(*child), path, out);
        } else if (const auto* text = std::get_if<std::string>(&child->Value)) {
            (*out)[path] = "'" + *text;
        } else if (const auto* number = std::get_if<uint32_t>(&child->Value)) {
            (*out)[path] = std::to_string(*number);
        } else {
            (*out)[path] = "?";
        }
    }
}

// Parses a decoded language text and flattens it from the root. A text that does not parse gives
// an empty map instead of a failure, so callers have to check for emptiness before they trust a
// comparison.
std::map<std::string, std::string> Flat(const std::string& text)
{
    std::map<std::string, std::string> flat;
    auto tree = OrvelMultiLanguage::Parse(text);
    if (tree)
        Flatten(tree->Root, "", &flat);
    return flat;
}

// The file patterns of a filter "Text|pattern|Text|pattern".
std::vector<std::string> Patterns(const std::string& filter)
{
    std::vector<std::string> patterns;
    size_t start = 0;
    // Odd parts are patterns and even ones are descriptions. "Images|*.iso|All|*.*" splits into
    // parts 0 to 3 and yields "*.iso" and "*.*". A text without a bar has only part 0 and yields
    // an empty list, so ordinary captions compare equal here.
    for (int part = 0;; ++part) {
        const size_t bar = filter.find('|', start);
        // For the last part bar is npos, and the huge length that bar - start then gives is cut by
        // substr to the end of the string. The part has to be stored before the npos test below
        // returns, or the last pattern would be lost.
        if (part % 2 == 1)
            patterns.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos)
            return patterns;
        start = bar + 1;
    }
}

// Counts the single & marks. A doubled && stands for a literal ampersand and is skipped as a pair,
// so "&Save && E&xit" counts 2. A lone & at the very end counts as well.
int Accelerators(const std::string& text)
{
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '&')
            (i + 1 < text.size() && text[i + 1] == '&') ? ++i : ++count;
    return count;
}

// Texts that stay as in English in every language.
const std::map<std::string, const char*> kKeptEverywhere = {
    {"'Orvel Tessarn", "product name"},
    {"'2.88 MB", "number and unit"},
    {"'1.44 MB", "number and unit"},
    {"'1.2 MB", "number and unit"},
    {"'720 KB", "number and unit"},
    {"'360 KB", "number and unit"},
    {"'LBA", "technical abbreviation"},
    {"'ISO", "the image format's name"},
    {"'ISO 9660", "standard's name"},
    {"'Rock Ridge", "standard's name"},
    {"'Apple HFS", "file system's name"},
    {"'Apple HFS+", "file system's name"},
    {"'Joliet", "standard's name"},
    {"'UDF", "standard's name"},
    {"'PSP UMD", "product name"},
    {"'Universal Disk Format", "standard's name"},
    {"'VIDEO_TS.IFO|VIDEO_TS.IFO", "a file name, nothing to translate"},
};

// Words each language spells as English does.
const char* const kSameWord = "the language's own word is spelled the same";
// The keys are resource ids. The texts carry the ' mark from Flatten and have to match whole,
// including trailing spaces: "'Format " does not excuse "'Format".
const std::map<int, std::map<std::string, const char*>> kKeptIn = {
    {175,
     {{"'OK", kSameWord}, {"'Name", kSameWord}, {"'&Name:", kSameWord}, {"'Details", kSameWord},
      {"'Format ", kSameWord}, {"'Option", kSameWord}, {"'Information", kSameWord}}},
    {170, {{"'OK", kSameWord}, {"'Type", kSameWord}, {"'Format ", kSameWord}, {"'Mode 1", kSameWord},
           {"'Mode 2 / XA", kSameWord}}},
    {168, {{"'ERROR", kSameWord}, {"'&No", kSameWord}}},
    {172, {{"'OK", kSameWord}, {"'File", "Italian names a file \"file\""}, {"'&No", kSameWord}}},
    {164, {{"'OK", kSameWord}}},
    {167, {{"'OK", kSameWord}, {"'Type", kSameWord}, {"'Details", kSameWord}, {"'Help", kSameWord}, {"'Label", kSameWord}}},
    {163, {{"'OK", kSameWord}, {"'Type", kSameWord}, {"'Format ", kSameWord}}},
    {165, {{"'OK", kSameWord}, {"'Format ", kSameWord}, {"'Information", kSameWord}}},
    {166, {{"'OK", kSameWord}, {"'Type", kSameWord}, {"'Format ", kSameWord}}},
};

// Looks in the shared list first, then in the list of the one language. A language with no list of
// its own may keep only the shared texts. The reasons stored beside the texts are for readers and
// do not affect the result.
bool KeptAllowed(int id, const std::string& value)
{
    if (kKeptEverywhere.count(value))
        return true;
    auto language = kKeptIn.find(id);
    return language != kKeptIn.end() && language->second.count(value);
}

// Takes English (id 160) as the reference and holds every other row of the table against it: first
// the set of paths, then each value. Broken preconditions use ASSERT and end the test, while
// differences in a translation use EXPECT, so one run lists them for all languages.
TEST(BuiltInLanguageTexts, EveryTextKeepsTheEnglishShape)
{
    const auto english = Flat(BuiltInLanguageUtf8(160));
    ASSERT_FALSE(english.empty());
    // Seeded with the English value, so a language that left key 0 in English fails the insert
    // below just like two languages sharing one.
    std::set<std::string> ownNames{english.at("Strings.0")};
    for (const LanguageRow& row : LanguageTable) {
        if (row.ResourceId == 160)
            continue;
        QByteArray stored;
        ASSERT_TRUE(BuiltInLanguageText(row.ResourceId, &stored)) << row.Name << " has no text";
        const std::string name = row.Name;
        const auto own = Flat(DecodeLanguageText(stored));
        ASSERT_FALSE(own.empty()) << name << " does not parse";
        std::set<std::string> ownPaths, englishPaths;
        for (const auto& entry : own) ownPaths.insert(entry.first);
        for (const auto& entry : english) englishPaths.insert(entry.first);
        EXPECT_EQ(ownPaths, englishPaths) << name;
        EXPECT_TRUE(ownNames.insert(own.at("Strings.0")).second) << name << " key 0 repeats another language's";
        for (const auto& [path, value] : english) {
            // The comparison of path sets has already reported a missing path; without this skip,
            // at() would throw and hide the remaining differences.
            if (!own.count(path))
                continue;
            const std::string& translated = own.at(path);
            const std::string where = name + " " + path;
            if (value[0] != '\'') {  // a width: may grow, never shrink
                EXPECT_GE(std::stoul(translated), std::stoul(value)) << where;
                continue;
            }
            std::vector<std::string> want, have;
            // An English text that cannot be read leaves nothing to compare with, hence ASSERT
            // here and only EXPECT for the translation.
            ASSERT_TRUE(PrintfConversions(value.substr(1), &want)) << path;
            EXPECT_TRUE(PrintfConversions(translated.substr(1), &have)) << where;
            // The order counts too: arguments are passed by position, so "%s of %d" in place of
            // "%d of %s" would read each one as the wrong type.
            EXPECT_EQ(have, want) << where;
            // The ' mark may stay on here, because it falls into part 0, which Patterns drops.
            EXPECT_EQ(Patterns(translated), Patterns(value)) << where;
            EXPECT_EQ(Accelerators(translated), Accelerators(value)) << where << " " << translated;
            // Key 0 is left out because the insert into ownNames has already compared it with
            // English.
            if (translated == value && path != "Strings.0") {
                EXPECT_TRUE(KeptAllowed(row.ResourceId, value)) << where << " is still English: " << value;
            }
        }
    }
}

// An accelerator picks one control of its window: two in one window may not
// share a letter.
TEST(BuiltInLanguageTexts, AcceleratorsAreUniqueWithinAWindow)
{
    for (const LanguageRow& row : LanguageTable) {
        QByteArray stored;
        ASSERT_TRUE(BuiltInLanguageText(row.ResourceId, &stored)) << row.Name;
        // Starts empty for each language, since letters only compete within one window of one
        // language.
        std::map<std::string, std::set<QChar>> used;
        for (const auto& [path, value] : Flat(DecodeLanguageText(stored))) {
            // The first path part is the window: "ISOSaveForm.NewLabel.Caption" gives
            // "ISOSaveForm".
            const std::string window = path.substr(0, path.find('.'));
            if (window == "Strings")
                continue;  // messages and button texts of different boxes
            const QString text = QString::fromStdString(value.substr(1));
            const qsizetype at = text.indexOf('&');
            // Widths carry no ' mark and drop out here, as does an & with no letter after it.
            // Lower-casing makes "&Save" and "&send" collide.
            if (value[0] == '\'' && at >= 0 && at + 1 < text.size()) {
                EXPECT_TRUE(used[window].insert(text[at + 1].toLower()).second)
                    << row.Name << " " << path << " repeats its window's accelerator";
            }
        }
    }
}

// The texts stored as UTF-16 read the same whichever way they are decoded,
// and every text keeps CR LF line ends.
TEST(BuiltInLanguageTexts, StoredAsTheirEncodingWithCrLf)
{
    const std::set<int> wide = {161, 162, 174};
    for (const LanguageRow& row : LanguageTable) {
        QByteArray stored;
        ASSERT_TRUE(BuiltInLanguageText(row.ResourceId, &stored)) << row.Name;
        const bool utf16 = stored.startsWith("\xFF\xFE");
        // Checks both directions: a listed text without the FF FE byte order mark fails, and so
        // does an unlisted one that has it.
        EXPECT_EQ(utf16, wide.count(row.ResourceId) == 1) << row.Name;
        const std::string text = DecodeLanguageText(stored);
        // The counts agree only if each LF has a CR before it: "a\r\nb\n" has two LFs but one
        // pair, and fails.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  static_cast<long>(QString::fromStdString(text).count(QStringLiteral("\r\n"))))
            << row.Name;
        if (utf16) {
            // Skips the two bytes of the mark and counts in 16-bit units, so 10 stored bytes give
            // 4 units.
            const QString decoded = QString::fromUtf16(reinterpret_cast<const char16_t*>(stored.constData() + 2),
                                                       (stored.size() - 2) / 2);
            EXPECT_EQ(Flat(decoded.toStdString()), Flat(text)) << row.Name;
            // Two texts that both fail to parse would compare equal above as empty maps; matching
            // the English entry count rules that out.
            EXPECT_EQ(Flat(text).size(), Flat(BuiltInLanguageUtf8(160)).size()) << row.Name;
        }
    }
}

// The messages with conversions filled with sample values in every
// language: a text that reads its arguments wrongly would show up here under
// the sanitizers.
TEST(BuiltInLanguageTexts, FormatKeysFillInEveryLanguage)
{
    for (const LanguageRow& row : LanguageTable) {
        QByteArray stored;
        ASSERT_TRUE(BuiltInLanguageText(row.ResourceId, &stored)) << row.Name;
        OrvelMultiLanguage language;
        ASSERT_TRUE(language.LoadFromText(DecodeLanguageText(stored))) << row.Name;
        const std::string sample = "sample.iso";
        // The arguments have to match the conversions of the English text in each call in number,
        // order and type, because they are passed on as they stand.
        const std::vector<std::string> filled = {
            FormatLanguageText(language, "3", "Total Size: %dM", 700),
            FormatLanguageText(language, "4", "%d files  %s bytes", 12, "4,096"),
            FormatLanguageText(language, "6", "%s has already been existed!", sample.c_str()),
            FormatLanguageText(language, "21", "Do you want to save %s?", sample.c_str()),
            FormatLanguageText(language, "27", "Saving %s", sample.c_str()),
            FormatLanguageText(language, "28", "Now saving %s ...", sample.c_str()),
            FormatLanguageText(language, "50", "Found %d files or directories", 42),
            FormatLanguageText(language, "82", "'%s' has already been existed. Do you want to overwrite it?",
                               sample.c_str()),
        };
        // Runs parallel to the list above, so a new entry needs its flag at the same position.
        // Entries 0, 1 and 6 are filled with a number, the others with the sample name.
        const bool hasNumber[] = {true, true, false, false, false, false, true, false};
        for (size_t i = 0; i < filled.size(); ++i) {
            const bool named = filled[i].find(sample) != std::string::npos;
            const bool numbered = filled[i].find("700") != std::string::npos ||
                                  filled[i].find("12") != std::string::npos || filled[i].find("42") != std::string::npos;
            EXPECT_TRUE(hasNumber[i] ? numbered : named) << row.Name << ": " << filled[i];
        }
        // Entry 1 takes two arguments, and the loop only looked for its number.
        EXPECT_NE(filled[1].find("4,096"), std::string::npos) << row.Name;
    }
}

// English keeps its message table's spelling of the three volume messages;
// with no language loaded the status codes' own texts stand.
TEST(BuiltInLanguageTexts, EnglishVolumeMessagesComeFromTheTable)
{
    // The second object stays unloaded on purpose. Its text says "volumn" where the English table
    // says "volume", which shows which source answered.
    OrvelMultiLanguage english, none;
    ASSERT_TRUE(english.LoadFromText(BuiltInLanguageUtf8(160)));
    EXPECT_EQ(GetTranslatedErrorText(english, 6), "Missing primary volume in the ISO file");
    EXPECT_EQ(GetTranslatedErrorText(english, 7), "Missing supplement volume in the ISO file");
    EXPECT_EQ(GetTranslatedErrorText(english, 8), "Missing terminate volume in the ISO file");
    EXPECT_EQ(GetTranslatedErrorText(none, 6), "Missing primary volumn in the ISO file");
}

}  // namespace
