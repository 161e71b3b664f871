// The image panes' own edits of an item: a rename committed unchanged, and
// the list's item properties command with its hidden attribute.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace {

class ImagePaneItems : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MakeWired();
        form->show();
        const std::filesystem::path source = files.path() / "tree";
        std::filesystem::create_directories(source / "New Folder");
        std::ofstream(source / "a.txt") << "a";
        std::ofstream(source / "b.txt") << "b";
        ASSERT_TRUE(form->OpenImage(MakeIso(source, "items.iso")));
        root = form->ImageControl->RootFolder;
        form->ShowFolder(root);
        ASSERT_FALSE(form->windowTitle().endsWith('*'));
    }
    int RowOf(const char* name)
    {
        for (int row = 0; row < Rows()->rowCount(); ++row)
            if (Cell(row, 0) == QLatin1String(name))
                return row;
        ADD_FAILURE() << name;
        return -1;
    }
    // F2 on a row or tree item, then Enter with the text the editor holds
    // (typed, when text is given).
    void EditAndCommit(QAbstractItemView* view, const QModelIndex& at, const QString* text = nullptr)
    {
        view->setFocus();
        view->setCurrentIndex(at);
        view->edit(at);
        QApplication::processEvents();
        auto* editor = view->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        if (text)
            editor->setText(*text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(editor, &enter);
        QApplication::processEvents();
    }

    OrvelISONodeTree* root = nullptr;
};

TEST_F(ImagePaneItems, RenameCommittedUnchangedIsNoRenameAndSaysNothing)
{
    auto* folder = static_cast<OrvelISONodeTree*>(root->FindChild("New Folder"));
    ASSERT_NE(folder, nullptr);
    struct Case {
        const char* what;
        QAbstractItemView* view;
        QModelIndex at;
    };
    const Case cases[] = {
        {"list folder row", List(), Rows()->index(RowOf("New Folder"), 0)},
        {"list file row", List(), Rows()->index(RowOf("a.txt"), 0)},
        {"tree folder", Tree(), form->TreeModel()->IndexOf(folder)},
        {"tree root", Tree(), form->TreeModel()->IndexOf(root)},
    };
    const std::string label = root->Name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditAndCommit(c.view, c.at);
        EXPECT_TRUE(prompter.Messages.empty());
        EXPECT_FALSE(form->ImageControl->Modified.load());
    }
    EXPECT_EQ(root->Name, label);
    form->UpdateCapacity();
    EXPECT_FALSE(form->windowTitle().endsWith('*'));
    // A name another item holds is still refused, and a real rename goes.
    QString taken = QStringLiteral("b.txt");
    EditAndCommit(List(), Rows()->index(RowOf("a.txt"), 0), &taken);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "b.txt has already been existed!");
    QString fresh = QStringLiteral("c.txt");
    EditAndCommit(List(), Rows()->index(RowOf("a.txt"), 0), &fresh);
    EXPECT_NE(root->FindChild("c.txt"), nullptr);
    EXPECT_TRUE(form->ImageControl->Modified.load());
}

// Properties ... of the list's pop-up menu: enabled, it shows the file
// properties of the selected rows (the folder on show without a selection);
// the hidden attribute set there changes the rows and marks the image.
TEST_F(ImagePaneItems, ListPropertiesShowTheSelectedRowsAndHideThem)
{
    QAction* properties = Find<QAction>("Properties3");
    form->ISOViewPopupMenuPopup();
    ASSERT_TRUE(properties->isEnabled());
    std::vector<QString> shownNames;
    // Answers the dialog once it is up: records what it shows, ticks Hide
    // when asked to, and ends it with OK.
    auto answer = [&](bool hide) {
        QTimer::singleShot(0, [&shownNames, hide] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), "ISOFilePropForm");
            shownNames.push_back(dialog->findChild<QLabel*>(QStringLiteral("NameLabel"))->text());
            if (hide)
                dialog->findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->setCheckState(Qt::Checked);
            dialog->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
        });
    };
    List()->clearSelection();
    answer(false);
    properties->trigger();
    ASSERT_EQ(shownNames.size(), 1u);
    EXPECT_EQ(shownNames[0], QString::fromStdString(root->Name));
    EXPECT_FALSE(form->ImageControl->Modified.load());

    OrvelISONodeObject* a = root->FindChild("a.txt");
    OrvelISONodeObject* b = root->FindChild("b.txt");
    List()->selectionModel()->select(Rows()->index(RowOf("a.txt"), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    answer(true);
    properties->trigger();
    ASSERT_EQ(shownNames.size(), 2u);
    EXPECT_EQ(shownNames[1], "a.txt");
    EXPECT_TRUE(a->Attributes & kNodeHidden);
    EXPECT_FALSE(b->Attributes & kNodeHidden);
    EXPECT_TRUE(form->ImageControl->Modified.load());
    EXPECT_TRUE(form->windowTitle().endsWith('*'));
    // The row's icon is made again: the faded one, unlike its twin's.
    auto icon = [this](const char* name) {
        return Rows()->index(RowOf(name), 0).data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    EXPECT_NE(icon("a.txt"), icon("b.txt"));
}

}  // namespace
