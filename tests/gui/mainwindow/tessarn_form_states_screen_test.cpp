// The main window on a real X display (Xvfb) in the states people see most:
// empty, an image opened, a deep folder shown, and the DVD-Video question.
// The screenshots land in <build>/screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "tests/support/dvd_folder.h"
#include "tests/support/test_support.h"
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

namespace {

using orvel::test::ReadLine;
using Display = orvel::test::VirtualDisplay;

// The window runs in a separate helper program, found by its absolute path in the build tree, so
// it has to be built before this test runs.
const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/main_window_states/orvel_main_window_states");

// Writes both Joliet and Rock Ridge names. A failed run is recorded but doesn't stop the caller,
// which still gets the path.
std::string MakeImage(const fs::path& source, const fs::path& image)
{
    auto made = RunCommand("xorriso -as mkisofs -J -R -V SHOTS -o " + ShellQuote(image.string()) + " " +
                           ShellQuote(source.string()) + " 2>&1");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return image.string();
}

class TTessarnFormScreenStates : public ::testing::TestWithParam<const char*> {};

// Starts the helper on a display of its own, waits until it reports the window, takes the picture
// from outside with a second program, then asks the helper to quit.
TEST_P(TTessarnFormScreenStates, StateIsShownAndShot)
{
    const std::string state = GetParam();
    orvel::test::TempDir files;
    std::string image;
    if (state == "opened" || state == "deep") {
        fs::path source = files / "src";
        fs::path deep = source / "Ordner" / "Unterordner" / "tiefer" / "noch tiefer" / "ganz unten";
        fs::create_directories(deep);
        // The size follows from the name's length, so the list shows varied numbers: "readme.txt"
        // has 10 letters and gets 1000 + 9970 = 10970 bytes.
        for (const char* name : {"readme.txt", "setup.exe", "Bild.png", "Lied.mp3", "archiv.zip", "seite.html"})
            std::ofstream(source / name) << std::string(1000 + std::char_traits<char>::length(name) * 997, 'x');
        std::ofstream(deep / "letzte Datei.txt") << "unten";
        std::ofstream(deep / "Notizen.pdf") << "%PDF";
        image = MakeImage(source, files / "shots.iso");
    } else if (state == "dvdquery") {
        orvel::test::WriteDvdFolder(files / "dvd", {});
        image = MakeImage(files / "dvd", files / "movie.iso");
    }
    // Declared before the processes, so it is destroyed after them and the display outlives its
    // clients.
    Display display;
    ASSERT_FALSE(display.Name().isEmpty());
    orvel::test::TempDir home;
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(QString::fromStdString(home.path().string())));
    // Errors go to the test's own output, while standard output stays readable for the line
    // awaited below.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QString::fromStdString(state)};
    if (!image.empty())
        arguments << QString::fromStdString(image);
    driver.start(kDriver, arguments);
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    // The picture must wait for this line, or it could catch the screen before the window is up.
    ASSERT_EQ(ReadLine(driver), "SHOWN");
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    QString file = shots.filePath(QString::fromStdString("main_window_" + state + ".png"));
    // Removes the picture of an earlier run, which could otherwise be loaded below and hide a
    // failed shot.
    QFile::remove(file);
    QProcess shot;
    shot.setProcessEnvironment(display.Environment(QString::fromStdString(home.path().string())));
    // Captures the whole screen, so it needs the same display environment as the helper.
    shot.start("import", {"-window", "root", file});
    ASSERT_TRUE(orvel::test::WaitFinished(shot, shot.program()));
    EXPECT_EQ(shot.exitCode(), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    // Rules out a crash only; the helper's exit code isn't looked at.
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    // Two distant points of different colour show that the screen isn't one blank area. Whether
    // the state looks right is left to the person.
    EXPECT_NE(picture.pixel(10, 10), picture.pixel(500, 400));
}

// Each name is passed to the helper and becomes part of the picture's file name. A new state that
// needs an image also needs a branch in the test.
INSTANTIATE_TEST_SUITE_P(States, TTessarnFormScreenStates, ::testing::Values("empty", "opened", "deep", "dvdquery"));

}  // namespace
