// The menu editor with three items and its preview on a real X display of
// their own (Xvfb), taken with ImageMagick from the server's pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/boot_screenshot/orvel_boot_screenshot");

// Xvfb on a display number it picks itself, so tests side by side never
// share one.
class BootDisplay {
public:
    BootDisplay()
    {
        server_.setProgram("Xvfb");
        server_.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(-1))
            return;
        while (!server_.canReadLine() && server_.state() == QProcess::Running) server_.waitForReadyRead(-1);
        const QString number = QString::fromUtf8(server_.readLine()).trimmed();
        if (!number.isEmpty())
            name_ = ":" + number;
    }
    ~BootDisplay()
    {
        server_.terminate();
        server_.waitForFinished(-1);
    }
    QString Name() const { return name_; }
    QProcessEnvironment Environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", home);
        env.insert("XDG_RUNTIME_DIR", home);
        return env;
    }

private:
    QProcess server_;
    QString name_;
};

QString ReadLine(QProcess& process)
{
    while (!process.canReadLine() && process.state() == QProcess::Running) process.waitForReadyRead(-1);
    return QString::fromUtf8(process.readLine()).trimmed();
}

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
    EXPECT_TRUE(import.waitForFinished(-1));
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
    ASSERT_TRUE(driver.waitForStarted(-1));
    ASSERT_EQ(ReadLine(driver), "EDITOR");
    const QImage editor = Shoot(display, home.path(), "multi_boot_editor.png");
    driver.write("next\n");
    ASSERT_EQ(ReadLine(driver), "PREVIEW");
    const QImage preview = Shoot(display, home.path(), "multi_boot_preview.png");
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(driver.waitForFinished(-1));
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
