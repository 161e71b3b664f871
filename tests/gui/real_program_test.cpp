// The real-program harness itself: the built OrvelISO opens an image on its
// own display, is read and driven through AT-SPI, xdotool and its menus,
// and ends through File > Exit with its settings in the test's home.
#include <gtest/gtest.h>

#include <signal.h>

#include <QSettings>
#include <filesystem>

#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::RealProgram;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

TEST(RealProgramHarness, OpensDrivesAnswersAndExits)
{
    orvel::test::TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    const std::string iso = (dir / "harness.iso").string();
    const auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -V HARNESS -o " + ShellQuote(iso) + " " +
                                 ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    RealProgram program({QString::fromStdString(iso)}, "[General]\nMain_Width=760\nMain_Height=560\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("harness\\.iso"));
    ASSERT_FALSE(main.isEmpty());
    EXPECT_EQ(program.Text(main, "ISOStatusPanel2").toStdString(), "1 files  3,000 bytes");

    // An audio CD document refuses the boot commands with a message box,
    // answered once with the mouse and once with the keyboard.
    ASSERT_TRUE(program.Trigger({"File", "New", "Audio CD Image"}));
    const QString audio = program.WaitForWindow("Orvel Tessarn - Audio Image File");
    ASSERT_FALSE(audio.isEmpty());
    for (const bool byMouse : {true, false}) {
        ASSERT_TRUE(program.Trigger({"Tools", "Clear Boot Image"}));
        ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
        EXPECT_EQ(program.Texts("ERROR"), QStringList{"Doesn't support the current opened image file!"});
        if (byMouse)
            program.Click("ERROR", "OK");
        else
            program.Key("ERROR", "Return");
        program.WaitForWindowGone("ERROR");
    }

    ASSERT_TRUE(program.Screenshot("real_program_audio_document.png"));

    // A window made at run time is found by its components' names too: the
    // open command's file chooser opens the image again.
    ASSERT_TRUE(program.Trigger({"File", "Open ..."}));
    const QString chooser = program.WaitForWindow("Open CD/DVD image file");
    ASSERT_FALSE(chooser.isEmpty());
    ASSERT_TRUE(program.SetText(chooser, "fileNameEdit", QString::fromStdString(iso)));
    program.Key(chooser, "Return");
    program.WaitForWindow(main);

    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
    // The program kept its layout in the test's home, where its settings
    // came from.
    EXPECT_EQ(QSettings(program.SettingsPath(), QSettings::IniFormat).value("Main_Width").toInt(), 760);
}

// A program that reads its input late (a busy machine; here it is stopped
// while the mouse is pressed and moved) reads the press and the moves at
// once and keeps only the last move, so a drag that moved straight on to
// its target and let go dropped nothing.  The harness's drag goes on moving
// until the program has begun the drag, and the file arrives.
TEST(RealProgramHarness, ADragReachesAProgramThatReadsItsInputLate)
{
    RealProgram program({}, "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString fresh = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file$"));
    ASSERT_FALSE(fresh.isEmpty());
    orvel::test::WriteWholeFile(std::filesystem::path(program.Home().toStdString()) / "late.txt",
                                std::string(300, 'l'));
    const QPoint from = program.WaitForItem(fresh, "ExploreShellDetails", "late.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    const QPoint to = program.Point(fresh, "ISOListView");
    ASSERT_NE(to, QPoint(-1, -1));
    const pid_t pid = pid_t(program.Pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    bool continued = false;
    const bool dragged = program.Drag(fresh, from, to, [&] { continued = ::kill(pid, SIGCONT) == 0; });
    if (!continued)
        ::kill(pid, SIGCONT);
    ASSERT_TRUE(continued);
    ASSERT_TRUE(dragged);
    const QString marked = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file\\*$"));
    ASSERT_FALSE(marked.isEmpty());
    EXPECT_NE(program.WaitForItem(marked, "ISOListView", "late.txt"), QPoint(-1, -1));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
