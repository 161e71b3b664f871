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
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QEventLoop>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <sys/stat.h>

#include "gui/common/image_drag_data.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/explorer_pane.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::WriteWholeFile;

namespace {

// Gives each test its own window with the explorer pane showing the folder "place", which holds
// the folder "inside", a.txt with "aaaa" and b.txt with "bb". The tests trigger actions by object
// name or call the drop handlers directly, answer questions through the prompter, and then look at
// the disk and at the messages shown.
class ExplorerFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        form->ConnectDragDrop();
        form->resize(1000, 800);
        // The window is shown so that its views are laid out; the drop tests take row positions
        // and heights from them.
        form->show();
        pane = form->ExplorerPane;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null pane.
        ASSERT_NE(pane, nullptr);
        fs::create_directories(files / "place" / "inside");
        WriteWholeFile(files / "place" / "b.txt", std::string("bb"));
        WriteWholeFile(files / "place" / "a.txt", std::string("aaaa"));
        pane->Go(QString::fromStdString((files / "place").string()));
        // Three rows: one folder and two files.
        WaitLoaded(3);
    }
    // The file system model reads folders on its own thread: wait for the
    // rows to arrive.
    void WaitLoaded(int rows)
    {
        // The cast holds only while the Details view sits directly on the file system model, with
        // no proxy between them.
        auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
        QModelIndex root = pane->List()->Details->rootIndex();
        // The number of rounds is bounded, so rows that never come end in a failed check and not
        // in a hang.
        for (int i = 0; i < 2000 && model->rowCount(root) < rows; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (model->rowCount(root) < rows) {
                // Wake on the model's report; the timer only re-checks.
                QEventLoop loop;
                // The loop is the receiver, so Qt drops this connection when the loop goes out of
                // scope at the end of the round.
                QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        // The count is a floor: a folder with more rows passes as well.
        ASSERT_GE(model->rowCount(root), rows);
    }
    void Select(std::initializer_list<const char*> names)
    {
        auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
        auto* selection = pane->List()->Details->selectionModel();
        // The Select flag below only adds rows, so without this an earlier selection would stay
        // and be acted on too.
        selection->clearSelection();
        for (const char* name : names)
            selection->select(model->index(pane->List()->FolderPath() + "/" + name),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QAction* Action(const char* name) { return Find<QAction>(name); }
    // An empty name gives the folder itself with a trailing slash, "place/", which the drop cases
    // use as a landing folder.
    std::string Place(const char* name) { return (files / "place" / name).string(); }

    // Points into the form, so a test that makes a new form has to fetch it again.
    TExplorerPane* pane = nullptr;
};

}  // namespace

TEST_F(ExplorerFixture, ViewStylesCheckMarksAndSorting)
{
    // Each row is one of the two menus that offer the styles; the column is the number ViewStyle
    // returns, from 0 for large icons to 3 for details.
    const char* const items[2][4] = {{"LargeIcons1", "SmallIcons1", "List1", "Detail1"},
                                     {"LargeIcons2", "SmallIcons2", "List2", "Detail2"}};
    for (int style = 0; style < 4; ++style) {
        // Alternates between the menus: LargeIcons1, SmallIcons2, List1, Detail2. Each menu thus
        // sets two styles, and the check marks of both must follow.
        Action(items[style % 2][style])->trigger();
        EXPECT_EQ(pane->List()->ViewStyle(), style);
        // No menu is opened here, so both popup handlers are called by hand before the check marks
        // are read.
        pane->ExplorePopupMenuPopup();
        pane->ExpPopupMenuPopup();
        for (int menu = 0; menu < 2; ++menu)
            for (int other = 0; other < 4; ++other)
                EXPECT_EQ(Action(items[menu][other])->isChecked(), other == style) << style << " " << other;
    }
    // The loop ended on style 3, so the details view is the one in front.
    EXPECT_EQ(pane->List()->currentWidget(), pane->List()->Details);
    Action("SmallIcons1")->trigger();
    EXPECT_EQ(pane->List()->currentWidget(), pane->List()->Icons);
    EXPECT_EQ(pane->List()->Icons->viewMode(), QListView::IconMode);
    Action("List2")->trigger();
    // The list style uses the same Icons view as small icons, only switched to another mode.
    EXPECT_EQ(pane->List()->Icons->viewMode(), QListView::ListMode);

    // The numbers are the columns of QFileSystemModel: name, size, type and date modified.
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
    // The second command finds "New Folder" taken by the first, so it has to number its own.
    Action("NewFolder2")->trigger();
    EXPECT_TRUE(fs::is_directory(Place("New Folder (2)")));
    // Three rows from SetUp and two new folders make five.
    WaitLoaded(5);

    // The desktop's trash, here a test folder of its own.
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. From here on
    // the pointer only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (files / "data").c_str(), 1);
    Select({"a.txt", "inside"});
    Action("ExploreDeleteToolButton")->trigger();
    // Put back before the checks; a variable that was not set is removed again, since an empty one
    // is not the same as none.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(Place("a.txt")));
    EXPECT_FALSE(fs::exists(Place("inside")));
    // The freedesktop trash keeps the item itself under "files" and a record of where it came from
    // under "info", so both places are checked.
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "files" / "a.txt"));
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "files" / "inside"));
    EXPECT_TRUE(fs::exists(files / "data" / "Trash" / "info" / "a.txt.trashinfo"));

    // Up leads from "place" to its parent, and both the list and the combo have to follow.
    Action("ExplorerUpToolButton")->trigger();
    EXPECT_EQ(pane->List()->FolderPath().toStdString(), files.path().string());
    EXPECT_EQ(pane->Combo()->currentText().toStdString(), files.path().string());
}

TEST_F(ExplorerFixture, CutCopyAndPasteThroughTheClipboard)
{
    fs::create_directories(files / "other");
    // Same name as in "place" but other content, so the later reads show which of the two files
    // survived.
    WriteWholeFile(files / "other" / "b.txt", std::string("old"));
    Select({"a.txt", "b.txt"});
    Action("ToolButton20")->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls().size(), 2);
    // This clipboard format starts with a line saying copy or cut. The URLs alone could not tell a
    // paste whether to remove the sources.
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\n"));

    pane->Go(QString::fromStdString((files / "other").string()));
    // One answer is enough for two pasted items, as only b.txt meets a file of its name.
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
    // Now the answer is Yes, so "bb" replaces "old"; since the files were cut, the source must be
    // gone afterwards.
    prompter.Answers = {kResultYes};
    Action("Paste1")->trigger();
    auto moved = ReadWholeFile(files / "other" / "b.txt");
    EXPECT_EQ(std::string(moved.begin(), moved.end()), "bb");
    EXPECT_FALSE(fs::exists(Place("b.txt")));
}

TEST_F(ExplorerFixture, ComboWidthRule)
{
    auto* bar = Find<QToolBar>("ExploreToolBar");
    // Narrower than the buttons: no room, never a width below nothing (the
    // window system would be asked for one and complain).
    static QStringList warnings;
    // The list is static because a lambda converts to the plain function pointer Qt takes only if
    // it captures nothing. It outlives the test, so it is emptied first.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            warnings.append(text);
    });
    // The combo gets the bar's width less 252, held between 0 and 320: 400 gives 148, 572 gives
    // exactly 320, 900 is capped at 320, 252 gives 0, and 200 would give -52 and is raised to 0.
    for (auto [width, expected] : {std::pair{400, 148}, {572, 320}, {900, 320}, {200, 0}, {252, 0}}) {
        bar->setFixedWidth(width);
        // Called directly, so the result does not depend on when a resize event arrives.
        pane->ExploreToolBarResize();
        EXPECT_EQ(pane->Combo()->width(), expected) << width;
        EXPECT_EQ(pane->Combo()->minimumWidth(), expected) << width;
    }
    // The former handler is put back before the check, so nothing logged later lands in the list.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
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
    // The node was added straight to the tree, so the panes have to be rebuilt before there is a
    // row to select.
    form->RebuildImageTree();
    // List and Rows belong to the image pane, not the explorer; the first row has to be item.txt
    // for the checks below.
    List()->selectionModel()->select(Rows()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::unique_ptr<CImpIDataObject> drag(form->MakePaneDragData(true));
    // The form only borrows the data, which the unique_ptr owns, so the pointer is cleared at the
    // end of the test.
    form->DragData = drag.get();
    // No mouse drag runs here, so the state of a drag that ended in a drop is set by hand.
    form->DropSource->Dropped = true;

    auto* model = static_cast<QFileSystemModel*>(pane->List()->Details->model());
    auto pointOf = [&](const char* name) {
        // Without a name the point lies 5 pixels in from the lower left corner, below the few
        // rows.
        if (!name)
            return QPoint(5, pane->List()->height() - 5);
        QRect rect = pane->List()->Details->visualRect(model->index(QString::fromStdString(Place(name))));
        // visualRect answers in the viewport's coordinates, while PathAt and the drop handler are
        // given points of the list widget, hence the mapping.
        return pane->List()->Details->viewport()->mapTo(pane->List(), rect.center());
    };
    // Only a folder row takes the item into itself; a file row and empty space both mean the
    // folder on show.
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
        // The last two cases land in the same folder. Without this the file left by the earlier
        // one would raise an overwrite question and could satisfy the exists check by itself.
        fs::remove(fs::path(c.lands) / "item.txt");
        EXPECT_EQ(pane->List()->PathAt(pointOf(c.row)).isEmpty(), c.row == nullptr) << c.what;
        EXPECT_TRUE(pane->ExploreShellListOleDrop(drag.get(), pointOf(c.row), false)) << c.what;
        EXPECT_TRUE(fs::exists(fs::path(c.lands) / "item.txt")) << c.what;
    }
    // Still zero after three drops: the items were written straight to their folder and nothing
    // was extracted to a work folder first.
    EXPECT_EQ(drag->Extractions, 0);
    EXPECT_TRUE(drag->ExtractFolder.empty());

    // The name is there: No keeps the user's file.
    WriteWholeFile(files / "place" / "item.txt", std::string("mine"));
    prompter.Answers = {kResultNo};
    pane->ExploreShellListOleDrop(drag.get(), QPoint(5, pane->List()->height() - 5), false);
    auto mine = ReadWholeFile(files / "place" / "item.txt");
    EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");

    form->Hooks.AudioPanelPresent = [] { return true; };
    // The first case left a file here; it is removed so that its absence after the refused drop
    // proves something.
    fs::remove(files / "place" / "inside" / "item.txt");
    EXPECT_FALSE(pane->ExploreShellTreeOleDrop(drag.get(), QString::fromStdString(Place("inside")), false));
    EXPECT_FALSE(fs::exists(files / "place" / "inside" / "item.txt"));
    // The hook and the borrowed pointer are reset before the drag data is destroyed at the end of
    // the scope.
    form->Hooks.AudioPanelPresent = nullptr;
    form->DragData = nullptr;
}

TEST_F(ExplorerFixture, AddFilesButtonAddsTheSelection)
{
    // A file and a folder are chosen together, and both must end up directly below the image's
    // root.
    Select({"a.txt", "inside"});
    Action("ToolButton24")->trigger();
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    EXPECT_NE(root->FindChild("a.txt"), nullptr);
    EXPECT_NE(root->FindChild("inside"), nullptr);
}

// A paste or drop that fails leaves the user's item as it was, leaves no
// half-made item behind and says which item failed.
TEST_F(ExplorerFixture, FailedCopyOrRenameKeepsTheTargetAndIsReported)
{
    fs::create_directories(files / "from");
    const fs::path fifo = files / "from" / "b.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no copy can be made of it
    WriteWholeFile(files / "from" / "a.txt", std::string("new"));
    const QString place = QString::fromStdString((files / "place").string());
    // Builds a drop of plain file URLs, not of the program's own items. In the calls below the
    // temporary owner lives until the end of the full expression, so the raw pointer stays valid
    // for the whole drop.
    auto urls = [](std::initializer_list<fs::path> paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const fs::path& path : paths)
            list.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        data->setUrls(list);
        return data;
    };
    auto text = [&](const char* name) {
        auto bytes = ReadWholeFile(files / "place" / name);
        return std::string(bytes.begin(), bytes.end());
    };
    auto leftovers = [&] {
        int found = 0;
        // rfind with position 0 matches only at the start of the name, so this counts the entries
        // of "place" whose names begin with ".orvel-".
        for (const auto& entry : fs::directory_iterator(files / "place"))
            found += entry.path().filename().string().rfind(".orvel-", 0) == 0;
        return found;
    };
    // An empty string stands for no message, so a missing report fails the search below instead of
    // reading the back of an empty list.
    auto lastMessage = [&] { return prompter.Messages.empty() ? std::string() : prompter.Messages.back().Text.toStdString(); };

    // A copy that cannot be made: Yes to overwrite keeps the old file.
    prompter.Answers = {kResultYes};
    // The drop counts as taken although its one copy fails; the failure is told through the
    // prompter only.
    EXPECT_TRUE(pane->ExploreShellTreeOleDrop(urls({fifo}).get(), place, false));
    EXPECT_EQ(text("b.txt"), "bb");
    // The overwrite question is recorded first, so the report is looked for in the last message.
    EXPECT_NE(lastMessage().find("'b.txt' could not be copied"), std::string::npos) << lastMessage();

    // A copy that stops half-way, for a copy and for a move across devices.
    pane->CopyItem = [](const std::string&, const std::string& to, std::error_code& error) {
        // Leaves a partial file before reporting the error, so both the cleanup and the untouched
        // target can be checked.
        WriteWholeFile(to, std::string("half"));
        error = std::make_error_code(std::errc::no_space_on_device);
    };
    // A rename refused across devices makes a move fall back on copying, so both rounds of the
    // loop run into the same failed copy.
    pane->RenameItem = [](const std::string&, const std::string&, std::error_code& error) {
        error = std::make_error_code(std::errc::cross_device_link);
    };
    for (bool move : {false, true}) {
        prompter.Messages.clear();
        prompter.Answers = {kResultYes};
        pane->ExploreShellTreeOleDrop(urls({files / "from" / "a.txt"}).get(), place, move);
        EXPECT_EQ(text("a.txt"), "aaaa") << move;
        // A move may drop its source only once the copy is complete, so the source must still be
        // there in both rounds.
        EXPECT_TRUE(fs::exists(files / "from" / "a.txt")) << move;
        EXPECT_NE(lastMessage().find("'a.txt' could not be copied"), std::string::npos) << lastMessage();
    }

    // The copy is made but cannot be renamed over the old file.
    pane->CopyItem = [](const std::string& from, const std::string& to, std::error_code& error) {
        fs::copy(from, to, error);
    };
    const std::string target = (files / "place" / "a.txt").string();
    // Fails only the last step, where the new copy takes the target's name; other renames go
    // through. The target path is captured by value, since the pane keeps the function.
    pane->RenameItem = [target](const std::string& from, const std::string& to, std::error_code& error) {
        if (to == target && from.find(".orvel-new") != std::string::npos)
            error = std::make_error_code(std::errc::io_error);
        else
            fs::rename(from, to, error);
    };
    for (bool move : {false, true}) {
        prompter.Messages.clear();
        prompter.Answers = {kResultYes};
        pane->ExploreShellTreeOleDrop(urls({files / "from" / "a.txt"}).get(), place, move);
        // Here a full copy of "new" did exist, yet the old "aaaa" must be back under its name.
        EXPECT_EQ(text("a.txt"), "aaaa") << move;
        auto source = ReadWholeFile(files / "from" / "a.txt");
        EXPECT_EQ(std::string(source.begin(), source.end()), "new") << move;
        EXPECT_NE(lastMessage().find("'a.txt' could not be replaced"), std::string::npos) << lastMessage();
    }
    // Five failed drops by now, one with the pipe and two in each loop, and none may leave a
    // working file.
    EXPECT_EQ(leftovers(), 0);

    // With working operations a folder is replaced by a file, and a cut
    // pasted moves it.
    pane->CopyItem = nullptr;
    pane->RenameItem = [](const std::string& from, const std::string& to, std::error_code& error) {
        fs::rename(from, to, error);
    };
    // Recursive, so that folders can be copied whole; symbolic links are copied as links and not
    // followed.
    pane->CopyItem = [](const std::string& from, const std::string& to, std::error_code& error) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    };
    prompter.Messages.clear();
    // "inside" is a folder in the target, and a plain rename cannot put a file over a folder, so
    // the old folder has to be got out of the way first.
    WriteWholeFile(files / "from" / "inside", std::string("file now"));
    prompter.Answers = {kResultYes};
    pane->ExploreShellTreeOleDrop(urls({files / "from" / "inside"}).get(), place, true);
    EXPECT_EQ(text("inside"), "file now");
    EXPECT_FALSE(fs::exists(files / "from" / "inside"));
    // The overwrite question is among the messages, so the list is not empty; only failure reports
    // are ruled out.
    for (const ShownMessage& shown : prompter.Messages)
        EXPECT_EQ(shown.Text.indexOf("could not"), -1) << shown.Text.toStdString();
    EXPECT_EQ(leftovers(), 0);
}

// A folder dropped into a folder inside itself would copy its own copy
// without end: it is refused and said, and nothing is written.
TEST_F(ExplorerFixture, AFolderIsNotCopiedIntoAFolderInsideItself)
{
    // The target lies two levels down, so comparing it with the source or its direct children
    // would not be enough to notice.
    const fs::path outer = files / "outer", inner = outer / "inner" / "deeper";
    fs::create_directories(inner);
    WriteWholeFile(outer / "a.txt", std::string("a"));
    for (bool move : {false, true}) {
        prompter.Messages.clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(outer.string()))});
        pane->ExploreShellTreeOleDrop(&data, QString::fromStdString(inner.string()), move);
        // Exactly one message: the refusal comes without an overwrite question before it.
        ASSERT_EQ(prompter.Messages.size(), 1u) << move;
        EXPECT_NE(prompter.Messages.back().Text.indexOf("'outer' cannot be copied into a folder inside itself"), -1)
            << prompter.Messages.back().Text.toStdString();
        // An empty target shows that the refusal came before any writing, and the next check that
        // a move left its source alone.
        EXPECT_TRUE(fs::is_empty(inner)) << move;
        EXPECT_TRUE(fs::exists(outer / "a.txt")) << move;
    }
}

// At start the folder tree is opened down to the folder on show, which is
// current and in view.
TEST_F(ExplorerFixture, TreeShowsTheCurrentFolderAtStart)
{
    const fs::path deep = files / "home" / "one" / "two" / "three";
    fs::create_directories(deep);
    // The 40 siblings sort before "two", so its row is pushed far down and the tree has to scroll
    // to bring the current folder into view.
    for (int n = 0; n < 40; ++n)
        fs::create_directories(files / "home" / "one" / ("sibling " + std::to_string(n)));
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    // HOME must point to the deep folder before the window is made, as the pane takes its start
    // folder then.
    setenv("HOME", deep.c_str(), 1);
    // The window from SetUp goes first. From here until it is fetched again, the pane pointer
    // refers to a destroyed object.
    form.reset();
    Make();
    form->ConnectDragDrop();
    form->resize(1000, 800);
    form->show();
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    pane = form->ExplorerPane;
    QTreeView* tree = pane->Tree();
    auto* model = static_cast<QFileSystemModel*>(tree->model());
    const QString wanted = QString::fromStdString(deep.string());
    // True only when three things hold together: the wanted folder is current, each of its
    // ancestors is expanded, and the middle of its row lies within the visible part of the tree.
    auto shown = [&] {
        QModelIndex at = tree->currentIndex();
        if (!at.isValid() || model->filePath(at) != wanted)
            return false;
        // Climbs until the parent is invalid, which is the model's root; one collapsed ancestor
        // would hide the row.
        for (QModelIndex up = at.parent(); up.isValid(); up = up.parent())
            if (!tree->isExpanded(up))
                return false;
        return tree->viewport()->rect().contains(tree->visualRect(at).center());
    };
    // Folders are read on another thread, one level after the other, so the state is polled: 400
    // rounds of about 50 ms give it some 20 seconds.
    for (int i = 0; i < 400 && !shown(); ++i) {
        // Wake on the model's reports of folders read.
        QEventLoop loop;
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(shown()) << model->filePath(tree->currentIndex()).toStdString();
    EXPECT_EQ(pane->List()->FolderPath(), wanted);
}

// Search hits dropped on the explorer replace a file of the same name only
// when the user says so, as rows of the panes do.
TEST_F(ExplorerFixture, SearchHitsDroppedAskBeforeReplacing)
{
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    fs::create_directories(files / "src");
    WriteWholeFile(files / "src" / "a.txt", std::string("from the image"));
    WriteWholeFile(files / "src" / "new.txt", std::string("new"));
    // Of the two names only a.txt is also in "place", so one hit clashes and the other does not.
    for (const char* name : {"a.txt", "new.txt"}) {
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(root->AddDiskItem((files / "src" / name).c_str(), &node), 0);
    }
    form->RebuildImageTree();
    auto* search = new TTessarnSearch(*form->ImageControl, root, form->TreeEditGuard, prompter, form->Language,
                                      form->TempFolder);
    search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*.txt"));
    // The search goes on after this call returns, so events are processed until it is done;
    // selecting earlier could miss hits.
    search->StartBtnClick();
    while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    search->SelectAll();
    std::unique_ptr<CImpIDataObject> drag(form->MakeSearchDragData(search));
    form->DragData = drag.get();
    const QPoint empty(5, pane->List()->height() - 5);
    auto text = [&](const char* name) {
        auto bytes = ReadWholeFile(files / "place" / name);
        return std::string(bytes.begin(), bytes.end());
    };

    prompter.Answers = {kResultNo};
    EXPECT_TRUE(pane->ExploreShellListOleDrop(drag.get(), empty, false));
    EXPECT_EQ(text("a.txt"), "aaaa");
    EXPECT_EQ(text("new.txt"), "new");  // nothing in its way: not asked
    // One question for two hits, and it names the file that was in the way.
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains("a.txt"));

    // The first drop wrote new.txt, so now both names clash. One Yes to all settles both and
    // brings the total to two messages; asking for each would make it three.
    prompter.Answers = {kResultYesToAll};
    EXPECT_TRUE(pane->ExploreShellListOleDrop(drag.get(), empty, false));
    EXPECT_EQ(text("a.txt"), "from the image");
    EXPECT_EQ(prompter.Messages.size(), 2u);  // once for all
    EXPECT_EQ(drag->Extractions, 0);

    // Cleared while the drag data still exists, so the form never holds a dangling pointer.
    form->DragData = nullptr;
    search->CloseWalker();
    // No event loop runs at this point, so deletions that are still posted are carried out by
    // hand, while the form and the image the search was built on are still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Properties tells of the folder on show, whatever is chosen in it.
TEST_F(ExplorerFixture, PropertiesShowTheFolderOnShow)
{
    // A file is selected on purpose, so a caption of "a.txt" would show that the selection was
    // used instead of the folder.
    Select({"a.txt"});
    Action("Properties1")->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "place");
    EXPECT_TRUE(prompter.Messages[0].Text.contains("Type: Folder"));
    // The text must also give the folder's location, which is the parent of "place".
    EXPECT_TRUE(prompter.Messages[0].Text.contains(QString::fromStdString(files.path().string())));
}
