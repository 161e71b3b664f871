// Hits of the built program's search window dragged with the real mouse onto
// another program on the same display, the way a user drags them onto a
// file manager.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "tests/gui/dragdrop/drag_peer.h"
#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::DragPeer;
using orvel::test::RealProgram;
using orvel::test::SameFile;
using orvel::test::WriteLargeSparse;

const QString kSearch = QStringLiteral("Search ...");

class SearchDragRealProgram : public ::testing::Test {
protected:
    // Makes an image of the files in tree and opens it in the program, placed
    // at the left of the screen so the drop host has the right of it.
    void Open()
    {
        const std::string iso = (dir / "search.iso").string();
        const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -V SEARCHDRAG -o " +
                                                  orvel::test::ShellQuote(iso) + " " +
                                                  orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        program = std::make_unique<RealProgram>(
            QStringList{QString::fromStdString(iso)},
            "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=640\nMain_Height=560\n");
        ASSERT_TRUE(program->Started());
        mainWindow = program->WaitForWindow(QRegularExpression("search\\.iso"));
        ASSERT_FALSE(mainWindow.isEmpty());
    }
    // Opens the search window from the folder tree's tool button and finds
    // the names matching pattern; waits until every one of hits is a row
    // and the search has ended.  The rows' screen points by name.
    std::map<QString, QPoint> Search(const QString& pattern, const QStringList& hits)
    {
        std::map<QString, QPoint> rows;
        if (!program->Click(mainWindow, "ToolButton37") || program->WaitForWindow(kSearch).isEmpty())
            return rows;
        program->SetText(kSearch, "NameEdit", pattern);
        program->Click(kSearch, "StartBtn");
        for (const QString& hit : hits)
            rows[hit] = program->WaitForItem(kSearch, "ISOSearchListView", hit);
        // The start button comes back when the walk has ended: the list is
        // then all there is.
        program->WaitUntil([&] { return program->States(kSearch, "StartBtn").contains("enabled"); },
                           "the search to end");
        return rows;
    }
    std::unique_ptr<DragPeer> StartHost()
    {
        return std::make_unique<DragPeer>(program->Environment(), orvel::test::kDropHost,
                                          QStringList{QString::fromStdString(report.string()), "700"});
    }
    QStringList Drop(DragPeer& host, QPoint from)
    {
        const QStringList dropped = orvel::test::DropOnHost(
            [this](const QStringList& arguments) { return program->Xdotool(arguments); }, host, from);
        EXPECT_TRUE(program->Screenshot(QString("search_drag_real_program_%1.png")
                                            .arg(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        return dropped;
    }
    // Ends the program by its menu; the files it made for the drop go with it.
    void Exit(const QStringList& dropped)
    {
        ASSERT_TRUE(program->Trigger({"File", "Exit"}));
        EXPECT_EQ(program->WaitForExit(), 0);
        for (const QString& path : dropped)
            EXPECT_FALSE(fs::exists(path.toStdString())) << path.toStdString();
    }

    orvel::test::TempDir dir;
    fs::path report = dir / "report.txt";
    std::unique_ptr<RealProgram> program;
    QString mainWindow;
};

// The drop host asks for the files at the drop; it gets the name only once
// the large hit is written whole, however long that takes.
TEST_F(SearchDragRealProgram, LargeHitDroppedOnAnotherProgramArrivesWhole)
{
    constexpr uint64_t kLarge = uint64_t{200} << 20;
    fs::create_directories(dir / "tree" / "deep");
    WriteLargeSparse(dir / "tree" / "deep" / "large.bin", kLarge);
    orvel::test::WriteWholeFile(dir / "tree" / "small.txt", "small");
    ASSERT_NO_FATAL_FAILURE(Open());
    const auto rows = Search("large.bin", {"large.bin"});
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto host = StartHost();
    EXPECT_EQ(Drop(*host, rows.at("large.bin")), QStringList{"1"});
    const QStringList paths = orvel::test::ReadLines(report);
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(fs::path(paths[0].toStdString()).filename(), "large.bin");
    EXPECT_TRUE(SameFile(dir / "tree" / "deep" / "large.bin", paths[0].toStdString()));
    EXPECT_EQ(host->Quit(), 0);
    Exit(paths);
}

// Two hits chosen with a click and a ctrl+click are both dragged by a press
// on one of them.
TEST_F(SearchDragRealProgram, TwoChosenHitsAreDraggedTogether)
{
    const std::map<std::string, std::string> contents = {{"alpha.txt", "alpha contents"},
                                                         {"beta.txt", std::string(70000, 'b') + "end"}};
    fs::create_directories(dir / "tree" / "sub");
    orvel::test::WriteWholeFile(dir / "tree" / "alpha.txt", contents.at("alpha.txt"));
    orvel::test::WriteWholeFile(dir / "tree" / "sub" / "beta.txt", contents.at("beta.txt"));
    orvel::test::WriteWholeFile(dir / "tree" / "other.bin", "not a hit");
    ASSERT_NO_FATAL_FAILURE(Open());
    const auto rows = Search("*.txt", {"alpha.txt", "beta.txt"});
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QPoint alpha = rows.at("alpha.txt"), beta = rows.at("beta.txt");
    ASSERT_TRUE(program->ClickAt(kSearch, alpha));
    // The second hit is chosen from the keyboard: a ctrl-click on it within
    // the double-click interval of the first click (a loaded machine runs
    // the two together) is taken as a double-click, which views the file.
    ASSERT_TRUE(program->Key(kSearch, "ctrl+a"));
    auto host = StartHost();
    EXPECT_EQ(Drop(*host, beta), QStringList{"2"});
    const QStringList paths = orvel::test::ReadLines(report);
    ASSERT_EQ(paths.size(), 2);
    QStringList names;
    for (const QString& path : paths) {
        const fs::path file = path.toStdString();
        names << QString::fromStdString(file.filename().string());
        const auto expected = contents.find(file.filename().string());
        ASSERT_NE(expected, contents.end()) << file;
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(file);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected->second) << file;
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"alpha.txt", "beta.txt"}));
    EXPECT_EQ(host->Quit(), 0);
    Exit(paths);
}

}  // namespace
