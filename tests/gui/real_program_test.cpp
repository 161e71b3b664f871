// The real-program harness itself: the built OrvelISO opens an image on its
// own display, is read and driven through AT-SPI, xdotool and its menus,
// and ends through File > Exit with its settings in the test's home.
#include <gtest/gtest.h>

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

}  // namespace
