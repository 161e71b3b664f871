/*
 * Checks the main window and its language switching: which components and commands a new window
 * has, how a language text changes captions, hints, column headers and numbered strings, and what
 * stays when a text is absent or broken. The window tests call Make, which builds a settings file
 * in a temporary folder, a source of language texts and the form, then runs FormCreate. Rows to
 * replace or hide are put into `texts` and `absent` beforehand, since the source looks there
 * first. Results are read from the widgets, from the messages the prompter caught and from the
 * stored setting. One separate test covers the settings class and its default path.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>
#include <map>
#include <memory>
#include <set>

#include "gui/common/orvel_settings.h"
#include "gui/common/translated_error_text.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/scripted_prompter.h"

namespace {

// Besides good entries this text holds a column 7, a component and a property that the tests
// expect to be passed over silently: choosing it must give no message and still apply the rest.
const char kGerman[] =
    "; German\r\n"
    ":+TessarnForm\r\n"
    "  File1.Caption = 'Datei'\r\n"
    "  Open1.Caption = 'Öffnen ...'\r\n"
    "  ToolButton1.Hint = 'Abbild öffnen'\r\n"
    "  ISOListView.Columns.1.Caption = 'Größe'\r\n"
    "  ISOListView.Columns.7.Caption = 'keine'\r\n"
    "  NoSuchThing.Caption = 'nichts'\r\n"
    "  Open1.Font = 'Arial'\r\n"
    "  ISOSaveDialog.Title = 'ISO-Datei speichern'\r\n"
    ":-\r\n"
    ":+Strings\r\n"
    "  1 = \"Orvel Tessarn - Neue Abbilddatei\"\r\n"
    "  74 = \"Kein startfähiger Datenträger!\"\r\n"
    "  80 = \"Helfen Sie beim Übersetzen\"\r\n"
    "  36 = \"never shown\"\r\n"
    ":-\r\n";

// Encodes as UTF-16LE with a byte order mark, low byte first whatever the machine's own order. 'Ö'
// is U+00D6 and becomes D6 00.
QByteArray Utf16(const char* utf8)
{
    QString text = QString::fromUtf8(utf8);
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// A main window with its own settings file and language texts of the test's
// choosing (by resource number); English stays the built-in text.
class TTessarnFormTest : public ::testing::Test {
protected:
    // The saved name must be in the settings before FormCreate runs, because the language is
    // picked at start. A null name writes nothing, which stands for a first run without a stored
    // language.
    void Make(const QString& savedLanguage = QString())
    {
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        if (!savedLanguage.isNull())
            settings->WriteText("Language", savedLanguage);
        // An absent row wins over a replaced one, and a replaced one over the built-in text. With
        // 175 in `texts` and 170 in `absent`, German gives the test's text, French gives none, and
        // other rows give what the program carries.
        auto source = [this](int id, QByteArray* text) {
            if (absent.count(id))
                return false;
            auto it = texts.find(id);
            if (it != texts.end()) {
                *text = it->second;
                return true;
            }
            return BuiltInLanguageText(id, text);
        };
        form = std::make_unique<TTessarnForm>(prompter, *settings, source);
        form->FormCreate();
    }
    template <class T>
    T* Find(const char* name)
    {
        // A missing name is recorded as a failure here, so a bare call to Find is already a check.
        // ASSERT cannot be used in a function that returns a value, so null is returned and the
        // loops below test for it.
        T* found = form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads the file through a QSettings object of its own, so the check does not depend on what
    // the form or `settings` believes is stored.
    QString Stored()
    {
        QSettings file(dir.filePath("OrvelISO.ini"), QSettings::IniFormat);
        return file.value("Language").toString();
    }
    QString Header(int column) { return Find<QTreeView>("ISOListView")->model()->headerData(column, Qt::Horizontal).toString(); }

    // Members are destroyed in reverse order: the form goes first, while the settings and the
    // prompter it was given by reference still exist, and the folder goes last.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    std::map<int, QByteArray> texts;
    std::set<int> absent;  // rows whose text is missing, as a program built without it
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

TEST_F(TTessarnFormTest, StartsInEnglishWithItsComponentsAndOnlyLandedCommandsEnabled)
{
    Make();
    EXPECT_EQ(form->objectName(), "TessarnForm");
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file");
    EXPECT_EQ(TessarnForm, form.get());
    EXPECT_NE(form->ImageControl, nullptr);
    EXPECT_FALSE(form->TempFolder.empty());
    for (const char* name : {"ISOToolBar", "ISOViewerGroup", "ISOPageGroup", "ISOTreeView", "ISOListView", "ToolBar2",
                             "ToolBar3", "BootImager", "DIPageGroup", "DITreeView", "DIListView", "WEViewerGroup",
                             "ExploreShellTree", "ExploreShellList", "ExploreShellCombo", "ExploreToolBar",
                             "ISOStatusBar", "CapabilityLabel", "CapabilityProgressBar", "fcLabel1",
                             "ViewerSplitter", "PTGroup3", "PTGroup5", "PTGroup9"}) {
        QWidget* widget = Find<QWidget>(name);
        if (widget) {
            EXPECT_EQ(widget->accessibleDescription(), name);
        }
    }
    // These are not widgets, so they are only looked up; Find itself fails the test when one is
    // missing.
    for (const char* name : {"ISOOpenDialog", "ISOSaveDialog", "DVDNewDialog", "RefreshTimer"})
        Find<QObject>(name);
    for (const char* name : {"ISOViewPopupMenu", "ISOTreePopupMenu", "VCDPopupMenu", "AudioPopupMenu", "ExpPopupMenu",
                             "File1", "View1", "Reopen1"}) {
        QMenu* menu = Find<QMenu>(name);
        if (menu) {
            EXPECT_EQ(menu->accessibleDescription(), name);
        }
    }
    for (const char* name : {"ISOTreeView", "ISOListView", "DIListView", "ExploreShellList", "CapabilityProgressBar"})
        EXPECT_FALSE(Find<QWidget>(name)->accessibleName().isEmpty()) << name;
    EXPECT_EQ(Find<QAction>("SaveAs1")->text(), "Save As ...");
    EXPECT_EQ(Find<QLabel>("fcLabel1")->text(), "Max. 700M (10G for DVD)");
    EXPECT_EQ(Header(4), "LBA");
    // The form is never shown here, so isVisible would be false for every child. isVisibleTo tells
    // whether the group would appear once the form does.
    EXPECT_FALSE(Find<QWidget>("DIPageGroup")->isVisibleTo(form.get()));
    // Before the windows are connected, nothing pretends to work.
    for (const char* name : {"Save1", "About2", "MultiBootBtn", "ToolButton35", "Properties3",
                             "ISOtoBIN1", "Delete1"})
        EXPECT_FALSE(Find<QAction>(name)->isEnabled()) << name;
    EXPECT_TRUE(Find<QAction>("Exit1")->isEnabled());
}

// The file left in the folder makes it non-empty, so removing it must take the contents along. The
// path is copied first because the form that holds it is destroyed before the check.
TEST_F(TTessarnFormTest, RunsTemporaryFolderGoesWithTheWindow)
{
    Make();
    QString folder = QString::fromStdString(form->TempFolder);
    ASSERT_TRUE(QDir(folder).exists());
    QFile file(QDir(folder).filePath("left.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    form.reset();
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(TessarnForm, nullptr);
}

TEST(OrvelSettings, LivesInTheXdgConfigFolder)
{
    QTemporaryDir dir;
    QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(OrvelSettings::DefaultPath(), dir.filePath("OrvelISO/OrvelISO.ini"));
    {
        // The writing object ends with this block, so the value read further down has to outlive
        // the object that stored it.
        OrvelSettings settings;
        EXPECT_TRUE(settings.WriteText("Language", "Dutch"));
    }
    EXPECT_TRUE(QFile::exists(dir.filePath("OrvelISO/OrvelISO.ini")));
    OrvelSettings again;
    QString name;
    EXPECT_TRUE(again.ReadText("Language", &name));
    EXPECT_EQ(name, "Dutch");
    EXPECT_FALSE(again.ReadText("Missing", &name));
    // A null value means the variable was not set at all, and an empty one that it was set to
    // nothing. Telling them apart puts the environment back exactly as later tests in this process
    // expect it.
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

TEST_F(TTessarnFormTest, LanguageMenuListsTheSixteenRowsWithEnglishChecked)
{
    Make();
    QMenu* view = Find<QMenu>("View1");
    QMenu* menu = Find<QMenu>("LanguageMenu");
    ASSERT_TRUE(view && menu);
    // A shorter list must end the test here, since the next lines index into it.
    ASSERT_GE(view->actions().size(), 2);
    EXPECT_EQ(view->actions()[0], menu->menuAction());
    EXPECT_TRUE(view->actions()[1]->isSeparator());
    EXPECT_EQ(menu->title(), "Language");
    QList<QAction*> items = menu->actions();
    // Sixteen languages, a separator at index 16 and the translation item at 17 make 18. The other
    // tests rely on this order when they pick LanguageItems[3] for French, [4] for German and [5]
    // for Danish.
    ASSERT_EQ(items.size(), 18);
    const char* order[] = {"English", "Chinese (Simplified)", "Chinese (Traditional)", "French", "German", "Danish",
                           "Portuguese", "Swedish", "Norwegian", "Dutch", "Spanish", "Hungarian", "Russian", "Italian",
                           "Albanian", "Korea"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(items[i]->text(), order[i]);
        EXPECT_EQ(items[i]->toolTip(), order[i]);
        EXPECT_TRUE(items[i]->isCheckable());
        EXPECT_EQ(items[i]->isChecked(), i == 0);
    }
    EXPECT_TRUE(items[16]->isSeparator());
    EXPECT_EQ(items[17]->text(), "Help us translate OrvelISO");
    EXPECT_FALSE(items[17]->isCheckable());
    // No address set: the web items stay disabled.
    EXPECT_FALSE(items[17]->isEnabled());
    EXPECT_FALSE(Find<QAction>("OnlineHelp1")->isEnabled());
}

// Follows one click through all that it changes: menu title, action text, hint, column header,
// dialog title, check mark, stored name and numbered strings. SaveAs1 and column 0 are not in the
// German text and must keep their English wording.
TEST_F(TTessarnFormTest, ClickingALanguageTranslatesChecksAndStoresIt)
{
    texts[175] = kGerman;
    Make();
    form->LanguageItems[4]->trigger();
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(Find<QMenu>("File1")->title(), "Datei");
    EXPECT_EQ(Find<QAction>("Open1")->text(), QString::fromUtf8("Öffnen ..."));
    EXPECT_EQ(Find<QAction>("ToolButton1")->toolTip(), QString::fromUtf8("Abbild öffnen"));
    EXPECT_EQ(Header(1), QString::fromUtf8("Größe"));
    EXPECT_EQ(Header(0), "Name");
    EXPECT_EQ(Find<QAction>("SaveAs1")->text(), "Save As ...");  // not named: unchanged
    EXPECT_EQ(Find<OrvelFileDialogSettings>("ISOSaveDialog")->Title, "ISO-Datei speichern");
    EXPECT_TRUE(form->LanguageItems[4]->isChecked());
    EXPECT_FALSE(form->LanguageItems[0]->isChecked());
    EXPECT_EQ(Stored(), "German");
    EXPECT_EQ(Find<QAction>("TranslateItem")->text(), QString::fromUtf8("Helfen Sie beim Übersetzen"));
    // Error 17 takes its wording from string 74 of the chosen language, so this shows that the
    // change also reaches texts outside the form's widgets.
    EXPECT_EQ(GetTranslatedErrorText(17), "Kein startfähiger Datenträger!");
    // Back to English: every design text is restored.
    form->LanguageItems[0]->trigger();
    EXPECT_EQ(Find<QMenu>("File1")->title(), "File");
    EXPECT_EQ(Find<QAction>("Open1")->text(), "Open ...");
    EXPECT_EQ(Header(1), "Size");
    EXPECT_EQ(Stored(), "English");
}

// The stored name is matched without regard to case, and the language is applied during FormCreate
// without a click. String 1 becomes the window title.
TEST_F(TTessarnFormTest, SavedNameInOtherCaseSelectsItsRowAtStart)
{
    texts[175] = kGerman;
    Make("gERMAN");
    EXPECT_TRUE(form->LanguageItems[4]->isChecked());
    EXPECT_EQ(Find<QMenu>("File1")->title(), "Datei");
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - Neue Abbilddatei");
}

TEST_F(TTessarnFormTest, UnknownOrTextlessSavedNamesAreIgnored)
{
    Make("Klingon");
    EXPECT_TRUE(form->LanguageItems[0]->isChecked());
    EXPECT_TRUE(prompter.Messages.empty());
    // The old form must go before the second Make, which replaces the settings object that form
    // refers to. It also keeps the old form's destructor, which clears the global TessarnForm,
    // from running after the new form is made.
    form.reset();
    absent.insert(170);
    Make("French");  // a row without a built-in text
    EXPECT_TRUE(form->LanguageItems[0]->isChecked());
    EXPECT_EQ(Find<QMenu>("File1")->title(), "File");
}

// Choosing a row without a text is silently ignored. The check mark needs its own look, because
// triggering a checkable action toggles it by itself and the form has to put it back.
TEST_F(TTessarnFormTest, RowWithoutTextChangesNothing)
{
    texts[175] = kGerman;
    absent.insert(170);
    Make("German");
    form->LanguageItems[3]->trigger();  // French has no text
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_TRUE(form->LanguageItems[4]->isChecked());
    EXPECT_FALSE(form->LanguageItems[3]->isChecked());
    EXPECT_EQ(Find<QMenu>("File1")->title(), "Datei");
    EXPECT_EQ(Stored(), "German");
}

TEST_F(TTessarnFormTest, BrokenTextIsReportedAndChangesNeitherTextsNorSetting)
{
    texts[175] = kGerman;
    // The good caption comes before the end of the broken text on purpose: if lines were applied
    // while being read, the menu would be left as 'Fichier'.
    texts[170] = ":+TessarnForm\r\n  File1.Caption = 'Fichier'\r\n  Width = -5\r\n";
    Make("German");
    form->LanguageItems[3]->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "Failed to change language!");
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_EQ(Find<QMenu>("File1")->title(), "Datei");
    EXPECT_TRUE(form->LanguageItems[4]->isChecked());
    EXPECT_FALSE(form->LanguageItems[3]->isChecked());
    EXPECT_EQ(Stored(), "German");
    // The numbered strings must survive as well, not only the captions, so a failed change may not
    // empty the language already loaded.
    EXPECT_EQ(form->Language.GetString("74", "x"), "Kein startfähiger Datenträger!");
}

TEST_F(TTessarnFormTest, Utf16AndUtf8CopiesGiveTheSameTexts)
{
    texts[175] = kGerman;
    texts[163] = Utf16(kGerman);  // the same text stored as UTF-16LE under Danish
    Make();
    form->LanguageItems[4]->trigger();
    QString file8 = Find<QAction>("Open1")->text(), title8 = form->Language.GetString("1", "").c_str();
    // Going through English in between resets the captions, so the equal texts below must come
    // from the UTF-16 copy and cannot be left over from the German row.
    form->LanguageItems[0]->trigger();
    form->LanguageItems[5]->trigger();
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(Find<QAction>("Open1")->text(), file8);
    EXPECT_EQ(QString::fromStdString(form->Language.GetString("1", "")), title8);
    EXPECT_EQ(Header(1), QString::fromUtf8("Größe"));
}

TEST_F(TTessarnFormTest, WebItemsOpenOnlyWebAddressesFromTheSettings)
{
    {
        // The block ends the QSettings object, which writes its values out, before Make opens the
        // same file.
        QSettings file(dir.filePath("OrvelISO.ini"), QSettings::IniFormat);
        file.setValue("TranslatorsPage", "https://example.org/translate");
        file.setValue("TutorialsPage", "file:///bin/sh");
    }
    Make();
    QAction* translate = Find<QAction>("TranslateItem");
    EXPECT_TRUE(translate->isEnabled());
    translate->trigger();
    EXPECT_FALSE(Find<QAction>("OnlineHelp1")->isEnabled());
    // The slot is called directly because triggering a disabled action does nothing. The file
    // address must be refused here too, which leaves the translators' page as the only one opened.
    form->OnlineHelp1Click();
    EXPECT_EQ(prompter.OpenedUrls, std::vector<QString>{"https://example.org/translate"});
}

}  // namespace
