// The main window's documents as a user meets them in the built program: a
// changed image is asked about before another document takes its place and
// before the program ends; the list's Properties command shows and changes
// a row's hidden attribute; a language switch keeps the caption.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::RealProgram;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

// A new image with one file added by the shell verb, then File > New >
// Audio CD Image and File > Exit: both ask, Cancel keeps the image on show
// and the program running; No at last lets it end.
TEST(DocumentsRealProgram, ChangedImageIsAskedAboutBeforeAudioCDAndExit)
{
    orvel::test::TempDir dir;
    const std::string file = (dir / "added.txt").string();
    std::ofstream(file) << "added";
    RealProgram program({"/shext", "ADD_FILES", QString::fromStdString(file)});
    ASSERT_TRUE(program.Started());
    // The capacity timer marks the caption once the file is in.
    const QString changed = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - .*\\*$"));
    ASSERT_FALSE(changed.isEmpty());

    program.Trigger({"File", "New", "Audio CD Image"});
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    EXPECT_EQ(program.Texts("Query"), QStringList{"Do you want to save new image file?"});
    ASSERT_TRUE(program.Screenshot("documents_new_audio_question.png"));
    program.Click("Query", "Cancel");
    program.WaitForWindowGone("Query");
    EXPECT_TRUE(program.Windows().contains(changed));
    EXPECT_TRUE(program.States(changed, "ISOListView").contains("showing"));

    program.Trigger({"File", "Exit"});
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    program.Click("Query", "Cancel");
    program.WaitForWindowGone("Query");
    EXPECT_TRUE(program.Windows().contains(changed));

    program.Trigger({"File", "Exit"});
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    program.Click("Query", "No");
    EXPECT_EQ(program.WaitForExit(), 0);
}

// Properties ... of the list's pop-up menu on a row shows the file
// properties of that row; Hide and OK hide it, which marks the image.
TEST(DocumentsRealProgram, ListPropertiesHideTheRow)
{
    orvel::test::TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(100, 'r'));
    const std::string iso = (dir / "props.iso").string();
    const auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -o " + ShellQuote(iso) + " " +
                                 ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    RealProgram program({QString::fromStdString(iso)});
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("props\\.iso$"));
    ASSERT_FALSE(main.isEmpty());
    auto openProperties = [&program](const QString& main) {
        // The row chosen with the mouse, then the list's pop-up menu from a
        // right click; its last item is Properties ...
        const QPoint row = program.WaitForItem(main, "ISOListView", "readme.txt");
        EXPECT_TRUE(program.ClickAt(main, row));
        EXPECT_TRUE(program.ClickAt(main, row, 3));
        EXPECT_TRUE(program.Key(main, "Up Return"));
        return program.WaitForWindow("Properties");
    };
    ASSERT_EQ(openProperties(main), "Properties");
    EXPECT_EQ(program.Text("Properties", "NameLabel"), "readme.txt");
    EXPECT_FALSE(program.States("Properties", "HideCheckBox").contains("checked"));
    program.Click("Properties", "HideCheckBox");
    ASSERT_TRUE(program.Screenshot("documents_list_properties.png"));
    program.Click("Properties", "OkBtn");
    program.WaitForWindowGone("Properties");
    const QString marked = program.WaitForWindow(QRegularExpression("props\\.iso\\*$"));
    ASSERT_FALSE(marked.isEmpty());
    // Shown again, the row is hidden.
    ASSERT_EQ(openProperties(marked), "Properties");
    EXPECT_TRUE(program.States("Properties", "HideCheckBox").contains("checked"));
    program.Click("Properties", "CancelBtn");
    program.WaitForWindowGone("Properties");
    program.Trigger({"File", "Exit"});
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    program.Click("Query", "No");
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
