// The program on a real X display (Xvfb) with a filled FAT image in view
// mode 1; the screen is taken with ImageMagick for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::VirtualDisplay;

const QString kProgram = QStringLiteral(ORVEL_BINARY_DIR "/gui/OrvelISO");

// The rows of the list have been painted: the list's area is no longer one
// flat colour.
bool ListPainted(const QImage& shot)
{
    if (shot.isNull())
        return false;
    const QRgb first = shot.pixel(shot.width() / 2, shot.height() / 4);
    for (int y = shot.height() / 8; y < shot.height() / 2; y += 2)
        for (int x = shot.width() / 3; x < shot.width() * 2 / 3; x += 2)
            if (shot.pixel(x, y) != first)
                return true;
    return false;
}

// A floppy made by mkfs.fat and filled by mcopy -s with a few folders and
// files.
std::string MakeFilledImage(const orvel::test::TempDir& files)
{
    const auto source = files / "src";
    std::filesystem::create_directories(source / "Documents" / "Letters");
    std::filesystem::create_directories(source / "Pictures");
    orvel::test::WriteWholeFile(source / "readme.txt", std::string("A floppy made for the screenshot.\n"));
    orvel::test::WriteWholeFile(source / "setup.exe", std::string(24000, 'x'));
    orvel::test::WriteWholeFile(source / "notes.html", std::string("<p>notes</p>"));
    orvel::test::WriteWholeFile(source / "Documents" / "plan.txt", std::string("plan"));
    const std::string image = (files / "filled.img").string();
    const std::string env = "env LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1 ";
    EXPECT_EQ(orvel::test::RunCommand(env + "mkfs.fat -C -n FLOPPY " + orvel::test::ShellQuote(image) + " 1440")
                  .exit_code,
              0);
    EXPECT_EQ(orvel::test::RunCommand(env + "mcopy -s -m -i " + orvel::test::ShellQuote(image) + " " +
                                      orvel::test::ShellQuote(source.string()) + "/* ::/")
                  .exit_code,
              0);
    return image;
}

TEST(TTessarnFormDiskPaneScreen, FilledImageInViewModeOneIsShot)
{
    orvel::test::TempDir files;
    const std::string image = MakeFilledImage(files);

    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(display.Environment(home.path()));
    program.start(kProgram, {QString::fromStdString(image)});
    ASSERT_TRUE(orvel::test::WaitStarted(program, program.program()));
    const QString caption = QStringLiteral("^Orvel Tessarn - %1$").arg(QString::fromStdString(image));
    ASSERT_EQ(display.Run("xdotool", {"search", "--sync", "--onlyvisible", "--name", caption, "windowsize", "1000", "700"},
                          home.path()),
              0);
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath("disk_pane_view_mode_1.png");
    // The window is found before it is painted: shoot until the list shows.
    QImage shot;
    const QDeadlineTimer deadline = orvel::test::WaitDeadline();
    while (!ListPainted(shot) && !deadline.hasExpired()) {
        QFile::remove(file);
        ASSERT_EQ(display.Run("import", {"-window", "root", file}, home.path()), 0);
        shot = QImage(file);
    }
    if (!ListPainted(shot))
        orvel::test::ReportMiss("the disk list painted on the screen", orvel::test::Describe(program));
    program.terminate();
    orvel::test::WaitFinished(program, program.program());
}

// The program started as the shell starts it for EXTRACT_TO on a FAT image:
// the disk image on show under its path, the pane's extract dialog over it;
// closing the dialog ends the program.
TEST(TTessarnFormDiskPaneScreen, ShellExtractToShowsThePanesExtractDialogThenEnds)
{
    orvel::test::TempDir files;
    const std::string image = MakeFilledImage(files);
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(display.Environment(home.path()));
    program.start(kProgram, {"/shext", "EXTRACT_TO", QString::fromStdString(image)});
    ASSERT_TRUE(orvel::test::WaitStarted(program, program.program()));
    ASSERT_EQ(display.Run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Extract to \\.\\.\\.$"}, home.path()), 0);
    const QString caption = QStringLiteral("^Orvel Tessarn - %1$").arg(QString::fromStdString(image));
    EXPECT_EQ(display.Run("xdotool", {"search", "--name", caption}, home.path()), 0);
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    EXPECT_EQ(display.Run("import", {"-window", "root", shots.filePath("disk_pane_extract_to.png")}, home.path()), 0);
    ASSERT_TRUE(display.Key("^Extract to \\.\\.\\.$", {"Escape"}, home.path()));
    ASSERT_TRUE(orvel::test::WaitFinished(program, program.program()));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
