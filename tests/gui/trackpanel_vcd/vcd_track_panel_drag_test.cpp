// Files dragged with the mouse (xdotool on a virtual X display) from another
// window onto the Video CD track list become its tracks, in drag order.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::ReadLine;

// Runs a separate driver program with the Video CD panel on a virtual display and talks to it
// through its standard output. The driver prints where the drag starts and where it ends, the test
// moves the mouse between these points, and the driver then prints the tracks it got. The lines
// have to be read in that order.
const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/vcd_panel_screen/orvel_vcd_panel_drag");

// A program stream of padding packs only: valid to the scanner, tiny.
std::vector<uint8_t> PaddingStream(int packs)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < packs; ++i) {
        const uint8_t header[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01,
                                  0x00, 0x00, 0x01, 0xBE, 0x09, 0x02};
        bytes.insert(bytes.end(), std::begin(header), std::end(header));
        // The fill has to match the length in the last two header bytes, 0x0902 = 2306. With the
        // 18 bytes before it a pack takes 2324 bytes, so three make 6972.
        bytes.insert(bytes.end(), 2306, 0xFF);
    }
    return bytes;
}

TEST(TVCDTrackPanelDrag, FilesDraggedOntoTheTrackListBecomeTracks)
{
    orvel::test::TempDir files;
    QStringList paths;
    // Not in alphabetical order, so a list sorted by name would fail the check at the end.
    for (const char* name : {"second.mpg", "first.mpg"}) {
        const auto bytes = PaddingStream(3);
        orvel::test::WriteWholeFile(files.path() / name, bytes.data(), bytes.size());
        paths << QString::fromStdString((files.path() / name).string());
    }
    orvel::test::VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    orvel::test::TempDir home;
    const QString homePath = QString::fromStdString(home.path().string());
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(homePath));
    // Errors go to the test's own output, which keeps standard output for the lines read below.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, paths);
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    const QStringList source = ReadLine(driver).split(' ');
    const QStringList target = ReadLine(driver).split(' ');
    // value(0) gives an empty string where the list is too short, so a missing line fails here and
    // not at the indexing below.
    ASSERT_EQ(source.value(0), QStringLiteral("SOURCE"));
    ASSERT_EQ(target.value(0), QStringLiteral("TARGET"));
    ASSERT_TRUE(display.Drag({}, QPoint(source[1].toInt(), source[2].toInt()),
                             QPoint(target[1].toInt(), target[2].toInt()), homePath));
    EXPECT_EQ(ReadLine(driver), QStringLiteral("ADDED second.mpg first.mpg"));
    driver.terminate();
    orvel::test::WaitFinished(driver, driver.program());
}

}  // namespace
