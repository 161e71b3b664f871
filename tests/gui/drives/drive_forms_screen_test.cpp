// The drive windows on a real X display of their own (Xvfb): the burn
// dialog idle and burning, the make-image dialog, the reading progress and
// the track chooser, each taken with ImageMagick into build/screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace {

using orvel::test::ReadLine;
using Display = orvel::test::VirtualDisplay;

const QString kDriver =
    QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/drive_forms_screenshot/orvel_drive_forms_screenshot");

class DriveFormsScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(DriveFormsScreen, WindowIsShot)
{
    Display display(QStringLiteral("800x600x24"));
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess driver;
    // The driver sets up the simulated drives it shows; the test's own stay out.
    QProcessEnvironment environment = display.Environment(home.path());
    environment.remove("ORVEL_SIM_DRIVES");
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {QString::fromLatin1(GetParam())});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    ASSERT_EQ(orvel::test::ReadLine(driver), QStringLiteral("SHOWN"));
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath(QStringLiteral("drive_%1.png").arg(QString::fromLatin1(GetParam())));
    QFile::remove(file);
    QProcess import;
    import.setProcessEnvironment(environment);
    import.start("import", {"-window", "root", file});
    ASSERT_TRUE(orvel::test::WaitFinished(import, import.program()));
    EXPECT_EQ(import.exitCode(), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    EXPECT_NE(shot.pixel(24, 24), shot.pixel(790, 590));  // the dialog face against the bare root
}

INSTANTIATE_TEST_SUITE_P(Windows, DriveFormsScreen,
                         ::testing::Values("burn-idle", "burn-busy", "make-image", "read-progress", "track-chooser"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
