// The main window on a real X display of its own (Xvfb): the menus are opened
// with the mouse through xdotool and the screen is taken with ImageMagick.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace {

using orvel::test::ReadLine;
using orvel::test::VirtualDisplay;

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/gui_screenshot/orvel_gui_screenshot");
const QString kProgram = QStringLiteral(ORVEL_BINARY_DIR "/gui/OrvelISO");

QStringList Point(const QString& line, const QString& word)
{
    QStringList parts = line.split(' ');
    EXPECT_EQ(parts.value(0), word) << line.toStdString();
    return {parts.value(1), parts.value(2)};
}

TEST(TTessarnFormScreen, LanguageMenuOpensWithTheMouseAndIsShot)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    QStringList view = Point(ReadLine(driver), "VIEW");
    ASSERT_TRUE(display.Click("^Orvel Tessarn - New image file$", QPoint(view[0].toInt(), view[1].toInt()), home.path()));
    QStringList language = Point(ReadLine(driver), "LANGUAGE");
    ASSERT_EQ(display.Run("xdotool", {"mousemove", language[0], language[1], "click", "1"}, home.path()), 0);
    ASSERT_EQ(ReadLine(driver), "SHOWN");
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    QString file = shots.filePath("main_window_language_menu.png");
    QFile::remove(file);
    ASSERT_EQ(display.Run("import", {"-window", "root", file}, home.path()), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    // The shot holds the window: not one flat colour.
    QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1024, 768));
    EXPECT_NE(shot.pixel(10, 10), shot.pixel(1000, 700));
}

// The program itself starts on a display and puts up its window with the
// caption of a new image.
TEST(TTessarnFormScreen, ProgramStartsWithItsCaption)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(display.Environment(home.path()));
    program.start(kProgram, {});
    ASSERT_TRUE(orvel::test::WaitStarted(program, program.program()));
    EXPECT_EQ(display.Run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Orvel Tessarn - New image file$"}, home.path()),
              0);
    program.terminate();
    orvel::test::WaitFinished(program, program.program());
}

}  // namespace
