// A hit dragged out of a search window with the mouse (xdotool on a virtual
// X display) becomes a file only when it is dropped.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>

#include "tests/support/test_support.h"
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::ReadLine;
using Display = orvel::test::VirtualDisplay;

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/search_drag/orvel_search_drag");

bool HasDragFolder(const fs::path& temp)
{
    for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().rfind("OrvelISO_", 0) == 0)
            return true;
    return false;
}

TEST(TTessarnSearch, HitDraggedOutWithTheMouseBecomesAFileAtTheDrop)
{
    Display display;
    ASSERT_FALSE(display.Name().isEmpty());
    orvel::test::TempDir dir;
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "temp");
    orvel::test::WriteWholeFile(dir / "files" / "alpha.txt", "alpha contents");
    orvel::test::WriteWholeFile(dir / "files" / "beta.txt", "beta");
    QTemporaryDir home;
    QProcess driver;
    QProcessEnvironment env = display.Environment(home.path());
    env.insert("TMPDIR", QString::fromStdString((dir / "temp").string()));
    driver.setProcessEnvironment(env);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {QString::fromStdString((dir / "files").string()),
                           QString::fromStdString((dir / "temp").string())});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    const QStringList source = ReadLine(driver).split(' ');
    const QStringList target = ReadLine(driver).split(' ');
    ASSERT_EQ(source.value(0), QStringLiteral("SOURCE"));
    ASSERT_EQ(target.value(0), QStringLiteral("TARGET"));
    // Held over the target until it says the drag entered.
    ASSERT_TRUE(display.DragOver({}, QPoint(source[1].toInt(), source[2].toInt()),
                                 QPoint(target[1].toInt(), target[2].toInt()), home.path()));
    ASSERT_EQ(ReadLine(driver), QStringLiteral("ENTER"));
    EXPECT_FALSE(HasDragFolder(dir / "temp"));  // nothing written while the drag runs
    ASSERT_EQ(display.Xdotool({"mouseup", "1"}, home.path()), 0);
    const QStringList dropped = ReadLine(driver).split(' ');
    ASSERT_EQ(dropped.value(0), QStringLiteral("DROPPED"));
    ASSERT_EQ(dropped.size(), 2);
    EXPECT_TRUE(HasDragFolder(dir / "temp"));
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(dropped[1].toStdString());
    const std::string name = fs::path(dropped[1].toStdString()).filename().string();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), name == "alpha.txt" ? "alpha contents" : "beta");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitCode(), 0);
    // The window kept the files for the drop and took them away with it.
    EXPECT_FALSE(HasDragFolder(dir / "temp"));
}

}  // namespace
