// Adding disk files and folders to the image from the main window, with the
// overwrite question, and the tree edits behind it: removing a node and
// making a folder, as the panes show them afterwards.
#include <QAction>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

#include "core/status_codes.h"
#include "gui/common/text_view_form.h"
#include "gui/mainwindow/image_commands.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::WriteWholeFile;

namespace {

class TTessarnFormImageEdits : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        ConnectImageCommands(*form);
        ASSERT_NE(form->ImageControl, nullptr);
        root = form->ImageControl->RootFolder;
        ASSERT_EQ(form->CurrentFolder, root);
    }
    void TearDown() override { form->FormDestroy(); }

    QString Disk(const std::string& name, const std::string& text)
    {
        fs::create_directories((files / name).parent_path());
        WriteWholeFile(files / name, text);
        return QString::fromStdString((files / name).string());
    }
    uint64_t SizeOf(const char* name)
    {
        OrvelISONodeObject* node = root->FindChild(name);
        return node ? node->Size : UINT64_MAX;
    }
    QStringList ListNames()
    {
        QStringList names;
        for (int row = 0; row < Rows()->rowCount(); ++row)
            names << Cell(row, 0);
        return names;
    }

    OrvelISONodeTree* root = nullptr;
};

struct OverwriteCase {
    const char* name;
    std::deque<int> answers;
    uint64_t bSize;  // of the existing "b.txt" afterwards: 1 kept, 22 replaced
    bool cAdded;
    uint64_t dSize;  // of the existing "d.txt": 1 kept, 4 replaced
    size_t questions;
};

class TTessarnFormAddFileList : public TTessarnFormImageEdits,
                                public ::testing::WithParamInterface<OverwriteCase> {};

// Four files of which the second and the fourth exist already.
TEST_P(TTessarnFormAddFileList, AnswersDecideWhatIsReplaced)
{
    const OverwriteCase& c = GetParam();
    const uint32_t emptyUsed = form->ImageControl->UsedSectors.load();
    ASSERT_EQ(form->AddFileList(root, {Disk("old/b.txt", "b"), Disk("old/d.txt", "d")}), 0);
    prompter.Answers = c.answers;
    const QStringList paths = {Disk("a.txt", "aa"), Disk("b.txt", "the new b, 22 bytes..."), Disk("c.txt", "ccc"),
                               Disk("d.txt", "dddd")};
    form->AddFileList(root, paths);
    EXPECT_EQ(prompter.Messages.size(), c.questions);
    for (const ShownMessage& shown : prompter.Messages)
        EXPECT_EQ(shown.Caption, QStringLiteral("Query for overwriting"));
    if (!prompter.Messages.empty()) {
        EXPECT_EQ(prompter.Messages[0].Text,
                  QStringLiteral("'b.txt' has already been existed. Do you want to overwrite it?"));
    }
    EXPECT_EQ(SizeOf("a.txt"), 2u);
    EXPECT_EQ(SizeOf("b.txt"), c.bSize);
    EXPECT_EQ(root->HasChildNamed("c.txt"), c.cAdded);
    EXPECT_EQ(SizeOf("d.txt"), c.dSize);
    // The list shows what the folder holds, once each.
    EXPECT_EQ(ListNames().size(), static_cast<qsizetype>(root->Children.size()));
    // The document counts what the folder holds, no more: items kept out
    // by an answer or after a Cancel took nothing.
    uint32_t sectors = 0;
    for (const OrvelISONodeObject* child : root->Children) sectors += static_cast<uint32_t>((child->Size + 2047) / 2048);
    EXPECT_EQ(form->ImageControl->UsedSectors.load(), emptyUsed + sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TTessarnFormAddFileList,
    ::testing::Values(OverwriteCase{"No", {kResultNo, kResultNo}, 1, true, 1, 2},
                      OverwriteCase{"Yes", {kResultYes, kResultYes}, 22, true, 4, 2},
                      OverwriteCase{"YesToAll", {kResultYesToAll}, 22, true, 4, 1},
                      OverwriteCase{"NoToAll", {kResultNoToAll}, 1, true, 1, 1},
                      OverwriteCase{"Cancel", {kResultCancel}, 1, false, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A drop from several folders, given in any order: each path is taken as
// it names (a link followed, a folder named with a trailing slash), and a
// name that the folder holds in other letter case, or that comes twice in
// the drop, is asked about.
TEST_F(TTessarnFormImageEdits, DropFromSeveralFoldersFindsEveryNamesake)
{
    ASSERT_EQ(form->AddFileList(root, {Disk("old/Held.txt", "h")}), 0);
    fs::create_directories(files / "dir/inner");
    fs::create_directories(files / "a");
    fs::create_symlink(files / "b/target.bin", files / "a/link.bin");
    const QString dir = QString::fromStdString((files / "dir").string() + "/");
    const QString link = QString::fromStdString((files / "a/link.bin").string());
    prompter.Answers = {kResultNo, kResultYes};
    EXPECT_EQ(form->AddFileList(root, {Disk("a/x.txt", "x"), Disk("b/target.bin", "12345"), link,
                                       Disk("a/HELD.TXT", "no"), dir, Disk("b/X.TXT", "yes, 10"), Disk("a/z.txt", "")}),
              0);
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[0].Text,
              QStringLiteral("'HELD.TXT' has already been existed. Do you want to overwrite it?"));
    EXPECT_EQ(prompter.Messages[1].Text,
              QStringLiteral("'X.TXT' has already been existed. Do you want to overwrite it?"));
    EXPECT_EQ(SizeOf("held.txt"), 1u);
    EXPECT_EQ(SizeOf("x.txt"), 7u);
    EXPECT_EQ(SizeOf("target.bin"), 5u);
    EXPECT_EQ(SizeOf("link.bin"), 5u);
    EXPECT_EQ(SizeOf("z.txt"), 0u);
    OrvelISONodeObject* folder = root->FindChild("dir");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_EQ(ListNames().size(), static_cast<qsizetype>(root->Children.size()));
    EXPECT_EQ(root->Children.size(), 6u);
}

TEST_F(TTessarnFormImageEdits, SystemObjectsAreNeverReplaced)
{
    ASSERT_EQ(form->AddFileList(root, {Disk("old/VIDEO_TS", "x")}), 0);
    OrvelISONodeObject* system = root->FindChild("VIDEO_TS");
    system->Flags |= kNodeSystemObject;
    prompter.Answers = {kResultYes};
    EXPECT_EQ(form->AddFileList(root, {Disk("VIDEO_TS", "replacement"), Disk("e.txt", "e")}), 0);
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Text, QStringLiteral("'VIDEO_TS' is a system object so that it can't be replaced!"));
    EXPECT_EQ(prompter.Messages[1].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(root->FindChild("VIDEO_TS"), system);
    EXPECT_TRUE(root->HasChildNamed("e.txt"));
    EXPECT_EQ(form->RemoveNode(system), kImageFailed);
}

// A replacement that cannot be added must not cost the old item: a file of
// 4 GB and more, and a path that names nothing readable.
TEST_F(TTessarnFormImageEdits, UnaddableReplacementKeepsTheOldItem)
{
    ASSERT_EQ(form->AddFileList(root, {Disk("old/big.bin", "old"), Disk("old/gone.txt", "old")}), 0);
    fs::create_directories(files / "new");
    {
        const int fd = open((files / "new/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 10), 0);  // sparse: takes no disk space
        close(fd);
    }
    fs::create_symlink(files / "nowhere", files / "new/gone.txt");
    for (const char* name : {"big.bin", "gone.txt"}) {
        SCOPED_TRACE(name);
        prompter.Messages.clear();
        prompter.Answers = {kResultYes};
        OrvelISONodeObject* old = root->FindChild(name);
        EXPECT_EQ(form->AddFileList(root, {QString::fromStdString((files / "new" / name).string()),
                                           Disk("later.txt", "never added")}),
                  1);
        EXPECT_EQ(root->FindChild(name), old);
        EXPECT_EQ(old->Size, 3u);
        ASSERT_EQ(prompter.Messages.size(), 2u);
        EXPECT_EQ(prompter.Messages[1].Caption, QStringLiteral("ERROR"));
        EXPECT_FALSE(root->HasChildNamed("later.txt"));
    }
}

TEST_F(TTessarnFormImageEdits, AddedFolderTreeShowsInTheTreePane)
{
    fs::create_directories(files / "top/inner/deepest");
    WriteWholeFile(files / "top/inner/f.txt", "f");
    ASSERT_EQ(form->AddFileList(root, {QString::fromStdString((files / "top").string())}), 0);
    auto* top = static_cast<OrvelISONodeTree*>(root->FindChild("top"));
    ASSERT_NE(top, nullptr);
    QModelIndex at = form->TreeModel()->IndexOf(top);
    ASSERT_TRUE(at.isValid());
    EXPECT_EQ(form->TreeModel()->rowCount(at), 1);
    EXPECT_EQ(ListNames(), QStringList{QStringLiteral("top")});
}

// Removing the folder on show, or one above it, hands the panes to the
// parent before the folder goes.
TEST_F(TTessarnFormImageEdits, RemovingTheShownFolderShowsItsParent)
{
    OrvelISONodeTree* outer = nullptr;
    OrvelISONodeTree* inner = nullptr;
    ASSERT_EQ(form->AddFolderNode(root, "outer", &outer), 0);
    ASSERT_EQ(form->AddFolderNode(outer, "inner", &inner), 0);
    EXPECT_NE(form->AddFolderNode(root, "OUTER", nullptr), 0);  // the name is taken, in any case
    EXPECT_EQ(ListNames(), QStringList{QStringLiteral("outer")});
    Tree()->setCurrentIndex(form->TreeModel()->IndexOf(inner));
    ASSERT_EQ(form->CurrentFolder, inner);
    form->ISOUpButtonClick();
    EXPECT_EQ(form->CurrentFolder, outer);
    Tree()->setCurrentIndex(form->TreeModel()->IndexOf(inner));
    EXPECT_EQ(form->RemoveNode(outer), 0);
    EXPECT_EQ(form->CurrentFolder, root);
    EXPECT_EQ(form->TreeModel()->rowCount(form->TreeModel()->IndexOf(root)), 0);
    EXPECT_TRUE(ListNames().isEmpty());
    EXPECT_EQ(form->RemoveNode(root), kImageFailed);
}

TEST_F(TTessarnFormImageEdits, NewFolderAndSelectAllThroughTheirCommands)
{
    form->findChild<QAction*>(QStringLiteral("NewFoldButton"))->trigger();
    form->findChild<QAction*>(QStringLiteral("NewFolder1"))->trigger();
    EXPECT_EQ(ListNames(), (QStringList{QStringLiteral("New Folder"), QStringLiteral("New Folder 1")}));
    form->AddFileList(root, {Disk("a.txt", "12345")});
    form->findChild<QAction*>(QStringLiteral("SelectAll1"))->trigger();
    EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(Panel(1), QStringLiteral("3 files  4,101 bytes"));
}

TEST_F(TTessarnFormImageEdits, AddDirectoryRefusesANameThatExists)
{
    fs::create_directories(files / "one");
    fs::create_directories(files / "two/one");
    prompter.Folders = {QString::fromStdString((files / "one").string()),
                        QString::fromStdString((files / "two/one").string())};
    form->findChild<QAction*>(QStringLiteral("Adddirectory1"))->trigger();
    EXPECT_TRUE(root->HasChildNamed("one"));
    EXPECT_TRUE(prompter.Messages.empty());
    form->findChild<QAction*>(QStringLiteral("ToolButton28"))->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("one has already been existed!"));
    EXPECT_EQ(prompter.AskedChoices.back(), QStringLiteral("Please choose folder"));
}

// A folder goes in without the entries it cannot take, through Add a folder
// and through a drop alike, and one box names each of them with the reason.
TEST_F(TTessarnFormImageEdits, FolderEntriesLeftOutAreNamedInOneBox)
{
    for (const std::string folder : {"menu", "dropped"}) {
        Disk(folder + "/kept.txt", "kept");
        const fs::path huge = files / folder / "deep" / "huge.bin";
        Disk(folder + "/deep/huge.bin", "");
        fs::resize_file(huge, uint64_t{1} << 32);  // 4 GiB without the disk space
        prompter.Messages.clear();
        if (folder == "menu") {
            prompter.Folders = {QString::fromStdString((files / folder).string())};
            form->findChild<QAction*>(QStringLiteral("Adddirectory1"))->trigger();
        } else {
            EXPECT_EQ(form->AddFileList(root, {QString::fromStdString((files / folder).string())}), 0);
        }
        ASSERT_TRUE(root->HasChildNamed(folder.c_str())) << folder;
        ASSERT_EQ(prompter.Messages.size(), 1u) << folder;
        EXPECT_EQ(prompter.Messages[0].Text, QString::fromStdString(huge.string()) + ": Added file is too large");
        EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
        EXPECT_TRUE(form->ImageControl->LeftOutEntries.empty());
    }
}

// Each view writes into a fresh folder of its own under the work folder, with
// overwriting on; with no text viewer set, as on a fresh installation, what
// was written is shown as plain text in the program's own window, whatever
// its type: a page or a script of the image never goes to the desktop's
// handler, which would open or run it.
TEST_F(TTessarnFormImageEdits, ViewWithoutATextViewerShowsTheFileWrittenAsText)
{
    const std::string page = "<html><body><script>document.title='ran'</script>first words</body></html>";
    form->AddFileList(root, {Disk("notes.html", page)});
    const int row = Rows()->RowOf(root->FindChild("notes.html"));
    List()->setCurrentIndex(Rows()->index(row, 0));
    List()->selectionModel()->select(Rows()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto* view = form->findChild<QAction*>(QStringLiteral("ViewwithNotepadexe1"));
    EXPECT_EQ(view->text(), QStringLiteral("View with text viewer"));
    view->trigger();
    view->trigger();
    EXPECT_TRUE(prompter.OpenedUrls.empty());
    EXPECT_TRUE(prompter.Messages.empty());
    const QList<TTextViewForm*> shown = form->findChildren<TTextViewForm*>();
    ASSERT_EQ(shown.size(), 2);
    for (TTextViewForm* window : shown) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("notes.html"));
        EXPECT_EQ(window->TextViewMemo->toPlainText().toStdString(), page);
        window->close();
    }
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(form->TempFolder))
        if (entry.path().filename().string().rfind("view_", 0) == 0)
            written.push_back(entry.path() / "notes.html");
    ASSERT_EQ(written.size(), 2u);
    for (const fs::path& file : written)
        EXPECT_EQ(orvel::test::ReadWholeFile(file).size(), page.size()) << file;
}

TEST_F(TTessarnFormImageEdits, MakeImageToolButtonRunsTheMenuCommand)
{
    auto* button = form->findChild<QAction*>(QStringLiteral("ToolButton30"));
    auto* command = form->findChild<QAction*>(QStringLiteral("MakeISOfromCDROM1"));
    ASSERT_TRUE(button->isEnabled());
    int runs = 0;
    QObject::connect(command, &QAction::triggered, [&runs] { ++runs; });
    command->setEnabled(true);
    button->trigger();
    EXPECT_EQ(runs, 1);
}

}  // namespace
