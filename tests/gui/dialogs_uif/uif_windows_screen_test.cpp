// The Save As, UIF save, compress and decompress windows on a real X display
// of their own (Xvfb): each is shown and its picture taken from the server.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace {

using orvel::test::VirtualDisplay;

const QString kTool = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/uif_windows_shot/orvel_uif_windows_shot");

// Colours in the picture, counted on a coarse grid: a window that drew
// nothing has one or two.
int Colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

TEST(TOrvelSaveAsForm, WindowsOnAnXDisplay)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());

    QTemporaryDir out;
    QProcess tool;
    tool.setProcessEnvironment(display.Environment(out.path()));
    tool.start(kTool, {out.path()});
    ASSERT_TRUE(orvel::test::WaitFinished(tool, tool.program()));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    for (const char* name : {"OrvelSaveAsForm", "OrvelUIFSaveForm", "OrvelISOCompressForm", "OrvelISODecompressForm"}) {
        QImage picture(out.filePath(QString::fromLatin1(name) + ".png"));
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_GE(picture.width(), 300) << name;
        EXPECT_GE(picture.height(), 100) << name;
        EXPECT_GE(Colours(picture), 8) << name;
    }
}

}  // namespace
