// Switching among the sixteen built-in languages from the main window's
// menu, remembering the choice, and every translated window keeping each
// text inside its control in every language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QToolBar>

#include "gui/common/orvel_settings.h"
#include "gui/dialogs/orvel_property_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/language_table.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "tests/gui/languages/translated_windows.h"
#include "tests/gui/scripted_prompter.h"

namespace {

// A text of a built-in language by its path ("TessarnForm.File1.Caption").
QString Text(int resourceId, const std::string& path)
{
    auto tree = OrvelMultiLanguage::Parse(BuiltInLanguageUtf8(resourceId));
    const OrvelMultiObj* section = tree ? &tree->Root : nullptr;
    size_t start = 0;
    while (section) {
        const size_t dot = path.find('.', start);
        const OrvelMultiProperty* child = section->FindChild(path.substr(start, dot - start));
        if (!child)
            break;
        if (dot == std::string::npos) {
            const auto* text = std::get_if<std::string>(&child->Value);
            return text ? QString::fromStdString(*text) : QString();
        }
        section = child->IsSection ? static_cast<const OrvelMultiObj*>(child) : nullptr;
        start = dot + 1;
    }
    ADD_FAILURE() << resourceId << " has no " << path;
    return {};
}

class TTessarnFormLanguages : public ::testing::Test {
protected:
    void Start(const QString& saved = QString())
    {
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        if (!saved.isNull())
            settings->WriteText("Language", saved);
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        form->FormCreate();
    }
    QString Stored() const
    {
        return QSettings(dir.filePath("OrvelISO.ini"), QSettings::IniFormat).value("Language").toString();
    }
    QString MenuTitle(const char* name) const { return form->findChild<QMenu*>(name)->title(); }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

TEST_F(TTessarnFormLanguages, MenuListsTheSixteenInTableOrderWithEnglishChecked)
{
    Start();
    for (size_t row = 0; row < 16; ++row) {
        ASSERT_TRUE(form->LanguageItems[row]);
        EXPECT_EQ(form->LanguageItems[row]->text(), LanguageTable[row].Name);
        EXPECT_EQ(form->LanguageItems[row]->isChecked(), row == 0) << row;
    }
}

// Each click translates the main window and the open search windows and
// stores the choice.
TEST_F(TTessarnFormLanguages, EveryClickTranslatesTheOpenWindowsAndIsStored)
{
    Start();
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    std::vector<std::unique_ptr<TTessarnSearch>> searches;
    for (int i = 0; i < 2; ++i) {
        searches.push_back(std::make_unique<TTessarnSearch>(document, document.RootFolder, form->TreeEditGuard,
                                                            prompter, form->Language, dir.path().toStdString()));
        searches.back()->show();
    }
    for (size_t row = 1; row <= 16; ++row) {
        const LanguageRow& language = LanguageTable[row % 16];  // English last, back from the others
        SCOPED_TRACE(language.Name);
        form->LanguageItems[row % 16]->trigger();
        EXPECT_TRUE(prompter.Messages.empty());
        EXPECT_TRUE(form->LanguageItems[row % 16]->isChecked());
        EXPECT_EQ(MenuTitle("File1"), Text(language.ResourceId, "TessarnForm.File1.Caption"));
        EXPECT_EQ(form->findChild<QAction*>("Open1")->text(), Text(language.ResourceId, "TessarnForm.Open1.Caption"));
        for (const auto& search : searches) {
            EXPECT_EQ(search->windowTitle(), Text(language.ResourceId, "TessarnSearch.Caption"));
            EXPECT_EQ(search->findChild<QAbstractButton*>("StartBtn")->text(),
                      Text(language.ResourceId, "TessarnSearch.StartBtn.Caption"));
        }
        EXPECT_EQ(Stored(), language.Name);
    }
    searches.clear();
}

TEST_F(TTessarnFormLanguages, RestartWithTheNameInSmallLettersStartsInThatLanguage)
{
    Start("german");
    EXPECT_TRUE(form->LanguageItems[4]->isChecked());
    EXPECT_FALSE(form->LanguageItems[0]->isChecked());
    EXPECT_EQ(MenuTitle("File1"), "Datei");
    EXPECT_EQ(form->windowTitle(), Text(175, "Strings.1"));
    EXPECT_TRUE(prompter.Messages.empty());
}

// The texts the main window composes at run time follow a switch: the status
// panel of a new image's folder at once, the capacity limit at the next
// capacity update (an edit), both from the language now in force.
TEST_F(TTessarnFormLanguages, ComposedTextsFollowTheSwitch)
{
    Start();
    ASSERT_TRUE(form->ImageControl);
    auto panel = [this] { return form->findChild<QLabel*>("ISOStatusPanel2")->text(); };
    auto limit = [this] { return form->findChild<QLabel*>("fcLabel1")->text(); };
    EXPECT_EQ(panel(), "0 files  0 bytes");
    for (const int row : {4, 12, 0}) {  // German, Russian, back to English
        const int id = LanguageTable[row].ResourceId;
        SCOPED_TRACE(LanguageTable[row].Name);
        form->LanguageItems[static_cast<size_t>(row)]->trigger();
        EXPECT_EQ(panel(), Text(id, "Strings.4").replace("%d", "0").replace("%s", "0"));
        form->UpdateCapacity();
        EXPECT_EQ(limit(), Text(id, "TessarnForm.fcLabel1.Caption"));
        EXPECT_EQ(form->LanguageCaption("CapabilityLabel", "Total Size: "),
                  Text(id, "TessarnForm.CapabilityLabel.Caption"));
    }
}

// The capacity gauge and the limit beside it stay on the tool bar through
// every switch at one window size: longer words take their room from the
// gauge at once, not only at the next resize; nothing goes to the bar's
// overflow.
TEST_F(TTessarnFormLanguages, CapacityGaugeStaysOnTheToolBarThroughASwitch)
{
    Start();
    form->resize(1000, 600);
    form->show();
    QCoreApplication::processEvents();
    auto* bar = form->findChild<QToolBar*>("ISOToolBar");
    auto* gauge = form->findChild<QProgressBar*>("CapabilityProgressBar");
    auto* limit = form->findChild<QLabel*>("fcLabel1");
    auto* overflow = bar->findChild<QWidget*>("qt_toolbar_ext_button");
    ASSERT_TRUE(bar && gauge && limit && overflow);
    auto onTheBar = [&](const char* language) {
        SCOPED_TRACE(language);
        EXPECT_TRUE(gauge->isVisible());
        EXPECT_TRUE(limit->isVisible());
        EXPECT_FALSE(overflow->isVisible());
        EXPECT_GT(gauge->width(), 40);
        EXPECT_TRUE(bar->rect().contains(QRect(limit->mapTo(bar, QPoint(0, 0)), limit->size())));
    };
    onTheBar("English");
    // Albanian and Italian have the longest words of the tool bar.
    for (const int row : {14, 13, 0}) {
        form->LanguageItems[static_cast<size_t>(row)]->trigger();
        QCoreApplication::processEvents();
        onTheBar(LanguageTable[row].Name);
    }
}

// The notes of the properties dialog are translated like its other texts.
TEST(OrvelPropertyFormLanguages, NotesAreTranslated)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    _SERIAL_NUMBER_OPTIONS serials{};
    InitSerialNumberOptions(&serials);
    ScriptedPrompter prompter;
    OrvelMultiLanguage german;
    ASSERT_TRUE(german.LoadFromText(BuiltInLanguageUtf8(175)));
    TOrvelPropertyForm form(document, serials, prompter, german);
    for (const char* note : {"NamesNoteLabel", "OptimizeNoteLabel", "CaseNoteLabel"}) {
        auto* label = form.findChild<QLabel*>(note);
        ASSERT_TRUE(label) << note;
        EXPECT_EQ(label->text(), Text(175, std::string("OrvelPropertyForm.") + note + ".Caption"));
    }
}

// The room a control's text needs, beside what the control shows around it.
int Needed(QWidget* widget)
{
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        return group->fontMetrics().horizontalAdvance(group->title()) + 2 * group->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    }
    return widget->sizeHint().width();
}

// List-view columns keep the widths their texts give them: a header longer
// than its column is cut short.
std::string ClippedHeaders(QWidget* window)
{
    std::string clipped;
    for (QTreeView* view : window->findChildren<QTreeView*>()) {
        if (!view->isVisible() || view->isHeaderHidden() || !view->model())
            continue;
        QHeaderView* header = view->header();
        const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const QString text = view->model()->headerData(column, Qt::Horizontal).toString();
            const int needed = header->fontMetrics().horizontalAdvance(text) + margins;
            if (!header->isSectionHidden(column) && header->sectionSize(column) < needed &&
                column < view->model()->columnCount() - 1)  // the last column runs to the edge
                clipped += "\n  " + view->objectName().toStdString() + " column " + std::to_string(column) + " '" +
                           text.toStdString() + "' needs " + std::to_string(needed) + ", has " +
                           std::to_string(header->sectionSize(column));
        }
    }
    return clipped;
}

// A window wider than a small screen cannot be shown whole.
constexpr int kScreenWidth = 1024;

std::string Clipped(QWidget* window)
{
    std::string clipped = ClippedHeaders(window);
    if (window->minimumSizeHint().width() > kScreenWidth)
        clipped += "\n  the window needs " + std::to_string(window->minimumSizeHint().width()) + " pixels";
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->objectName().isEmpty())
            continue;
        auto* label = qobject_cast<QLabel*>(widget);
        if (label && (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()))
            continue;  // a wrapping label grows downwards
        QString text;
        if (label)
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            text = group->title();
        if (text.isEmpty())
            continue;
        if (widget->width() < Needed(widget))
            clipped += "\n  " + widget->objectName().toStdString() + " '" + text.toStdString() + "' needs " +
                       std::to_string(Needed(widget)) + ", has " + std::to_string(widget->width());
    }
    return clipped;
}

// Every translated window, opened in each language, keeps its texts inside
// their controls.
TEST(TranslatedWindowLanguages, NoTextIsWiderThanItsControl)
{
    TranslatedWindows windows;
    for (const LanguageRow& row : LanguageTable) {
        OrvelMultiLanguage language;
        ASSERT_TRUE(language.LoadFromText(BuiltInLanguageUtf8(row.ResourceId))) << row.Name;
        for (const TranslatedWindow& window : windows.All()) {
            std::unique_ptr<QWidget> form = window.Open(language);
            form->show();
            QCoreApplication::processEvents();
            const std::string clipped = Clipped(form.get());
            EXPECT_TRUE(clipped.empty()) << row.Name << " " << window.Section << clipped;
            form->hide();
        }
    }
}

}  // namespace
