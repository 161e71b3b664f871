// Save As through the built program onto a file that the image itself is
// read from: a file the user dragged in from the explorer.  The save is
// refused with its message before anything is written, the file stays
// whole, and the image keeps its changes.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <filesystem>

#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

TEST(SaveAsRealProgram, ANewFileOverAFileTheImageReadsIsRefused)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string("read me\n"));
    const std::string iso = (dir / "saveas.iso").string();
    const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -o " + orvel::test::ShellQuote(iso) +
                                              " " + orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    RealProgram program({QString::fromStdString(iso)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("saveas\\.iso$"));
    ASSERT_FALSE(main.isEmpty());
    const fs::path added = fs::path(program.Home().toStdString()) / "dragged.txt";
    const std::string bytes(5000, 'd');
    orvel::test::WriteWholeFile(added, bytes);
    const QPoint from = program.WaitForItem(main, "ExploreShellDetails", "dragged.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    ASSERT_TRUE(program.Drag(main, from, program.Point(main, "ISOListView")));
    const QString changed = program.WaitForWindow(QRegularExpression("saveas\\.iso\\*$"));
    ASSERT_FALSE(changed.isEmpty());
    ASSERT_NE(program.WaitForItem(changed, "ISOListView", "dragged.txt"), QPoint(-1, -1));

    const std::vector<uint8_t> image = orvel::test::ReadWholeFile(iso);
    ASSERT_TRUE(program.Trigger({"File", "Save As ..."}));
    const QString saveAs = program.WaitForWindow("Save As ...");
    ASSERT_FALSE(saveAs.isEmpty());
    ASSERT_TRUE(program.SetText(saveAs, "SAEdit", QString::fromStdString(added.string())));
    ASSERT_TRUE(program.Click(saveAs, "SaveBtn"));
    ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
    EXPECT_EQ(program.Texts("ERROR"),
              QStringList{"Can't save an image onto its own source file, please choose another file name!"});
    EXPECT_TRUE(program.Screenshot("save_as_real_program_refused.png"));
    ASSERT_TRUE(program.Click("ERROR", "OK"));
    program.WaitForWindowGone("ERROR");

    const std::vector<uint8_t> after = orvel::test::ReadWholeFile(added);
    EXPECT_EQ(std::string(after.begin(), after.end()), bytes);
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(iso), image), "");
    // The document still holds the file and its change.
    EXPECT_FALSE(program.WaitForWindow(QRegularExpression("saveas\\.iso\\*$")).isEmpty());
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
