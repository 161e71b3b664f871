// TVCDTrackPanel: the Video CD track panel of the main window, its commands,
// the reload offer for an opened Video CD image and the edit guards of the
// image panes.  Tracks are real Video CD streams made by ffmpeg; the reloaded
// image is made by vcdimager.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QMimeData>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QDialog>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <deque>
#include <functional>
#include <memory>

#include "avdiscs/forms/track_panel_pictures.h"
#include "avdiscs/forms/vcd_track_add_form.h"
#include "avdiscs/forms/vcd_track_panel.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/normal_image_list.h"
#include "gui/common/orvel_settings.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/image_pane_edit_guards.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Two seconds of a PAL Video CD stream (352 x 288).
const std::filesystem::path& PalStream()
{
    static TempDir folder;
    static std::filesystem::path made;
    if (made.empty()) {
        const std::filesystem::path file = folder.path() / "clip.mpg";
        const CommandResult result = RunCommand(
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 2 -target pal-vcd -y " + ShellQuote(file.string()) + " 2>&1");
        EXPECT_EQ(0, result.exit_code) << result.output;
        made = file;
    }
    return made;
}

// A program stream of padding packs only: valid to the scanner, tiny.
std::vector<uint8_t> PaddingStream(int packs)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < packs; ++i) {
        const uint8_t header[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01,
                                  0x00, 0x00, 0x01, 0xBE, 0x09, 0x02};
        bytes.insert(bytes.end(), std::begin(header), std::end(header));
        bytes.insert(bytes.end(), 2306, 0xFF);
    }
    return bytes;
}

// The prompter with a folder choice the test gives.
class PanelPrompter : public ScriptedPrompter {
public:
    std::deque<QString> Folders;
    QString Folder(QWidget*, const QString& title) override
    {
        if (Folders.empty()) {
            ADD_FAILURE() << "unscripted folder choice: " << title.toStdString();
            return {};
        }
        QString folder = Folders.front();
        Folders.pop_front();
        return folder;
    }
};

class TVCDTrackPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCDiFilesFolder("");
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectEngineWindows(*form, prompter, *settings);
        form->FormCreate();
        panel = form->findChild<TVCDTrackPanel*>();
        ASSERT_NE(nullptr, panel);
    }
    void TearDown() override { form.reset(); }

    void Trigger(const char* name)
    {
        auto* action = form->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(nullptr, action) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    void NewVideoCD()
    {
        Trigger("VideoCDimagefilebin1");
        ASSERT_TRUE(panel->Present());
    }
    std::string File(const char* name, const std::vector<uint8_t>& bytes)
    {
        WriteWholeFile(files.path() / name, bytes.data(), bytes.size());
        return (files.path() / name).string();
    }
    QTreeWidget* Tracks() { return form->findChild<QTreeWidget*>(QStringLiteral("VCDTrackListView")); }
    QStringList Row(int row)
    {
        QStringList cells;
        QTreeWidgetItem* item = Tracks()->topLevelItem(row);
        for (int column = 0; item && column < 5; ++column)
            cells << item->text(column);
        return cells;
    }
    void Select(int row) { Tracks()->topLevelItem(row)->setSelected(true); }
    TOrvelVCDControl* Document() { return dynamic_cast<TOrvelVCDControl*>(form->ImageControl); }
    OrvelISONodeTree* Folder(const char* name)
    {
        OrvelISONodeObject* found = form->ImageControl->RootFolder->FindChild(name);
        return found && found->IsFolder() ? static_cast<OrvelISONodeTree*>(found) : nullptr;
    }
    QStringList ListNames()
    {
        QStringList names;
        OrvelImageListModel* rows = form->ListModel();
        for (int row = 0; row < rows->rowCount(); ++row)
            names << rows->index(row, 0).data().toString();
        return names;
    }
    QString LastMessage() const { return prompter.Messages.empty() ? QString() : prompter.Messages.back().Text; }

    QTemporaryDir dir;
    TempDir files;
    PanelPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
    TVCDTrackPanel* panel = nullptr;
};

}  // namespace

// New Video CD and Super Video CD: the save question first (Cancel keeps
// everything), then the empty document with its panel in mode 2 or 3.
TEST_F(TVCDTrackPanelTest, NewVideoCDAsksToSaveAndShowsThePanelInItsMode)
{
    const struct {
        const char* item;
        int mode;
        uint8_t type;
    } cases[] = {{"VideoCDimagefilebin1", 2, kVcdType20}, {"SuperVideoCDImage1", 3, kVcdTypeSvcd}};
    for (const auto& kind : cases) {
        SCOPED_TRACE(kind.item);
        form->SetViewMode(0);
        form->ImageControl->SetModified(1);
        OrvelISOControl* before = form->ImageControl;
        prompter.Answers = {kResultCancel};
        Trigger(kind.item);
        EXPECT_EQ(before, form->ImageControl);
        EXPECT_FALSE(panel->Present());
        EXPECT_EQ(0, form->ShownViewMode());
        ASSERT_EQ(1u, prompter.Messages.size());
        EXPECT_EQ("Do you want to save new image file?", prompter.Messages[0].Text.toStdString());
        prompter.Messages.clear();

        prompter.Answers = {kResultNo};
        Trigger(kind.item);
        ASSERT_NE(nullptr, Document());
        EXPECT_EQ(kind.type, Document()->Type);
        EXPECT_EQ(kind.mode, form->ShownViewMode());
        EXPECT_EQ(kind.mode, form->BootPicture());
        ASSERT_TRUE(panel->Present());
        QStringList headers;
        for (int i = 0; i < 5; ++i)
            headers << Tracks()->headerItem()->text(i);
        EXPECT_EQ(QStringList({"Track", "Title", "Duration", "Pause", "Size"}), headers);
        EXPECT_EQ(225, Tracks()->header()->sectionSize(1));
        EXPECT_EQ(0, Tracks()->topLevelItemCount());
        auto* burn = form->findChild<QAction*>(QStringLiteral("VCDBurnButton"));
        ASSERT_NE(nullptr, burn);
        EXPECT_FALSE(burn->isEnabled());
        EXPECT_NE(nullptr, Folder(kind.type == kVcdTypeSvcd ? "MPEG2" : "MPEGAV"));
        prompter.Messages.clear();
    }
    // Any other mode takes the panel and its button away.
    form->SetViewMode(0);
    EXPECT_FALSE(panel->Present());
    EXPECT_EQ(nullptr, form->findChild<QAction*>(QStringLiteral("VCDBurnButton")));
    EXPECT_EQ(nullptr, form->findChild<QWidget*>(QStringLiteral("VCDTrackGroup")));
    auto* pages = form->findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
    EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("ISOViewerGroup")), pages->parentWidget());
    EXPECT_FALSE(pages->isHidden());
}

// Panes of less than 486 pixels grow the window; the explorer gets 4/10 and
// the panel 2/10 of them; removing the panel gives half of it back to the
// explorer.
TEST_F(TVCDTrackPanelTest, PanelHeightsAndTheWindowGrowingForSmallPanes)
{
    form->resize(800, 420);
    form->show();
    for (int turn = 0; turn < 100 && !form->windowHandle()->isExposed(); ++turn)
        QApplication::processEvents();
    QApplication::processEvents();
    auto* pages = form->findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
    auto* explorer = form->findChild<QWidget*>(QStringLiteral("WEViewerGroup"));
    const int b = pages->height() + explorer->height();
    ASSERT_LT(b, 486);
    const int windowBefore = form->height();
    NewVideoCD();
    QApplication::processEvents();
    EXPECT_EQ(windowBefore + 486 - b, form->height());
    EXPECT_EQ(b * 4 / 10, explorer->height());
    auto* group = form->findChild<QWidget*>(QStringLiteral("VCDTrackGroup"));
    EXPECT_EQ(b * 2 / 10, group->height());

    const int explorerBefore = explorer->height();
    const int taken = group->height() + form->findChild<QSplitter*>(QStringLiteral("VCDTrackSplitter"))->handleWidth();
    form->SetViewMode(0);
    QApplication::processEvents();
    EXPECT_EQ(explorerBefore + taken / 2, explorer->height());
}

TEST_F(TVCDTrackPanelTest, AddVideoFileStopsAtTheFirstBadFileWithTheReason)
{
    const std::string good = PalStream().string();
    ASSERT_FALSE(good.empty());
    const std::string bad = File("bad.mpg", std::vector<uint8_t>(5000, 0x20));
    const std::string missing = (files.path() / "gone.mpg").string();
    const struct {
        std::string second;
        std::string message;
    } cases[] = {
        {bad, "'" + bad + "' is invalid VCD file or this mpeg file was not encoded in VCD format!"},
        {missing, "Can't open '" + missing + "' file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        if (form->ImageControl->Modified.load())
            prompter.Answers = {kResultNo};
        NewVideoCD();
        prompter.Messages.clear();
        prompter.Files = {{QString::fromStdString(good), QString::fromStdString(c.second),
                           QString::fromStdString(good)}};
        Trigger("AddVideoFile1");
        ASSERT_EQ(1, Tracks()->topLevelItemCount());
        ASSERT_EQ(1u, prompter.Messages.size());
        EXPECT_EQ(c.message, prompter.Messages[0].Text.toStdString());
        EXPECT_EQ("ERROR", prompter.Messages[0].Caption.toStdString());
        const QString duration = QString::fromStdString(Document()->Tracks[0]->FormatDuration());
        EXPECT_EQ(QStringList({"1", "clip.mpg", duration, "00:02.02", "352 x 288"}), Row(0));
        EXPECT_TRUE(duration.startsWith("00:0")) << duration.toStdString();
        // A row shows the window's film-strip picture.
        EXPECT_EQ(Tracks()->topLevelItem(0)->icon(0).cacheKey(),
                  OrvelNormalImageList::Of(*form).Icon(kVideoTrackPicture).cacheKey());
        prompter.Messages.clear();
    }
}

// Deleting a track renumbers the track files, and the image list on show
// follows; the burn button is enabled exactly while there are rows.
TEST_F(TVCDTrackPanelTest, DeleteRenumbersTheTrackFilesAndTheBurnButtonFollowsTheRows)
{
    NewVideoCD();
    const std::string a = File("a.mpg", PaddingStream(40));
    const std::string b = File("b.mpg", PaddingStream(20));
    const std::string c = File("c.mpg", PaddingStream(10));
    form->ShowFolder(Folder("MPEGAV"));
    panel->AddVideoFiles({QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c)});
    ASSERT_EQ(3, Tracks()->topLevelItemCount());
    EXPECT_TRUE(prompter.Messages.empty()) << LastMessage().toStdString();
    auto* burn = form->findChild<QAction*>(QStringLiteral("VCDBurnButton"));
    EXPECT_TRUE(burn->isEnabled());
    EXPECT_EQ(QStringList({"AVSEQ01.DAT", "AVSEQ02.DAT", "AVSEQ03.DAT"}), ListNames());
    EXPECT_EQ(Folder("MPEGAV"), form->CurrentFolder);

    auto* remove = form->findChild<QAction*>(QStringLiteral("Delete3"));
    panel->VCDPopupMenuPopup();
    EXPECT_FALSE(remove->isEnabled());  // no row selected
    Select(0);
    panel->VCDPopupMenuPopup();
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    EXPECT_EQ(QStringList({"AVSEQ01.DAT", "AVSEQ02.DAT"}), ListNames());
    ASSERT_EQ(2, Tracks()->topLevelItemCount());
    EXPECT_EQ("1", Row(0)[0].toStdString());
    EXPECT_EQ("b.mpg", Row(0)[1].toStdString());
    EXPECT_EQ("c.mpg", Row(1)[1].toStdString());
    const uint64_t expected = 20ull * Document()->SectorSize;
    EXPECT_EQ(expected, form->ListModel()->NodeAt(0)->Size);

    for (int left = 2; left > 0; --left) {
        Select(0);
        panel->Delete3Click();
    }
    EXPECT_EQ(0, Tracks()->topLevelItemCount());
    EXPECT_FALSE(burn->isEnabled());
    panel->VCDPopupMenuPopup();
    EXPECT_FALSE(form->findChild<QAction*>(QStringLiteral("BurnVCDimageonthefly1"))->isEnabled());
}

// The 99th track is refused with the reason, not as an invalid file.
TEST_F(TVCDTrackPanelTest, AddingPastNinetyEightTracksSaysWhy)
{
    NewVideoCD();
    const std::string small = File("small.mpg", PaddingStream(2));
    for (int i = 0; i < kVcdMaxTracks; ++i) {
        auto* source = new TOrvelMPEGSource;
        ASSERT_EQ(0, source->OpenFile(small.c_str()));
        ASSERT_EQ(0, Document()->AddSource(source));
    }
    panel->RefreshVCDTrackList();
    ASSERT_EQ(98, Tracks()->topLevelItemCount());
    panel->AddVideoFiles({QString::fromStdString(small)});
    EXPECT_EQ(98, Tracks()->topLevelItemCount());
    ASSERT_EQ(1u, prompter.Messages.size());
    EXPECT_EQ("'" + small + "' was not added: A Video CD can hold at most 98 tracks!",
              prompter.Messages[0].Text.toStdString());
}

// Files dropped onto the track list (text/uri-list) are added in drop order.
TEST_F(TVCDTrackPanelTest, FilesDroppedOntoTheListAreAdded)
{
    NewVideoCD();
    const std::string a = File("a.mpg", PaddingStream(4));
    const std::string b = File("b.mpg", PaddingStream(3));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(b)), QUrl::fromLocalFile(QString::fromStdString(a))});
    QWidget* target = Tracks()->viewport();
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The add runs once the drop has been answered.
    for (int turn = 0; turn < 100 && Tracks()->topLevelItemCount() == 0; ++turn)
        QApplication::processEvents();
    ASSERT_EQ(2, Tracks()->topLevelItemCount());
    EXPECT_EQ("b.mpg", Row(0)[1].toStdString());
    EXPECT_EQ("a.mpg", Row(1)[1].toStdString());
}

// Runs then() on the next modal dialog once it shows.
void WhenModalShows(std::function<void(QWidget*)> then)
{
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, then] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        then(modal);
    });
    timer->start();
}

// Extracting a track writes its MPEG stream: the file equals the source; the
// options offer the selected track only, and the folder is opened after.
TEST_F(TVCDTrackPanelTest, ExtractedTrackEqualsItsSource)
{
    NewVideoCD();
    const std::string good = PalStream().string();
    ASSERT_FALSE(good.empty());
    panel->AddVideoFiles({QString::fromStdString(good)});
    ASSERT_EQ(1, Tracks()->topLevelItemCount());
    TempDir target;
    const QString folder = QString::fromStdString(target.path().string());
    Select(0);
    bool allDisabled = false;
    WhenModalShows([&](QWidget* modal) {
        auto* options = qobject_cast<TISOExtractForm*>(modal);
        ASSERT_NE(nullptr, options);
        allDisabled = !options->AllRadioButton->isEnabled() && options->SelRadioButton->isChecked();
        options->SelectFolder(folder);
        options->OkBitBtn->click();
    });
    form->findChild<QAction*>(QStringLiteral("Extract4"))->trigger();
    EXPECT_TRUE(allDisabled);
    EXPECT_TRUE(prompter.Messages.empty()) << LastMessage().toStdString();
    const auto written = ReadWholeFile(target.path() / "AVSEQ01.mpg");
    const auto source = ReadWholeFile(good);
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(written == source) << written.size() << " bytes written, " << source.size() << " in the source";
    ASSERT_EQ(1u, prompter.OpenedUrls.size());
    EXPECT_EQ(QUrl::fromLocalFile(folder).toString(), prompter.OpenedUrls[0]);

    // Cancel in the options: nothing is written.
    std::filesystem::remove(target.path() / "AVSEQ01.mpg");
    WhenModalShows([](QWidget* modal) { modal->close(); static_cast<QDialog*>(modal)->reject(); });
    panel->Extract4Click();
    EXPECT_FALSE(std::filesystem::exists(target.path() / "AVSEQ01.mpg"));
}

// In-place rename: a Video CD's fixed folders and track files are system
// objects and keep their names in both panes; other names may change.
TEST_F(TVCDTrackPanelTest, EditGuardsRefuseSystemObjects)
{
    NewVideoCD();
    OrvelISONodeObject* mine = nullptr;
    ASSERT_EQ(0, form->ImageControl->RootFolder->NewFolder(&mine, "MINE"));
    form->RebuildImageTree();
    panel->AddVideoFiles({QString::fromStdString(File("a.mpg", PaddingStream(4)))});

    auto listAnswer = [&](OrvelISONodeTree* folder, const char* name) {
        form->ShowFolder(folder);
        for (int row = 0; row < form->ListModel()->rowCount(); ++row)
            if (form->ListModel()->NodeAt(row)->Name == name) {
                bool allow = true;
                ISOListViewEditing(*form, row, &allow);
                return allow;
            }
        ADD_FAILURE() << name;
        return true;
    };
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    EXPECT_FALSE(listAnswer(root, "MPEGAV"));
    EXPECT_FALSE(listAnswer(Folder("MPEGAV"), "AVSEQ01.DAT"));
    EXPECT_TRUE(listAnswer(root, "MINE"));
    // Without an item nor a selection the answer stays as it was.
    bool untouched = false;
    form->ShowFolder(root);
    ISOListViewEditing(*form, -1, &untouched);
    EXPECT_FALSE(untouched);

    auto treeAnswer = [&](OrvelISONodeTree* folder) {
        bool allow = true;
        ISOTreeViewEditing(*form, form->TreeModel()->IndexOf(folder), &allow);
        return allow;
    };
    EXPECT_FALSE(treeAnswer(Folder("MPEGAV")));
    EXPECT_FALSE(treeAnswer(Folder("VCD")));
    EXPECT_TRUE(treeAnswer(Folder("MINE")));

    // Through the panes' models: system objects are not editable and keep
    // their names; another name changes.
    form->ShowFolder(Folder("MPEGAV"));
    QModelIndex track = form->ListModel()->index(0, 0);
    EXPECT_FALSE(form->ListModel()->flags(track) & Qt::ItemIsEditable);
    EXPECT_FALSE(form->ListModel()->setData(track, QStringLiteral("RENAMED.DAT"), Qt::EditRole));
    EXPECT_EQ("AVSEQ01.DAT", form->ListModel()->NodeAt(0)->Name);
    QModelIndex fixed = form->TreeModel()->IndexOf(Folder("MPEGAV"));
    EXPECT_FALSE(form->TreeModel()->flags(fixed) & Qt::ItemIsEditable);
    EXPECT_FALSE(form->TreeModel()->setData(fixed, QStringLiteral("OTHER"), Qt::EditRole));
    EXPECT_NE(nullptr, Folder("MPEGAV"));
    EXPECT_TRUE(form->Hooks.RefuseRename(Folder("VCD"), true));
    EXPECT_FALSE(form->Hooks.RefuseRename(Folder("MINE"), true));
    QModelIndex own = form->TreeModel()->IndexOf(Folder("MINE"));
    EXPECT_TRUE(form->TreeModel()->flags(own) & Qt::ItemIsEditable);
    EXPECT_TRUE(form->TreeModel()->setData(own, QStringLiteral("YOURS"), Qt::EditRole));
    EXPECT_EQ(nullptr, Folder("MINE"));
    EXPECT_NE(nullptr, Folder("YOURS"));
}

// A Video CD of two copies of the stream made by vcdimager; its cue sheet.
std::string MakeVideoCD(const std::filesystem::path& folder)
{
    const std::string good = PalStream().string();
    const std::string cue = (folder / "disc.cue").string();
    const std::string bin = (folder / "disc.bin").string();
    const CommandResult made = RunCommand("cd " + ShellQuote(folder.string()) + " && vcdimager -t vcd2 -c " +
                                          ShellQuote(cue) + " -b " + ShellQuote(bin) + " " + ShellQuote(good) +
                                          " " + ShellQuote(good) + " 2>&1");
    EXPECT_EQ(0, made.exit_code) << made.output;
    return cue;
}

// A Video CD made by vcdimager: OK to the question loads it as a Video CD
// after the rescan, Cancel keeps the general image.
TEST_F(TVCDTrackPanelTest, OpenedVideoCDImageIsOfferedForReload)
{
    const std::string cue = MakeVideoCD(files.path());
    const std::string question = "OrvelISO has detected '" + cue +
                                 "' is a Video-CD image file. \nDo you want to load it as Video-CD image file? \n"
                                 "Click OK to try to load it as Video-CD image file. \n"
                                 "Click Cancel to load it as general CD/DVD image file. \n";

    prompter.Answers = {kResultCancel};
    ASSERT_TRUE(form->OpenImage(cue));
    ASSERT_EQ(1u, prompter.Messages.size());
    EXPECT_EQ(question, prompter.Messages[0].Text.toStdString());
    EXPECT_EQ("Query", prompter.Messages[0].Caption.toStdString());
    EXPECT_EQ(nullptr, Document());
    EXPECT_EQ(0, form->ShownViewMode());
    EXPECT_FALSE(panel->Present());
    prompter.Messages.clear();

    prompter.Answers = {kResultOk};
    ASSERT_TRUE(form->OpenImage(cue));
    ASSERT_NE(nullptr, Document());
    EXPECT_EQ(2, form->ShownViewMode());
    ASSERT_TRUE(panel->Present());
    ASSERT_EQ(2, Tracks()->topLevelItemCount());
    EXPECT_EQ("352 x 288", Row(1)[4].toStdString());
    EXPECT_EQ(1u, prompter.Messages.size());
    EXPECT_FALSE(form->windowTitle().endsWith('*'));
    EXPECT_EQ(form->ImageControl->RootFolder, form->CurrentFolder);
}

namespace {

// A search window as the guard sees it: records the nodes it is told to
// forget and the thread that told it.
class RecordingWalker : public OrvelTreeWalker {
public:
    void StopWalk() override { ++Stops; }
    void ForgetNode(const OrvelISONodeObject* node) override
    {
        Forgotten.push_back(node);
        OnWindowThread = OnWindowThread && QThread::currentThread() == qApp->thread();
    }
    void CloseWalker() override {}
    int Stops = 0;
    std::vector<const OrvelISONodeObject*> Forgotten;
    bool OnWindowThread = true;
};

}  // namespace

// Track files leave the tree on the add dialog's worker and on the window
// thread: either way the search windows forget them on the window thread,
// and the image list shows the renumbered folder afterwards.
TEST_F(TVCDTrackPanelTest, RemovedNodesLeaveTheSearchWindowsOnTheWindowThread)
{
    NewVideoCD();
    RecordingWalker walker;
    form->TreeEditGuard.Register(&walker);
    form->ShowFolder(Folder("MPEGAV"));
    const std::string a = File("a.mpg", PaddingStream(4));
    panel->AddVideoFiles({QString::fromStdString(a), QString::fromStdString(a)});
    ASSERT_EQ(2, Tracks()->topLevelItemCount());
    EXPECT_GE(walker.Stops, 1);
    // The second add renumbers: AVSEQ01.DAT goes before both come back.
    EXPECT_EQ(1u, walker.Forgotten.size());
    EXPECT_TRUE(walker.OnWindowThread);
    const OrvelISONodeObject* first = form->ListModel()->NodeAt(0);
    Select(1);
    panel->Delete3Click();
    EXPECT_EQ(3u, walker.Forgotten.size());
    EXPECT_EQ(first, walker.Forgotten[1]);
    EXPECT_EQ(QStringList({"AVSEQ01.DAT"}), ListNames());
    form->TreeEditGuard.Unregister(&walker);
}

// A folder on show in the tree that the document replaces: the panes let go
// of the tree at once and show it again afterwards.
TEST_F(TVCDTrackPanelTest, RemovedFolderLeavesTheTreePane)
{
    NewVideoCD();
    OrvelISONodeObject* mine = nullptr;
    ASSERT_EQ(0, form->ImageControl->RootFolder->NewFolder(&mine, "MINE"));
    form->RebuildImageTree();
    form->ShowFolder(static_cast<OrvelISONodeTree*>(mine));
    ASSERT_TRUE(form->TreeModel()->IndexOf(static_cast<OrvelISONodeTree*>(mine)).isValid());
    static const char kTag[] = "info";
    ASSERT_NE(nullptr, Document()->AddGeneratedFile(form->ImageControl->RootFolder, kTag, "MINE", 2048, 0));
    EXPECT_EQ(nullptr, form->CurrentFolder);
    EXPECT_EQ(0, form->TreeModel()->rowCount());
    for (int turn = 0; turn < 100 && form->TreeModel()->rowCount() == 0; ++turn)
        QApplication::processEvents();
    EXPECT_EQ(1, form->TreeModel()->rowCount());
    EXPECT_EQ(form->ImageControl->RootFolder, form->CurrentFolder);
}

namespace {

// Presses Cancel of the scan dialog as soon as it shows its first progress.
class CancelFirstScan : public QObject {
public:
    CancelFirstScan() { qApp->installEventFilter(this); }
    ~CancelFirstScan() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* form = qobject_cast<TVCDTrackAddForm*>(watched);
        if (form && event->type() == QEvent::Show && !seen_) {
            seen_ = true;
            QObject::connect(form, &TVCDTrackAddForm::ProgressShown, form, [form] { form->CancelBtnClick(); });
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

// A rescan that stops on a track (here the user stops it on the first) names
// that track, and the document keeps only the tracks scanned before it.
TEST_F(TVCDTrackPanelTest, RescanStoppedOnATrackNamesIt)
{
    const std::string cue = MakeVideoCD(files.path());
    CancelFirstScan cancel;
    prompter.Answers = {kResultOk};
    ASSERT_TRUE(form->OpenImage(cue));
    ASSERT_EQ(2u, prompter.Messages.size());
    EXPECT_EQ("Track 1 of VCD image file is invalid!", prompter.Messages[1].Text.toStdString());
    EXPECT_EQ("ERROR", prompter.Messages[1].Caption.toStdString());
    ASSERT_NE(nullptr, Document());
    ASSERT_TRUE(panel->Present());
    EXPECT_EQ(0, Tracks()->topLevelItemCount());
}

// The burn button and the menu item open the Video CD burn dialog once the
// disc has a track.
TEST_F(TVCDTrackPanelTest, BurnButtonOpensTheVideoCDBurnDialog)
{
    NewVideoCD();
    panel->AddVideoFiles({QString::fromStdString(File("a.mpg", PaddingStream(4)))});
    auto* burn = form->findChild<QAction*>(QStringLiteral("VCDBurnButton"));
    ASSERT_TRUE(burn->isEnabled());
    QString shown;
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&shown, timer] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        shown = modal->metaObject()->className();
        modal->reject();
    });
    timer->start();
    burn->trigger();
    EXPECT_EQ("TVCDBurnForm", shown.toStdString());
}
