// The shell verbs as the main window runs them from its command line, and
// the program itself started with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <set>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "gui/dialogs/iso_extract_form.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }
QString Qp(const fs::path& path) { return QString::fromStdString(path.string()); }

void RunOk(const std::string& command)
{
    CommandResult r = RunCommand(command + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.output;
}

std::string Text(const fs::path& path)
{
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string Diff(const fs::path& a, const fs::path& b) { return RunCommand("diff -r " + Q(a) + " " + Q(b) + " 2>&1").output; }

// A folder of files and the image xorriso makes of it.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "tree" / "Docs");
        orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
        orvel::test::WriteWholeFile(dir / "tree" / "Docs" / "note.txt", "a note\n");
        iso = dir / "x.iso";
        RunOk("xorriso -as mkisofs -quiet -R -J -o " + Q(iso) + " " + Q(dir / "tree"));
        fs::create_directories(dir / "add");
        orvel::test::WriteWholeFile(dir / "add" / "one.txt", "first added\n");
        orvel::test::WriteWholeFile(dir / "add" / "two.bin", std::string(5000, '\x02'));
    }
    TempDir dir;
    fs::path iso;
};

class TTessarnFormShellCommand : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        settings = std::make_unique<OrvelSettings>(home.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectEngineWindows(*form, prompter, *settings);
        form->FormCreate();
        form->show();
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override { form->FormDestroy(); }
    // The verb runs from the event loop once start-up is done.
    void Run(const QStringList& arguments)
    {
        form->HandleCommandLine(QStringList{QStringLiteral("/shext")} + arguments);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    QTemporaryDir home;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

TEST_F(TTessarnFormShellCommand, ExtractHereExtractsTheWholeImageAndEnds)
{
    Run({"EXTRACT_HERE", Qp(iso), Qp(dir / "out")});
    EXPECT_EQ(Diff(dir / "tree", dir / "out"), "");
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->RecentFiles.contains(Qp(iso)));
}

TEST_F(TTessarnFormShellCommand, AVerbWithoutItsArgumentsDoesNothingAndTheProgramStays)
{
    for (const QStringList& arguments : {QStringList{"EXTRACT_HERE", Qp(iso)}, QStringList{"ADD_TO"},
                                         QStringList{"FORMAT_C", Qp(iso)}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Run(arguments);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(prompter.Messages.empty());
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(TTessarnFormShellCommand, AddToANewPathWritesAUifOfTheFilesAndEnds)
{
    const fs::path uif = dir / "new.uif";
    Run({"ADD_TO", Qp(uif), Qp(dir / "add" / "one.txt"), Qp(dir / "add" / "two.bin")});
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(form->isVisible());
    // The console program ends with 1 when every command went well.
    CommandResult r = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(dir / "back") + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(Diff(dir / "add", dir / "back"), "");
}

TEST_F(TTessarnFormShellCommand, AddToAsksBeforeReplacingAnItemOfTheImage)
{
    orvel::test::WriteWholeFile(dir / "add" / "readme.txt", "the new readme\n");
    struct Case {
        int answer;
        std::string readme;
    } cases[] = {{kResultNo, std::string(3000, 'r')}, {kResultYes, "the new readme\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const fs::path image = dir / ("copy" + std::to_string(c.answer) + ".iso");
        fs::copy_file(iso, image);
        prompter.Messages.clear();
        prompter.Answers = {c.answer};
        Run({"ADD_TO", Qp(image), Qp(dir / "add" / "readme.txt")});
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Text, "'readme.txt' has already been existed. Do you want to overwrite it?");
        const fs::path out = dir / ("out" + std::to_string(c.answer));
        RunOk("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out));
        EXPECT_EQ(Text(out / "readme.txt"), c.readme);
    }
}

TEST_F(TTessarnFormShellCommand, AFailedVerbShowsItsStatusAndLeavesTheFileAlone)
{
    const fs::path text = dir / "notes.txt";
    orvel::test::WriteWholeFile(text, "not an image");
    Run({"ADD_TO", Qp(text), Qp(dir / "add" / "one.txt")});
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_EQ(Text(text), "not an image");
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TTessarnFormShellCommand, AddFilesFromAnImportListFillTheNewImageAndTheProgramStays)
{
    const fs::path list = dir / "files.lst";
    orvel::test::WriteWholeFile(list, "\"" + (dir / "add" / "one.txt").string() + "\" \"" +
                                          (dir / "add" / "two.bin").string() + "\"");
    Run({"ADD_FILES", "/IMPORT", Qp(list)});
    EXPECT_FALSE(fs::exists(list));
    std::set<std::string> names;
    for (const OrvelISONodeObject* child : form->ImageControl->RootFolder->Children) names.insert(child->Name);
    EXPECT_EQ(names, (std::set<std::string>{"one.txt", "two.bin"}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(TTessarnFormShellCommand, ExtractToRunsTheExtractDialogOverTheImageAndEnds)
{
    fs::create_directories(dir / "out");
    QString shown;
    orvel::test::WhenModalShows([&](QWidget* modal) {
        shown = modal->metaObject()->className();
        auto* options = qobject_cast<TISOExtractForm*>(modal);
        ASSERT_NE(options, nullptr);
        options->SelectFolder(Qp(dir / "out"));
        options->AllRadioButton->setChecked(true);
        options->FolderCheckBox->setChecked(false);
        options->OkBitBtn->click();
    });
    Run({"EXTRACT_TO", Qp(iso)});
    EXPECT_EQ(shown, "TISOExtractForm");
    EXPECT_EQ(Diff(dir / "tree", dir / "out"), "");
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TTessarnFormShellCommand, ExtractToOfAFileNoReaderTakesShowsTheOpenErrorAndEnds)
{
    orvel::test::WriteWholeFile(dir / "notes.txt", "not an image");
    Run({"EXTRACT_TO", Qp(dir / "notes.txt")});
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TTessarnFormShellCommand, MakeImageOpensTheDialogAndTheProgramStays)
{
    QString shown;
    orvel::test::WhenModalShows([&shown](QWidget* modal) {
        shown = modal->metaObject()->className();
        qobject_cast<QDialog*>(modal)->reject();
    });
    Run({"MAKE_IMAGE"});
    EXPECT_EQ(shown, "TISOMakeFromCDRomForm");
    EXPECT_TRUE(form->isVisible());
}

// The program itself, offscreen, over a settings folder of its own.
class OrvelISOProgram : public ShellFixture {
protected:
    CommandResult Start(const std::string& arguments)
    {
        const std::string config = (dir / "config").string();
        return RunCommand("QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" + ShellQuote(config) + " " +
                          ShellQuote(ORVEL_GUI_PATH) + " /shext " + arguments + " 2>&1");
    }
};

TEST_F(OrvelISOProgram, ExtractHereEqualsXorrisosExtractAndEnds)
{
    RunOk("xorriso -osirrox on -indev " + Q(iso) + " -extract / " + Q(dir / "ref"));
    CommandResult r = Start("EXTRACT_HERE " + Q(iso) + " " + Q(dir / "out"));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Diff(dir / "ref", dir / "out"), "");
    // The layout was saved as the window closed.
    EXPECT_TRUE(fs::exists(dir / "config" / "OrvelISO" / "OrvelISO.ini"));
}

TEST_F(OrvelISOProgram, AddToFromAnImportListWritesAUifAndDeletesTheList)
{
    const fs::path list = dir / "files.lst";
    orvel::test::WriteWholeFile(list, "\"" + (dir / "add" / "one.txt").string() + "\" \"" +
                                          (dir / "add" / "two.bin").string() + "\"\r\n");
    const fs::path uif = dir / "made.uif";
    CommandResult r = Start("ADD_TO " + Q(uif) + " /IMPORT " + Q(list));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(list));
    CommandResult x = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(dir / "back") + " 2>&1");
    EXPECT_EQ(x.exit_code, 1) << x.output;
    EXPECT_EQ(Diff(dir / "add", dir / "back"), "");
}

}  // namespace
