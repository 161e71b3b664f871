// The disk-image pane over images the FAT peers make and read.
#include <QAction>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

#include "fat/fat_control.h"
#include "gui/common/text_view_form.h"
#include "gui/mainwindow/shell_verbs.h"
#include "tests/gui/diskpane/disk_pane_fixture.h"

namespace fs = std::filesystem;
using NameList = std::vector<std::string>;

class TTessarnFormDiskPaneTest : public DiskPaneFixture {};

// A peer's image opens into view mode 1: its label heads the tree, folders
// come first, a second click on Name reverses each group on its own.
TEST_F(TTessarnFormDiskPaneTest, PeerImageShowsItsLabelFoldersFirstAndSortsWithinGroups)
{
    const std::string image = MakePeerImage();
    ASSERT_TRUE(form->OpenImage(image));
    EXPECT_EQ(form->GetViewMode(), 1);
    EXPECT_EQ(form->windowTitle(), QString::fromStdString("Orvel Tessarn - " + image));
    const QModelIndex top = pane->TreeModel()->index(0, 0);
    EXPECT_EQ(top.data().toString(), "PEERLBL");
    EXPECT_EQ(pane->TreeModel()->rowCount(top), 2);
    EXPECT_EQ(Names(), (NameList{"Alpha", "Beta", "apple.txt", "berry.bin"}));
    EXPECT_EQ(Panel(2), "Total 4 files");
    EXPECT_EQ(pane->ListModel()->index(RowOf("berry.bin"), 1).data().toString(), "3,000");
    EXPECT_EQ(pane->ListModel()->index(RowOf("Alpha"), 2).data().toString(), "Directory");

    pane->DIListViewColumnClick(0);
    EXPECT_EQ(Names(), (NameList{"Beta", "Alpha", "berry.bin", "apple.txt"}));
    // By size: the files by their sizes; the folders, equal there, keep
    // their order.
    pane->DIListViewColumnClick(1);
    EXPECT_EQ(Names(), (NameList{"Beta", "Alpha", "apple.txt", "berry.bin"}));
    pane->DIListViewColumnClick(0);
    EXPECT_EQ(Names(), (NameList{"Alpha", "Beta", "apple.txt", "berry.bin"}));

    SelectRows({"apple.txt", "berry.bin"});
    EXPECT_EQ(Panel(1), "2 files  3,005 bytes");
    List()->selectionModel()->clearSelection();
    EXPECT_EQ(Panel(1), "");

    // Incremental find: letter case ignored, wrapping to the start.
    OrvelDiskListModel* rows = pane->ListModel();
    EXPECT_EQ(rows->FindRow("BER", 0, false), RowOf("berry.bin"));
    EXPECT_EQ(rows->FindRow("al", 2, false), -1);
    EXPECT_EQ(rows->FindRow("al", 2, true), RowOf("Alpha"));

    // A double click on a folder shows it; Up goes back; a double click on
    // a file opens exactly the file written.
    List()->setCurrentIndex(RowIndex("Alpha"));
    pane->DIListViewDblClick();
    EXPECT_EQ(pane->DiskCurrentFolder->Name, "Alpha");
    EXPECT_EQ(Panel(2), "Total 1 files");
    pane->DIUpBtnClick();
    EXPECT_EQ(pane->DiskCurrentFolder, pane->DiskControl->Root);
    List()->setCurrentIndex(RowIndex("apple.txt"));
    pane->DIListViewDblClick();
    ASSERT_EQ(prompter.OpenedUrls.size(), 1u);
    const fs::path opened = QUrl(prompter.OpenedUrls[0]).toLocalFile().toStdString();
    EXPECT_EQ(opened.filename(), "apple.txt");
    EXPECT_EQ(TreeOf(opened.parent_path()), (std::map<std::string, std::string>{{"apple.txt", "hello"}}));
    EXPECT_TRUE(prompter.Messages.empty());
}

// "View with text viewer" with no text viewer set, as on a fresh
// installation: the file written is shown as plain text in the program's own
// window; a script of the image is never handed to the desktop to run.
TEST_F(TTessarnFormDiskPaneTest, ViewAsTextWithoutATextViewerShowsTheFileAsText)
{
    const fs::path source = files / "script_src";
    fs::create_directories(source);
    const std::string script = "#!/bin/sh\ntouch \"$HOME/ran\"\n";
    orvel::test::WriteWholeFile(source / "run.sh", script);
    fs::permissions(source / "run.sh", fs::perms::owner_all);
    ASSERT_TRUE(form->OpenImage(MakeImageOf(source, "script.img", "")));
    SelectRows({"run.sh"});
    pane->DIViewAsNotepadItemClick();
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_TRUE(prompter.OpenedUrls.empty());
    const QList<TTextViewForm*> shown = form->findChildren<TTextViewForm*>();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0]->isVisible());
    EXPECT_EQ(shown[0]->windowTitle(), QStringLiteral("run.sh"));
    EXPECT_EQ(shown[0]->TextViewMemo->toPlainText().toStdString(), script);
    shown[0]->close();
}

// Each new floppy: its kind's size, the new caption, Save asks for a name,
// and fsck.fat finds the file clean.
TEST_F(TTessarnFormDiskPaneTest, EachNewFloppyIsSavedAsAFileFsckAccepts)
{
    const std::pair<const char*, uintmax_t> kinds[] = {{"N144MB1", 1474560}, {"N288MB1", 2949120},
                                                       {"N12MB1", 1228800},  {"N760KB1", 737280},
                                                       {"N31", 368640}};
    for (const auto& [action, bytes] : kinds) {
        SCOPED_TRACE(action);
        Trigger(action);
        EXPECT_EQ(form->GetViewMode(), 1);
        EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New Disk image file");
        ASSERT_NE(pane->DiskControl, nullptr);
        EXPECT_TRUE(pane->DiskControl->IsNew());
        const std::string target = (files / (std::string(action) + ".ima")).string();
        prompter.SaveFiles = {QString::fromStdString(target)};
        Trigger("Save1");
        EXPECT_TRUE(prompter.SaveFiles.empty());
        ASSERT_TRUE(fs::exists(target));
        EXPECT_EQ(fs::file_size(target), bytes);
        const auto fsck = Peer("fsck.fat -n " + Q(target));
        EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
        EXPECT_EQ(form->windowTitle(), QString::fromStdString("Orvel Tessarn - " + target));
        EXPECT_FALSE(pane->DiskControl->IsNew());
        EXPECT_EQ(form->RecentFiles.back().toStdString(), target);
    }
    EXPECT_TRUE(prompter.Messages.empty());
}

// The commands of the list and the tree, scripted, then saved: the peers
// read exactly the tree the commands made.
TEST_F(TTessarnFormDiskPaneTest, CommandsBuildTheTreeThePeersReadAfterSaving)
{
    const fs::path one = files / "one", two = files / "two", folder = files / "Stuff";
    fs::create_directories(one);
    fs::create_directories(two);
    fs::create_directories(folder / "sub");
    orvel::test::WriteWholeFile(one / "readme.txt", std::string("first"));
    orvel::test::WriteWholeFile(one / "data.bin", std::string(700, 'd'));
    orvel::test::WriteWholeFile(two / "README.TXT", std::string("second"));
    orvel::test::WriteWholeFile(two / "other.txt", std::string("other"));
    orvel::test::WriteWholeFile(two / "DATA.BIN", std::string("never"));
    orvel::test::WriteWholeFile(folder / "sub" / "deep.txt", std::string("deep"));
    Trigger("N144MB1");
    OrvelDIObject* root = pane->DiskControl->Root;

    auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    prompter.Files = {{path(one / "readme.txt"), path(one / "data.bin")}};
    Trigger("AddDIFileBtn");
    // A differently-cased duplicate asks; No to all skips it and every
    // later duplicate without asking again.
    prompter.Files = {{path(two / "README.TXT"), path(two / "other.txt"), path(two / "DATA.BIN")}};
    prompter.Answers = {kResultNoToAll};
    Trigger("AddDIFilesItem");
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "'README.TXT' has already been existed. Do you want to overwrite it?");
    EXPECT_EQ(Names(), (NameList{"readme.txt", "data.bin", "other.txt"}));

    prompter.Folders = {path(folder)};
    Trigger("AddDIFolderBtn");
    EXPECT_EQ(pane->TreeModel()->rowCount(pane->TreeModel()->index(0, 0)), 1);
    prompter.Folders = {path(folder)};
    Trigger("AddDIFolderItem");
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Text, "Stuff has already been existed!");

    // Two new folders, each with its name's editor open.
    Trigger("NewDIFolderBtn");
    EXPECT_NE(List()->viewport()->findChild<QLineEdit*>(), nullptr);
    Trigger("DINewFolderItem");
    EXPECT_EQ(Names().back(), "New Folder 1");
    EXPECT_NE(Child(root, "New Folder"), nullptr);
    OrvelDiskTreeModel* tree = pane->TreeModel();
    EXPECT_EQ(tree->rowCount(tree->index(0, 0)), 3);

    // List renames: refusals keep the old name.
    OrvelDiskListModel* rows = pane->ListModel();
    EXPECT_FALSE(rows->setData(RowIndex("other.txt"), QString()));
    EXPECT_FALSE(rows->setData(RowIndex("other.txt"), "README.txt"));
    EXPECT_FALSE(rows->setData(RowIndex("other.txt"), "OTHER.TXT"));
    ASSERT_EQ(prompter.Messages.size(), 5u);
    EXPECT_EQ(prompter.Messages[2].Text, "Name can not be empty!");
    EXPECT_EQ(prompter.Messages[3].Text, "README.txt has already been existed!");
    EXPECT_EQ(prompter.Messages[4].Text, "OTHER.TXT has already been existed!");
    EXPECT_EQ(prompter.Messages[4].Caption, "ERROR");
    EXPECT_TRUE(rows->setData(RowIndex("other.txt"), "notes.txt"));

    // The root's text is the volume label; other folders keep what is typed.
    EXPECT_TRUE(tree->setData(tree->index(0, 0), "MYLABEL12345"));
    EXPECT_EQ(pane->DiskControl->VolumeLabel, "MYLABEL1234");
    EXPECT_TRUE(tree->setData(tree->IndexOf(Child(root, "Stuff")), "Stuff with a long name"));
    EXPECT_NE(Child(root, "Stuff with a long name"), nullptr);

    // Keys of the list: Delete, Ctrl+A, F2.
    SelectRows({"data.bin"});
    Key(List(), Qt::Key_Delete);
    EXPECT_EQ(Child(root, "data.bin"), nullptr);
    Key(List(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(List()->selectionModel()->selectedRows().size(), static_cast<qsizetype>(Names().size()));
    SelectRows({"notes.txt"});
    Key(List(), Qt::Key_F2);
    EXPECT_NE(List()->viewport()->findChild<QLineEdit*>(), nullptr);

    // Deleting the folder on show through the tree: the list follows the
    // tree's new selection.
    OrvelDIObject* doomed = Child(root, "New Folder 1");
    Tree()->selectionModel()->setCurrentIndex(tree->IndexOf(doomed), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(pane->DiskCurrentFolder, doomed);
    pane->DITreePopupMenuPopup();
    EXPECT_TRUE(form->findChild<QAction*>("DITreeDeleteItem")->isEnabled());
    Key(Tree(), Qt::Key_Delete);
    EXPECT_EQ(Child(root, "New Folder 1"), nullptr);
    EXPECT_EQ(pane->DiskCurrentFolder, OrvelDiskTreeModel::FolderAt(Tree()->currentIndex()));
    EXPECT_EQ(tree->rowCount(tree->index(0, 0)), 2);
    EXPECT_EQ(prompter.Messages.size(), 5u);

    const std::string target = (files / "made.ima").string();
    prompter.SaveFiles = {QString::fromStdString(target)};
    Trigger("SaveToolButton");
    const auto fsck = Peer("fsck.fat -n -V " + Q(target));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    const auto label = Peer("mlabel -s -i " + Q(target) + " ::");
    EXPECT_NE(label.output.find("MYLABEL1234"), std::string::npos) << label.output;
    const std::map<std::string, std::string> expected = {
        {"readme.txt", "first"},           {"notes.txt", "other"},
        {"New Folder", "<dir>"},          {"Stuff with a long name", "<dir>"},
        {"Stuff with a long name/sub", "<dir>"}, {"Stuff with a long name/sub/deep.txt", "deep"}};
    EXPECT_EQ(TreeOf(PeerExtract(target, "peer_view")), expected);

    // Saving in place after a change, then the peers again.
    ASSERT_EQ(pane->DiskControl->ImagePath, target);
    root = pane->DiskControl->Root;
    OrvelDIObject* readme = Child(root, "readme.txt");
    pane->DeleteDiskItem(readme);
    EXPECT_TRUE(pane->DiskControl->Modified);
    Trigger("Save1");
    EXPECT_FALSE(pane->DiskControl->Modified);
    EXPECT_EQ(Peer("fsck.fat -n " + Q(target)).exit_code, 0);
    EXPECT_EQ(TreeOf(PeerExtract(target, "peer_view2")).count("readme.txt"), 0u);
}

// Yes to a replace never loses the old item when the new one cannot take
// its place: a source that is gone, or a volume without room for it.
TEST_F(TTessarnFormDiskPaneTest, AReplaceThatCannotBePlacedKeepsTheOldItem)
{
    const fs::path small = files / "small", large = files / "large";
    fs::create_directories(small);
    fs::create_directories(large);
    orvel::test::WriteWholeFile(small / "big.dat", std::string(200000, 's'));
    orvel::test::WriteWholeFile(large / "big.dat", std::string(400000, 'l'));
    orvel::test::WriteWholeFile(large / "fits.dat", std::string(150000, 'f'));
    Trigger("N31");  // 360 KB
    OrvelDIObject* root = pane->DiskControl->Root;
    auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    prompter.Files = {{path(small / "big.dat")}};
    Trigger("AddDIFileBtn");
    ASSERT_NE(Child(root, "big.dat"), nullptr);

    prompter.Files = {{path(large / "big.dat")}};
    prompter.Answers = {kResultYes};
    Trigger("AddDIFileBtn");
    ASSERT_NE(Child(root, "big.dat"), nullptr);
    EXPECT_EQ(Child(root, "big.dat")->Size, 200000u);
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Caption, "ERROR");

    prompter.Files = {{path(files / "gone" / "big.dat")}};
    prompter.Answers = {kResultYes};
    Trigger("AddDIFileBtn");
    ASSERT_NE(Child(root, "big.dat"), nullptr);
    EXPECT_EQ(prompter.Messages.size(), 4u);

    // Counting what the old item frees, a replacement that fits goes in.
    fs::rename(large / "fits.dat", large / "BIG.DAT");
    fs::remove(large / "big.dat");
    prompter.Files = {{path(large / "BIG.DAT")}};
    prompter.Answers = {kResultYes};
    Trigger("AddDIFileBtn");
    ASSERT_NE(Child(root, "BIG.DAT"), nullptr);
    EXPECT_EQ(Child(root, "BIG.DAT")->Size, 150000u);
    EXPECT_EQ(Names(), (NameList{"BIG.DAT"}));
}

// Opening, making or closing over a modified disk image asks first.
TEST_F(TTessarnFormDiskPaneTest, ReplacingAModifiedDiskImageAsksFirst)
{
    const std::string image = MakePeerImage();
    ASSERT_TRUE(form->OpenImage(image));
    OrvelDIControl* shown = pane->DiskControl;
    pane->DeleteDiskItem(Child(shown->Root, "apple.txt"));
    prompter.Answers = {kResultCancel};
    EXPECT_FALSE(form->OpenImage(image));
    EXPECT_EQ(pane->DiskControl, shown);
    prompter.Answers = {kResultCancel};
    EXPECT_FALSE(pane->NewFloppy(0));
    EXPECT_EQ(pane->DiskControl, shown);
    prompter.Answers = {kResultCancel};
    EXPECT_FALSE(form->New2Click());
    EXPECT_EQ(form->GetViewMode(), 1);
    form->show();
    prompter.Answers = {kResultCancel};
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(prompter.Messages.size(), 4u);
    EXPECT_EQ(prompter.Messages[0].Text, QString::fromStdString("Do you want to save " + image + "?"));
    // Yes saves in place before the new floppy takes its place.
    prompter.Answers = {kResultYes};
    EXPECT_TRUE(pane->NewFloppy(0));
    EXPECT_TRUE(pane->DiskControl->IsNew());
    EXPECT_EQ(TreeOf(PeerExtract(image, "saved")).count("apple.txt"), 0u);
}

// EXTRACT_HERE on a FAT image extracts all of it, as the peers do.
TEST_F(TTessarnFormDiskPaneTest, ShellExtractHereTakesAFatImage)
{
    const std::string image = MakePeerImage();
    const fs::path out = files / "here";
    form->RunShellCommand({QStringLiteral("EXTRACT_HERE"), QString::fromStdString(image), QString::fromStdString(out.string())});
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(TreeOf(out), TreeOf(PeerExtract(image, "theirs")));
    EXPECT_EQ(TreeOf(out).size(), 5u);
}

// The save runs in the program's save window; while it works on the
// document, the views get nothing of it.
TEST_F(TTessarnFormDiskPaneTest, ModelsLetGoOfTheDocumentWhileASaveRuns)
{
    const std::string image = MakePeerImage();
    ASSERT_TRUE(form->OpenImage(image));
    pane->DeleteDiskItem(Child(pane->DiskControl->Root, "berry.bin"));
    ASSERT_TRUE(pane->ListModel()->index(0, 0).data().isValid());
    bool busy = false, listRead = true, treeRead = true, refused = false;
    QString window;
    // Runs inside the save window's modal loop.
    QTimer::singleShot(0, form.get(), [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            window = modal->metaObject()->className();
        busy = pane->Busy;
        listRead = pane->ListModel()->index(0, 0).data().isValid();
        treeRead = pane->TreeModel()->index(0, 0).data().isValid();
        const size_t before = pane->DiskControl->Root->Children.size();
        pane->NewDIFolderBtnClick();
        refused = pane->DiskControl->Root->Children.size() == before;
    });
    Trigger("Save1");
    EXPECT_EQ(window, "TISOSaveForm");
    EXPECT_TRUE(busy);
    EXPECT_FALSE(listRead);
    EXPECT_FALSE(treeRead);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(pane->Busy);
    EXPECT_TRUE(pane->ListModel()->index(0, 0).data().isValid());
    EXPECT_EQ(TreeOf(PeerExtract(image, "saved")).count("berry.bin"), 0u);
}

// The tree's own commands: a new folder is selected with its editor open,
// F2 edits the selected node, Delete removes it, and the root stays.
TEST_F(TTessarnFormDiskPaneTest, TreeCommandsMakeRenameAndDeleteFolders)
{
    Trigger("N760KB1");
    OrvelDIObject* root = pane->DiskControl->Root;
    Trigger("ToolButton39");
    OrvelDIObject* made = Child(root, "New Folder");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(pane->DiskCurrentFolder, made);
    EXPECT_NE(Tree()->viewport()->findChild<QLineEdit*>(), nullptr);
    OrvelDiskTreeModel* tree = pane->TreeModel();
    EXPECT_TRUE(tree->setData(tree->IndexOf(made), "Renamed in the tree"));
    EXPECT_EQ(made->Name, "Renamed in the tree");
    pane->DIUpBtnClick();
    EXPECT_EQ(Names(), (NameList{"Renamed in the tree"}));
    // The root cannot be deleted; its menu item says so.
    pane->DITreePopupMenuPopup();
    EXPECT_FALSE(form->findChild<QAction*>("DITreeDeleteItem")->isEnabled());
    Key(Tree(), Qt::Key_Delete);
    EXPECT_EQ(pane->DiskControl->Root, root);
    Tree()->selectionModel()->setCurrentIndex(tree->IndexOf(made), QItemSelectionModel::ClearAndSelect);
    Key(Tree(), Qt::Key_F2);
    EXPECT_NE(Tree()->viewport()->findChild<QLineEdit*>(), nullptr);
    Tree()->closePersistentEditor(tree->IndexOf(made));
    Trigger("ToolButton40");
    EXPECT_TRUE(root->Children.empty());
    EXPECT_EQ(pane->DiskCurrentFolder, root);
    EXPECT_EQ(Panel(2), "Total 0 files");
    EXPECT_TRUE(prompter.Messages.empty());
}
