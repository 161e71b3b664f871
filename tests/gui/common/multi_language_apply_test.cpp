/*
 * Applies language texts to a small form and checks which of its parts change. The form's object
 * name selects the section of the text, and the names of its children select the components within
 * it. A line that names an unknown component or property, or brings a value of the wrong kind, is
 * passed over without stopping the others. Further tests cover texts with nothing for the form,
 * and the change of dialog filters from the "title|patterns" form into the one Qt expects.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"

namespace {

// A small form with one component of each kind the texts translate.
struct TestForm {
    // The form is the parent of the other components and deletes them with itself, so the plain
    // pointers below are valid as long as this struct lives.
    QDialog form;
    QPushButton* button;
    QLabel* label;
    QAction* action;
    QMenu* menu;
    QTreeView* list;
    OrvelFileDialogSettings* dialog;

    TestForm()
    {
        // The texts find a component by its object name, so the names here must match those in the
        // sections below.
        form.setObjectName("TestForm");
        form.setWindowTitle("Design");
        auto* layout = new QVBoxLayout(&form);
        button = new QPushButton("OK", &form);
        button->setObjectName("OkBtn");
        label = new QLabel("Label", &form);
        label->setObjectName("Label1");
        action = new QAction("Open", &form);
        action->setObjectName("Open1");
        menu = new QMenu("File", &form);
        menu->setObjectName("File1");
        list = new QTreeView(&form);
        list->setObjectName("ListView");
        // Four columns give the texts a last valid index of 3; a caption for column 7 has nothing
        // to land on.
        auto* model = new QStandardItemModel(0, 4, list);
        for (int i = 0; i < 4; ++i)
            model->setHeaderData(i, Qt::Horizontal, QString("C%1").arg(i));
        list->setModel(model);
        dialog = new OrvelFileDialogSettings(&form, "SaveDialog", "Save", "ISO Image(*.iso)|*.iso", "iso");
        layout->addWidget(button);
        layout->addWidget(label);
        layout->addWidget(list);
    }
    QString Header(int i) const { return list->model()->headerData(i, Qt::Horizontal).toString(); }
};

TEST(OrvelMultiLanguageApply, SetsWhatTheSectionNamesAndSkipsTheRest)
{
    TestForm f;
    OrvelMultiLanguage language;
    ASSERT_TRUE(language.LoadFromText(
        ":+TestForm\r\n"
        "  Caption = 'Entwurf'\r\n"
        "  Missing.Caption = 'nobody'\r\n"       // no such component
        "  OkBtn.Font = 'Arial'\r\n"             // no such property
        "  OkBtn.Caption = 'Gut'\r\n"
        "  OkBtn.Hint = 'Fertig'\r\n"
        "  Label1.Caption = 42\r\n"              // a number as text
        "  Label1.Width = 'wide'\r\n"            // text for a number: refused
        "  Open1.Caption = 'Öffnen'\r\n"
        "  File1.Caption = 'Datei'\r\n"
        "  ListView.Columns.1.Caption = 'Größe'\r\n"
        "  ListView.Columns.7.Caption = 'none'\r\n"  // past the last of four columns
        "  ListView.Columns.x.Caption = 'none'\r\n"
        "  ListView.Columns.2.Width = 77\r\n"
        "  SaveDialog.Title = 'Speichern'\r\n"
        "  SaveDialog.Filter = 'ISO-Abbild(*.iso)|*.iso|Alle(*.*)|*.*'\r\n"
        "  OkBtn.Width = 90\r\n"
        ":-\r\n"
        ":+Other\r\n  Caption = 'not mine'\r\n:-\r\n"));
    // The result is true although several lines could not be applied.
    EXPECT_TRUE(language.ApplyToForm(&f.form));
    EXPECT_EQ(f.form.windowTitle(), "Entwurf");
    EXPECT_EQ(f.button->text(), "Gut");
    EXPECT_EQ(f.button->toolTip(), "Fertig");
    EXPECT_EQ(f.button->width(), 90);
    EXPECT_EQ(f.label->text(), "42");
    EXPECT_EQ(f.action->text(), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(f.menu->title(), "Datei");
    // Columns 0 and 3 are not named in the text and keep their captions.
    EXPECT_EQ(f.Header(0), "C0");
    EXPECT_EQ(f.Header(1), QString::fromUtf8("Größe"));
    EXPECT_EQ(f.Header(3), "C3");
    // The caption for column 7 must not have widened the model.
    EXPECT_EQ(f.list->model()->columnCount(), 4);
    EXPECT_EQ(f.list->header()->sectionSize(2), 77);
    EXPECT_EQ(f.dialog->Title, "Speichern");
    // The title part stays as it is, and its patterns are added in brackets; "*.*" becomes "*",
    // which also takes names without a point.
    EXPECT_EQ(f.dialog->QtFilters(), (QStringList{"ISO-Abbild(*.iso) (*.iso)", "Alle(*.*) (*)"}));
}

// The result tells whether the form has a section, not whether anything changed: the last text has
// one but names no property of a component, so the call succeeds and the form stays as designed.
TEST(OrvelMultiLanguageApply, NoSectionOrNoLanguageLeavesTheForm)
{
    TestForm f;
    OrvelMultiLanguage language;
    EXPECT_FALSE(language.ApplyToForm(&f.form));
    // A text of comments only loads well, but it holds no section for the form.
    ASSERT_TRUE(language.LoadFromText("; only comments\r\n\r\n"));
    EXPECT_FALSE(language.ApplyToForm(&f.form));
    ASSERT_TRUE(language.LoadFromText(":+TestForm\r\n  OkBtn = 'a property, not a section'\r\n:-\r\n"));
    EXPECT_TRUE(language.ApplyToForm(&f.form));
    EXPECT_EQ(f.form.windowTitle(), "Design");
    EXPECT_EQ(f.button->text(), "OK");
}

TEST(OrvelFileDialogSettings, FiltersBecomeQtFilters)
{
    EXPECT_EQ(ConvertDialogFilter("All Files(*.*)|*.*"), QStringList{"All Files(*.*) (*)"});
    // Filters come in pairs of title and patterns, so four parts give two entries. Within the
    // patterns a semicolon becomes a blank, as does the comma in the next check.
    EXPECT_EQ(ConvertDialogFilter("Video File(*.mpg;*.mpeg)|*.mpg;*.mpeg|Data File(*.dat)|*.dat"),
              (QStringList{"Video File(*.mpg;*.mpeg) (*.mpg *.mpeg)", "Data File(*.dat) (*.dat)"}));
    EXPECT_EQ(ConvertDialogFilter("Disk(*.flp,*.ima)|*.flp,*.ima"), QStringList{"Disk(*.flp,*.ima) (*.flp *.ima)"});
    // Without a "|" there is no pattern part, and the result is an empty list.
    EXPECT_EQ(ConvertDialogFilter("no patterns"), QStringList{});
}

}  // namespace
