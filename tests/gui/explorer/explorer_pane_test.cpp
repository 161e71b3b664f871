// The explorer pane: view styles with their check marks, sorting, Up, New
// folder, Delete into a test trash, cut and paste, the combo width rule, and
// own image items dropped on it.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QEventLoop>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <cstdlib>

#include "gui/mainwindow/explorer_pane.h"
#include "gui/mainwindow/image_drag_data.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::WriteWholeFile;

namespace {

class ExplorerFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        form->ConnectDragDrop();
        form->resize(1000, 800);
        form->show();
        pane = form->ExplorerPane;
        ASSERT_NE(pane, nullptr);
        fs::create_directories(files / "place" / "inside");
        WriteWholeFile(files / "place" / "b.txt", std::string("bb"));
        WriteWholeFile(files / "place" / "a.txt", std::string("aaaa"));
        pane->Go(QString::fromStdString((files / "place").string()));
        WaitLoaded(3);
    }
    // The file system model reads folders on its own thread: wait for the
    // rows to arrive.
    void WaitLoaded(int rows)
    {
        auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
        QModelIndex root = pane->List()->Details->rootIndex();
        for (int i = 0; i < 2000 && model->rowCount(root) < rows; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (model->rowCount(root) < rows) {
                // Wake on the model's report; the timer only re-checks.
                QEventLoop loop;
                QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        ASSERT_GE(model->rowCount(root), rows);
    }
    void Select(std::initializer_list<const char*> names)
    {
        auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
        auto* selection = pane->List()->Details->selectionModel();
        selection->clearSelection();
        for (const char* name : names)
            selection->select(model->index(pane->List()->FolderPath() + "/" + name),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QAction* Action(const char* name) { return Find<QAction>(name); }
    std::string Place(const char* name) { return (files / "place" / name).string(); }

    TExplorerPane* pane = nullptr;
};

}  // namespace

TEST_F(ExplorerFixture, ViewStylesCheckMarksAndSorting)
{
    const char* const items[2][4] = {{"LargeIcons1", "SmallIcons1", "List1", "Detail1"},
                                     {"LargeIcons2", "SmallIcons2", "List2", "Detail2"}};
    for (int style = 0; style < 4; ++style) {
        Action(items[style % 2][style])->trigger();
        EXPECT_EQ(pane->List()->ViewStyle(), style);
        pane->ExplorePopupMenuPopup();
        pane->ExpPopupMenuPopup();
        for (int menu = 0; menu < 2; ++menu)
            for (int other = 0; other < 4; ++other)
                EXPECT_EQ(Action(items[menu][other])->isChecked(), other == style) << style << " " << other;
    }
    EXPECT_EQ(pane->List()->currentWidget(), pane->List()->Details);
    Action("SmallIcons1")->trigger();
    EXPECT_EQ(pane->List()->currentWidget(), pane->List()->Icons);
    EXPECT_EQ(pane->List()->Icons->viewMode(), QListView::IconMode);
    Action("List2")->trigger();
    EXPECT_EQ(pane->List()->Icons->viewMode(), QListView::ListMode);

    const std::pair<const char*, int> sorts[] = {{"ByName1", 0}, {"BySize1", 1}, {"ByType1", 2}, {"ByDate1", 3}};
    for (auto [name, column] : sorts) {
        Action(name)->trigger();
        EXPECT_EQ(pane->List()->Details->header()->sortIndicatorSection(), column) << name;
    }
}

TEST_F(ExplorerFixture, UpNewFolderAndDeleteIntoTheTrash)
{
    Action("ExploreNewFoldToolButton")->trigger();
    EXPECT_TRUE(fs::is_directory(Place("New Folder")));
    Action("NewFolder2")->trigger();
    EXPECT_TRUE(fs::is_directory(Place("New Folder (2)")));
    WaitLoaded(5);

    // The desktop's trash, here a test folder of its own.
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (files / "data").c_str(), 1);
    Select({"a.txt", "inside"});
    Action("ExploreDeleteToolButton")->trigger();
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(Place("a.txt")));
    EXPECT_FALSE(fs::exists(Place("inside")));
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "files" / "a.txt"));
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "files" / "inside"));
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "info" / "a.txt.trashinfo"));

    Action("ExplorerUpToolButton")->trigger();
    EXPECT_EQ(pane->List()->FolderPath().toStdString(), files.path().string());
    EXPECT_EQ(pane->Combo()->currentText().toStdString(), files.path().string());
}

TEST_F(ExplorerFixture, CutCopyAndPasteThroughTheClipboard)
{
    fs::create_directories(files / "other");
    WriteWholeFile(files / "other" / "b.txt", std::string("old"));
    Select({"a.txt", "b.txt"});
    Action("ToolButton20")->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls().size(), 2);
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\n"));

    pane->Go(QString::fromStdString((files / "other").string()));
    prompter.Answers = {kResultNo};  // b.txt exists there: kept
    Action("ToolButton21")->trigger();
    EXPECT_TRUE(fs::exists(files / "other" / "a.txt"));
    auto kept = ReadWholeFile(files / "other" / "b.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    EXPECT_TRUE(fs::exists(Place("a.txt")));

    pane->Go(QString::fromStdString((files / "place").string()));
    WaitLoaded(3);
    Select({"b.txt"});
    Action("ToolButton18")->trigger();
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files").startsWith("cut\n"));
    pane->Go(QString::fromStdString((files / "other").string()));
    prompter.Answers = {kResultYes};
    Action("Paste1")->trigger();
    auto moved = ReadWholeFile(files / "other" / "b.txt");
    EXPECT_EQ(std::string(moved.begin(), moved.end()), "bb");
    EXPECT_FALSE(fs::exists(Place("b.txt")));
}

TEST_F(ExplorerFixture, ComboWidthRule)
{
    auto* bar = Find<QToolBar>("ExploreToolBar");
    for (auto [width, expected] : {std::pair{400, 148}, {572, 320}, {900, 320}}) {
        bar->setFixedWidth(width);
        pane->ExploreToolBarResize();
        EXPECT_EQ(pane->Combo()->width(), expected) << width;
    }
}

// Own image items dropped on the explorer land in the folder under the mouse
// (or the folder on show) with no work folder made; nothing in mode 4.
TEST_F(ExplorerFixture, OwnItemsDroppedLandThere)
{
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    fs::create_directories(files / "src");
    WriteWholeFile(files / "src" / "item.txt", std::string("item"));
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(root->AddDiskItem((files / "src" / "item.txt").c_str(), &node), 0);
    form->RebuildImageTree();
    List()->selectionModel()->select(Rows()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::unique_ptr<CImpIDataObject> drag(form->MakePaneDragData(true));
    form->DragData = drag.get();
    form->DropSource->Dropped = true;

    auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
    auto pointOf = [&](const char* name) {
        if (!name)
            return QPoint(5, pane->List()->height() - 5);
        QRect rect = pane->List()->Details->visualRect(model->index(QString::fromStdString(Place(name))));
        return pane->List()->Details->viewport()->mapTo(pane->List(), rect.center());
    };
    struct Case {
        const char* what;
        const char* row;
        std::string lands;
    } cases[] = {
        {"a folder", "inside", Place("inside")},
        {"a file", "a.txt", Place("")},
        {"empty space", nullptr, Place("")},
    };
    for (const Case& c : cases) {
        fs::remove(fs::path(c.lands) / "item.txt");
        EXPECT_EQ(pane->List()->PathAt(pointOf(c.row)).isEmpty(), c.row == nullptr) << c.what;
        EXPECT_TRUE(pane->ExploreShellListOleDrop(drag.get(), pointOf(c.row), false)) << c.what;
        EXPECT_TRUE(fs::exists(fs::path(c.lands) / "item.txt")) << c.what;
    }
    EXPECT_EQ(drag->Extractions, 0);
    EXPECT_TRUE(drag->ExtractFolder.empty());

    // The name is there: No keeps the user's file.
    WriteWholeFile(files / "place" / "item.txt", std::string("mine"));
    prompter.Answers = {kResultNo};
    pane->ExploreShellListOleDrop(drag.get(), QPoint(5, pane->List()->height() - 5), false);
    auto mine = ReadWholeFile(files / "place" / "item.txt");
    EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");

    form->Hooks.AudioPanelPresent = [] { return true; };
    fs::remove(files / "place" / "inside" / "item.txt");
    EXPECT_FALSE(pane->ExploreShellTreeOleDrop(drag.get(), QString::fromStdString(Place("inside")), false));
    EXPECT_FALSE(fs::exists(files / "place" / "inside" / "item.txt"));
    form->Hooks.AudioPanelPresent = nullptr;
    form->DragData = nullptr;
}

TEST_F(ExplorerFixture, AddFilesButtonAddsTheSelection)
{
    Select({"a.txt", "inside"});
    Action("ToolButton24")->trigger();
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    EXPECT_NE(root->FindChild("a.txt"), nullptr);
    EXPECT_NE(root->FindChild("inside"), nullptr);
}
