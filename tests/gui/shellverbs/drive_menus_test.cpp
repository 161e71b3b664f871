// The drive menus over simulated drives, opening a drive's disc, the
// burn-now rule, and the layout values kept between runs.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include "gui/mainwindow/drive_menus.h"
#include "gui/mainwindow/main_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Keeps the menu's own order, so a caption's index is also the index of its action.
QStringList Captions(QMenu& menu)
{
    QStringList captions;
    for (QAction* action : menu.actions()) captions << action->text();
    return captions;
}

// Runs one reader with a disc and one empty writer through both menus, then clicks their items
// with hooks that stand in for the main window.
TEST(TCDDriverMenuItem, ReaderAndWriterFillBothMenusAndTheWriterOpensItsDisc)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "disc.iso", 100000);
    SimDisc reader, writer;
    std::string error;
    ASSERT_TRUE(reader.LoadIso(iso, kDvdRom, &error)) << error;
    SimDrivesEnv env;
    env.Start({{"reader", reader}, {"writer", writer}}, dir);
    CDC_OpenDrives();
    // Must come after the drives are opened and before the menus are built. The writer is left as
    // the simulation made it, which is what puts it in the second menu.
    SimDrivesEnv::Drive(env.paths[0])->recordable = false;

    QMenu open, more;
    std::vector<TCDDriverMenuItem*> clicked;
    // The result counts the drives, not the menu items: two drives give 2, although three items
    // are made.
    EXPECT_EQ(BuildDriveMenus(&open, &more, [&](TCDDriverMenuItem* item) { clicked.push_back(item); }), 2);
    const QStringList all = Captions(open);
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].startsWith(QStringLiteral("0, ")) && all[0].endsWith(QStringLiteral("(reader)"))) << all[0].toStdString();
    EXPECT_TRUE(all[1].startsWith(QStringLiteral("1, ")) && all[1].endsWith(QStringLiteral("(writer)")));
    // The writer keeps its number from the full list, so the second menu starts at "1, " and not
    // at "0, ".
    EXPECT_EQ(Captions(more), QStringList{all[1]});
    EXPECT_TRUE(more.isEnabled());
    more.actions()[0]->trigger();
    ASSERT_EQ(clicked.size(), 1u);

    // The reader's disc opens as an image, once the save question allowed it.
    ScriptedPrompter prompter;
    OrvelISOControl document;
    QString opened;
    // The hook captures this by reference, so changing it later changes the answer without
    // building the hooks again.
    bool discard = false;
    DriveItemHooks hooks;
    hooks.Prompter = &prompter;
    hooks.ConfirmDiscard = [&] { return discard; };
    hooks.OpenImage = [&](const QString& path) {
        opened = path;
        return document.OpenImage(path.toStdString().c_str(), false, nullptr, nullptr);
    };
    // The cast is unchecked and relies on the menu holding nothing but drive items.
    auto* readerItem = static_cast<TCDDriverMenuItem*>(open.actions()[0]);
    // A refused save question gives -1 before OpenImage is reached, which the path still being
    // empty shows.
    EXPECT_EQ(DriveItemClick(*readerItem, hooks), -1);
    EXPECT_TRUE(opened.isEmpty());
    discard = true;
    EXPECT_EQ(DriveItemClick(*readerItem, hooks), 0);
    EXPECT_EQ(opened, DiscPath(env.paths[0]));
    // A disc has no file name to show, so its path is turned into a fixed caption.
    EXPECT_EQ(ImageCaptionName(opened), QStringLiteral("CD/DVD Disc"));
    EXPECT_NE(document.RootFolder->FindChild("data.bin"), nullptr);
    document.CloseImage();

    // The writer's tray is empty.
    EXPECT_EQ(DriveItemClick(*clicked[0], hooks), -1);
    // Discarding is still allowed here, so the -1 comes from the empty tray. The count of one also
    // shows that neither click on the reader brought up a message.
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("Please insert a disk into drive."));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("Insert Disk"));

    // A drive gone from the list is simply not found.
    TCDDriverMenuItem gone(nullptr);
    gone.DriveName = QStringLiteral("no such drive");
    EXPECT_EQ(DriveItemClick(gone, hooks), -1);
    // Still one message: an unknown drive fails silently, unlike an empty tray.
    EXPECT_EQ(prompter.Messages.size(), 1u);
}

TEST(TCDDriverMenuItem, WithoutAWriterTheContinueMenuIsDisabled)
{
    TempDir dir;
    SimDisc empty;
    SimDrivesEnv env;
    env.Start({{"reader", empty}}, dir);
    CDC_OpenDrives();
    SimDrivesEnv::Drive(env.paths[0])->recordable = false;
    QMenu open, more;
    // The click callback can be empty because no item is triggered in this test.
    BuildDriveMenus(&open, &more, {});
    EXPECT_EQ(open.actions().size(), 1);
    EXPECT_TRUE(more.actions().isEmpty());
    EXPECT_FALSE(more.isEnabled());
}

TEST(BurnNowButton, ShownInImageModesOnly)
{
    // The index is the mode, so only modes 0 and 5 show the button.
    const bool expected[] = {true, false, false, false, false, true};
    for (int mode = 0; mode < 6; ++mode) EXPECT_EQ(BurnNowButtonShown(mode), expected[mode]) << mode;
}

TEST(MainLayout, SmallValuesGrowAndAMaximisedCloseKeepsTheNormalPlace)
{
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("OrvelISO.ini")), QSettings::IniFormat);
    RestoredLayout none = RestoreLayout(settings);
    // Values never stored come back as empty optionals, so a caller can tell them from a stored 0
    // or false.
    EXPECT_FALSE(none.Width.has_value());
    EXPECT_FALSE(none.ExplorerVisible.has_value());

    MainLayout layout;
    // The width of 50 comes back as 100 and the groups of 10 and -4 as 30, while 700, 120 and 200
    // are large enough to stay. Left and Top have no such minimum: 40 and 30 return unchanged.
    layout.Normal = QRect(40, 30, 50, 700);
    layout.WEViewerGroup = 120;
    layout.PTGroup9 = 200;
    layout.PTGroup5 = 10;
    layout.PTGroup3 = -4;
    layout.ExplorerVisible = true;
    layout.ToolbarVisible = false;
    ASSERT_TRUE(SaveLayout(settings, layout));
    RestoredLayout r = RestoreLayout(settings);
    EXPECT_EQ(r.Left, 40);
    EXPECT_EQ(r.Top, 30);
    EXPECT_EQ(r.Width, 100);
    EXPECT_EQ(r.Height, 700);
    EXPECT_EQ(r.WEViewerGroup, 120);
    EXPECT_EQ(r.PTGroup9, 200);
    EXPECT_EQ(r.PTGroup5, 30);
    EXPECT_EQ(r.PTGroup3, 30);
    EXPECT_EQ(r.ExplorerVisible, true);
    EXPECT_EQ(r.ToolbarVisible, false);
    EXPECT_EQ(r.Maximized, false);

    layout.Maximized = true;
    // This is the full-screen rectangle of a maximised window. It must not replace the stored
    // place, so 40, 100 and 700 from the first save are expected again.
    layout.Normal = QRect(0, 0, 1920, 1080);
    ASSERT_TRUE(SaveLayout(settings, layout));
    r = RestoreLayout(settings);
    EXPECT_EQ(r.Maximized, true);
    EXPECT_EQ(r.Left, 40);
    EXPECT_EQ(r.Width, 100);
    EXPECT_EQ(r.Height, 700);

    // Text that is not a number counts as not stored, rather than as 0.
    settings.setValue(QStringLiteral("Main_Top"), QStringLiteral("tall"));
    EXPECT_FALSE(RestoreLayout(settings).Top.has_value());
}

}  // namespace
