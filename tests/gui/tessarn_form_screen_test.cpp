// The main window on a real X display of its own (Xvfb): the menus are opened
// with the mouse through xdotool and the screen is taken with ImageMagick.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/gui_screenshot/orvel_gui_screenshot");
const QString kProgram = QStringLiteral(ORVEL_BINARY_DIR "/gui/OrvelISO");

// A virtual X server on a display number it picks itself, so tests running
// side by side never share one.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        server_.setProgram("Xvfb");
        server_.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(-1))
            return;
        while (!server_.canReadLine() && server_.state() == QProcess::Running)
            server_.waitForReadyRead(-1);
        QString number = QString::fromUtf8(server_.readLine()).trimmed();
        if (!number.isEmpty())
            name_ = ":" + number;
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        server_.waitForFinished(-1);
    }
    QString Name() const { return name_; }

    // The environment of a program shown on this display.
    QProcessEnvironment Environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", home);
        env.insert("XDG_RUNTIME_DIR", home);
        return env;
    }

    // Runs a tool against the display and gives its exit code.
    int Run(const QString& tool, const QStringList& arguments, const QString& home) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment(home));
        process.start(tool, arguments);
        if (!process.waitForFinished(-1))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QProcess server_;
    QString name_;
};

// The next line the driver prints.
QString ReadLine(QProcess& process)
{
    while (!process.canReadLine() && process.state() == QProcess::Running)
        process.waitForReadyRead(-1);
    return QString::fromUtf8(process.readLine()).trimmed();
}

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
    ASSERT_TRUE(driver.waitForStarted(-1));
    QStringList view = Point(ReadLine(driver), "VIEW");
    ASSERT_EQ(display.Run("xdotool", {"mousemove", view[0], view[1], "click", "1"}, home.path()), 0);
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
    ASSERT_TRUE(driver.waitForFinished(-1));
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
    ASSERT_TRUE(program.waitForStarted(-1));
    EXPECT_EQ(display.Run("xdotool", {"search", "--sync", "--name", "^Orvel Tessarn - New image file$"}, home.path()),
              0);
    program.terminate();
    program.waitForFinished(-1);
}

}  // namespace
