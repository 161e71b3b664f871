// Real drags on a virtual X display (xdotool): rows of the disk list dropped
// on the explorer pane or on another program become files only at the drop,
// equal to what the FAT peers copy out; files dragged from another window
// onto the disk list join the folder on show.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStringList>

#include "tests/gui/dragdrop/drag_peer.h"
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::ReadLine;

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/disk_pane_drag/orvel_disk_pane_drag");

orvel::test::CommandResult Peer(const std::string& command)
{
    return orvel::test::RunCommand("env LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1 " + command);
}

std::string Q(const fs::path& path) { return orvel::test::ShellQuote(path.string()); }

std::map<std::string, std::string> TreeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        const std::vector<uint8_t> bytes =
            entry.is_directory() ? std::vector<uint8_t>{} : orvel::test::ReadWholeFile(entry.path());
        tree[name] = entry.is_directory() ? "<dir>" : std::string(bytes.begin(), bytes.end());
    }
    return tree;
}

class TTessarnFormDiskPaneDrag : public ::testing::Test {
protected:
    // Presses at from, moves in small steps so the press becomes a drag, then
    // over to and releases there once the drag is there: once the driver
    // said the drag is over the view named over, or, for a target in another
    // program, once that has answered two positions (the source sends a
    // position only once the one before was answered, so it knows the
    // target takes the drop).  While the line does not come the mouse moves
    // again: a drag that began after the last move has not reached the
    // target yet.
    void DragWithTheMouse(const QStringList& from, const QStringList& to, QProcess& reporter,
                          const QString& over = QStringLiteral("OVER"))
    {
        const orvel::test::Xdotool xdotool = [this](const QStringList& arguments) {
            return display.Xdotool(arguments, home);
        };
        const QPoint at(to[1].toInt(), to[2].toInt());
        ASSERT_EQ(display.Xdotool({"mousemove", from[1], from[2], "mousedown", "1"}, home), 0);
        for (int step = 1; step <= 5; ++step)
            ASSERT_EQ(display.Xdotool({"mousemove", QString::number(from[1].toInt() + 4 * step), from[2]}, home), 0);
        ASSERT_EQ(display.Xdotool({"mousemove", to[1], to[2]}, home), 0);
        ASSERT_TRUE(orvel::test::WaitWhileMoving(reporter, over, xdotool, at));
        if (over == QLatin1String("OVER")) {
            ASSERT_EQ(display.Xdotool({"mousemove", QString::number(at.x() + 5), to[2]}, home), 0);
            ASSERT_TRUE(orvel::test::WaitWhileMoving(reporter, over, xdotool, at + QPoint(5, 0)));
        }
        ASSERT_EQ(display.Xdotool({"mouseup", "1"}, home), 0);
    }
    // The driver's next line that starts with word; empty when it ended.
    QString NextLine(QProcess& driver, const QString& word)
    {
        for (QString line = ReadLine(driver); !line.isEmpty(); line = ReadLine(driver))
            if (line.startsWith(word))
                return line;
        return {};
    }

    orvel::test::TempDir files;
    orvel::test::VirtualDisplay display;
    QString home = QString::fromStdString((files.path() / "home").string());
};

TEST_F(TTessarnFormDiskPaneDrag, ListRowsBecomeFilesInTheExplorerAndOutsideFilesJoinTheList)
{
    const fs::path source = files / "src";
    fs::create_directories(source / "Docs" / "Old");
    orvel::test::WriteWholeFile(source / "Docs" / "Old" / "letter.txt", std::string("Dear peer,"));
    orvel::test::WriteWholeFile(source / "readme.txt", std::string("dragged out"));
    orvel::test::WriteWholeFile(source / "data.bin", std::string(5000, 'd'));
    const fs::path image = files / "drag.img";
    ASSERT_EQ(Peer("mkfs.fat -C -n DRAGS " + Q(image) + " 1440").exit_code, 0);
    ASSERT_EQ(Peer("mcopy -s -m -i " + Q(image) + " " + Q(source) + "/* ::/").exit_code, 0);
    const fs::path theirs = files / "theirs", dropped = files / "dropped";
    fs::create_directories(theirs);
    fs::create_directories(dropped);
    ASSERT_EQ(Peer("mcopy -s -n -i " + Q(image) + " ::/* " + Q(theirs) + "/").exit_code, 0);
    const fs::path outside = files / "outside";
    fs::create_directories(outside);
    orvel::test::WriteWholeFile(outside / "first.txt", std::string("one"));
    orvel::test::WriteWholeFile(outside / "second.txt", std::string("two"));
    fs::create_directories(files / "home");

    ASSERT_FALSE(display.Name().isEmpty());
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(home));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {QString::fromStdString(image.string()), QString::fromStdString(dropped.string()),
                           QString::fromStdString((outside / "first.txt").string()),
                           QString::fromStdString((outside / "second.txt").string())});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    const QStringList row = NextLine(driver, "ROW").split(' ');
    const QStringList explorer = NextLine(driver, "EXPLORER").split(' ');
    const QStringList from = NextLine(driver, "SOURCE").split(' ');
    const QStringList list = NextLine(driver, "LIST").split(' ');
    ASSERT_EQ(list.size(), 3);

    // Nothing is written before the drop; at the drop all the rows are.
    EXPECT_TRUE(fs::is_empty(dropped));
    DragWithTheMouse(row, explorer, driver, "OVER ExploreShellDetails");
    EXPECT_EQ(NextLine(driver, "EXTRACTED"), QStringLiteral("EXTRACTED 3"));
    EXPECT_EQ(TreeOf(dropped), TreeOf(theirs));

    // Into another program: it gets the files, written once the button was
    // released, under a work folder of this program's.
    QProcess other;
    other.setProcessEnvironment(display.Environment(home));
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(kDriver, {"--target"});
    ASSERT_TRUE(orvel::test::WaitStarted(other, other.program()));
    const QStringList target = NextLine(other, "TARGET").split(' ');
    ASSERT_EQ(target.size(), 3);
    DragWithTheMouse(row, target, other);
    const QStringList received = NextLine(other, "RECEIVED").split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(received.size(), 4) << received.join(' ').toStdString();
    std::map<std::string, std::string> got;
    for (const QString& path : received.mid(1)) {
        const fs::path item = path.toStdString();
        EXPECT_EQ(item.parent_path().filename().string().rfind("OrvelISO_", 0), 0u) << item;
        if (fs::is_directory(item)) {
            got[item.filename().string()] = "<dir>";
            for (const auto& [name, contents] : TreeOf(item))
                got[item.filename().string() + "/" + name] = contents;
        } else {
            const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(item);
            got[item.filename().string()] = std::string(bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(got, TreeOf(theirs));
    // The driver is ended by a signal, so the folder is not removed by it.
    if (received.size() > 1)
        fs::remove_all(fs::path(received[1].toStdString()).parent_path());
    other.terminate();
    orvel::test::WaitFinished(other, other.program());

    DragWithTheMouse(from, list, driver, "OVER DIListView");
    QString names;
    while (!names.contains("first.txt"))
        if ((names = NextLine(driver, "DISK")).isEmpty())
            break;
    EXPECT_TRUE(names.contains(" first.txt") && names.contains(" second.txt")) << names.toStdString();

    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    EXPECT_EQ(display.Run("import", {"-window", "root", shots.filePath("disk_pane_after_drags.png")}, home), 0);
    driver.terminate();
    orvel::test::WaitFinished(driver, driver.program());
}

}  // namespace
