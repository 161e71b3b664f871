// The save, extract, overwrite-question and image-folder windows on a real X
// display of their own (Xvfb): each is shown and its picture taken from the
// server; the pictures stay in the build's screenshots folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

namespace {

const QString kTool = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/image_windows_shot/orvel_image_windows_shot");

// Colours in the picture, counted on a coarse grid: a window that drew
// nothing has one or two.
int Colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

TEST(TISOSaveForm, WindowsOnAnXDisplay)
{
    QProcess server;
    server.setProgram("Xvfb");
    server.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    server.start();
    ASSERT_TRUE(server.waitForStarted(-1));
    while (!server.canReadLine() && server.state() == QProcess::Running)
        server.waitForReadyRead(-1);
    const QString display = ":" + QString::fromUtf8(server.readLine()).trimmed();
    ASSERT_NE(display, ":");

    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    QTemporaryDir runtime;
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    tool.setProcessEnvironment(env);
    tool.start(kTool, {shots.path()});
    ASSERT_TRUE(tool.waitForFinished(-1));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    server.terminate();
    server.waitForFinished(-1);

    for (const char* name :
         {"ISOSaveForm", "ISOExtractForm", "ISOExtractNotifyForm", "ISOOWQueryForm", "ISODirSelectForm"}) {
        QImage picture(shots.filePath(QString::fromLatin1(name) + ".png"));
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_GE(picture.width(), 250) << name;
        EXPECT_GE(picture.height(), 100) << name;
        EXPECT_GE(Colours(picture), 8) << name;
    }
}

}  // namespace
