// Escape on the built program's search window does what its close box does:
// refused while a search runs, so the window and its hits stay; the window
// closes once the search has ended.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

const QString kSearch = QStringLiteral("Search ...");

// Whether a window of this caption is on the screen, as the X server sees
// it: asked without the program, which may be busy.
bool Shown(RealProgram& program, const QString& caption)
{
    return program.Xdotool({"search", "--onlyvisible", "--name",
                            "^" + QRegularExpression::escape(caption) + "$"}) == 0;
}

// Lets a reader blocked on opening the pipe go on: opens it for writing
// once the reader is there, and closes it again at once (the reader then
// sees a file it cannot read at an offset, a non-match).
void ReleasePipe(const fs::path& pipe)
{
    int fd = -1;
    while (!::testing::Test::HasFailure() && (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        ASSERT_EQ(errno, ENXIO) << pipe;  // no reader yet
        QThread::msleep(20);
    }
    if (fd >= 0)
        ::close(fd);
}

TEST(TTessarnSearchRealProgram, EscapeIsRefusedWhileASearchRunsAndClosesOnceItEnded)
{
    orvel::test::TempDir dir;
    orvel::test::WriteWholeFile(dir / "a_hit.txt", std::string("a needle in a file"));
    orvel::test::WriteWholeFile(dir / "z_wait.txt", std::string(4000, 'w'));
    RealProgram program({"/shext", "ADD_FILES", QString::fromStdString((dir / "a_hit.txt").string()),
                         QString::fromStdString((dir / "z_wait.txt").string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=640\nMain_Height=560\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("New image file\\*$"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_NE(program.WaitForItem(main, "ISOListView", "z_wait.txt"), QPoint(-1, -1));
    // The second file's data now comes from a pipe: the search's text test
    // waits in opening it until the test lets it go on, so the search is
    // under way for as long as the test needs, whatever the machine's load.
    fs::remove(dir / "z_wait.txt");
    ASSERT_EQ(::mkfifo((dir / "z_wait.txt").c_str(), 0600), 0);

    ASSERT_TRUE(program.Click(main, "ToolButton37"));
    ASSERT_FALSE(program.WaitForWindow(kSearch).isEmpty());
    ASSERT_TRUE(program.SetText(kSearch, "TextEdit", "needle"));
    ASSERT_TRUE(program.Click(kSearch, "StartBtn"));
    ASSERT_NE(program.WaitForItem(kSearch, "ISOSearchListView", "a_hit.txt"), QPoint(-1, -1));
    EXPECT_TRUE(program.States(kSearch, "StopBtn").contains("enabled"));
    // A window that Escape wrongly closes would wait in its end for the
    // search, which waits on the pipe: the program would answer nothing
    // more.  So once the window leaves the screen, the pipe is let go here.
    std::atomic<bool> checked{false};
    std::thread watch([&] {
        while (!checked && Shown(program, kSearch))
            QThread::msleep(50);
        if (!checked)
            ReleasePipe(dir / "z_wait.txt");
    });
    struct Join {
        std::atomic<bool>& checked;
        std::thread& watch;
        ~Join()
        {
            checked = true;
            watch.join();
        }
    } join{checked, watch};
    // Escape, then a letter into the name box: once the letter shows, the
    // Escape before it has been handled.
    ASSERT_TRUE(program.Click(kSearch, "NameEdit"));
    ASSERT_TRUE(program.Key(kSearch, "Escape"));
    ASSERT_TRUE(program.Type(kSearch, "x"));
    program.WaitUntil([&] { return !Shown(program, kSearch) || program.Text(kSearch, "NameEdit") == "x"; },
                      "the letter typed after Escape in the name box");
    ASSERT_TRUE(Shown(program, kSearch)) << "Escape closed the window of a running search";
    checked = true;  // the pipe is the test's again
    EXPECT_TRUE(program.States(kSearch, "StopBtn").contains("enabled"));
    EXPECT_TRUE(program.Screenshot("search_escape_while_running.png"));
    ReleasePipe(dir / "z_wait.txt");
    program.WaitUntil([&] { return program.States(kSearch, "StartBtn").contains("enabled"); }, "the search to end");
    EXPECT_NE(program.WaitForItem(kSearch, "ISOSearchListView", "a_hit.txt"), QPoint(-1, -1));
    // The search has ended: Escape closes the window, as the close box does.
    ASSERT_TRUE(program.Click(kSearch, "NameEdit"));
    ASSERT_TRUE(program.Key(kSearch, "Escape"));
    program.WaitForWindowGone(kSearch);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
