// Drops on the image panes with synthetic drag events and scripted answers,
// the data object of drags out, keys, in-place rename and delete.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/common/image_drag_data.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/temp_path.h"
#include "platform/work_folder.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::WriteWholeFile;

namespace {

class DropFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        form->ConnectDragDrop();
        form->resize(1000, 800);
        form->show();
        root = form->ImageControl->RootFolder;
        a = NewFolder(root, "A");
        b = NewFolder(root, "B");
        sub = NewFolder(a, "Sub");
        AddFile(root, "one.txt", "1");
        AddFile(root, "two.txt", "22");
        AddFile(a, "inner.txt", "in");
        form->RebuildImageTree();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        delete dragData;
        form->DragData = nullptr;
    }

    OrvelISONodeTree* NewFolder(OrvelISONodeTree* parent, const char* name)
    {
        OrvelISONodeObject* node = nullptr;
        EXPECT_EQ(parent->NewFolder(&node, name), 0);
        return static_cast<OrvelISONodeTree*>(node);
    }
    OrvelISONodeObject* AddFile(OrvelISONodeTree* parent, const std::string& name, const std::string& text)
    {
        fs::path path = files / ("src_" + std::to_string(counter++));
        fs::create_directories(path);
        WriteWholeFile(path / name, text);
        OrvelISONodeObject* node = nullptr;
        EXPECT_EQ(parent->AddDiskItem((path / name).c_str(), &node), 0);
        return node;
    }
    fs::path DiskFile(const std::string& name, const std::string& text)
    {
        fs::path path = files / ("disk_" + std::to_string(counter++));
        fs::create_directories(path);
        WriteWholeFile(path / name, text);
        return path / name;
    }
    void ShowFolder(OrvelISONodeTree* folder)
    {
        QModelIndex at = form->TreeModel()->IndexOf(folder);
        Tree()->expand(at.parent());
        Tree()->setCurrentIndex(at);
        ASSERT_EQ(form->CurrentFolder, folder);
    }
    int RowOf(const char* name)
    {
        for (int row = 0; row < Rows()->rowCount(); ++row)
            if (Rows()->NodeAt(row)->Name == name)
                return row;
        return -1;
    }
    QPoint ListPoint(const char* name)
    {
        if (!name)
            return QPoint(20, List()->viewport()->height() - 5);  // empty space below the rows
        return List()->visualRect(Rows()->index(RowOf(name), 0)).center();
    }
    QPoint TreePoint(OrvelISONodeTree* folder)
    {
        return Tree()->visualRect(form->TreeModel()->IndexOf(folder)).center();
    }
    void SelectRows(std::initializer_list<const char*> names)
    {
        List()->selectionModel()->clearSelection();
        for (const char* name : names)
            List()->selectionModel()->select(Rows()->index(RowOf(name), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A drag of the program's own out of a pane, as StartPaneDrag sets it up.
    void StartOwnDrag(bool fromList)
    {
        delete dragData;
        dragData = form->MakePaneDragData(fromList);
        form->DragData = dragData;
    }
    // Enter, move and drop at point; true when the drop was accepted.
    bool Drop(QWidget* viewport, const QMimeData* data, QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, keys);
        QApplication::sendEvent(viewport, &drop);
        lastAction = drop.dropAction();
        return drop.isAccepted();
    }
    static std::unique_ptr<QMimeData> Files(const std::vector<fs::path>& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const fs::path& path : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        data->setUrls(urls);
        return data;
    }
    static bool Has(OrvelISONodeTree* folder, const char* name) { return folder->FindChild(name) != nullptr; }
    // A search window over the image that has found one item by name and
    // chosen it; null (and a failure) when it found another number.
    TTessarnSearch* SearchOne(const char* name, const TTessarnSearch::Hooks& hooks = {})
    {
        auto* search = new TTessarnSearch(*form->ImageControl, root, form->TreeEditGuard, prompter, form->Language,
                                          form->TempFolder, hooks);
        search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QString::fromUtf8(name));
        search->StartBtnClick();
        while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto* hits = search->findChild<QTreeWidget*>(QStringLiteral("ISOSearchListView"));
        EXPECT_EQ(hits->topLevelItemCount(), 1);
        if (hits->topLevelItemCount() != 1)
            return nullptr;
        hits->topLevelItem(0)->setSelected(true);
        return search;
    }

    OrvelISONodeTree* root = nullptr;
    OrvelISONodeTree* a = nullptr;
    OrvelISONodeTree* b = nullptr;
    OrvelISONodeTree* sub = nullptr;
    CImpIDataObject* dragData = nullptr;
    Qt::DropAction lastAction = Qt::IgnoreAction;
    int counter = 0;
};

}  // namespace

// Files from a file manager go to the folder on show, or into the folder row
// they are dropped on.
TEST_F(DropFixture, OutsideFilesLandInTheFolderOnShowOrTheFolderRow)
{
    ShowFolder(root);
    struct Case {
        const char* row;
        OrvelISONodeTree* into;
    } cases[] = {{"one.txt", root}, {nullptr, root}, {"A", a}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "new" + std::to_string(n++) + ".dat";
        auto data = Files({DiskFile(name, "x")});
        EXPECT_TRUE(Drop(List()->viewport(), data.get(), ListPoint(c.row))) << name;
        EXPECT_TRUE(Has(c.into, name.c_str())) << name;
        EXPECT_EQ(RowOf(name.c_str()) >= 0, c.into == root) << name;
    }
    // On the tree, into the folder under the mouse, its tree rows renewed.
    fs::path folder = files / "disk_folder";
    fs::create_directories(folder / "deep");
    WriteWholeFile(folder / "deep" / "f", std::string("f"));
    auto data = Files({folder});
    EXPECT_TRUE(Drop(Tree()->viewport(), data.get(), TreePoint(b)));
    ASSERT_TRUE(Has(b, "disk_folder"));
    EXPECT_TRUE(form->TreeModel()->IndexOf(static_cast<OrvelISONodeTree*>(b->FindChild("disk_folder"))).isValid());
}

// Own rows: refused on empty space, on a file row and on a dragged folder;
// moved onto another folder, copied with Ctrl.
TEST_F(DropFixture, OwnRowsMoveOrCopyOnlyIntoAnotherFolder)
{
    ShowFolder(root);
    SelectRows({"one.txt", "A"});
    StartOwnDrag(true);
    EXPECT_FALSE(Drop(List()->viewport(), dragData, ListPoint(nullptr)));
    EXPECT_FALSE(Drop(List()->viewport(), dragData, ListPoint("two.txt")));
    EXPECT_FALSE(Drop(List()->viewport(), dragData, ListPoint("A")));
    EXPECT_FALSE(Drop(Tree()->viewport(), dragData, TreePoint(root)));
    EXPECT_FALSE(Drop(Tree()->viewport(), dragData, TreePoint(sub)));
    ASSERT_TRUE(Has(root, "one.txt"));

    EXPECT_TRUE(Drop(List()->viewport(), dragData, ListPoint("B"), Qt::ControlModifier));
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_TRUE(Has(b, "one.txt"));
    EXPECT_TRUE(Has(b, "A"));
    EXPECT_TRUE(Has(root, "one.txt"));
    EXPECT_TRUE(Has(static_cast<OrvelISONodeTree*>(b->FindChild("A")), "Sub"));

    // The copies are in B now; move the originals of a fresh pick into Sub
    // of B... and a plain move into B's sibling takes them out of the root.
    OrvelISONodeTree* c = NewFolder(root, "C");
    form->AfterPaneEdit(root, true);
    SelectRows({"one.txt", "two.txt"});
    StartOwnDrag(true);
    EXPECT_TRUE(Drop(List()->viewport(), dragData, ListPoint("C")));
    EXPECT_EQ(lastAction, Qt::MoveAction);
    EXPECT_TRUE(Has(c, "one.txt"));
    EXPECT_TRUE(Has(c, "two.txt"));
    EXPECT_FALSE(Has(root, "one.txt"));
    EXPECT_EQ(RowOf("one.txt"), -1);
}

TEST_F(DropFixture, CanDropIntoFolderTable)
{
    // A tree drag of A (its source folder is the root).
    ShowFolder(a);
    StartOwnDrag(false);
    ASSERT_EQ(dragData->SourceFolder, root);
    // A list drag of A's row out of the root.
    struct Case {
        const char* what;
        OrvelISONodeTree* folder;
        int expected;
    } cases[] = {{"itself", a, 1}, {"its parent", root, 1}, {"its subfolder", sub, 1}, {"a sibling", b, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(form->CanDropIntoFolder(c.folder), c.expected) << "tree: " << c.what;
    EXPECT_FALSE(Drop(Tree()->viewport(), dragData, TreePoint(sub)));
    EXPECT_FALSE(Drop(Tree()->viewport(), dragData, TreePoint(root)));

    ShowFolder(root);
    SelectRows({"A"});
    StartOwnDrag(true);
    for (const Case& c : cases)
        EXPECT_EQ(form->CanDropIntoFolder(c.folder), c.expected) << "list: " << c.what;
    form->DragData = nullptr;
    EXPECT_EQ(form->CanDropIntoFolder(a), 0);  // no drag: anything goes
}

// No keeps, Yes To All replaces the rest without asking, Cancel stops with
// what was added; a system object stays; a failing add keeps the old item.
TEST_F(DropFixture, OverwriteQuestionAnswers)
{
    ShowFolder(root);
    auto one = DiskFile("one.txt", "new one");
    auto two = DiskFile("two.txt", "new two");
    auto three = DiskFile("three.txt", "3");
    OrvelISONodeObject* oldOne = root->FindChild("one.txt");
    prompter.Answers = {kResultNo, kResultYesToAll};
    auto data = Files({one, two, three, DiskFile("one.txt", "again")});
    Drop(List()->viewport(), data.get(), ListPoint(nullptr));
    EXPECT_TRUE(prompter.Answers.empty());
    EXPECT_EQ(root->FindChild("two.txt")->Size, 7u);
    EXPECT_TRUE(Has(root, "three.txt"));
    EXPECT_NE(root->FindChild("one.txt"), oldOne);  // the last one.txt came under Yes To All
    EXPECT_EQ(root->FindChild("one.txt")->Size, 5u);

    prompter.Answers = {kResultCancel};
    auto cancel = Files({DiskFile("first.txt", "f"), DiskFile("two.txt", "x"), DiskFile("never.txt", "n")});
    Drop(List()->viewport(), cancel.get(), ListPoint(nullptr));
    EXPECT_TRUE(Has(root, "first.txt"));
    EXPECT_FALSE(Has(root, "never.txt"));
    EXPECT_EQ(root->FindChild("two.txt")->Size, 7u);

    OrvelISONodeObject* system = root->FindChild("first.txt");
    system->Flags |= kNodeSystemObject;
    prompter.Answers = {kResultYes};
    prompter.Messages.clear();
    auto blocked = Files({DiskFile("first.txt", "replacement")});
    Drop(List()->viewport(), blocked.get(), ListPoint(nullptr));
    EXPECT_EQ(root->FindChild("first.txt"), system);
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Text, "'first.txt' is a system object so that it can't be replaced!");

    // The replacement's source vanished before the drop: the old item stays.
    OrvelISONodeObject* kept = root->FindChild("three.txt");
    fs::path gone = DiskFile("three.txt", "x");
    fs::remove(gone);
    prompter.Answers = {kResultYes};
    auto failing = Files({gone});
    Drop(List()->viewport(), failing.get(), ListPoint(nullptr));
    EXPECT_EQ(root->FindChild("three.txt"), kept);
}

// Another copy's folder is taken over only when it is plainly that copy's
// own extraction folder; otherwise its files are imported and nothing is
// removed at exit.
TEST_F(DropFixture, HandedOverFolderIsAdoptedOnlyUnderTheRule)
{
    ShowFolder(root);
    const std::string base = orvel::platform::TempPath();
    struct Case {
        const char* what;
        std::string folder;
        qint64 sender;
        bool adopted;
    } cases[] = {
        {"another copy's folder", base + "OrvelISO_00000000DD29A001", getpid() + 1, true},
        {"sent by this process", base + "OrvelISO_00000000DD29A002", getpid(), false},
        {"not in the temporary path", (files / "OrvelISO_00000000DD29A003").string(), getpid() + 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::create_directories(c.folder);
        const std::string name = "handed" + std::to_string(n++) + ".txt";
        WriteWholeFile(fs::path(c.folder) / name, std::string("h"));
        QMimeData data;
        QByteArray list = QUrl::fromLocalFile(QString::fromStdString(c.folder)).toEncoded() + "\r\n" +
                          QUrl::fromLocalFile(QString::fromStdString(c.folder + "/" + name)).toEncoded() + "\r\n";
        data.setData(ClipboardFormatISO, list);
        data.setData(ClipboardFormatInternal, QByteArray::number(c.sender));
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.folder + "/" + name))});
        const size_t kept = form->TempFiles.size();
        EXPECT_TRUE(Drop(List()->viewport(), &data, ListPoint(nullptr))) << c.what;
        EXPECT_TRUE(Has(root, name.c_str())) << c.what;
        EXPECT_FALSE(Has(root, fs::path(c.folder).filename().c_str())) << c.what;
        EXPECT_EQ(orvel::platform::IsWorkFolder(c.folder), c.adopted) << c.what;
        EXPECT_EQ(form->TempFiles.size(), kept + (c.adopted ? 1u : 0u)) << c.what;
    }
    form->FormDestroy();
    EXPECT_FALSE(fs::exists(cases[0].folder));
    EXPECT_TRUE(fs::exists(cases[1].folder));
    EXPECT_TRUE(fs::exists(cases[2].folder));
    fs::remove_all(cases[1].folder);
}

TEST_F(DropFixture, DeleteKeysAndTreeDelete)
{
    ShowFolder(root);
    root->FindChild("two.txt")->Flags |= kNodeSystemObject;
    SelectRows({"one.txt", "two.txt", "A"});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(List(), &del);
    EXPECT_FALSE(Has(root, "one.txt"));
    EXPECT_FALSE(Has(root, "A"));
    EXPECT_TRUE(Has(root, "two.txt"));  // a system object stays
    EXPECT_EQ(Rows()->rowCount(), static_cast<int>(root->Children.size()));
    // The tree shows the folders that are left (A is gone: only B).
    QModelIndex top = form->TreeModel()->IndexOf(root);
    ASSERT_EQ(form->TreeModel()->rowCount(top), 1);
    EXPECT_EQ(OrvelImageTreeModel::FolderAt(form->TreeModel()->index(0, 0, top)), b);

    // The tree deletes the folder on show; the list moves to its parent.
    ShowFolder(b);
    QApplication::sendEvent(Tree(), &del);
    EXPECT_FALSE(Has(root, "B"));
    EXPECT_EQ(form->CurrentFolder, root);
    // The root is never removed.
    ShowFolder(root);
    QApplication::sendEvent(Tree(), &del);
    EXPECT_EQ(form->ImageControl->RootFolder, root);
}

// Delete takes each whole row chosen once, however the selection's ranges
// lie (overlapping, out of order); a row chosen in part is not taken.
TEST_F(DropFixture, DeleteTakesEachWholeChosenRowOnce)
{
    ShowFolder(root);
    AddFile(root, "three.txt", "333");
    ShowFolder(a);
    ShowFolder(root);
    QItemSelectionModel* chosen = List()->selectionModel();
    const int last = Rows()->columnCount() - 1;
    auto range = [&](const char* first, const char* end) {
        return QItemSelection(Rows()->index(RowOf(first), 0), Rows()->index(RowOf(end), last));
    };
    chosen->clearSelection();
    // The rows read A, B, one.txt, three.txt, two.txt.
    chosen->select(range("two.txt", "two.txt"), QItemSelectionModel::Select);
    chosen->select(range("three.txt", "two.txt"), QItemSelectionModel::Select);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(List(), &del);
    EXPECT_FALSE(Has(root, "three.txt"));
    EXPECT_FALSE(Has(root, "two.txt"));
    EXPECT_TRUE(Has(root, "one.txt"));
    EXPECT_EQ(Rows()->rowCount(), static_cast<int>(root->Children.size()));
    // Only the name cell of A, beside the whole row of one.txt.
    chosen->clearSelection();
    chosen->select(range("one.txt", "one.txt"), QItemSelectionModel::Select);
    chosen->select(QItemSelection(Rows()->index(RowOf("A"), 0), Rows()->index(RowOf("A"), 0)),
                   QItemSelectionModel::Select);
    QApplication::sendEvent(List(), &del);
    EXPECT_FALSE(Has(root, "one.txt"));
    EXPECT_TRUE(Has(root, "A"));
    EXPECT_EQ(Rows()->rowCount(), static_cast<int>(root->Children.size()));
}

// The order the user chose stays through a delete and an add: the rows
// that stay keep their places and an added row goes where that order puts
// it.
TEST_F(DropFixture, DeleteAndAddKeepTheSortInForce)
{
    ShowFolder(root);
    AddFile(root, "three.txt", "333");
    ShowFolder(a);
    ShowFolder(root);
    Rows()->SortRows(0, false);
    auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < Rows()->rowCount(); ++row)
            shown.push_back(Rows()->NodeAt(row)->Name);
        return shown;
    };
    std::vector<std::string> expected = names();
    ASSERT_EQ(expected.size(), 5u);
    SelectRows({"three.txt"});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(List(), &del);
    EXPECT_FALSE(Has(root, "three.txt"));
    expected.erase(std::find(expected.begin(), expected.end(), "three.txt"));
    EXPECT_EQ(names(), expected);

    const fs::path added = DiskFile("p.txt", "p");
    EXPECT_EQ(form->AddFileList(root, {QString::fromStdString(added.string())}), 0);
    EXPECT_TRUE(Has(root, "p.txt"));
    expected = names();
    EXPECT_EQ(Rows()->SortColumn(), 0);
    EXPECT_FALSE(Rows()->Ascending());
    Rows()->SortRows(0, false);
    EXPECT_EQ(names(), expected);
}

TEST_F(DropFixture, InPlaceRename)
{
    ShowFolder(root);
    prompter.Messages.clear();
    const int row = RowOf("one.txt");
    // Same name in other case, an empty name: refused with their messages.
    EXPECT_FALSE(Rows()->setData(Rows()->index(row, 0), QStringLiteral("ONE.TXT")));
    EXPECT_FALSE(Rows()->setData(Rows()->index(row, 0), QString()));
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[0].Text, "ONE.TXT has already been existed!");
    EXPECT_EQ(prompter.Messages[1].Text, "Name can not be empty!");
    EXPECT_TRUE(Rows()->setData(Rows()->index(row, 0), QStringLiteral("renamed.txt")));
    EXPECT_TRUE(Has(root, "renamed.txt"));

    // A system object is not editable at all.
    root->FindChild("two.txt")->Flags |= kNodeSystemObject;
    EXPECT_FALSE(Rows()->flags(Rows()->index(RowOf("two.txt"), 0)) & Qt::ItemIsEditable);
    // Another window may refuse.
    form->Hooks.RefuseRename = [](OrvelISONodeObject*, bool) { return true; };
    EXPECT_FALSE(Rows()->setData(Rows()->index(RowOf("renamed.txt"), 0), QStringLiteral("x.txt")));
    form->Hooks.RefuseRename = nullptr;

    // The root's 18 characters give 15 and the volume label; a folder keeps
    // its whole name; an empty folder name is refused.
    QModelIndex top = form->TreeModel()->IndexOf(root);
    EXPECT_TRUE(form->TreeModel()->setData(top, QStringLiteral("ABCDEFGHIJKLMNOPQR")));
    EXPECT_EQ(root->Name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(form->ImageControl->VolumeLabel, "ABCDEFGHIJKLMNO");
    EXPECT_TRUE(form->TreeModel()->setData(form->TreeModel()->IndexOf(a), QStringLiteral("A folder of 18 ch")));
    EXPECT_EQ(a->Name, "A folder of 18 ch");
    EXPECT_FALSE(form->TreeModel()->setData(form->TreeModel()->IndexOf(b), QString()));
    EXPECT_EQ(b->Name, "B");
}

TEST_F(DropFixture, CtrlAWhileEditingSelectsNothing)
{
    ShowFolder(root);
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    List()->setCurrentIndex(Rows()->index(RowOf("one.txt"), 0));
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(List(), &f2);
    QApplication::processEvents();
    ASSERT_NE(List()->viewport()->findChild<QLineEdit*>(), nullptr);
    QApplication::sendEvent(List(), &ctrlA);
    EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 1);
}

// ---- the data object ----

TEST_F(DropFixture, CImpIDataObjectExtractsOnlyAfterReleaseAndOnce)
{
    ShowFolder(root);
    // The tree's root starts no drag.
    form->StartPaneDrag(false);
    EXPECT_EQ(form->DragData, nullptr);

    root->FindChild("two.txt")->SetName("..");
    form->AfterPaneEdit(root, false);
    SelectRows({"one.txt", "..", "A"});
    form->DropSource->Dropped = false;
    StartOwnDrag(true);
    EXPECT_EQ(dragData->formats(), (QStringList{"text/uri-list", "Orvel ISO Format", "OrvelISO Internal Format"}));
    EXPECT_TRUE(dragData->hasFormat("text/uri-list"));
    EXPECT_TRUE(dragData->hasUrls());
    EXPECT_EQ(dragData->data(ClipboardFormatInternal), QByteArray::number(getpid()));
    // A target asking while the button is held gets nothing.
    EXPECT_EQ(form->DropSource->QueryContinueDrag(false, true), 0);
    EXPECT_TRUE(dragData->urls().isEmpty());
    EXPECT_EQ(dragData->Extractions, 0);

    EXPECT_EQ(form->DropSource->QueryContinueDrag(false, false), 1);
    QList<QUrl> urls = dragData->urls();
    QList<QUrl> again = dragData->urls();
    EXPECT_EQ(dragData->Extractions, 1);
    EXPECT_EQ(urls, again);
    ASSERT_EQ(urls.size(), 3);
    const QString folder = QString::fromStdString(dragData->ExtractFolder);
    EXPECT_TRUE(folder.startsWith(QString::fromStdString(orvel::platform::TempPath()) + "OrvelISO_"));
    QStringList names;
    for (const QUrl& url : urls) {
        EXPECT_EQ(QFileInfo(url.toLocalFile()).absolutePath(), folder);
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
        names << QFileInfo(url.toLocalFile()).fileName();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"A", "__", "one.txt"}));
    // The folder stays until the program ends.
    ASSERT_EQ(form->TempFiles.size(), 1u);
    delete dragData;
    dragData = nullptr;
    form->DragData = nullptr;
    EXPECT_TRUE(fs::exists(folder.toStdString()));
    form->FormDestroy();
    EXPECT_FALSE(fs::exists(folder.toStdString()));
}

TEST_F(DropFixture, CImpIDataObjectHandsItsFolderToAnotherCopy)
{
    ShowFolder(root);
    SelectRows({"one.txt"});
    StartOwnDrag(true);
    form->DropSource->Dropped = true;
    QByteArray list = dragData->data(ClipboardFormatISO);
    QList<QByteArray> lines = list.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const std::string folder = dragData->ExtractFolder;
    EXPECT_EQ(QUrl::fromEncoded(lines[0].trimmed()).toLocalFile().toStdString(), folder);
    EXPECT_TRUE(dragData->FolderHandedOver);
    EXPECT_TRUE(form->TempFiles.empty());
    delete dragData;
    dragData = nullptr;
    form->DragData = nullptr;
    EXPECT_TRUE(fs::exists(folder));  // the receiving copy removes it
    orvel::platform::RemoveWorkFolder(folder);
}

// Without a work folder the drag offers no files and says so; nothing lands
// in the temporary path itself.
TEST_F(DropFixture, CImpIDataObjectWithoutWorkFolder)
{
    ShowFolder(root);
    SelectRows({"one.txt"});
    StartOwnDrag(true);
    form->DropSource->Dropped = true;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", (files / "missing").c_str(), 1);
    EXPECT_TRUE(dragData->urls().isEmpty());
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(dragData->Extractions, 0);
    QApplication::processEvents();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains("No work folder"));
}

// A search window's hits dragged through the main window: its panes take
// them as image items, the explorer and other programs as files.
TEST_F(DropFixture, CImpIDataObjectOfASearchDragCopiesHitsIntoAFolder)
{
    ShowFolder(root);
    TTessarnSearch* search = SearchOne("inner.txt");
    ASSERT_NE(search, nullptr);
    dragData = form->MakeSearchDragData(search);
    form->DragData = dragData;
    EXPECT_TRUE(Drop(List()->viewport(), dragData, ListPoint("B"), Qt::ControlModifier));
    EXPECT_TRUE(Has(b, "inner.txt"));
    EXPECT_TRUE(Has(a, "inner.txt"));  // copied with Ctrl
    EXPECT_EQ(dragData->Extractions, 0);  // no files for the program's own panes
    // Asked for files after the release, the folder stays until the end.
    form->DropSource->Dropped = true;
    const QList<QUrl> urls = dragData->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(orvel::test::ReadWholeFile(urls[0].toLocalFile().toStdString()), (std::vector<uint8_t>{'i', 'n'}));
    EXPECT_EQ(form->TempFiles.size(), 1u);
    search->CloseWalker();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// A receiving program's request for the files comes through the window
// system while the progress window's loop runs: it is answered only once
// every file is whole, for rows of the panes and for search hits alike.
TEST_F(DropFixture, CImpIDataObjectRequestDuringTheExtractionGetsWholeFiles)
{
    const uint64_t size = uint64_t{48} << 20;
    const fs::path big = DiskFile("big.bin", "");
    fs::resize_file(big, size);
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(root->AddDiskItem(big.c_str(), &node), 0);
    form->AfterPaneEdit(root, false);
    ShowFolder(root);

    // The search window extracts with progress, as the main window has it do.
    TTessarnSearch::Hooks hooks;
    hooks.ExtractNodes = [](QWidget* owner, const std::vector<OrvelISONodeObject*>& nodes, const std::string& folder,
                            bool overwrite) { return ExtractImageNodes(owner, nodes, overwrite, folder); };
    TTessarnSearch* search = SearchOne("big.bin", hooks);
    ASSERT_NE(search, nullptr);

    for (const bool fromSearch : {false, true}) {
        SCOPED_TRACE(fromSearch ? "search hit" : "list row");
        SelectRows({"big.bin"});
        delete dragData;
        dragData = fromSearch ? form->MakeSearchDragData(search) : form->MakePaneDragData(true);
        form->DragData = dragData;
        form->DropSource->Dropped = true;
        // Served by the first loop that runs: the progress window's.
        QList<QUrl> answered;
        std::vector<uint64_t> sizes;
        bool progressShown = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                progressShown = progressShown || (window->objectName() == "ISOExtractNotifyForm" && window->isVisible());
            answered = dragData->urls();
            for (const QUrl& url : answered)
                sizes.push_back(fs::file_size(url.toLocalFile().toStdString()));
        });
        EXPECT_TRUE(dragData->ExtractOnce());
        QCoreApplication::processEvents();
        EXPECT_TRUE(progressShown);
        ASSERT_EQ(answered.size(), 1);
        EXPECT_EQ(sizes, std::vector<uint64_t>{size});
        EXPECT_EQ(dragData->Extractions, 1);
    }
    search->CloseWalker();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

// A file dragged out of the list that cannot be read whole (the opened image
// cut short on disk): the drop is not handed the file, the part read stays
// in the work folder only as name.incomplete, and the error is shown.
TEST_F(DropFixture, CImpIDataObjectFileThatCannotBeReadWholeIsNotHandedOver)
{
    const fs::path tree = files / "cut_tree";
    fs::create_directories(tree);
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + i / 2048);
    WriteWholeFile(tree / "big.dat", big);
    const std::string iso = (files / "cut.iso").string();
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -V CUT -o " + orvel::test::ShellQuote(iso) + " " +
                                orvel::test::ShellQuote(tree.string()));
    prompter.Answers = {kResultNo};  // the fixture's edited new image is not saved
    ASSERT_TRUE(form->OpenImage(iso));
    prompter.Messages.clear();
    OrvelISONodeTree* opened = form->ImageControl->RootFolder;
    OrvelISONodeObject* node = opened->FindChild("big.dat");
    ASSERT_NE(node, nullptr);
    fs::resize_file(iso, (uint64_t{node->StartSector} + 100) * 2048);
    ShowFolder(opened);
    SelectRows({"big.dat"});
    StartOwnDrag(true);
    form->DropSource->Dropped = true;
    EXPECT_TRUE(dragData->ExtractOnce());
    EXPECT_TRUE(dragData->urls().isEmpty());
    const fs::path work = dragData->ExtractFolder;
    EXPECT_FALSE(fs::exists(work / "big.dat"));
    const std::vector<uint8_t> part = orvel::test::ReadWholeFile(work / "big.dat.incomplete");
    EXPECT_GT(part.size(), 0u);
    EXPECT_EQ(std::string(part.begin(), part.end()), big.substr(0, part.size()));
    ASSERT_FALSE(prompter.Messages.empty());
    EXPECT_EQ(prompter.Messages.back().Text.toStdString(), "Fail to read the ISO file");
}

}  // namespace
