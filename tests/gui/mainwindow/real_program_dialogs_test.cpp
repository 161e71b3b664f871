// The built program asks its open questions in its own windows: a protected
// UIF in the password prompt, a two-session image in the multi-session
// chooser; driven through AT-SPI and the real keyboard and mouse.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/gui/real_program.h"
#include "tests/gui/mainwindow/open_question_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RealProgram;

namespace {

// The status panel's "N files  M bytes" of the root folder: the images made
// here hold their files and a folder "sub" at the root.
bool ShowsStatus(RealProgram& program, const QString& window, const QString& start)
{
    for (const QString& text : program.Texts(window))
        if (text.startsWith(start))
            return true;
    return false;
}

TEST(RealProgramDialogs, ProtectedUifIsOpenedThroughThePasswordPrompt)
{
    orvel::test::TempDir dir;
    const std::string uif = orvel::test::ProtectedUif(dir.path(), "SECRET", "open sesame");
    RealProgram program({QString::fromStdString(uif)});
    ASSERT_TRUE(program.Started());
    const QString first = program.WaitForWindow(QStringLiteral("Please entery password"));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(program.Texts(first).contains(QStringLiteral("Password:"))) << program.Texts(first).join('|').toStdString();
    EXPECT_FALSE(program.States(first, "OkBitBtn").contains(QStringLiteral("enabled")));
    EXPECT_TRUE(program.Screenshot("real_program_password_prompt.png"));
    ASSERT_TRUE(program.SetText(first, "PwdEdit", QStringLiteral("wrong")));
    ASSERT_TRUE(program.Click(first, "OkBitBtn"));

    const QString again = program.WaitForWindow(QStringLiteral("Password is invalid, Please re-enter password!"));
    ASSERT_FALSE(again.isEmpty());
    ASSERT_TRUE(program.SetText(again, "PwdEdit", QStringLiteral("open sesame")));
    ASSERT_TRUE(program.Click(again, "OkBitBtn"));

    const QString main = program.WaitForWindow(QRegularExpression("secret\\.uif"));
    ASSERT_FALSE(main.isEmpty());
    EXPECT_TRUE(ShowsStatus(program, main, QStringLiteral("2 files  "))) << program.Texts(main).join('|').toStdString();
    program.Trigger({"File", "Exit"});
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(RealProgramDialogs, TwoSessionImageIsChosenInTheMultiSessionChooser)
{
    orvel::test::TempDir dir;
    const std::string cue = orvel::test::TwoSessionCue(dir.path());
    RealProgram program({QString::fromStdString(cue)});
    ASSERT_TRUE(program.Started());
    const QString chooser = program.WaitForWindow(QStringLiteral("Select session from  multiple session image file."));
    ASSERT_FALSE(chooser.isEmpty());
    EXPECT_TRUE(program.Screenshot("real_program_session_chooser.png"));
    // The first session is the tree's first row.
    ASSERT_TRUE(program.Click(chooser, "SessionTreeView"));
    ASSERT_TRUE(program.Key(chooser, QStringLiteral("Home")));
    ASSERT_TRUE(program.Click(chooser, "OkBtn"));
    const QString main = program.WaitForWindow(QRegularExpression("ms\\.cue"));
    ASSERT_FALSE(main.isEmpty());
    EXPECT_TRUE(ShowsStatus(program, main, QStringLiteral("2 files  "))) << program.Texts(main).join('|').toStdString();
    program.Trigger({"File", "Exit"});
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
