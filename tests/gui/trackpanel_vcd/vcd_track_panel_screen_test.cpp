// The Video CD track panel on a real X display (Xvfb) with two tracks; the
// screenshot lands in <build>/screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::ReadLine;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

// Makes two short clips with ffmpeg, hands them to a driver program on a virtual display and takes
// a picture of the whole screen once the driver reports SHOWN. The driver stays up until it reads
// quit, so the window is there while the picture is taken. The checks cover a normal exit and a
// picture that is not one flat colour at two points.
const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/vcd_panel_screen/orvel_vcd_panel_screen");

TEST(TVCDTrackPanelScreen, PanelWithTwoTracksIsShot)
{
    orvel::test::TempDir files;
    QStringList tracks;
    for (const char* name : {"Holiday.mpg", "Birthday.mpg"}) {
        const std::string file = (files.path() / name).string();
        // Error text is joined to the output, so a failed run shows its reason in the ASSERT
        // below.
        const auto made = RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 "
                                     "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -target pal-vcd -y " +
                                     ShellQuote(file) + " 2>&1");
        ASSERT_EQ(0, made.exit_code) << made.output;
        tracks << QString::fromStdString(file);
    }
    orvel::test::VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    orvel::test::TempDir home;
    const QString homePath = QString::fromStdString(home.path().string());
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(homePath));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, tracks);
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    ASSERT_EQ(ReadLine(driver), "SHOWN");
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath("main_window_vcd_panel.png");
    // Without this, a picture left by an earlier run could pass the checks when the new one fails.
    QFile::remove(file);
    EXPECT_EQ(display.Run("import", {"-window", "root", file}, homePath), 0);
    // The driver ends by itself here, which is what makes its exit code meaningful.
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    // The image is null if the file is absent or unreadable, and the pixels may be read only after
    // that check.
    QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    // The shot holds the window: the menu bar differs from the white track list.
    EXPECT_NE(picture.pixel(10, 10), picture.pixel(600, 350));
}

}  // namespace
