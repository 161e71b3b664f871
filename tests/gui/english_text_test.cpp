// Every built-in language text parses and carries exactly the English
// sections and keys, and each message keeps the English printf conversions.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/language_table.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/scripted_prompter.h"

namespace {

// Shared by the first two tests: fetches the stored bytes for a resource id, then decodes and
// parses them. An id with no stored text gives null, so the tests assert the tree before they read
// from it.
std::shared_ptr<const OrvelMultiTree> BuiltIn(int id)
{
    QByteArray stored;
    if (!BuiltInLanguageText(id, &stored))
        return nullptr;
    return OrvelMultiLanguage::Parse(DecodeLanguageText(stored));
}

// Every property path below a section, as "A.B.Name".
void Paths(const OrvelMultiObj& section, const std::string& prefix, std::set<std::string>* out)
{
    // Sections are descended into but add no path of their own, so a section without properties
    // leaves no trace in the set. Being a set, it also holds a repeated path once.
    for (const auto& child : section.Children) {
        // The empty prefix marks the level where the walk starts, which gets no leading dot: key 5
        // comes out as "5" when the walk starts at the Strings section, but as "Strings.5" when it
        // starts at the root.
        std::string path = prefix.empty() ? child->Name : prefix + "." + child->Name;
        if (child->IsSection)
            Paths(static_cast<const OrvelMultiObj&>(*child), path, out);
        else
            out->insert(path);
    }
}

TEST(OrvelMultiLanguageBuiltIn, EnglishTextHasItsSectionsKeysAndLineEnds)
{
    QByteArray stored;
    ASSERT_TRUE(BuiltInLanguageText(160, &stored));
    EXPECT_TRUE(stored.startsWith("; English\r\n"));
    // One bare line feed is enough to make the first count larger than the second.
    EXPECT_EQ(stored.count("\n"), stored.count("\r\n"));  // CR LF kept through the repository
    auto english = BuiltIn(160);
    ASSERT_TRUE(english);
    std::vector<std::string> sections;
    for (const auto& child : english->Root.Children) {
        EXPECT_TRUE(child->IsSection) << child->Name;
        sections.push_back(child->Name);
    }
    // Compared as a list, so the order of the sections counts here and a repeated section fails
    // too.
    EXPECT_EQ(sections, (std::vector<std::string>{"TessarnForm", "ISOBootOptionForm", "ISOBootWizardForm",
                                                  "ISOFileBrowserForm", "ISOMultiBootForm", "ISOPreviewForm", "ISOBurnCDForm",
                                                  "ISOCDRomProgressForm", "ISOConvertorForm", "ISOConvertProgressForm",
                                                  "ISODirSelectForm", "ISOExtractNotifyForm", "ISOMakeFromCDRomForm",
                                                  "OrvelPropertyForm", "ISOSaveForm", "ISOExtractForm",
                                                  "TessarnSearch", "AboutForm", "ISOOWQueryForm", "Strings"}));
    ASSERT_TRUE(english->StringsSection);
    std::set<std::string> keys;
    Paths(*english->StringsSection, "", &keys);
    std::set<std::string> wanted;
    // Keys 0 to 85 without 76 make 85 names. Both sides are sets, so the order in the text is
    // free, while an extra key fails just as a missing one does.
    for (int key = 0; key <= 85; ++key)
        if (key != 76)
            wanted.insert(std::to_string(key));
    EXPECT_EQ(keys, wanted);
}

TEST(OrvelMultiLanguageBuiltIn, EveryBuiltInTextMatchesEnglish)
{
    auto english = BuiltIn(160);
    ASSERT_TRUE(english);
    std::set<std::string> englishPaths;
    Paths(english->Root, "", &englishPaths);
    int checked = 0;
    for (const LanguageRow& row : LanguageTable) {
        QByteArray stored;
        if (!BuiltInLanguageText(row.ResourceId, &stored))
            continue;  // that language's text has not been written yet
        ++checked;
        auto tree = BuiltIn(row.ResourceId);
        ASSERT_TRUE(tree) << row.Name;
        std::set<std::string> paths;
        Paths(tree->Root, "", &paths);
        // Does not stop the test, so the conversions of the same language are still checked below.
        EXPECT_EQ(paths, englishPaths) << row.Name;
        for (const auto& entry : english->StringsSection->Children) {
            // Looked up by name rather than by position, so a translation may list its keys in
            // another order. The result is asserted first because the next lines read through it.
            const OrvelMultiProperty* own = tree->StringsSection->FindChild(entry->Name);
            ASSERT_TRUE(own) << row.Name << " " << entry->Name;
            std::vector<std::string> want, have;
            ASSERT_TRUE(PrintfConversions(std::get<std::string>(entry->Value), &want));
            EXPECT_TRUE(PrintfConversions(std::get<std::string>(own->Value), &have)) << row.Name << " " << entry->Name;
            // The lists are compared element by element: a conversion that is missing, added or of
            // another kind fails, since the program passes its arguments to match the English
            // text.
            EXPECT_EQ(have, want) << row.Name << " key " << entry->Name;
        }
    }
    // Without this the test would pass with nothing compared if every row had been skipped.
    EXPECT_GE(checked, 1);
}

// The English section of the main window holds its design texts: loading
// English into a fresh window changes no text of any component.
TEST(OrvelMultiLanguageBuiltIn, EnglishSectionRestatesTheMainWindowsDesignTexts)
{
    // The settings path lies in a new, empty folder, so no saved choice can change the form's
    // texts before the first snapshot.
    QTemporaryDir dir;
    OrvelSettings settings(dir.filePath("OrvelISO.ini"));
    ScriptedPrompter prompter;
    TTessarnForm form(prompter, settings);
    // Texts are keyed by object name. Actions without a name are left out, as they would all
    // overwrite one another under the empty key. Text and tool tip are joined, so a change in
    // either one shows.
    auto snapshot = [&form] {
        std::map<QString, QString> texts;
        for (QAction* action : form.findChildren<QAction*>())
            if (!action->objectName().isEmpty())
                texts[action->objectName()] = action->text() + "|" + action->toolTip();
        for (QMenu* menu : form.findChildren<QMenu*>())
            texts[menu->objectName()] = menu->title();
        for (auto* dialog : form.findChildren<OrvelFileDialogSettings*>())
            texts[dialog->objectName()] = dialog->Title + "|" + dialog->Filter;
        return texts;
    };
    auto before = snapshot();
    QByteArray stored;
    ASSERT_TRUE(BuiltInLanguageText(160, &stored));
    ASSERT_TRUE(form.Language.LoadFromText(DecodeLanguageText(stored)));
    ASSERT_TRUE(form.Language.ApplyToForm(&form));
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
