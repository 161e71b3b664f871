// The main window's layout between runs, its View toggles, its own events,
// the burn-now button, the caption of a disc, the image properties command,
// the search windows and the shell verbs, driven through the main window
// with the windows wired as the program wires them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QComboBox>
#include <QPointer>
#include <QThread>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/status_codes.h"
#include "drives/sim/sim_device.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/window_messages.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/drives/sim_fixture.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::OnNextDialog;
using orvel::test::TempDir;

namespace {

// A main window wired as the program wires it, over its own settings file.
class TTessarnFormWiring : public ::testing::Test {
protected:
    // Building the window is split out into Make so that a test can drop the first window and
    // build a second one over the same home directory.
    void SetUp() override { Make(); }
    // Cleanup goes through the window's own FormDestroy while the prompter and the settings are
    // still alive. The null check covers a test that has reset the form and not built another.
    void TearDown() override
    {
        if (form)
            form->FormDestroy();
    }
    // The settings come first because the form's constructor takes a reference to them, and the
    // engine windows are connected before FormCreate runs. On a second call the old settings
    // object is destroyed by the first line, so the caller has to reset the old form beforehand.
    void Make()
    {
        settings = std::make_unique<OrvelSettings>(home.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectEngineWindows(*form, prompter, *settings);
        form->FormCreate();
    }
    // Runs what start-up and the verbs queued (single-shot calls are posted).
    static void RunQueued() { QCoreApplication::sendPostedEvents(); }
    // findChild searches the whole object tree below the form. A missing name is reported with its
    // text but does not stop the test, and null is returned.
    template <class T>
    T* Find(const char* name)
    {
        T* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAction* Action(const char* name) { return Find<QAction>(name); }
    // Reads through a separate QSettings on the same file. A key that was never written gives -1,
    // which keeps it apart from a stored 0 such as a hidden pane.
    int Stored(const char* key) { return QSettings(settings->Path(), QSettings::IniFormat).value(key, -1).toInt(); }
    // Gives the pane's extent along its splitter's direction, so a width or a height depending on
    // the splitter. The pane must be a direct child of a QSplitter, as the cast result is used
    // unchecked.
    static int PaneSize(QWidget* pane)
    {
        auto* splitter = qobject_cast<QSplitter*>(pane->parentWidget());
        return splitter->sizes().value(splitter->indexOf(pane));
    }

    // Members are destroyed in reverse order: the form goes first, then the settings and the
    // prompter it was built with, and the directory holding the settings file last.
    QTemporaryDir home;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

// Runs answer on the first modal dialog of the class named that comes up.
void WhenDialogShows(const char* className, std::function<void(QDialog*)> answer)
{
    // The timer lives on the heap because this function returns before the dialog exists. With an
    // interval of 0 it fires on each pass of whichever event loop is running, including the nested
    // loop of a modal dialog.
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, className, answer] {
        // With no modal window, or one of another class on top, the tick does nothing and the
        // timer tries again. That lets a test arm this before a chain of dialogs and answer just
        // the one it names.
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || QLatin1String(modal->metaObject()->className()) != QLatin1String(className))
            return;
        // Stopped before answering, since the answer may run an event loop of its own and the
        // timer would then fire again on the same dialog.
        timer->stop();
        // The timer cannot be deleted outright inside its own signal. Deferred deletion also keeps
        // this closure, and the answer it holds, alive for the call that follows.
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Builds a small tree with one file at the root and two nested folders, then masters it with
// Joliet and Rock Ridge names. The source folder gets a "tree_" prefix so that it cannot collide
// with the image: "tree.iso" is made from "tree_tree.iso" in the same directory.
std::string MakeTreeIso(const TempDir& dir, const std::string& name)
{
    const fs::path tree = dir / ("tree_" + name);
    fs::create_directories(tree / "Docs" / "Deep");
    // The search test compares the extracted file's size with these 3000 bytes, so the two numbers
    // have to change together.
    orvel::test::WriteWholeFile(tree / "readme.txt", std::string(3000, 'r'));
    orvel::test::WriteWholeFile(tree / "Docs" / "note.txt", "a note\n");
    orvel::test::WriteWholeFile(tree / "Docs" / "Deep" / "whole.txt", std::string(70000, 'w'));
    const std::string iso = (dir / name).string();
    auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -V TREE -o " + ShellQuote(iso) + " " +
                           ShellQuote(tree.string()) + " 2>&1");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return iso;
}

TEST_F(TTessarnFormWiring, LayoutComesBackAsItWasLeft)
{
    form->show();
    RunQueued();
    // The size and position are set after the queued start-up work has run; otherwise the restore
    // that start-up queues could be applied over them.
    form->resize(900, 700);
    form->move(40, 50);
    RunQueued();
    // Measured before the pane is hidden, because this is the height that must be stored for the
    // hidden pane and come back when it is shown again.
    const int explorerHeight = PaneSize(Find<QWidget>("WEViewerGroup"));
    ASSERT_GT(explorerHeight, 30);
    Action("Explorer1")->trigger();
    Action("Toolbar1")->trigger();
    RunQueued();
    auto* tree = Find<QWidget>("PTGroup5");
    auto* splitter = qobject_cast<QSplitter*>(tree->parentWidget());
    const QList<int> sizes = splitter->sizes();
    // The total stays the same, so the splitter has no reason to rescale the values: sizes of 200
    // and 700 would become 260 and 640. This relies on the tree pane being the first of two.
    splitter->setSizes({260, sizes[0] + sizes[1] - 260});
    RunQueued();
    ASSERT_EQ(PaneSize(tree), 260);
    // The window's teardown is what writes the layout, so the stored values can be read right
    // after it, while the form object still exists.
    form->FormDestroy();
    EXPECT_EQ(Stored("Main_Width"), 900);
    EXPECT_EQ(Stored("Main_Height"), 700);
    EXPECT_EQ(Stored("PTGroup5"), 260);
    EXPECT_EQ(Stored("we_visible"), 0);
    EXPECT_EQ(Stored("WEViewerGroup"), explorerHeight);  // hidden, it keeps its height
    EXPECT_EQ(Stored("toolbar_visible"), 0);
    EXPECT_EQ(Stored("Main_Maximized"), 0);

    // The first window must be gone before Make replaces the settings object it was built on. The
    // home directory stays, so the second window reads the file the first one wrote.
    form.reset();
    Make();
    form->show();
    RunQueued();  // the restore start-up queued
    RunQueued();
    EXPECT_EQ(form->size(), QSize(900, 700));
    EXPECT_EQ(PaneSize(Find<QWidget>("PTGroup5")), 260);
    EXPECT_TRUE(Find<QWidget>("WEViewerGroup")->isHidden());
    EXPECT_FALSE(Action("Explorer1")->isChecked());
    EXPECT_FALSE(Action("ExploreToolButton")->isChecked());
    EXPECT_TRUE(Find<QToolBar>("ISOToolBar")->isHidden());
    EXPECT_FALSE(Action("Toolbar1")->isChecked());
    // Shown again, the explorer pane has the height it was left with.
    Action("ExploreToolButton")->trigger();
    RunQueued();
    EXPECT_EQ(PaneSize(Find<QWidget>("WEViewerGroup")), explorerHeight);
}

TEST_F(TTessarnFormWiring, ClosingMaximisedKeepsTheNormalPlaceAndARestoreMaximises)
{
    form->show();
    RunQueued();
    form->resize(800, 600);
    form->SaveLayout();
    ASSERT_EQ(Stored("Main_Width"), 800);
    // A size different from the saved 800 by 600, so that a save which wrongly took the current
    // size would show up in the checks below.
    form->resize(1000, 900);
    form->setWindowState(Qt::WindowMaximized);
    // This second save happens while maximised: it has to set the maximised flag and leave the
    // width and height from the first save alone.
    form->SaveLayout();
    EXPECT_EQ(Stored("Main_Width"), 800);
    EXPECT_EQ(Stored("Main_Height"), 600);
    EXPECT_EQ(Stored("Main_Maximized"), 1);

    // Back to the normal state first, so that the maximised state checked at the end can come only
    // from the restore event.
    form->setWindowState(Qt::WindowNoState);
    // The event is on the stack, so it is sent and handled before sendEvent returns. Posting it
    // would hand its ownership to the event queue.
    QEvent restore(kRestoreLayoutEvent);
    QCoreApplication::sendEvent(form.get(), &restore);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
}

TEST_F(TTessarnFormWiring, ViewTogglesFlipTheExplorerAndTheToolBar)
{
    // The window is not shown in this test, so isVisible would be false for its children in any
    // case. isHidden tells whether the pane itself was explicitly hidden.
    auto* explorer = Find<QWidget>("WEViewerGroup");
    ASSERT_FALSE(explorer->isHidden());
    EXPECT_TRUE(Action("Explorer1")->isChecked());
    EXPECT_TRUE(Action("ExploreToolButton")->isChecked());
    struct Step {
        const char* command;
        // The order makes each command undo a change made by the other as well as follow itself,
        // so an action that kept its own idea of the state would fall out of step. After every
        // step both check marks must agree with the pane.
        bool explorerShown;
    } steps[] = {{"Explorer1", false}, {"ExploreToolButton", true}, {"ExploreToolButton", false}, {"Explorer1", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        Action(step.command)->trigger();
        EXPECT_EQ(!explorer->isHidden(), step.explorerShown);
        EXPECT_EQ(Action("Explorer1")->isChecked(), step.explorerShown);
        EXPECT_EQ(Action("ExploreToolButton")->isChecked(), step.explorerShown);
    }
    Action("Toolbar1")->trigger();
    EXPECT_TRUE(Find<QToolBar>("ISOToolBar")->isHidden());
    EXPECT_FALSE(Action("Toolbar1")->isChecked());
    Action("Toolbar1")->trigger();
    EXPECT_FALSE(Find<QToolBar>("ISOToolBar")->isHidden());
    EXPECT_TRUE(Action("Toolbar1")->isChecked());
}

TEST_F(TTessarnFormWiring, PlaybackEndPostedFromAnotherThreadReachesTheAudioPanel)
{
    int calls = 0;
    // Replaces the panel's update hook with a counter that also checks which thread it is called
    // on. The plain int needs no lock as long as the call arrives on the GUI thread.
    form->UpdateAudioPlayButtons = [&calls] {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        ++calls;
    };
    std::thread player([this] { PostPlayStopped(form.get()); });
    player.join();
    // The other thread has finished, yet nothing has been called: the notice waits in the GUI
    // thread's queue until posted events are delivered.
    EXPECT_EQ(calls, 0);
    RunQueued();
    EXPECT_EQ(calls, 1);
}

TEST_F(TTessarnFormWiring, BurnNowButtonFollowsTheViewModeAndOpensTheBurnDialog)
{
    auto* bar = Find<QToolBar>("ToolBar2");
    // The button belongs to modes 0 and 5 only. The closing 0 checks a move between two modes that
    // both show it, and leaves the button in place for the dialog check below.
    for (int mode : {0, 1, 2, 3, 4, 5, 0}) {
        SCOPED_TRACE(mode);
        form->SetViewMode(mode);
        RunQueued();
        const bool shown = mode == 0 || mode == 5;
        // The member pointer and the lookup by name must agree, so on leaving a mode the pointer
        // is cleared and no child action of that name is left behind.
        EXPECT_EQ(form->BurnNowButton != nullptr, shown);
        EXPECT_EQ(form->findChild<QAction*>(QStringLiteral("BurnNowButton")) != nullptr, shown);
        if (shown) {
            // Right after the search button.
            const QList<QAction*> actions = bar->actions();
            const qsizetype search = actions.indexOf(Action("ToolButton38"));
            // indexOf gives -1 for an action that is not on the bar; then search + 1 would be 0
            // and the next check would look at the first action instead.
            ASSERT_GE(search, 0);
            ASSERT_EQ(actions.value(search + 1), form->BurnNowButton);
            EXPECT_TRUE(form->BurnNowButton->isEnabled());
        }
    }

    TempDir dir;
    orvel::test::SimDrivesEnv env;
    orvel::sim::SimDisc blank;
    blank.MakeBlank(orvel::sim::kCdR, 359849);
    env.Start({{"writer", blank}}, dir);
    // OnNextDialog triggers the button and gives back the class name of the dialog that came up.
    // The empty message list then shows that no prompt was raised on the way.
    EXPECT_EQ(OnNextDialog([this] { form->BurnNowButton->trigger(); }), "TISOBurnCDForm");
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST(TTessarnFormDiscCaption, ADiscOpenedFromItsDriveIsCalledCDDVDDisc)
{
    TempDir dir;
    orvel::test::SimDrivesEnv env;
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(orvel::test::MakeIso(dir, "disc.iso", 5000), orvel::sim::kCdRom, &error)) << error;
    // The simulated reader is started before the window is built. The fixture would build its
    // window in SetUp, ahead of this, which is why the test sets everything up by itself.
    env.Start({{"reader", disc}}, dir);
    QTemporaryDir home;
    ScriptedPrompter prompter;
    OrvelSettings settings(home.filePath("OrvelISO.ini"));
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    auto* menu = form.findChild<QMenu*>(QStringLiteral("OpenCDDVDDriver1"));
    // One drive is simulated, so one entry is expected. The assertion also guards front(), which
    // must not be called on an empty list.
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    EXPECT_EQ(form.windowTitle(), "Orvel Tessarn - CD/DVD Disc");
    // There is no TearDown here, so the window is taken down by hand before the locals are
    // destroyed in reverse order.
    form.FormDestroy();
}

TEST_F(TTessarnFormWiring, ImagePropertiesRenameTheRootAfterOkAndRefuseOtherViews)
{
    for (const char* name : {"ToolButton35", "Properties2"})
        EXPECT_TRUE(Action(name)->isEnabled()) << name;
    EXPECT_EQ(OnNextDialog([this] { Action("ToolButton35")->trigger(); },
                           [](QDialog* dialog) {
                               dialog->findChild<QLineEdit*>(QStringLiteral("VolEdit"))->setText("MY_DISC");
                               dialog->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
                           }),
              "TOrvelPropertyForm");
    // Joliet is written by default: its identifier names the root.
    EXPECT_EQ(form->ImageControl->RootFolder->Name, "MY_DISC");
    EXPECT_EQ(form->ImageControl->VolumeLabel, "MY_DISC");
    auto* tree = Find<QTreeView>("ISOTreeView");
    // The tree model is asked as well as the node, since the pane shows what the model returns for
    // the root.
    EXPECT_EQ(form->TreeModel()->IndexOf(form->ImageControl->RootFolder).data().toString(), "MY_DISC");
    (void)tree;

    // Cancel changes nothing.
    EXPECT_EQ(OnNextDialog([this] { Action("Properties2")->trigger(); },
                           [](QDialog* dialog) {
                               dialog->findChild<QLineEdit*>(QStringLiteral("VolEdit"))->setText("OTHER");
                               dialog->reject();
                           }),
              "TOrvelPropertyForm");
    EXPECT_EQ(form->ImageControl->RootFolder->Name, "MY_DISC");

    // In this view mode the command must raise an error message instead of the dialog. Exactly one
    // message also proves that the OK and Cancel rounds above raised none.
    form->SetViewMode(1);
    Action("ToolButton35")->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "Doesn't support the current opened image file!");
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
}

TEST_F(TTessarnFormWiring, SearchWindowsDeleteThroughTheMainWindowAndShowFolders)
{
    TempDir dir;
    const std::string iso = MakeTreeIso(dir, "tree.iso");
    ASSERT_TRUE(form->OpenImage(iso));
    for (const char* name : {"Search1", "ToolButton37", "Search2", "ToolButton38"})
        EXPECT_TRUE(Action(name)->isEnabled()) << name;
    Action("Search1")->trigger();
    auto* search = form->findChild<TTessarnSearch*>();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(search->SearchRoot, form->ImageControl->RootFolder);

    search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*"));
    // The search goes on after this call returns, so events are processed until it reports that it
    // is done. WaitForMoreEvents sleeps between events instead of spinning.
    search->StartBtnClick();
    while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto* hits = search->findChild<QTreeWidget*>(QStringLiteral("ISOSearchListView"));
    // Selects the hits whose first column is exactly this name and clears the rest, so that each
    // command below acts on that name alone. An unknown name leaves nothing selected.
    auto select = [hits](const QString& name) {
        hits->clearSelection();
        for (int i = 0; i < hits->topLevelItemCount(); ++i)
            if (hits->topLevelItem(i)->text(0) == name)
                hits->topLevelItem(i)->setSelected(true);
    };

    // "Open the containing folder" shows the hit's folder in the main window.
    select(QStringLiteral("note.txt"));
    search->OpenContainedFolder();
    ASSERT_NE(form->CurrentFolder, nullptr);
    EXPECT_EQ(form->CurrentFolder->Name, "Docs");
    // The tree pane has to follow too: its current row must stand for the same folder node that
    // the window holds as current.
    EXPECT_EQ(OrvelImageTreeModel::FolderAt(Find<QTreeView>("ISOTreeView")->currentIndex()), form->CurrentFolder);

    // Extract through the main window's extract dialog and progress.
    select(QStringLiteral("readme.txt"));
    fs::create_directories(dir / "out");
    // The answer is armed before Extract is called, because the modal dialog comes up during that
    // call and the result is checked as soon as it returns.
    WhenDialogShows("TISOExtractForm", [&dir](QDialog* dialog) {
        auto* options = qobject_cast<TISOExtractForm*>(dialog);
        options->SelectFolder(QString::fromStdString((dir / "out").string()));
        options->SelRadioButton->setChecked(true);
        options->FolderCheckBox->setChecked(false);
        options->OkBitBtn->click();
    });
    search->Extract();
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "readme.txt").size(), 3000u);
    // Only the selected hit may be written, so the other folder of the image must not appear in
    // the output.
    EXPECT_FALSE(fs::exists(dir / "out" / "Docs"));

    // Deleting the folder on show: the panes let go and show the tree again.
    select(QStringLiteral("Docs"));
    // Docs is still the current folder from the step above. Its node goes away with the deletion,
    // so the current folder has to move to the root and not be left on a removed node.
    search->Delete();
    EXPECT_EQ(form->ImageControl->RootFolder->FindChild("Docs"), nullptr);
    EXPECT_EQ(form->CurrentFolder, form->ImageControl->RootFolder);
    bool listed = false;
    for (int row = 0; row < form->ListModel()->rowCount(); ++row)
        listed |= form->ListModel()->NodeAt(row)->Name == "Docs";
    EXPECT_FALSE(listed);
    // Zero rows although readme.txt is still at the root: the tree model lists folders, and Docs
    // was the only one directly under it.
    EXPECT_EQ(form->TreeModel()->rowCount(form->TreeModel()->IndexOf(form->ImageControl->RootFolder)), 0);
    EXPECT_TRUE(prompter.Messages.empty());

    // The deletion changed the image: a new image asks first, then closes
    // the search windows.
    QPointer<TTessarnSearch> watched(search);
    // The scripted No declines to save the changed image, so New2Click can go on to the new image
    // after a single question.
    prompter.Answers = {kResultNo};
    form->New2Click();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("Do you want to save %1?").arg(QString::fromStdString(iso)));
    // Deferred deletions have to be requested by type here, since a plain sendPostedEvents outside
    // a running event loop holds them back. The QPointer turns null once the search window is
    // really destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

// "CD/DVD Image Conversion" of a two-session image asks its session with the
// chooser, which starts on the reader's session.
TEST_F(TTessarnFormWiring, ImageConversionAsksTheSessionOfATwoSessionImage)
{
    TempDir dir;
    const fs::path tree1 = dir / "t1", tree2 = dir / "t2";
    fs::create_directories(tree1);
    fs::create_directories(tree2);
    orvel::test::WriteWholeFile(tree1 / "a.txt", std::string(20000, 'a'));
    orvel::test::WriteWholeFile(tree2 / "b.txt", std::string(20000, 'b'));
    // Each tree becomes an image with its own volume name, which later tells from the output's
    // bytes which session was converted. The image is then turned into a BIN for the cue sheet.
    for (auto [tree, volume] : {std::pair{tree1, "FIRST"}, std::pair{tree2, "SECOND"}}) {
        const std::string iso = (dir / (std::string(volume) + ".iso")).string();
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -V " + std::string(volume) + " -o " + ShellQuote(iso) + " " +
                             ShellQuote(tree.string()) + " 2>&1").exit_code, 0);
        ASSERT_EQ(RunCommand(std::string(ORVEL_CONVERT_PATH) + " iso2bin " + ShellQuote(iso) + " " +
                             ShellQuote((dir / (std::string(volume) + ".bin")).string())).exit_code, 0);
    }
    // The REM SESSION lines put each BIN into a session of its own, while the track numbers run on
    // across both. The file names are relative, so the sheet must lie beside the BIN files.
    orvel::test::WriteWholeFile(dir / "multi.cue",
                                "FILE \"FIRST.bin\" BINARY\r\nREM SESSION 01\r\n  TRACK 01 MODE1/2352\r\n"
                                "    INDEX 01 00:00:00\r\nFILE \"SECOND.bin\" BINARY\r\nREM SESSION 02\r\n"
                                "  TRACK 02 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    struct Case {
        const char* pick;  // the session node chosen, or null for Cancel
        const char* target;
        const char* volume;  // what the output holds, or null for none
    } cases[] = {{"Session 1", "one.iso", "FIRST "}, {nullptr, "none.iso", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        QString preselected;
        // Captures by reference, so it has to run while this pass of the loop is still active. The
        // conversion below is driven to its end inside OnNextDialog, and preselected is read after
        // that.
        auto answerChooser = [&](QDialog* chooser) {
            auto* sessions = chooser->findChild<QTreeWidget*>(QStringLiteral("SessionTreeView"));
            ASSERT_NE(sessions, nullptr);
            EXPECT_EQ(sessions->topLevelItemCount(), 2);
            // Taken before the selection is changed, so it records the session the chooser started
            // on. No current item gives an empty string, which fails the comparison below.
            preselected = sessions->currentItem() ? sessions->currentItem()->text(0) : QString();
            if (!c.pick) {
                chooser->reject();
                return;
            }
            for (int i = 0; i < sessions->topLevelItemCount(); ++i)
                if (sessions->topLevelItem(i)->text(0) == QLatin1String(c.pick))
                    sessions->setCurrentItem(sessions->topLevelItem(i));
            chooser->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
        };
        auto fillConversion = [&](QDialog* conversion) {
            conversion->findChild<QLineEdit*>(QStringLiteral("SrcFileEdit"))
                ->setText(QString::fromStdString((dir / "multi.cue").string()));
            auto* target = conversion->findChild<QComboBox*>(QStringLiteral("DstFileEdit"));
            target->setEditText(QString::fromStdString((dir / c.target).string()));
            conversion->findChild<QComboBox*>(QStringLiteral("OutputFormatComboBox"))->setCurrentIndex(0);
            // The chooser comes up over the progress dialog once the source opens.
            WhenDialogShows("TISOMultiSelForm", answerChooser);
            // This click starts the conversion and with it the chooser, so the source, the target
            // and the chooser's answer all have to be in place before it.
            conversion->findChild<QPushButton*>(QStringLiteral("ConvertBitBtn"))->click();
        };
        EXPECT_EQ(OnNextDialog([this] { Action("CDDVDImageConversion1")->trigger(); }, fillConversion),
                  "TOrvelConversionForm");
        EXPECT_EQ(preselected, "Session 2");
        if (c.volume) {
            std::vector<uint8_t> out = orvel::test::ReadWholeFile(dir / c.target);
            // Makes sure the six bytes read next lie inside the file.
            ASSERT_GT(out.size(), 32814u);
            // In an image of 2048-byte sectors the primary volume descriptor is sector 16, and its
            // volume identifier starts 40 bytes in: 16 * 2048 + 40 = 32808. Identifiers are padded
            // with spaces, so six bytes read "FIRST " for session 1 and would read "SECOND" for
            // session 2.
            EXPECT_EQ(std::string(out.begin() + 32808, out.begin() + 32814), c.volume);
        } else {
            // Cancelling the chooser must leave no output file behind, not even an empty one.
            EXPECT_FALSE(fs::exists(dir / c.target));
        }
    }
    EXPECT_TRUE(prompter.Messages.empty());
}

}  // namespace
