// Every translated window, opened as the program opens it, shows no text of a
// named component that the English language text does not name: a text that
// is missing there could never be translated.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <map>
#include <set>

#include "gui/common/file_dialog_settings.h"
#include "gui/mainwindow/language_table.h"
#include "tests/gui/languages/translated_windows.h"

namespace {

// Labels that show data the window fills in, not a text of its own.
const std::set<std::string> kDataLabels = {
    "ISOBurnCDForm.discLabel",  // the state of the disc in the drive, from the message table
    "AboutForm.VersionLabel",   // the version and build number
    "ISOExtractForm.PathLabel", // the folder chosen, which the form opens with
};

bool HasLetters(const QString& text)
{
    for (QChar c : text)
        if (c.isLetter())
            return true;
    return false;
}

// The property paths ("Component.Caption", "View.Columns.2.Caption") of every
// text the window shows through a named component, with the text shown.
std::map<std::string, QString> ShownTexts(QWidget* form)
{
    std::map<std::string, QString> paths;
    if (!form->windowTitle().isEmpty())
        paths["Caption"] = form->windowTitle();
    for (QObject* object : form->findChildren<QObject*>()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(object)) {  // a page's caption is its tab's text
            for (int tab = 0; tab < tabs->count(); ++tab)
                if (!tabs->widget(tab)->objectName().isEmpty() && HasLetters(tabs->tabText(tab)))
                    paths[tabs->widget(tab)->objectName().toStdString() + ".Caption"] = tabs->tabText(tab);
        }
        const std::string name = object->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0)
            continue;
        auto need = [&](const QString& shown, const char* property) {
            if (HasLetters(shown))  // "..." on a browse button says nothing in any language
                paths[name + "." + property] = shown;
        };
        if (auto* action = qobject_cast<QAction*>(object)) {
            if (action->isSeparator())
                continue;
            if (action->property("orvelToolButton").toBool()) {
                need(action->toolTip(), "Hint");
                continue;
            }
            need(action->text(), "Caption");
            QAction plain(action->text());  // what the hint is when nobody set one
            need(action->toolTip() != plain.toolTip() ? action->toolTip() : QString(), "Hint");
        } else if (auto* menu = qobject_cast<QMenu*>(object)) {
            need(menu->title(), "Caption");
        } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            auto* tool = qobject_cast<QToolButton*>(button);
            if (tool && tool->defaultAction())
                continue;  // its texts are its action's
            need(button->text(), "Caption");
            need(button->toolTip(), "Hint");
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            need(label->text(), "Caption");
        } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
            need(group->title(), "Caption");
        } else if (auto* dialog = dynamic_cast<OrvelFileDialogSettings*>(object)) {
            need(dialog->Title, "Title");
            need(dialog->Filter, "Filter");
        } else if (auto* view = qobject_cast<QTreeView*>(object); view && view->model() && !view->isHeaderHidden()) {
            for (int column = 0; column < view->model()->columnCount(); ++column)
                need(view->model()->headerData(column, Qt::Horizontal).toString(),
                     ("Columns." + std::to_string(column) + ".Caption").c_str());
        }
    }
    return paths;
}

bool Named(const OrvelMultiObj& section, const std::string& path)
{
    const OrvelMultiObj* at = &section;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        const OrvelMultiProperty* child = at->FindChild(path.substr(start, dot - start));
        if (!child)
            return false;
        if (dot == std::string::npos)
            return !child->IsSection;
        if (!child->IsSection)
            return false;
        at = static_cast<const OrvelMultiObj*>(child);
        start = dot + 1;
    }
}

TEST(EnglishLanguageText, NamesEveryTextTheTranslatedWindowsShow)
{
    auto english = OrvelMultiLanguage::Parse(BuiltInLanguageUtf8(160));
    ASSERT_TRUE(english);
    OrvelMultiLanguage none;  // the windows keep their design texts
    TranslatedWindows windows;
    for (const TranslatedWindow& window : windows.All()) {
        std::unique_ptr<QWidget> form = window.Open(none);
        ASSERT_EQ(form->objectName().toStdString(), window.Section);
        const OrvelMultiProperty* section = english->Root.FindChild(window.Section);
        ASSERT_TRUE(section && section->IsSection) << window.Section;
        std::string missing;
        for (const auto& [path, text] : ShownTexts(form.get()))
            if (!kDataLabels.count(window.Section + ("." + path.substr(0, path.find('.')))) &&
                !Named(static_cast<const OrvelMultiObj&>(*section), path))
                missing += "\n  " + path + " = '" + text.toStdString() + "'";
        EXPECT_TRUE(missing.empty()) << window.Section << " shows texts the English text lacks:" << missing;
    }
}

// Loading English changes no text a window shows, except where its design
// text and its English line differ on purpose.
TEST(EnglishLanguageText, RestatesTheWindowsDesignTexts)
{
    OrvelMultiLanguage english;
    ASSERT_TRUE(english.LoadFromText(BuiltInLanguageUtf8(160)));
    OrvelMultiLanguage none;
    TranslatedWindows windows;
    for (const TranslatedWindow& window : windows.All()) {
        const auto design = ShownTexts(window.Open(none).get());
        const auto shown = ShownTexts(window.Open(english).get());
        std::string changed;
        for (const auto& [path, text] : shown)
            if (design.count(path) && design.at(path) != text &&
                window.Section + ("." + path) != "ISOConvertProgressForm.Caption")  // "Converting ..." by design
                changed += "\n  " + path + ": '" + design.at(path).toStdString() + "' -> '" + text.toStdString() + "'";
        EXPECT_TRUE(changed.empty()) << window.Section << changed;
    }
}

}  // namespace
