// Everyday flows through the built program as a user runs them: a search
// hit handed to the desktop's opener when no text viewer is set, a file
// dragged from the explorer pane into the image, a disk-image file dragged
// onto a file of the user's in the explorer pane, a DVD+RW in a drive edited
// and saved in place.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <filesystem>

#include "drives/drive_list.h"
#include "drives/sim/sim_device.h"
#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

const QString kSearch = QStringLiteral("Search ...");

void Shoot(RealProgram& program)
{
    EXPECT_TRUE(program.Screenshot(
        QString("real_program_flows_%1.png").arg(::testing::UnitTest::GetInstance()->current_test_info()->name())));
}

// With no text viewer set, the search window's view-with command extracts
// the hit and hands it to the desktop's opener, here a stand-in first on
// PATH that writes down what it was given.
TEST(RealProgramFlows, SearchViewWithoutATextViewerHandsTheFileToTheDesktop)
{
    orvel::test::TempDir dir;
    const std::string text = "lines of a note\nsecond line\n";
    fs::create_directories(dir / "tree" / "docs");
    orvel::test::WriteWholeFile(dir / "tree" / "docs" / "note.txt", text);
    orvel::test::WriteWholeFile(dir / "tree" / "other.bin", "not a hit");
    const std::string iso = (dir / "view.iso").string();
    const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -V VIEWWITH -o " +
                                              orvel::test::ShellQuote(iso) + " " +
                                              orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    fs::create_directories(dir / "bin");
    const std::string opened = (dir / "opened.txt").string();
    orvel::test::WriteWholeFile(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened +
                                                              ".part' && mv '" + opened + ".part' '" + opened + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString((dir / "bin").string()) + ":" + qEnvironmentVariable("PATH"));

    RealProgram program({QString::fromStdString(iso)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=640\nMain_Height=560\n", env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("view\\.iso"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(program.Click(main, "ToolButton37"));
    ASSERT_FALSE(program.WaitForWindow(kSearch).isEmpty());
    ASSERT_TRUE(program.SetText(kSearch, "NameEdit", "note.txt"));
    ASSERT_TRUE(program.Click(kSearch, "StartBtn"));
    const QPoint hit = program.WaitForItem(kSearch, "ISOSearchListView", "note.txt");
    ASSERT_NE(hit, QPoint(-1, -1));
    // Chosen with a left click, then the pop-up menu from a right click; its
    // fourth command is "View with text viewer".
    ASSERT_EQ(program.Xdotool({"mousemove", QString::number(hit.x()), QString::number(hit.y()), "click", "1"}), 0);
    ASSERT_EQ(program.Xdotool({"click", "3"}), 0);
    ASSERT_TRUE(program.Key("Down Down Down Down Return"));
    // The opener runs apart from the program; its file appears whole.
    while (!::testing::Test::HasFailure() && !fs::exists(opened))
        QThread::msleep(50);
    Shoot(program);
    const std::vector<uint8_t> said = orvel::test::ReadWholeFile(opened);
    const QString argument = QString::fromUtf8(reinterpret_cast<const char*>(said.data()), said.size()).trimmed();
    const QUrl url(argument);
    const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
    EXPECT_EQ(QFileInfo(path).fileName(), "note.txt") << argument.toStdString();
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(path.toStdString());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << path.toStdString();
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// The explorer pane starts in the home folder with its Details view; a file
// dragged from there with the mouse onto the image list is added to the
// image, which is marked changed.
TEST(RealProgramFlows, FileDraggedFromTheExplorerDetailsJoinsTheImage)
{
    RealProgram program({}, "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString fresh = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file$"));
    ASSERT_FALSE(fresh.isEmpty());
    // Written once the program runs: the explorer shows it as it comes.
    orvel::test::WriteWholeFile(fs::path(program.Home().toStdString()) / "dragged_in.txt", std::string(300, 'd'));
    EXPECT_TRUE(program.States(fresh, "ExploreShellDetails").contains("showing"));
    const QPoint from = program.WaitForItem(fresh, "ExploreShellDetails", "dragged_in.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    const QPoint to = program.Point(fresh, "ISOListView");
    ASSERT_NE(to, QPoint(-1, -1));
    // Pressed on the row, moved in steps until it is a drag, then over the
    // list and released there.
    ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}),
              0);
    for (int step = 1; step <= 5; ++step)
        ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x() + 8 * step), QString::number(from.y())}), 0);
    for (int step = 0; step <= 2; ++step)
        ASSERT_EQ(program.Xdotool({"mousemove", QString::number(to.x() + 4 * step), QString::number(to.y())}), 0);
    ASSERT_EQ(program.Xdotool({"mouseup", "1"}), 0);
    const QString marked = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file\\*$"));
    ASSERT_FALSE(marked.isEmpty());
    EXPECT_NE(program.WaitForItem(marked, "ISOListView", "dragged_in.txt"), QPoint(-1, -1));
    Shoot(program);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// A file of a FAT image dragged from the disk pane onto the explorer pane,
// whose folder already holds a file of that name: the overwrite question
// comes first; No keeps the user's file, Yes replaces it.
TEST(RealProgramFlows, DiskFileDroppedOnTheExplorerAsksBeforeReplacingTheUsersFile)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "src");
    orvel::test::WriteWholeFile(dir / "src" / "note.txt", std::string("from the disk"));
    const std::string image = (dir / "disk.img").string();
    const auto made = orvel::test::RunCommand(
        "env MTOOLS_SKIP_CHECK=1 sh -c " +
        orvel::test::ShellQuote("mkfs.fat -C " + orvel::test::ShellQuote(image) + " 1440 && mcopy -i " +
                                orvel::test::ShellQuote(image) + " " +
                                orvel::test::ShellQuote((dir / "src" / "note.txt").string()) + " ::/") +
        " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    RealProgram program({QString::fromStdString(image)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("disk\\.img$"));
    ASSERT_FALSE(main.isEmpty());
    // The explorer shows the home folder, which holds a note of the user's.
    const fs::path mine = fs::path(program.Home().toStdString()) / "note.txt";
    orvel::test::WriteWholeFile(mine, std::string("my own note"));
    ASSERT_NE(program.WaitForItem(main, "ExploreShellDetails", "note.txt"), QPoint(-1, -1));
    // Dropped below the explorer's rows: into the folder on show.
    const QPoint list = program.Point(main, "ExploreShellDetails");
    const QPoint to(list.x(), list.y() + 60);
    auto drag = [&] {
        const QPoint from = program.WaitForItem(main, "DIListView", "note.txt");
        ASSERT_NE(from, QPoint(-1, -1));
        ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown",
                                   "1"}),
                  0);
        for (int step = 1; step <= 5; ++step)
            ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x() + 8 * step), QString::number(from.y())}),
                      0);
        for (int step = 0; step <= 2; ++step)
            ASSERT_EQ(program.Xdotool({"mousemove", QString::number(to.x() + 4 * step), QString::number(to.y())}), 0);
        ASSERT_EQ(program.Xdotool({"mouseup", "1"}), 0);
    };
    auto content = [&mine] {
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(mine);
        return std::string(bytes.begin(), bytes.end());
    };
    const QString query = QStringLiteral("Query for overwriting");
    drag();
    ASSERT_EQ(program.WaitForWindow(query), query);
    EXPECT_TRUE(program.Screenshot("real_program_flows_disk_drop_overwrite_question.png"));
    ASSERT_TRUE(program.Click(query, "NoBtn"));
    program.WaitForWindowGone(query);
    EXPECT_EQ(content(), "my own note");

    drag();
    ASSERT_EQ(program.WaitForWindow(query), query);
    ASSERT_TRUE(program.Click(query, "YesBtn"));
    program.WaitForWindowGone(query);
    // The extraction runs in its progress window; the file is replaced whole.
    const std::string wanted = "from the disk";
    while (!::testing::Test::HasFailure() && content() != wanted)
        QThread::msleep(50);
    EXPECT_EQ(content(), wanted);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// A DVD+RW in a (simulated) drive that writes at random, opened from the
// command line by its drive path: a file dragged from the explorer joins the
// image, File > Save writes it onto the disc, and the disc, exported and read
// by the peer after the program ended, holds it beside the file it had.
TEST(RealProgramFlows, AFileAddedToADvdPlusRwInADriveIsSavedOntoTheDisc)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(5000, 'r'));
    const std::string iso = (dir / "disc.iso").string();
    const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -V REWRITABLE -o " +
                                              orvel::test::ShellQuote(iso) + " " +
                                              orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(iso, orvel::sim::kDvdPlusRw, &error)) << error;
    const std::string state = (dir / "rewritable.simdrive").string();
    ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(state, disc, &error)) << error;
    QProcessEnvironment env;
    env.insert(kSimDrivesVariable, QString::fromStdString(state));

    RealProgram program({QString::fromStdString("?*\\" + state)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n", env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow("Orvel Tessarn - CD/DVD Disc");
    ASSERT_FALSE(main.isEmpty());
    orvel::test::WriteWholeFile(fs::path(program.Home().toStdString()) / "onto_the_disc.txt", std::string(700, 'd'));
    const QPoint from = program.WaitForItem(main, "ExploreShellDetails", "onto_the_disc.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    const QPoint to = program.Point(main, "ISOListView");
    ASSERT_NE(to, QPoint(-1, -1));
    ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}),
              0);
    for (int step = 1; step <= 5; ++step)
        ASSERT_EQ(program.Xdotool({"mousemove", QString::number(from.x() + 8 * step), QString::number(from.y())}), 0);
    for (int step = 0; step <= 2; ++step)
        ASSERT_EQ(program.Xdotool({"mousemove", QString::number(to.x() + 4 * step), QString::number(to.y())}), 0);
    ASSERT_EQ(program.Xdotool({"mouseup", "1"}), 0);
    const QString marked = program.WaitForWindow("Orvel Tessarn - CD/DVD Disc*");
    ASSERT_FALSE(marked.isEmpty());

    ASSERT_TRUE(program.Trigger({"File", "Save"}));
    program.WaitForWindowGone(marked);
    ASSERT_EQ(program.WaitForWindow("Orvel Tessarn - CD/DVD Disc"), main);
    EXPECT_NE(program.WaitForItem(main, "ISOListView", "onto_the_disc.txt"), QPoint(-1, -1));
    Shoot(program);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);

    orvel::sim::SimDisc after;
    ASSERT_TRUE(after.Load(state, &error)) << error;
    const std::string exported = (dir / "exported.iso").string();
    ASSERT_TRUE(after.ExportIso(exported, &error)) << error;
    const auto extracted = orvel::test::RunCommand("osirrox -indev " + orvel::test::ShellQuote(exported) +
                                                   " -extract / " + orvel::test::ShellQuote((dir / "out").string()) +
                                                   " 2>&1");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "readme.txt"), std::vector<uint8_t>(5000, 'r'));
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "onto_the_disc.txt"), std::vector<uint8_t>(700, 'd'));
}

}  // namespace
