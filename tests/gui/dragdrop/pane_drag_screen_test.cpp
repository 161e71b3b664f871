// Real drags with the mouse (xdotool on a virtual X display) out of the
// image list: onto the tree, onto the explorer pane, into a second running
// copy of the program and onto another program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "tests/gui/dragdrop/drag_peer.h"
#include "tests/gui/virtual_display.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using Display = orvel::test::VirtualDisplay;

const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/pane_drag/orvel_pane_drag");
const QString kHost = orvel::test::kDropHost;

// A program on the display with the test's home and temporary folder.
class Peer : public orvel::test::DragPeer {
public:
    Peer(const Display& display, const QString& home, const QString& program, const QStringList& arguments,
         const QString& tempFolder)
        : DragPeer(Environment(display, home, tempFolder), program, arguments)
    {
    }

private:
    static QProcessEnvironment Environment(const Display& display, const QString& home, const QString& tempFolder)
    {
        QProcessEnvironment env = display.Environment(home);
        env.insert("TMPDIR", tempFolder);
        return env;
    }
};

class PaneDragScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(display.Name().isEmpty());
        fs::create_directories(dir / "files");
        fs::create_directories(dir / "explore");
        fs::create_directories(dir / "temp");
        contents = {{"alpha.txt", "alpha contents"}, {"beta.bin", std::string(70000, 'b') + "end"}};
        for (const auto& [name, text] : contents)
            orvel::test::WriteWholeFile(dir / "files" / name, text);
    }
    std::unique_ptr<Peer> StartCopy(const std::string& files, int x)
    {
        auto copy = std::make_unique<Peer>(
            display, home.path(), kDriver,
            QStringList{QString::fromStdString(files), Path(dir / "explore"), QString::number(x)}, Path(dir / "temp"));
        copy->WaitFor("READY");
        return copy;
    }
    static QString Path(const fs::path& path) { return QString::fromStdString(path.string()); }
    int Xdotool(const QStringList& arguments) { return display.Xdotool(arguments, home.path()); }

    // Presses at from and moves in small steps (so the press becomes a drag)
    // then onto to; the drop waits for the target to say it took the drag.
    void DragTo(QPoint from, QPoint to)
    {
        orvel::test::DragTo([this](const QStringList& arguments) { return Xdotool(arguments); }, from, to);
    }
    void Release() { ASSERT_EQ(Xdotool({"mouseup", "1"}), 0); }
    // Waits until the peer reports the drag over its view (or, for the
    // drop host, over it), moving the mouse again near at while it does not.
    void WaitOver(Peer& peer, const QString& over, QPoint at)
    {
        peer.WaitWhileMoving(over, [this](const QStringList& arguments) { return Xdotool(arguments); }, at);
    }

    void ExpectSameBytes(const fs::path& path)
    {
        const auto found = contents.find(path.filename().string());
        ASSERT_NE(found, contents.end()) << path;
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), found->second) << path;
    }

    Display display{QStringLiteral("2200x800x24")};
    QTemporaryDir home;
    orvel::test::TempDir dir;
    std::map<std::string, std::string> contents;
};

TEST_F(PaneDragScreen, CImpIDropTargetListRowsDraggedOntoATreeFolderMoveThere)
{
    auto copy = StartCopy((dir / "files").string(), 0);
    copy->Ask("select alpha.txt beta.bin", "OK");
    const QPoint tree = copy->Point("tree Dest");
    DragTo(copy->Point("row alpha.txt"), tree);
    WaitOver(*copy, "OVER ISOTreeView", tree);
    Release();
    copy->WaitFor("DROPPED ISOTreeView");
    EXPECT_EQ(copy->Ask("image", "IMAGE"), (QStringList{"/Dest", "/Dest/alpha.txt", "/Dest/beta.bin"}));
    EXPECT_EQ(copy->Quit(), 0);
}

}  // namespace

namespace {

using orvel::test::ReadLines;

TEST_F(PaneDragScreen, TExplorerPaneListRowsDroppedOnTheExplorerBecomeFilesThere)
{
    auto copy = StartCopy((dir / "files").string(), 0);
    copy->Ask("select alpha.txt beta.bin", "OK");
    const QPoint explorer = copy->Point("explorer");
    DragTo(copy->Point("row beta.bin"), explorer);
    WaitOver(*copy, "OVER ExploreShellDetails", explorer);
    Release();
    copy->WaitFor("DROPPED ExploreShellDetails");
    for (const char* name : {"alpha.txt", "beta.bin"})
        ExpectSameBytes(dir / "explore" / name);
    // Straight into the folder: no work folder was made for it.
    EXPECT_TRUE(fs::is_empty(dir / "temp") || copy->Ask("temp", "TEMP").isEmpty());
    EXPECT_EQ(copy->Quit(), 0);
    ExpectSameBytes(dir / "explore" / "alpha.txt");  // the user's files stay
}

// The second copy takes the extracted folder over: it outlives the copy
// that made it and goes when the taker ends.
TEST_F(PaneDragScreen, CImpIDataObjectDraggedIntoASecondCopyIsTakenOver)
{
    auto source = StartCopy((dir / "files").string(), 0);
    auto taker = StartCopy("-", 1100);
    source->Ask("select alpha.txt beta.bin", "OK");
    const QPoint list = taker->Point("listempty");
    DragTo(source->Point("row alpha.txt"), list);
    WaitOver(*taker, "OVER ISOListView", list);
    Release();
    taker->WaitFor("DROPPED ISOListView");
    EXPECT_EQ(taker->Ask("image", "IMAGE"), (QStringList{"/Dest", "/alpha.txt", "/beta.bin"}));
    const QStringList taken = taker->Ask("temp", "TEMP");
    ASSERT_EQ(taken.size(), 1);
    const fs::path folder = taken[0].toStdString();
    EXPECT_EQ(folder.parent_path(), dir / "temp");
    for (const char* name : {"alpha.txt", "beta.bin"})
        ExpectSameBytes(folder / name);
    EXPECT_EQ(source->Ask("image", "IMAGE"), (QStringList{"/Dest", "/alpha.txt", "/beta.bin"}));  // copied
    EXPECT_EQ(source->Quit(), 0);
    EXPECT_TRUE(fs::exists(folder / "alpha.txt"));
    EXPECT_EQ(taker->Quit(), 0);
    EXPECT_FALSE(fs::exists(folder));
}

// Another program gets the paths of files that hold the image's bytes; the
// files stay until the dragging copy ends.
TEST_F(PaneDragScreen, CImpIDataObjectDroppedOnAnotherProgramGivesFiles)
{
    auto source = StartCopy((dir / "files").string(), 0);
    const fs::path report = dir / "report.txt";
    Peer host(display, home.path(), kHost, {Path(report), "1300"}, Path(dir / "temp"));
    const QStringList target = host.WaitFor("TARGET");
    ASSERT_EQ(target.size(), 2);
    source->Ask("select alpha.txt beta.bin", "OK");
    // Released only after the host answered two positions: a release before
    // the source has the host's acceptance ends the drag without a drop.
    const QPoint at(target[0].toInt(), target[1].toInt());
    DragTo(source->Point("row alpha.txt"), at);
    WaitOver(host, "OVER", at);
    ASSERT_EQ(Xdotool({"mousemove", QString::number(at.x() + 9), QString::number(at.y())}), 0);
    WaitOver(host, "OVER", at + QPoint(9, 0));
    Release();
    EXPECT_EQ(host.WaitFor("DROPPED"), QStringList{"2"});
    const QStringList paths = ReadLines(report);
    ASSERT_EQ(paths.size(), 2);
    for (const QString& path : paths) {
        EXPECT_EQ(fs::path(path.toStdString()).parent_path().parent_path(), dir / "temp");
        ExpectSameBytes(path.toStdString());
    }
    EXPECT_EQ(host.Quit(), 0);
    EXPECT_EQ(source->Quit(), 0);
    for (const QString& path : paths)
        EXPECT_FALSE(fs::exists(path.toStdString()));
}

}  // namespace

namespace {

// Cut in the explorer pane of one copy and pasted in another's, through the
// X clipboard: the file managers' cut marker makes the files move.
TEST_F(PaneDragScreen, TExplorerPaneCutAndPasteMoveFilesThroughTheXClipboard)
{
    fs::create_directories(dir / "elsewhere");
    for (const auto& [name, text] : contents)
        orvel::test::WriteWholeFile(dir / "explore" / name, text);
    orvel::test::WriteWholeFile(dir / "explore" / "stays.txt", "not cut");
    auto cutter = StartCopy("-", 0);
    auto paster = StartCopy("-", 1100);
    paster->Ask("explore " + Path(dir / "elsewhere"), "OK");
    cutter->Ask("eselect alpha.txt beta.bin", "OK");
    cutter->Ask("cut", "OK");
    paster->Ask("paste", "OK");
    for (const char* name : {"alpha.txt", "beta.bin"}) {
        ExpectSameBytes(dir / "elsewhere" / name);
        EXPECT_FALSE(fs::exists(dir / "explore" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(dir / "explore" / "stays.txt"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "stays.txt"));
    EXPECT_EQ(paster->Quit(), 0);
    EXPECT_EQ(cutter->Quit(), 0);
}

}  // namespace

namespace {

using orvel::test::SameFile;
using orvel::test::WriteLargeSparse;

constexpr uint64_t kLarge = uint64_t{300} << 20;

class LargeDragScreen : public PaneDragScreen {
protected:
    void SetUp() override
    {
        PaneDragScreen::SetUp();
        WriteLargeSparse(dir / "files" / "large.bin", kLarge);
    }
    // Drags from a point of the copy onto the drop host, released once the
    // host has answered; the paths the host got.
    QStringList DropOnHost(Peer& host, QPoint from)
    {
        orvel::test::DropOnHost([this](const QStringList& arguments) { return Xdotool(arguments); }, host, from);
        return ReadLines(dir / "report.txt");
    }
    std::unique_ptr<Peer> StartHost(int x)
    {
        return std::make_unique<Peer>(display, home.path(), kHost, QStringList{Path(dir / "report.txt"),
                                                                               QString::number(x)},
                                      Path(dir / "temp"));
    }
};

// The receiving program asks for the files as soon as the drop is made; it
// gets their names only once they are whole, however long a large one takes.
TEST_F(LargeDragScreen, TTessarnSearchLargeHitDroppedOnAnotherProgramArrivesWhole)
{
    auto copy = StartCopy((dir / "files").string(), 0);
    EXPECT_EQ(copy->Ask("search", "HITS"), QStringList{"4"});
    copy->Ask("hselect large.bin", "OK");
    auto host = StartHost(1750);
    const QStringList paths = DropOnHost(*host, copy->Point("hit large.bin"));
    ASSERT_EQ(paths.size(), 1);
    EXPECT_TRUE(SameFile(dir / "files" / "large.bin", paths[0].toStdString()));
    EXPECT_EQ(host->Quit(), 0);
    EXPECT_EQ(copy->Quit(), 0);
}

// A press on one of several chosen hits drags them all.
TEST_F(LargeDragScreen, TTessarnSearchEveryChosenHitIsDragged)
{
    auto copy = StartCopy((dir / "files").string(), 0);
    copy->Ask("search", "HITS");
    copy->Ask("hselect alpha.txt beta.bin", "OK");
    auto host = StartHost(1750);
    QStringList paths = DropOnHost(*host, copy->Point("hit beta.bin"));
    ASSERT_EQ(paths.size(), 2);
    paths.sort();
    EXPECT_EQ(fs::path(paths[0].toStdString()).filename(), "alpha.txt");
    for (const QString& path : paths)
        ExpectSameBytes(path.toStdString());
    EXPECT_EQ(host->Quit(), 0);
    EXPECT_EQ(copy->Quit(), 0);
}

// Rows of the image list dragged onto another program are written under a
// progress window, the window's loop running meanwhile, and arrive whole.
TEST_F(LargeDragScreen, CImpIDataObjectLargeRowsShowProgressAndArriveWhole)
{
    auto copy = StartCopy((dir / "files").string(), 0);
    copy->Ask("select alpha.txt large.bin", "OK");
    auto host = StartHost(1300);
    const QStringList target = host->WaitFor("TARGET");
    const QPoint at(target.value(0).toInt(), target.value(1).toInt());
    DragTo(copy->Point("row large.bin"), at);
    WaitOver(*host, "OVER", at);
    ASSERT_EQ(Xdotool({"mousemove", QString::number(at.x() + 9), QString::number(at.y())}), 0);
    WaitOver(*host, "OVER", at + QPoint(9, 0));
    Release();
    host->WaitFor("DROPPED");
    // The window's loop ran while the files were written: it showed one.
    EXPECT_EQ(copy->Ask("shown", "SHOWN"), QStringList{"1"});
    QStringList paths = ReadLines(dir / "report.txt");
    ASSERT_EQ(paths.size(), 2);
    paths.sort();
    ExpectSameBytes(paths[0].toStdString());
    EXPECT_TRUE(SameFile(dir / "files" / "large.bin", paths[1].toStdString()));
    EXPECT_EQ(host->Quit(), 0);
    EXPECT_EQ(copy->Quit(), 0);
}

// Files dragged out of the explorer pane, from each view style and from its
// folder tree, are added to the image where they are dropped.
TEST_F(PaneDragScreen, TExplorerPaneEveryViewDragsFilesIntoTheImage)
{
    fs::create_directories(dir / "explore" / "folder");
    orvel::test::WriteWholeFile(dir / "explore" / "folder" / "in.txt", "inside");
    struct Case {
        int style;
        const char* name;
    } cases[] = {{3, "details.txt"}, {2, "list.txt"}, {0, "icons.txt"}};
    for (const Case& c : cases)
        orvel::test::WriteWholeFile(dir / "explore" / c.name, c.name);
    auto copy = StartCopy("-", 0);
    QStringList expected{"/Dest"};
    for (const Case& c : cases) {
        copy->Ask(QStringLiteral("estyle %1").arg(c.style), "OK");
        const QPoint list = copy->Point("listempty");
        DragTo(copy->Point(QStringLiteral("eitem ") + c.name), list);
        WaitOver(*copy, "OVER ISOListView", list);
        Release();
        copy->WaitFor("DROPPED ISOListView");
        expected.append(QStringLiteral("/") + c.name);
        expected.sort();
        EXPECT_EQ(copy->Ask("image", "IMAGE"), expected) << c.name;
    }
    const QPoint tree = copy->Point("tree Dest");
    DragTo(copy->Point("etree " + Path(dir / "explore" / "folder")), tree);
    WaitOver(*copy, "OVER ISOTreeView", tree);
    Release();
    copy->WaitFor("DROPPED ISOTreeView");
    expected.append({"/Dest/folder", "/Dest/folder/in.txt"});
    expected.sort();
    EXPECT_EQ(copy->Ask("image", "IMAGE"), expected);
    EXPECT_EQ(copy->Quit(), 0);
}

}  // namespace
