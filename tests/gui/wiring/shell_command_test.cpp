// The shell verbs as the main window runs them from its command line, and
// the program itself started with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDialog>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "gui/common/orvel_settings.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/real_program.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"
#include "tests/support/uif_password_answer.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::SimDrivesEnv;
using orvel::test::TempDir;

namespace {

// Quoted for the command strings that go through a shell. Qp is the unquoted form, for argument
// lists that no shell splits.
std::string Q(const fs::path& path) { return ShellQuote(path.string()); }
QString Qp(const fs::path& path) { return QString::fromStdString(path.string()); }

// ASSERT_EQ returns from this helper alone: the test that called it is marked as failed but
// carries on with its next line.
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

// Empty when the two trees hold the same names and contents. A folder that is missing also gives
// text, since diff's error output is merged in.
std::string Diff(const fs::path& a, const fs::path& b) { return RunCommand("diff -r " + Q(a) + " " + Q(b) + " 2>&1").output; }

// The class names of the dialogs shown while it lives, in order.
class ShownDialogs : public QObject {
public:
    // A filter on the application object sees the events of the other objects too, so no dialog
    // has to be known beforehand. The object must exist before the verb runs.
    ShownDialogs() { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }
    std::vector<std::string> Names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A dialog that is hidden and shown again is listed twice.
        if (event->type() == QEvent::Show && qobject_cast<QDialog*>(watched))
            Names.push_back(watched->metaObject()->className());
        // False lets the event go on to the dialog.
        return false;
    }
};

// Whether uif refuses to open without a password, asking for it once, and
// opens into document with password.
::testing::AssertionResult OpensOnlyWithPassword(const fs::path& uif, const std::string& password,
                                                 OrvelISOControl& document)
{
    orvel::test::PasswordAnswer refused;
    // The refused attempt gets a document of its own, so the caller's document sees just the
    // opening that should work.
    OrvelISOControl locked;
    if (locked.OpenImage(uif.c_str(), false, &orvel::test::AnswerPassword, &refused) == 0)
        return ::testing::AssertionFailure() << uif << " opened without its password";
    // A count of 0 would mean the file failed to open for some other reason than its password.
    if (refused.Asked != 1)
        return ::testing::AssertionFailure() << uif << " asked " << refused.Asked << " times for its password";
    orvel::test::PasswordAnswer right{password};
    if (const int status = document.OpenImage(uif.c_str(), false, &orvel::test::AnswerPassword, &right); status != 0)
        return ::testing::AssertionFailure() << uif << " did not open with its password: " << status;
    return ::testing::AssertionSuccess();
}

// The root folder's file names and contents of a document.
std::map<std::string, std::string> RootFiles(OrvelISOControl& document)
{
    std::map<std::string, std::string> files;
    for (OrvelISONodeObject* child : document.RootFolder->Children) {
        auto* file = dynamic_cast<OrvelISONodeFile*>(child);
        // Folders are children as well and are left out.
        if (!file)
            continue;
        std::string data(file->Size, '\0');
        // A failed read is reported under the file's name, and the entry is still made from
        // whatever the buffer holds.
        EXPECT_EQ(OrvelISONodeFile::ReadData(file, data.data(), 0, data.size()), 0) << child->Name;
        files[child->Name] = data;
    }
    return files;
}

// A folder of files and the image xorriso makes of it.
class ShellFixture : public ::testing::Test {
protected:
    // Builds the input the tests share: tree is the expected content of iso, and add holds the
    // files to be put into an image. Tests compare whole folders with these two, so a file added
    // to either changes what they expect.
    void SetUp() override
    {
        fs::create_directories(dir / "tree" / "Docs");
        // 3000 bytes do not fill whole 2048-byte sectors (the file takes two, with 1096 bytes
        // unused), so a reader that goes by sectors instead of the file size shows up in the
        // comparison.
        orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
        orvel::test::WriteWholeFile(dir / "tree" / "Docs" / "note.txt", "a note\n");
        iso = dir / "x.iso";
        // -R and -J record Rock Ridge and Joliet names, which keep the lower case of names such as
        // readme.txt; the comparisons with tree depend on that.
        RunOk("xorriso -as mkisofs -quiet -R -J -o " + Q(iso) + " " + Q(dir / "tree"));
        fs::create_directories(dir / "add");
        originalReadme = std::string(3000, 'r');
        orvel::test::WriteWholeFile(dir / "add" / "one.txt", "first added\n");
        orvel::test::WriteWholeFile(dir / "add" / "two.bin", std::string(5000, '\x02'));
    }
    // The image as a UIF file, protected when a password is given.
    fs::path MakeUif(const std::string& name, const std::string& password = {})
    {
        UIFCompressRequest compress;
        compress.SourcePath = iso.string();
        compress.TargetPath = (dir / name).string();
        compress.UsePassword = !password.empty();
        compress.Password = password;
        // gtest's ASSERT macros need a void function, so a failed compression is noted here and
        // the path is returned all the same.
        EXPECT_EQ(CompressImageToUIF(compress), 0);
        return dir / name;
    }

    TempDir dir;
    fs::path iso;
    std::string originalReadme;
};

// Runs the verbs inside the test process: a real main window, with a scripted prompter that
// supplies the answers and records the messages. That a verb ends the program is seen here as the
// window no longer being visible.
class TTessarnFormShellCommand : public ShellFixture {
protected:
    void SetUp() override
    {
        // The base makes the folders and the image that the tests name in their arguments.
        ShellFixture::SetUp();
        settings = std::make_unique<OrvelSettings>(home.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectEngineWindows(*form, prompter, *settings);
        form->FormCreate();
        form->show();
        // Delivers what start-up has queued, so a verb meets a window that is ready.
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override { form->FormDestroy(); }
    // The verb runs from the event loop once start-up is done.
    void Run(const QStringList& arguments)
    {
        // /shext goes in front as on the real command line, so the tests list just the verb and
        // its arguments.
        form->HandleCommandLine(QStringList{QStringLiteral("/shext")} + arguments);
        // No event loop runs in these tests. The queued calls are delivered by hand, so that the
        // verb's work is done when Run returns and the tests can check files and messages at once.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    // Members go in reverse order: the form first, then the settings and the prompter it was built
    // with, and last the folder that holds the settings file.
    QTemporaryDir home;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

// The destination does not exist beforehand, so the verb has to create it. An empty message list
// shows that nothing was asked or reported on the way.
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
    // Three ways to be incomplete: EXTRACT_HERE without its destination, ADD_TO without anything,
    // and FORMAT_C, a word that is no verb. One form takes all three in turn, so each must leave
    // the window open for the next.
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
    // The path must not exist yet: that is what makes the verb create an image instead of opening
    // one.
    const fs::path uif = dir / "new.uif";
    Run({"ADD_TO", Qp(uif), Qp(dir / "add" / "one.txt"), Qp(dir / "add" / "two.bin")});
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(form->isVisible());
    // The console program ends with 1 when every command went well.
    CommandResult r = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(dir / "back") + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The two files named are all that add holds, so the whole folder serves as the expected
    // result.
    EXPECT_EQ(Diff(dir / "add", dir / "back"), "");
}

// The added readme.txt has the name of one already in the image. No must keep the old 3000 bytes
// and Yes must bring in the new text; in both cases the question is asked once.
TEST_F(TTessarnFormShellCommand, AddToAsksBeforeReplacingAnItemOfTheImage)
{
    orvel::test::WriteWholeFile(dir / "add" / "readme.txt", "the new readme\n");
    struct Case {
        int answer;
        std::string readme;
    } cases[] = {{kResultNo, std::string(3000, 'r')}, {kResultYes, "the new readme\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The answer's number goes into the file names, so the second case starts from an
        // untouched copy of the image and extracts into a folder of its own.
        const fs::path image = dir / ("copy" + std::to_string(c.answer) + ".iso");
        fs::copy_file(iso, image);
        prompter.Messages.clear();
        prompter.Answers = {c.answer};
        Run({"ADD_TO", Qp(image), Qp(dir / "add" / "readme.txt")});
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Text, "'readme.txt' has already been existed. Do you want to overwrite it?");
        const fs::path out = dir / ("out" + std::to_string(c.answer));
        // xorriso reads the result back, so a mistake shared by the program's own writer and
        // reader would not go unseen.
        RunOk("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out));
        EXPECT_EQ(Text(out / "readme.txt"), c.readme);
    }
}

// Cancel at the overwrite question ends the verb: nothing is added and the
// image file stays byte for byte as it was.
TEST_F(TTessarnFormShellCommand, AddToCancelledAtTheOverwriteQuestionSavesNothing)
{
    orvel::test::WriteWholeFile(dir / "add" / "readme.txt", "the new readme\n");
    // Both kinds of image are tried, the plain ISO and a UIF made from it.
    for (const fs::path& image : {iso, MakeUif("x.uif")}) {
        SCOPED_TRACE(image.string());
        const std::vector<uint8_t> before = orvel::test::ReadWholeFile(image);
        prompter.Messages.clear();
        prompter.Answers = {kResultCancel};
        // readme.txt stands between the two new files: when the question comes, one.txt has had
        // its turn already, and Cancel has to drop that one as well.
        Run({"ADD_TO", Qp(image), Qp(dir / "add" / "one.txt"), Qp(dir / "add" / "readme.txt"),
             Qp(dir / "add" / "two.bin")});
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Caption, "Query for overwriting");
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(image), before), "");
        EXPECT_FALSE(form->isVisible());
    }
}

// The fixed folders of a DVD-Video image are never replaced by an added item
// of the same name; the other items go in and the image is saved.
TEST_F(TTessarnFormShellCommand, AddToNeverReplacesASystemObject)
{
    const fs::path video = dir / "video";
    fs::create_directories(video / "AUDIO_TS");
    fs::create_directories(video / "VIDEO_TS");
    // The 12 characters of the signature and 2036 zero bytes make 2048, one full sector.
    orvel::test::WriteWholeFile(video / "VIDEO_TS" / "VIDEO_TS.IFO", "DVDVIDEO-VMG" + std::string(2036, '\0'));
    RunOk("xorriso -as mkisofs -quiet -o " + Q(dir / "dvd.iso") + " " + Q(video));
    UIFCompressRequest compress;
    compress.SourcePath = (dir / "dvd.iso").string();
    compress.TargetPath = (dir / "dvd.uif").string();
    ASSERT_EQ(CompressImageToUIF(compress), 0);
    // The folder to be added has the same name as the fixed one but other content, so a
    // replacement or a merge would show in the saved image.
    fs::create_directories(dir / "mine" / "VIDEO_TS");
    orvel::test::WriteWholeFile(dir / "mine" / "VIDEO_TS" / "other.txt", "not a DVD");
    // OK loads it as DVD-Video; Yes to the overwrite question.
    prompter.Answers = {kResultOk, kResultYes};
    Run({"ADD_TO", Qp(dir / "dvd.uif"), Qp(dir / "mine" / "VIDEO_TS"), Qp(dir / "add" / "one.txt")});
    // The two questions use up the scripted answers; the third message is the refusal and comes
    // even though the overwrite question was answered with Yes.
    ASSERT_EQ(prompter.Messages.size(), 3u);
    EXPECT_EQ(prompter.Messages[2].Text, "'VIDEO_TS' is a system object so that it can't be replaced!");
    // Opened afresh from the file, so the checks see what was saved and not what the form holds in
    // memory.
    OrvelISOControl saved;
    ASSERT_EQ(saved.OpenImage((dir / "dvd.uif").c_str(), false, nullptr, nullptr), 0);
    auto* folder = dynamic_cast<OrvelISONodeTree*>(saved.RootFolder->FindChild("VIDEO_TS"));
    ASSERT_NE(folder, nullptr);
    EXPECT_NE(folder->FindChild("VIDEO_TS.IFO"), nullptr);
    // VIDEO_TS.IFO still there and other.txt absent together show that the folder was neither
    // replaced nor merged.
    EXPECT_EQ(folder->FindChild("other.txt"), nullptr);
    // Indexing gives an empty string for a missing file, which fails the comparison instead of
    // throwing.
    EXPECT_EQ(RootFiles(saved)["one.txt"], "first added\n");
}

// Loaded as DVD-Video, the image gets a document of its own while the one
// first shown goes away on a thread of its own: run after run, the verb's
// save of the image is never refused as if another program had it open.
TEST_F(TTessarnFormShellCommand, AddToADvdVideoImageNeverRefusesItsOwnSave)
{
    const fs::path video = dir / "video";
    fs::create_directories(video / "AUDIO_TS");
    fs::create_directories(video / "VIDEO_TS");
    orvel::test::WriteWholeFile(video / "VIDEO_TS" / "VIDEO_TS.IFO", "DVDVIDEO-VMG" + std::string(2036, '\0'));
    RunOk("xorriso -as mkisofs -quiet -o " + Q(dir / "dvd.iso") + " " + Q(video));
    UIFCompressRequest compress;
    compress.SourcePath = (dir / "dvd.iso").string();
    compress.TargetPath = (dir / "dvd.uif").string();
    ASSERT_EQ(CompressImageToUIF(compress), 0);
    // The same image is opened, extended and saved six times by one form, so a document left over
    // from one run would be in the way of the next.
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const std::string name = "run" + std::to_string(run) + ".txt";
        orvel::test::WriteWholeFile(dir / "add" / name, name);
        prompter.Messages.clear();
        // OK loads it as DVD-Video; nothing else is asked or told.
        prompter.Answers = {kResultOk};
        Run({"ADD_TO", Qp(dir / "dvd.uif"), Qp(dir / "add" / name)});
        ASSERT_GE(prompter.Messages.size(), 1u);
        // Message 0 is the DVD-Video question. Anything after it is unexpected, and its text
        // becomes the failure, which tells more than a wrong count.
        for (size_t i = 1; i < prompter.Messages.size(); ++i)
            ADD_FAILURE() << prompter.Messages[i].Text.toStdString();
        OrvelISOControl saved;
        ASSERT_EQ(saved.OpenImage((dir / "dvd.uif").c_str(), false, nullptr, nullptr), 0);
        const auto files = RootFiles(saved);
        // The files of earlier runs are checked too: after run 2 the image must hold run0.txt,
        // run1.txt and run2.txt, each with its own name as content. A save that lost an older file
        // would fail here.
        for (int earlier = 0; earlier <= run; ++earlier) {
            const std::string added = "run" + std::to_string(earlier) + ".txt";
            EXPECT_EQ(files.count(added) ? files.at(added) : std::string(), added);
        }
    }
}

// A protected UIF image: the verb asks for its password, saves in the UIF
// progress window, and the image it writes keeps the password.
TEST_F(TTessarnFormShellCommand, AddToAProtectedUifAsksForItsPasswordAndKeepsIt)
{
    const fs::path uif = MakeUif("locked.uif", "secret");
    prompter.Passwords = {"secret"};
    ShownDialogs shown;
    Run({"ADD_TO", Qp(uif), Qp(dir / "add" / "one.txt")});
    // One password serves both the opening and the save; a second question would make this 2.
    EXPECT_EQ(prompter.PasswordCaptions.size(), 1u);
    EXPECT_TRUE(prompter.Messages.empty());
    // The whole list is compared, so a further dialog, or the progress window shown twice, fails
    // as well.
    EXPECT_EQ(shown.Names, std::vector<std::string>{"TOrvelUIFSaveForm"});
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->RecentFiles.contains(Qp(uif)));

    OrvelISOControl saved;
    ASSERT_TRUE(OpensOnlyWithPassword(uif, "secret", saved));
    // at throws for a missing name, which gtest reports as a failure of this test.
    const auto files = RootFiles(saved);
    EXPECT_EQ(files.at("one.txt"), "first added\n");
    EXPECT_EQ(files.at("readme.txt"), originalReadme);
}

// EXTRACT_HERE opens a protected UIF image with its password and extracts
// in the extract progress window.
TEST_F(TTessarnFormShellCommand, ExtractHereOfAProtectedUifAsksForItsPassword)
{
    const fs::path uif = MakeUif("locked.uif", "secret");
    prompter.Passwords = {"secret"};
    ShownDialogs shown;
    Run({"EXTRACT_HERE", Qp(uif), Qp(dir / "out")});
    EXPECT_EQ(prompter.PasswordCaptions.size(), 1u);
    EXPECT_TRUE(prompter.Messages.empty());
    // The password question is answered by the prompter and is no dialog here, so the progress
    // window stands alone in the list.
    EXPECT_EQ(shown.Names, std::vector<std::string>{"TISOExtractNotifyForm"});
    EXPECT_EQ(Diff(dir / "tree", dir / "out"), "");
    EXPECT_FALSE(form->isVisible());
}

// Names from inside an image never climb out of the destination: a Rock
// Ridge name turned into ".." is refused, the rest is extracted.
TEST_F(TTessarnFormShellCommand, ExtractHereKeepsClimbingNamesInside)
{
    // The name has two characters, as many as "..", so it can be overwritten in place without
    // moving any byte or changing a length in the image.
    orvel::test::WriteWholeFile(dir / "tree" / "zz", "climber");
    RunOk("xorriso -as mkisofs -quiet -R -J -o " + Q(dir / "climb.iso") + " " + Q(dir / "tree"));
    std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(dir / "climb.iso");
    // A Rock Ridge NM entry: the two signature letters, its length, a version, a flags byte, then
    // the name. Five bytes and the two of "zz" give the length 7. The count is passed to the
    // string because the zero flags byte would otherwise end it.
    const std::string needle = std::string("NM\x07\x01\x00zz", 7);
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    // Offsets 5 and 6 are the two characters of the name.
    at[5] = '.';
    at[6] = '.';
    orvel::test::WriteWholeFile(dir / "climb.iso", bytes.data(), bytes.size());
    // The destination lies one level inside cage, a folder that nothing else writes to. A file
    // that climbed by one ".." would land in cage, and the listing below would show it next to
    // here.
    const fs::path inner = dir / "cage" / "here";
    Run({"EXTRACT_HERE", Qp(dir / "climb.iso"), Qp(inner)});
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(dir / "cage")) outside.push_back(entry.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"here"});
    // The refused name must not stop the rest of the extraction.
    EXPECT_EQ(Text(inner / "readme.txt"), originalReadme);
}

// The source is a simulated drive loaded with the fixture's image, so the result must equal the
// same tree as an extraction from the file.
TEST_F(TTessarnFormShellCommand, ExtractHereOfADiscInADrive)
{
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(iso.string(), orvel::sim::kCdRom, &error)) << error;
    SimDrivesEnv env;
    env.Start({{"reader", disc}}, dir);
    Run({"EXTRACT_HERE", QString::fromStdString("?*\\" + env.paths[0]), Qp(dir / "fromdisc")});
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(Diff(dir / "tree", dir / "fromdisc"), "");
}

// The target exists but is no image. The verb must report that once, leave the text as it was and
// still close the window, rather than treat the path as a new image to write.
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

// ADD_FILES names no target, so the files go into the form's new image and the window stays open,
// where ADD_TO would save and close.
TEST_F(TTessarnFormShellCommand, AddFilesFromAnImportListFillTheNewImageAndTheProgramStays)
{
    const fs::path list = dir / "files.lst";
    // The list holds quoted paths with a space between them on one line, here without a line end.
    orvel::test::WriteWholeFile(list, "\"" + (dir / "add" / "one.txt").string() + "\" \"" +
                                          (dir / "add" / "two.bin").string() + "\"");
    Run({"ADD_FILES", "/IMPORT", Qp(list)});
    // The verb deletes the list once it has taken the names from it.
    EXPECT_FALSE(fs::exists(list));
    std::set<std::string> names;
    for (const OrvelISONodeObject* child : form->ImageControl->RootFolder->Children) names.insert(child->Name);
    EXPECT_EQ(names, (std::set<std::string>{"one.txt", "two.bin"}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(prompter.Messages.empty());
}

// The destination is chosen in the dialog instead of on the command line. The handler plays the
// user: it picks the folder, sets the options and presses OK.
TEST_F(TTessarnFormShellCommand, ExtractToRunsTheExtractDialogOverTheImageAndEnds)
{
    fs::create_directories(dir / "out");
    QString shown;
    // Set before Run, because the dialog is open while Run is still working and nothing after that
    // call could answer it.
    orvel::test::WhenModalShows([&](QWidget* modal) {
        shown = modal->metaObject()->className();
        auto* options = qobject_cast<TISOExtractForm*>(modal);
        ASSERT_NE(options, nullptr);
        options->SelectFolder(Qp(dir / "out"));
        options->AllRadioButton->setChecked(true);
        // With the box off the files have to lie directly in out, as the comparison with tree
        // expects.
        options->FolderCheckBox->setChecked(false);
        options->OkBitBtn->click();
    });
    Run({"EXTRACT_TO", Qp(iso)});
    EXPECT_EQ(shown, "TISOExtractForm");
    EXPECT_EQ(Diff(dir / "tree", dir / "out"), "");
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(form->isVisible());
}

// The image cannot be opened, so no dialog is answered here: the one message is the error, and the
// window closes as it does after a successful run.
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
        // Closes the dialog without making an image, so that Run can return.
        qobject_cast<QDialog*>(modal)->reject();
    });
    Run({"MAKE_IMAGE"});
    EXPECT_EQ(shown, "TISOMakeFromCDRomForm");
    EXPECT_TRUE(form->isVisible());
}

// A drive argument that names no drive is said so and nothing is read; a
// drive named by the name in its parentheses is preselected.
TEST_F(TTessarnFormShellCommand, MakeImageOfADriveThatIsNotThereSaysSoAndReadsNothing)
{
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(iso.string(), orvel::sim::kCdRom, &error)) << error;
    SimDrivesEnv env;
    // Two drives with the same disc, which differ in their names alone.
    env.Start({{"reader", disc}, {"writer", disc}}, dir);
    // A bare letter, a name one character short of reader, and a device path: none may be matched
    // to a drive that merely comes close.
    for (const char* wrong : {"D", "readr", "/dev/sr9"}) {
        SCOPED_TRACE(wrong);
        prompter.Messages.clear();
        // Made anew for each argument, so a dialog is charged to the argument that opened it.
        ShownDialogs shown;
        Run({"MAKE_IMAGE", wrong});
        EXPECT_TRUE(shown.Names.empty());
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
        EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("There is no CD/DVD drive '%1'. Name it by its device path "
                                                            "(such as /dev/sr0) or by the name in parentheses in the "
                                                            "drive list.")
                                                 .arg(QLatin1String(wrong)));
        EXPECT_TRUE(form->isVisible());
    }
    QString chosen;
    orvel::test::WhenModalShows([&chosen](QWidget* modal) {
        chosen = modal->findChild<QComboBox*>(QStringLiteral("DriverComboBox"))->currentText();
        qobject_cast<QDialog*>(modal)->reject();
    });
    Run({"MAKE_IMAGE", "writer"});
    // With the reader in the list as well, a dialog that ignored the argument and settled on that
    // drive would fail here.
    EXPECT_TRUE(chosen.endsWith(QLatin1String("(writer)"))) << chosen.toStdString();
}

// The program itself, offscreen, over a settings folder of its own.
class OrvelISOProgram : public ShellFixture {
protected:
    // The variables stand in front of the command and hold for that one run. The arguments go into
    // the shell line as they are, so callers quote their paths with Q.
    CommandResult Start(const std::string& arguments)
    {
        const std::string config = (dir / "config").string();
        return RunCommand("QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" + ShellQuote(config) + " " +
                          ShellQuote(ORVEL_GUI_PATH) + " /shext " + arguments + " 2>&1");
    }
};

TEST_F(OrvelISOProgram, ExtractHereEqualsXorrisosExtractAndEnds)
{
    // xorriso's own extraction of the same image is the reference, so the check does not rest on
    // how the tree looked before the image was made.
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
    // This list ends with a carriage return and a line feed, which must not become part of the
    // last name or count as a further file.
    orvel::test::WriteWholeFile(list, "\"" + (dir / "add" / "one.txt").string() + "\" \"" +
                                          (dir / "add" / "two.bin").string() + "\"\r\n");
    const fs::path uif = dir / "made.uif";
    // /IMPORT and the list take the place of the file names that would follow the target.
    CommandResult r = Start("ADD_TO " + Q(uif) + " /IMPORT " + Q(list));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(list));
    // The console program reads the new image back; as in the in-process test, 1 is its result for
    // success.
    CommandResult x = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(dir / "back") + " 2>&1");
    EXPECT_EQ(x.exit_code, 1) << x.output;
    EXPECT_EQ(Diff(dir / "add", dir / "back"), "");
}

// The program itself on a display of its own, answered with real keys and
// mouse clicks as a user answers it.
using OrvelISOShellVerbs = ShellFixture;

// ADD_TO a protected UIF image: the password is asked for, the save shows
// its progress window, and the image written holds the file and still asks
// for its password.
TEST_F(OrvelISOShellVerbs, AddToAProtectedUifAsksForItsPasswordAndKeepsIt)
{
    const fs::path uif = MakeUif("locked.uif", "secret");
    // Incompressible data keeps the save going long enough to be seen.
    ASSERT_EQ(RunCommand("head -c 50331648 /dev/urandom > " + Q(dir / "big.bin")).exit_code, 0);
    // The file added is 48 MiB of random bytes (48 x 1024 x 1024 = 50331648).
    orvel::test::RealProgram program({"/shext", "ADD_TO", Qp(uif), Qp(dir / "big.bin")});
    ASSERT_TRUE(program.Started());
    // The wait gives back the caption it found. ASSERT stops the test here if the window did not
    // come, before any key is sent; the caption must match the program's own spelling to the
    // letter.
    ASSERT_EQ(program.WaitForWindow("Please entery password"), "Please entery password");
    program.Type("Please entery password", "secret");
    program.Key("Please entery password", "Return");
    ASSERT_EQ(program.WaitForWindow("Saving ..."), "Saving ...");
    EXPECT_TRUE(program.Screenshot("shell_add_to_saving.png"));
    // The program has to be gone before the image is opened below, so that the save is complete.
    EXPECT_EQ(program.WaitForExit(), 0);

    OrvelISOControl saved;
    ASSERT_TRUE(OpensOnlyWithPassword(uif, "secret", saved));
    const OrvelISONodeObject* big = saved.RootFolder->FindChild("big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size, 50331648u);
    // The files that were in the image before must have come through the save as well.
    EXPECT_NE(saved.RootFolder->FindChild("readme.txt"), nullptr);
}

// Cancel at the overwrite question: the program ends and the image file is
// byte for byte as it was.
TEST_F(OrvelISOShellVerbs, AddToCancelledAtTheOverwriteQuestionLeavesTheImageAsItWas)
{
    const fs::path uif = MakeUif("x.uif");
    // Read before the program starts, as the state to compare with.
    const std::vector<uint8_t> before = orvel::test::ReadWholeFile(uif);
    orvel::test::WriteWholeFile(dir / "add" / "readme.txt", "replacement");
    // one.txt comes before the file that raises the question, so there is already something to
    // discard when it is cancelled.
    orvel::test::RealProgram program(
        {"/shext", "ADD_TO", Qp(uif), Qp(dir / "add" / "one.txt"), Qp(dir / "add" / "readme.txt")});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.WaitForWindow("Query for overwriting"), "Query for overwriting");
    program.Click("Query for overwriting", "BitBtn5");
    // Cancelling is an ordinary end: the exit code is 0, as after a completed verb.
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(uif), before), "");
}

}  // namespace
