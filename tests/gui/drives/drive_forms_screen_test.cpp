// The drive windows on a real X display of their own (Xvfb): the burn
// dialog idle and burning, the make-image dialog, the reading progress and
// the track chooser, each taken with ImageMagick into build/screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kDriver =
    QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/drive_forms_screenshot/orvel_drive_forms_screenshot");

// A virtual X server on a display number it picks itself.
class Display {
public:
    Display()
    {
        server_.setProgram("Xvfb");
        server_.setArguments({"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(-1))
            return;
        while (!server_.canReadLine() && server_.state() == QProcess::Running)
            server_.waitForReadyRead(-1);
        const QString number = QString::fromUtf8(server_.readLine()).trimmed();
        if (!number.isEmpty())
            name_ = ":" + number;
    }
    ~Display()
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
        env.remove("ORVEL_SIM_DRIVES");
        return env;
    }

private:
    QProcess server_;
    QString name_;
};

class DriveFormsScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(DriveFormsScreen, WindowIsShot)
{
    Display display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {QString::fromLatin1(GetParam())});
    ASSERT_TRUE(driver.waitForStarted(-1));
    while (!driver.canReadLine() && driver.state() == QProcess::Running) driver.waitForReadyRead(-1);
    ASSERT_EQ(QString::fromUtf8(driver.readLine()).trimmed(), QStringLiteral("SHOWN"));
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath(QStringLiteral("drive_%1.png").arg(QString::fromLatin1(GetParam())));
    QFile::remove(file);
    QProcess import;
    import.setProcessEnvironment(display.Environment(home.path()));
    import.start("import", {"-window", "root", file});
    ASSERT_TRUE(import.waitForFinished(-1));
    EXPECT_EQ(import.exitCode(), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(driver.waitForFinished(-1));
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
