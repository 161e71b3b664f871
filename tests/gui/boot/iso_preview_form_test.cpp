// The menu preview: the screen text as given, white on black in a
// fixed-pitch font, read-only and unwrapped, with room for 80 x 25.
#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>

#include "boot/forms/iso_preview_form.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

class TISOPreviewFormTest : public BootFormTest {};

TEST_F(TISOPreviewFormTest, ShowsTheScreenTextAsATextScreen)
{
    TISOPreviewForm preview(Context);
    EXPECT_TRUE(preview.PrevMemo->toPlainText().isEmpty());
    const QString line(100, QLatin1Char('x'));
    preview.SetText(QStringLiteral("first\r\n\r\n") + line + QStringLiteral("\r\n"));
    EXPECT_EQ(preview.PrevMemo->toPlainText(), QStringLiteral("first\n\n") + line);
    EXPECT_EQ(preview.PrevMemo->document()->blockCount(), 3) << "a long line is not wrapped";
    EXPECT_TRUE(preview.PrevMemo->isReadOnly());
    EXPECT_EQ(preview.PrevMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(QFontInfo(preview.PrevMemo->font()).fixedPitch());
    EXPECT_EQ(preview.PrevMemo->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(preview.PrevMemo->palette().color(QPalette::Text), QColor(Qt::white));
    preview.show();
    const QFontMetrics metrics(preview.PrevMemo->font());
    EXPECT_GE(preview.PrevMemo->viewport()->width(), 80 * metrics.horizontalAdvance(QLatin1Char('M')));
    EXPECT_GE(preview.PrevMemo->viewport()->height(), 25 * metrics.lineSpacing());
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview"));
}

// Where the system's fixed font resolves to a face that is not fixed-pitch
// (fontconfig's "monospace" on some desktops), the screen still gets a
// fixed-pitch family: every installed proportional family stands in for
// that system font here.
TEST_F(TISOPreviewFormTest, ScreenFontIsFixedPitchWhateverTheSystemOffers)
{
    int proportional = 0;
    for (const QString& family : QFontDatabase::families()) {
        QFont offered(family, 11);
        if (QFontInfo(offered).fixedPitch())
            continue;
        ++proportional;
        const QFont chosen = TextScreenFont(offered);
        EXPECT_TRUE(QFontInfo(chosen).fixedPitch()) << family.toStdString();
        const QFontMetrics metrics(chosen);
        EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('M')))
            << family.toStdString();
        EXPECT_EQ(chosen.pointSize(), 11) << family.toStdString();
    }
    EXPECT_GT(proportional, 0) << "the machine has a proportional font to offer";
}

}  // namespace

// The built-in English text reaches every boot window by component name.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QTreeWidget>

#include "boot/forms/iso_boot_option_form.h"
#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_file_browser_form.h"
#include "boot/forms/iso_multi_boot_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/mainwindow/language_table.h"

namespace {

class TISOPreviewFormLanguage : public BootFormTest {};

TEST_F(TISOPreviewFormLanguage, BootWindowsTakeTheirTextsFromTheLanguage)
{
    QByteArray english;
    ASSERT_TRUE(BuiltInLanguageText(160, &english));
    std::string text = english.toStdString();
    // A translation of a few captions shows the texts come from the file.
    for (auto [from, to] : {std::pair<std::string, std::string>{"'Bootable Wizard '", "'Startassistent'"},
                            {"NoChangeRadioBtn.Caption = \"Don't change\"", "NoChangeRadioBtn.Caption = 'Behalten'"},
                            {"ISOListView.Columns.3.Caption = 'Time'", "ISOListView.Columns.3.Caption = 'Zeit'"},
                            {"  PrevBtn.Caption = 'Preview'", "  PrevBtn.Caption = 'Vorschau'"}}) {
        // Each in the boot windows' own sections, after the first of them.
        const size_t at = text.find(from, text.find(":+ISOBootWizardForm"));
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    ASSERT_TRUE(Language.LoadFromText(text));
    TISOBootWizardForm wizard(Context, nullptr);
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Startassistent"));
    EXPECT_EQ(wizard.NoChangeRadioBtn->text(), QStringLiteral("Behalten"));
    EXPECT_EQ(wizard.FromCompRadioBtn->text(), QStringLiteral("From Local Computer"));
    EXPECT_EQ(wizard.BootSaveDialog->Filter, QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"));
    TISOFileBrowserForm browser(Context);
    EXPECT_EQ(browser.ListModel->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Zeit"));
    TISOMultiBootForm editor(Context);
    EXPECT_EQ(editor.PrevBtn->text(), QStringLiteral("Vorschau"));
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file"));
    TISOBootOptionForm options(Context);
    EXPECT_EQ(options.windowTitle(), QStringLiteral("Bootable Option"));
    TISOPreviewForm preview(Context);
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview"));
}

}  // namespace
