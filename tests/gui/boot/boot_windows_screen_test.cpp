// The menu editor with three items and its preview on a real X display of
// their own (Xvfb), taken with ImageMagick from the server's pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace {

using orvel::test::ReadLine;
using BootDisplay = orvel::test::VirtualDisplay;

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/boot_screenshot/orvel_boot_screenshot");

// Takes the whole screen into the build's screenshot folder.
QImage Shoot(const BootDisplay& display, const QString& home, const QString& name)
{
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath(name);
    QFile::remove(file);
    QProcess import;
    import.setProcessEnvironment(display.Environment(home));
    import.start("import", {"-window", "root", file});
    EXPECT_TRUE(orvel::test::WaitFinished(import, import.program()));
    EXPECT_EQ(import.exitCode(), 0);
    return QImage(file);
}

TEST(TISOMultiBootFormScreen, EditorWithThreeItemsAndThePreviewAreShot)
{
    BootDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    ASSERT_EQ(ReadLine(driver), "EDITOR");
    const QImage editor = Shoot(display, home.path(), "multi_boot_editor.png");
    driver.write("next\n");
    ASSERT_EQ(ReadLine(driver), "PREVIEW");
    const QImage preview = Shoot(display, home.path(), "multi_boot_preview.png");
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitCode(), 0);
    for (const QImage* shot : {&editor, &preview}) {
        ASSERT_FALSE(shot->isNull());
        EXPECT_EQ(shot->size(), QSize(1024, 768));
    }
    // The preview's black screen with white text covers the middle.
    int black = 0;
    for (int x = 300; x < 700; x += 4)
        if (preview.pixelColor(x, 384) == QColor(Qt::black))
            ++black;
    EXPECT_GT(black, 10);
}

}  // namespace
