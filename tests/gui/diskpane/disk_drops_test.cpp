// Drops into the disk-image pane, its own moves and its drags out.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QUrl>

#include "fat/forms/disk_drag_data.h"
#include "gui/mainwindow/explorer_pane.h"
#include "platform/temp_path.h"
#include "platform/work_folder.h"
#include "tests/gui/diskpane/disk_pane_fixture.h"

namespace fs = std::filesystem;

namespace {

class TTessarnFormDiskPaneDrops : public DiskPaneFixture {
protected:
    void SetUp() override
    {
        DiskPaneFixture::SetUp();
        ASSERT_TRUE(form->OpenImage(MakePeerImage()));
        ShowWindow();
        root = pane->DiskControl->Root;
    }
    QPoint ListPoint(const std::string& name) { return List()->visualRect(RowIndex(name)).center(); }
    QPoint TreePoint(OrvelDIObject* folder)
    {
        return Tree()->visualRect(pane->TreeModel()->IndexOf(folder)).center();
    }
    std::unique_ptr<QMimeData> UriDrop(const std::vector<fs::path>& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const fs::path& path : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        data->setUrls(urls);
        return data;
    }
    // The pane's own drag of the selection as it runs while DoDragDrop does.
    void OwnDrag(bool fromList)
    {
        OrvelDIObject* source = fromList ? pane->DiskCurrentFolder : pane->DiskCurrentFolder->Parent;
        drag = std::make_unique<CImpDIDataObject>(pane, source, fromList);
        pane->DiskDragData = drag.get();
    }
    void EndDrag() { pane->DiskDragData = nullptr; }
    void SelectFolderInTree(OrvelDIObject* folder)
    {
        Tree()->selectionModel()->setCurrentIndex(pane->TreeModel()->IndexOf(folder),
                                                  QItemSelectionModel::ClearAndSelect);
    }

    OrvelDIObject* root = nullptr;
    std::unique_ptr<CImpDIDataObject> drag;
};

// Files from the desktop: onto a file row they go into the folder on show,
// onto a folder row into that folder, onto a tree node into its folder; a
// dropped folder gets its tree node.
TEST_F(TTessarnFormDiskPaneDrops, UriListDropsGoWhereTheyLand)
{
    fs::create_directories(files / "local" / "Pack" / "in");
    orvel::test::WriteWholeFile(files / "local" / "one.txt", std::string("1"));
    orvel::test::WriteWholeFile(files / "local" / "two.txt", std::string("2"));
    orvel::test::WriteWholeFile(files / "local" / "Pack" / "in" / "x.txt", std::string("x"));
    OrvelDIObject* alpha = Child(root, "Alpha");
    OrvelDIObject* beta = Child(root, "Beta");

    auto onFile = UriDrop({files / "local" / "one.txt"});
    EXPECT_TRUE(pane->DIListDragOver(ListPoint("apple.txt")));
    EXPECT_TRUE(pane->DIListDrop(onFile.get(), ListPoint("apple.txt")));
    EXPECT_NE(Child(root, "one.txt"), nullptr);
    EXPECT_EQ(pane->ListModel()->rowCount(), 5);

    auto onFolder = UriDrop({files / "local" / "Pack", files / "local" / "two.txt"});
    EXPECT_TRUE(pane->DIListDragOver(ListPoint("Alpha")));
    EXPECT_EQ(pane->HoverNode, alpha);
    EXPECT_TRUE(pane->DIListDrop(onFolder.get(), ListPoint("Alpha")));
    EXPECT_EQ(pane->HoverNode, nullptr);
    ASSERT_NE(Child(alpha, "Pack"), nullptr);
    EXPECT_NE(Child(alpha, "two.txt"), nullptr);
    EXPECT_TRUE(pane->TreeModel()->IndexOf(Child(alpha, "Pack")).isValid());
    EXPECT_TRUE(pane->TreeModel()->IndexOf(Child(Child(alpha, "Pack"), "in")).isValid());

    auto onTree = UriDrop({files / "local" / "one.txt"});
    EXPECT_TRUE(pane->DITreeDragOver(TreePoint(beta)));
    EXPECT_TRUE(pane->DITreeDrop(onTree.get(), TreePoint(beta)));
    EXPECT_NE(Child(beta, "one.txt"), nullptr);
    EXPECT_TRUE(prompter.Messages.empty());
}

// The pane's own drags move, never into the dragged folder itself or below
// it; Ctrl makes no difference (the drop always moves).
TEST_F(TTessarnFormDiskPaneDrops, OwnDragsMoveButNeverIntoThemselves)
{
    OrvelDIObject* alpha = Child(root, "Alpha");
    OrvelDIObject* beta = Child(root, "Beta");
    // From the list: rows apple.txt and Alpha, onto selected Alpha: refused.
    SelectRows({"apple.txt", "Alpha"});
    OwnDrag(true);
    EXPECT_FALSE(pane->DIListDragOver(ListPoint("Alpha")));
    EXPECT_FALSE(pane->DIListDrop(drag.get(), ListPoint("Alpha")));
    EXPECT_FALSE(pane->DIListDragOver(ListPoint("berry.bin")));
    EXPECT_FALSE(pane->DIListDrop(drag.get(), ListPoint("berry.bin")));
    // Onto the tree: the folder on show and a dragged folder's sub-folder
    // refuse it.
    EXPECT_FALSE(pane->DITreeDragOver(TreePoint(root)));
    EXPECT_FALSE(pane->DITreeDrop(drag.get(), TreePoint(alpha)));
    EXPECT_NE(pane->CanDropIntoDiskFolder(root), 0);
    EXPECT_EQ(pane->CanDropIntoDiskFolder(beta), 0);
    // Onto another folder row: moved.
    EXPECT_TRUE(pane->DIListDragOver(ListPoint("Beta")));
    EXPECT_TRUE(pane->DIListDrop(drag.get(), ListPoint("Beta")));
    EndDrag();
    EXPECT_EQ(Child(root, "apple.txt"), nullptr);
    EXPECT_NE(Child(beta, "apple.txt"), nullptr);
    ASSERT_EQ(Child(beta, "Alpha"), alpha);
    EXPECT_EQ(OrvelDiskTreeModel::FolderAt(pane->TreeModel()->IndexOf(alpha).parent()), beta);
    EXPECT_EQ(pane->ListModel()->rowCount(), 2);

    // From the tree: Beta dragged onto its own sub-folder or its parent is
    // refused; onto nothing else here, so make a sibling to go into.
    SelectFolderInTree(beta);
    OwnDrag(false);
    EXPECT_NE(pane->CanDropIntoDiskFolder(alpha), 0);
    EXPECT_NE(pane->CanDropIntoDiskFolder(beta), 0);
    EXPECT_NE(pane->CanDropIntoDiskFolder(root), 0);
    EXPECT_FALSE(pane->DITreeDrop(drag.get(), TreePoint(alpha)));
    EndDrag();
    SelectFolderInTree(root);
    pane->NewDIFolderBtnClick();
    OrvelDIObject* fresh = Child(root, "New Folder");
    ASSERT_NE(fresh, nullptr);
    SelectFolderInTree(beta);
    OwnDrag(false);
    EXPECT_TRUE(pane->DITreeDragOver(TreePoint(fresh)));
    EXPECT_TRUE(pane->DITreeDrop(drag.get(), TreePoint(fresh)));
    EndDrag();
    EXPECT_EQ(beta->Parent, fresh);
    EXPECT_EQ(OrvelDiskTreeModel::FolderAt(pane->TreeModel()->IndexOf(beta).parent()), fresh);
    EXPECT_EQ(Child(root, "Beta"), nullptr);
    EXPECT_TRUE(prompter.Messages.empty());
    // The moves reach the image.
    const std::string target = (files / "moved.ima").string();
    prompter.SaveFiles = {QString::fromStdString(target)};
    Trigger("SaveAs1");
    EXPECT_EQ(Peer("fsck.fat -n " + Q(target)).exit_code, 0);
    const auto tree = TreeOf(PeerExtract(target, "moved"));
    EXPECT_EQ(tree.at("New Folder/Beta/Alpha/inner.txt"), "inside");
    EXPECT_EQ(tree.at("New Folder/Beta/apple.txt"), "hello");
}

// A move onto a folder that holds an item of the same name asks; No keeps
// both where they were.
TEST_F(TTessarnFormDiskPaneDrops, AMoveOntoAnExistingNameAsks)
{
    fs::create_directories(files / "local");
    orvel::test::WriteWholeFile(files / "local" / "APPLE.TXT", std::string("other"));
    OrvelDIObject* alpha = Child(root, "Alpha");
    auto add = UriDrop({files / "local" / "APPLE.TXT"});
    ASSERT_TRUE(pane->DIListDrop(add.get(), ListPoint("Alpha")));
    SelectRows({"apple.txt", "berry.bin"});
    OwnDrag(true);
    prompter.Answers = {kResultNo};
    EXPECT_TRUE(pane->DIListDrop(drag.get(), ListPoint("Alpha")));
    EndDrag();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_NE(Child(root, "apple.txt"), nullptr);
    EXPECT_EQ(Child(alpha, "apple.txt")->Size, 5u);  // APPLE.TXT, found without regard to case
    EXPECT_NE(Child(alpha, "berry.bin"), nullptr);
    EXPECT_EQ(Child(root, "berry.bin"), nullptr);
}

// Another copy's drop: the first path is the sender's folder, taken over
// only when it is such a work folder of this user and came from another
// process; the other paths are added in any case.
TEST_F(TTessarnFormDiskPaneDrops, AnotherCopysFolderIsTakenOverOnlyByTheRule)
{
    const std::string temp = orvel::platform::TempPath();
    const std::string work = orvel::platform::CreateWorkFolder("OrvelISO_");
    ASSERT_FALSE(work.empty());
    orvel::test::WriteWholeFile(fs::path(work) / "sent.txt", std::string("sent"));
    const fs::path plain = files / "NotOurs";
    fs::create_directories(plain);
    const fs::path link = fs::path(temp) / ("OrvelISO_link" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directory_symlink(plain, link);
    const QByteArray other = QByteArray::number(QCoreApplication::applicationPid() + 1);
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    struct Case {
        std::string folder;
        QByteArray sender;
        bool taken;
    };
    const Case cases[] = {
        {work, other, true},            // the rule holds
        {work, self, false},            // from this very process
        {work, QByteArray(), false},    // no sender at all
        {plain.string(), other, false}, // not in the temporary path, not so named
        {link.string(), other, false},  // a link, not a folder
    };
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.sender.toStdString());
        form->TempFiles.clear();
        const std::string name = "sent" + std::to_string(added++) + ".txt";
        fs::copy_file(fs::path(work) / "sent.txt", fs::path(work) / name);
        QMimeData data;
        const QByteArray list = QUrl::fromLocalFile(QString::fromStdString(c.folder)).toEncoded() + "\r\n" +
                                QUrl::fromLocalFile(QString::fromStdString(work + "/" + name)).toEncoded() + "\r\n";
        data.setData(ClipboardFormatISO, list);
        if (!c.sender.isEmpty())
            data.setData(ClipboardFormatInternal, c.sender);
        EXPECT_TRUE(pane->DIListDrop(&data, ListPoint("berry.bin")));
        EXPECT_NE(Child(root, name), nullptr);
        EXPECT_EQ(Child(root, fs::path(c.folder).filename().string()), nullptr);
        EXPECT_EQ(form->TempFiles == std::vector<std::string>{c.folder}, c.taken);
    }
    form->TempFiles.clear();
    fs::remove(link);
    orvel::platform::RemoveWorkFolder(work);
}

// A drag out: the items become files only when asked for after the mouse
// button was released, once, in a new work folder, exactly as written; the
// hand-over list names that folder first.
TEST_F(TTessarnFormDiskPaneDrops, CImpDIDataObjectExtractsOnlyWhenAsked)
{
    SelectRows({"Alpha", "apple.txt"});
    OwnDrag(true);
    EXPECT_EQ(drag->formats(), (QStringList{"text/uri-list", ClipboardFormatISO, ClipboardFormatInternal}));
    EXPECT_EQ(drag->data(ClipboardFormatInternal), QByteArray::number(QCoreApplication::applicationPid()));
    // A target probing while the button is held gets no files.
    form->DropSource->Dropped = false;
    EXPECT_TRUE(drag->urls().isEmpty());
    EXPECT_FALSE(drag->Extracted);
    form->DropSource->Dropped = true;
    const QList<QUrl> urls = drag->urls();
    EXPECT_TRUE(drag->Extracted);
    EXPECT_EQ(drag->ItemNames, (std::vector<std::string>{"Alpha", "apple.txt"}));
    ASSERT_EQ(urls.size(), 2);
    const fs::path folder = drag->ExtractFolder;
    EXPECT_EQ(folder.parent_path().string() + "/", orvel::platform::TempPath());
    EXPECT_EQ(TreeOf(folder), (std::map<std::string, std::string>{
                                  {"Alpha", "<dir>"}, {"Alpha/inner.txt", "inside"}, {"apple.txt", "hello"}}));
    // The files outlive the drag: the main window removes them at its end.
    EXPECT_EQ(form->TempFiles, std::vector<std::string>{folder.string()});
    const QList<QByteArray> handOver = drag->data(ClipboardFormatISO).split('\n');
    EXPECT_EQ(QUrl::fromEncoded(handOver[0].trimmed()).toLocalFile().toStdString(), folder.string());
    EXPECT_EQ(drag->Extractions, 1);
    EndDrag();
    drag.reset();
    EXPECT_TRUE(fs::exists(folder));
    orvel::platform::RemoveWorkFolder(folder.string());
    form->TempFiles.clear();

    // A target of another program asks once the drag's loop has ended: the
    // drag is still the pane's own until then.
    SelectRows({"berry.bin"});
    OwnDrag(true);
    EndDrag();
    ASSERT_EQ(drag->urls().size(), 1);
    EXPECT_EQ(TreeOf(drag->ExtractFolder).size(), 1u);
    const std::string second = drag->ExtractFolder;
    drag.reset();
    orvel::platform::RemoveWorkFolder(second);
    form->TempFiles.clear();

    // Without a drag of the pane's own nothing is extracted.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(pane->ExtractDiskItemsTo(files.path().string(), &names), 0);
    EXPECT_TRUE(names.empty());
}

// The pane's own items dropped on a folder of the explorer pane: an item
// that would replace one of the user's is asked about first; No keeps the
// user's file, Yes replaces it, Cancel writes nothing at all.
TEST_F(TTessarnFormDiskPaneDrops, ItemsDroppedOnTheExplorerAskBeforeReplacingTheUsersFiles)
{
    const fs::path mine = files / "mine";
    fs::create_directories(mine);
    orvel::test::WriteWholeFile(mine / "apple.txt", std::string("my own apple"));
    orvel::test::WriteWholeFile(mine / "berry.bin", std::string("my own berry"));
    ASSERT_NE(form->ExplorerPane, nullptr);
    form->ExplorerPane->Go(QString::fromStdString(mine.string()));
    const QPoint noItem(-100, -100);

    SelectRows({"Alpha", "apple.txt", "berry.bin"});
    OwnDrag(true);
    prompter.Answers = {kResultCancel};
    EXPECT_TRUE(form->ExplorerPane->ExploreShellListOleDrop(drag.get(), noItem, false));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains("apple.txt"));
    EXPECT_EQ(TreeOf(mine), (std::map<std::string, std::string>{{"apple.txt", "my own apple"},
                                                                {"berry.bin", "my own berry"}}));

    prompter.Answers = {kResultNo, kResultYes};
    EXPECT_TRUE(form->ExplorerPane->ExploreShellListOleDrop(drag.get(), noItem, false));
    EndDrag();
    ASSERT_EQ(prompter.Messages.size(), 3u);
    EXPECT_TRUE(prompter.Messages[2].Text.contains("berry.bin"));
    EXPECT_EQ(TreeOf(mine), (std::map<std::string, std::string>{{"Alpha", "<dir>"},
                                                                {"Alpha/inner.txt", "inside"},
                                                                {"apple.txt", "my own apple"},
                                                                {"berry.bin", std::string(3000, 'b')}}));
}

}  // namespace
