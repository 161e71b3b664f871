// Opening images through the main window, the save question, the New kinds,
// recent files, the command line and the work folders.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <fstream>

#include "core/background_work.h"
#include "core/status_codes.h"
#include "gui/common/translated_error_text.h"
#include "imagetree/dvd_control.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/mainwindow/main_window_fixture.h"
#include "tests/gui/mainwindow/open_question_images.h"
#include "tests/support/dvd_folder.h"
#include "tests/support/full_disk_save.h"
#include "tests/support/interrupted_save.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

namespace {

// Every test calls Make() before it uses form. What the window must find at its start, such as
// stored ini values or a settings object, is prepared ahead of that call.
class TTessarnFormDocuments : public MainWindowFixture {
protected:
    // A small image of one file, made by xorriso; name decides the reader.
    std::string SmallIso(const std::string& name, const std::string& label = "SMALL")
    {
        // The source folder is named after the label, so two calls with one label share a folder
        // and write the same hello.txt into it again. Only the image name has to differ between
        // such calls.
        const fs::path source = files.path() / ("src_" + label);
        fs::create_directories(source);
        std::ofstream(source / "hello.txt") << "hello";
        const std::string image = (files.path() / name).string();
        auto made = RunCommand("xorriso -as mkisofs -J -R -V " + label + " -o " + ShellQuote(image) + " " +
                               ShellQuote(source.string()) + " 2>&1");
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be
        // used in a function that returns a string. 2>&1 in the command puts the tool's own
        // complaint into made.output.
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return image;
    }
    // Sets only the change flag, with no real edit behind it, which is enough to bring up the save
    // question.
    void Modify() { form->ImageControl->SetModified(1); }
};

// The same bytes are copied under the .nrg name, so only the name makes the first reader refuse
// them. The window has to get past that refusal without showing a box, and the two attempts must
// leave one recent entry, not two.
TEST_F(TTessarnFormDocuments, ImageOnlyTheGenericReaderTakesOpensAndIsListedOnce)
{
    Make();
    std::string iso = SmallIso("plain.iso");
    const std::string odd = (files.path() / "plain.nrg").string();
    fs::copy_file(iso, odd);
    {
        // The probe lives in its own block, so it is destroyed before the window opens the same
        // file.
        OrvelISOControl first;
        ASSERT_NE(first.OpenImage(odd.c_str(), false, nullptr, nullptr), 0) << "the first reader must refuse it";
    }
    ASSERT_TRUE(form->OpenImage(odd));
    EXPECT_TRUE(prompter.Messages.empty());
    // Comparing with a list of one checks the path and the count together.
    EXPECT_EQ(form->RecentFiles, QStringList{QString::fromStdString(odd)});
    EXPECT_EQ(form->windowTitle(), QString::fromStdString("Orvel Tessarn - " + odd));
    EXPECT_EQ(Cell(0, 0), "hello.txt");
    QMenu* reopen = Find<QMenu>("Reopen1");
    ASSERT_EQ(reopen->actions().size(), 1);
    EXPECT_EQ(reopen->actions()[0]->toolTip(), QString::fromStdString(odd));
}

// Opening tries two readers and both fail here. The user must see one box, not one per attempt,
// and the document on show and the recent list must stay as they were.
TEST_F(TTessarnFormDocuments, NonImageGivesOneBoxWithTheSecondAttemptsStatus)
{
    Make();
    const std::string text = (files.path() / "notes.txt").string();
    std::ofstream(text) << std::string(100000, 'n');
    // The expected status comes from a direct open with the second argument true, the generic
    // reading, so the test does not fix a code of its own and follows the reader if its status
    // changes.
    OrvelISOControl probe;
    const int second = probe.OpenImage(text.c_str(), true, nullptr, nullptr);
    ASSERT_NE(second, 0);
    OrvelISOControl* before = form->ImageControl;
    EXPECT_FALSE(form->OpenImage(text));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QString::fromStdString(GetTranslatedErrorText(second)));
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_EQ(form->ImageControl, before);
    EXPECT_TRUE(form->RecentFiles.isEmpty());
}

TEST_F(TTessarnFormDocuments, EncryptedUifOpensAfterAWrongThenTheRightPassword)
{
    Make();
    const std::string uif = orvel::test::ProtectedUif(files.path(), "SECRET", "open sesame");
    // The scripted passwords are used front to back, one per prompt: "wrong" answers the first
    // caption and "open sesame" the one that reports the invalid password. Two captions therefore
    // mean that no third prompt came up.
    prompter.Passwords = {"wrong", "open sesame"};
    ASSERT_TRUE(form->OpenImage(uif));
    ASSERT_EQ(prompter.PasswordCaptions.size(), 2u);
    EXPECT_EQ(prompter.PasswordCaptions[0], "Please entery password");
    EXPECT_EQ(prompter.PasswordCaptions[1], "Password is invalid, Please re-enter password!");
    EXPECT_EQ(form->TreeModel()->index(0, 0).data().toString(), "SECRET");
}

TEST_F(TTessarnFormDocuments, TwoSessionCueAsksWhichSessionToLoad)
{
    Make();
    const std::string cue = orvel::test::TwoSessionCue(files.path());
    for (int session : {1, 2}) {
        prompter.Sessions = {session};
        ASSERT_TRUE(form->OpenImage(cue)) << session;
        // OfferedSessions gains one entry per opening, so its size equals the session number: 1
        // after the first round and 2 after the second. It shows that the choice is asked anew
        // although the same cue is already open.
        ASSERT_EQ(prompter.OfferedSessions.size(), static_cast<size_t>(session));
        EXPECT_EQ(prompter.OfferedSessions.back(), (QList<int>{1, 2}));
        // The tree's top item: the volume name without its padding.
        EXPECT_EQ(form->TreeModel()->index(0, 0).data().toString(), session == 1 ? "ONE" : "TWO");
    }
}

// A VIDEO_TS folder authored by ffmpeg and dvdauthor, made into an image by
// genisoimage -dvd-video.
std::string AuthoredDvdImage(const fs::path& dir)
{
    const fs::path movie = dir / "movie.mpg";
    const fs::path disc = dir / "disc";
    // One second of a test picture at 25 frames a second with a sine tone keeps the encoding
    // short. The pal-dvd target sets the codecs and stream layout that dvdauthor accepts.
    auto encode = RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 1 -target pal-dvd -y " + ShellQuote(movie.string()));
    EXPECT_EQ(encode.exit_code, 0) << encode.output;
    // The first dvdauthor run writes the title set, and the second, with -T, writes the disc's
    // table of contents over the finished titles, so the order matters. VIDEO_FORMAT is given
    // twice because such a prefix holds for one command only, and the parentheses make 2>&1 cover
    // both runs.
    auto author = RunCommand("(VIDEO_FORMAT=PAL dvdauthor -o " + ShellQuote(disc.string()) + " -t " +
                             ShellQuote(movie.string()) + " && VIDEO_FORMAT=PAL dvdauthor -o " +
                             ShellQuote(disc.string()) + " -T) 2>&1");
    EXPECT_EQ(author.exit_code, 0) << author.output;
    fs::create_directories(disc / "AUDIO_TS");
    const std::string image = (dir / "dvd.iso").string();
    auto made = RunCommand("genisoimage -quiet -dvd-video -V MOVIE -o " + ShellQuote(image) + " " +
                           ShellQuote(disc.string()) + " 2>&1");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return image;
}

// One image is opened twice with opposite answers. OK replaces the plain image document by a
// DVD-Video one shown in mode 5, while Cancel still opens the image, as an ordinary one in mode 0.
// Cancel here turns down the reload, not the opening.
TEST_F(TTessarnFormDocuments, DvdVideoIsOfferedForReloadOkGivesModeFiveCancelModeZero)
{
    Make();
    const std::string image = AuthoredDvdImage(files.path());
    prompter.Answers = {kResultOk};
    ASSERT_TRUE(form->OpenImage(image));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains("is a DVD Video image file")) << prompter.Messages[0].Text.toStdString();
    EXPECT_EQ(prompter.Messages[0].Caption, "Query");
    EXPECT_EQ(form->ShownViewMode(), 5);
    EXPECT_EQ(form->BootPicture(), 5);
    EXPECT_NE(dynamic_cast<TOrvelDVDControl*>(form->ImageControl), nullptr);
    // The reload must not count as a change. Otherwise the second OpenImage below would first ask
    // the save question, and that would take the scripted Cancel meant for the DVD-Video question.
    EXPECT_EQ(form->ImageControl->Modified.load(), 0);
    // The two getters differ for a DVD-Video document: ShownViewMode gives 5, but GetViewMode
    // still gives 0, so code that asks GetViewMode treats it like an image document.
    EXPECT_EQ(form->GetViewMode(), 0);
    EXPECT_EQ(form->ImageControl->RootFolder, form->CurrentFolder);
    prompter.Answers = {kResultCancel};
    ASSERT_TRUE(form->OpenImage(image));
    EXPECT_EQ(form->ShownViewMode(), 0);
    EXPECT_EQ(dynamic_cast<TOrvelDVDControl*>(form->ImageControl), nullptr);
    // Both openings used one path, and a path already in the list is not added a second time.
    EXPECT_EQ(form->RecentFiles.size(), 1);
}

// A DVD-Video disc in a drive whose path is longer than any fixed record: the
// question names the drive by its whole path, and the DVD-Video document is
// loaded from that drive.
TEST_F(TTessarnFormDocuments, DvdVideoDiscInADriveIsOfferedAndReloadedByItsWholePath)
{
    Make();
    const std::string image = AuthoredDvdImage(files.path());
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(image, orvel::sim::kDvdRom, &error)) << error;
    orvel::test::SimDrivesEnv env;
    env.Start({{"a-dvd-video-disc-in-a-drive-with-a-long-path", disc}}, files);
    const std::string path = "?*\\" + env.paths[0];
    prompter.Answers = {kResultOk};
    ASSERT_TRUE(form->OpenImage(path));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains(QString::fromStdString("'" + env.paths[0] + "'")))
        << prompter.Messages[0].Text.toStdString();
    EXPECT_NE(dynamic_cast<TOrvelDVDControl*>(form->ImageControl), nullptr);
    EXPECT_EQ(form->ShownViewMode(), 5);
    EXPECT_EQ(form->ImageControl->SourcePath, path);
    // The documents let their drive go before the drives do.
    form->FormDestroy();
    // env is local to this test and ends with its body, but form belongs to the fixture and would
    // outlive it. The form is therefore destroyed here by hand, and the join that follows waits
    // for background work that could still be using the drive.
    form.reset();
    JoinBackgroundThreads();
}

// QuerySaveChanges tells its caller whether the document may go: Yes for unchanged or saved, No
// for changes given up, Cancel for stay. Answering Yes is not enough by itself, since a missing
// save command or a failed save turns it into Cancel, so unsaved work is not dropped.
TEST_F(TTessarnFormDocuments, SaveQuestionLetsTheDocumentGoOnlyAfterASave)
{
    Make();
    EXPECT_EQ(form->QuerySaveChanges(), kResultYes);
    EXPECT_TRUE(prompter.Messages.empty());
    Modify();
    struct Case {
        int answer;
        int saveStatus;  // -1 no save command
        int expected;
    };
    // For example, {kResultYes, 5, kResultCancel} means the user agrees to save, the save returns
    // status 5, and the result is Cancel. The hooks only return a status and leave the change flag
    // set, so one Modify() serves all the cases.
    const Case cases[] = {{kResultCancel, -1, kResultCancel}, {kResultNo, -1, kResultNo},
                          {kResultYes, -1, kResultCancel},    {kResultYes, 0, kResultYes},
                          {kResultYes, 5, kResultCancel}};
    for (const Case& c : cases) {
        // Cleared in each round, so that a case with -1 does not run the hook of the case before
        // it.
        form->Hooks.SaveImage = nullptr;
        if (c.saveStatus >= 0)
            form->Hooks.SaveImage = [&c] { return c.saveStatus; };
        prompter.Answers = {c.answer};
        EXPECT_EQ(form->QuerySaveChanges(), c.expected) << c.answer << " " << c.saveStatus;
    }
    EXPECT_EQ(prompter.Messages.back().Text, "Do you want to save new image file?");
    EXPECT_EQ(prompter.Messages.back().Caption, "Query");
}

// An image whose Rock Ridge writer relocated deep folders: the open hides
// the relocation folder, which is reading, not an edit.  Once everything the
// open may have started is done, the caption carries no change mark and
// closing asks nothing.
TEST_F(TTessarnFormDocuments, OpeningADeepRockRidgeImageLeavesItUnchanged)
{
    Make();
    fs::path deep = files.path() / "deep";
    // Builds d1/d2/.../d10. ISO 9660 allows eight directory levels, so at ten the Rock Ridge
    // writer has to move the deeper folders to its relocation folder.
    for (int level = 1; level <= 10; ++level)
        deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    std::ofstream(deep / "leaf.txt") << "leaf";
    const std::string image = (files.path() / "deep.iso").string();
    auto made = RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image) + " " +
                           ShellQuote((files.path() / "deep").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(form->OpenImage(image));
    // The order matters: first the document's own background work ends, then the remaining
    // threads, and only then does UpdateCapacity refresh the caption. Checked earlier, a change
    // flag set late by a thread would go unnoticed.
    form->ImageControl->Background.JoinAll();
    JoinBackgroundThreads();
    form->UpdateCapacity();
    EXPECT_EQ(form->ImageControl->Modified.load(), 0);
    EXPECT_FALSE(form->windowTitle().endsWith('*')) << form->windowTitle().toStdString();
    EXPECT_EQ(form->QuerySaveChanges(), kResultYes);
    form->show();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(prompter.Messages.empty());
}

// Each way of leaving a changed document, by Open, New or close, has to ask first, and Cancel must
// keep the same document object on show. The flag set by Modify() survives each Cancel, so one
// call is enough for the whole test.
TEST_F(TTessarnFormDocuments, ChangedImageIsAskedAboutBeforeOpenNewAndClose)
{
    Make();
    const std::string image = SmallIso("keep.iso");
    Modify();
    OrvelISOControl* changed = form->ImageControl;
    prompter.Answers = {kResultCancel};
    EXPECT_FALSE(form->OpenImage(image));
    EXPECT_EQ(form->ImageControl, changed);
    EXPECT_TRUE(form->RecentFiles.isEmpty());
    // A cancelled New kind changes nothing, not even the kind's settings.
    const uint8_t udf = changed->UDFEnabled, iso = changed->ISO9660Enabled;
    prompter.Answers = {kResultCancel};
    form->UDFCDDVDImage1Click();
    EXPECT_EQ(form->ImageControl, changed);
    EXPECT_EQ(changed->UDFEnabled, udf);
    EXPECT_EQ(changed->ISO9660Enabled, iso);
    prompter.Answers = {kResultCancel};
    form->show();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // No lets it go.
    prompter.Answers = {kResultNo};
    form->UDFCDDVDImage1Click();
    EXPECT_NE(form->ImageControl, changed);
    EXPECT_EQ(form->ImageControl->UDFEnabled, 1);
    EXPECT_EQ(form->ImageControl->ISO9660Enabled, 0);
    EXPECT_TRUE(form->close());
    // The four are the cancelled open, the cancelled New, the cancelled close and the New answered
    // with No. The last close adds none, because the fresh document is unchanged.
    EXPECT_EQ(prompter.Messages.size(), 4u);
}

// The kinds are created one after another in one window, so each must also switch off what does
// not belong to it: the Xbox kind, for instance, has to end with ISO 9660 disabled whatever was on
// show before.
TEST_F(TTessarnFormDocuments, NewKindsSetTheirSettings)
{
    Make();
    form->UnixLinuxCDDVDImage1Click();
    EXPECT_EQ(form->ImageControl->RockRidgeEnabled, 1);
    EXPECT_EQ(form->ImageControl->ISOLevel, 1);
    EXPECT_EQ(form->ImageControl->NameCase, 1);
    EXPECT_EQ(form->ImageControl->UDFEnabled, 0);
    form->XBOXDVDimage1Click();
    EXPECT_EQ(form->ImageControl->XboxEnabled, 1);
    EXPECT_EQ(form->ImageControl->ISO9660Enabled, 0);
    form->HybridItemClick();
    EXPECT_EQ(form->ImageControl->HFSPlusEnabled, 1);
    EXPECT_EQ(form->ImageControl->UDFEnabled, 1);
    form->PSP1Click();
    EXPECT_EQ(form->ImageControl->PspEnabled, 1);
    EXPECT_EQ(form->ImageControl->JolietEnabled, 0);
    EXPECT_FALSE(Find<QAction>("BootableCDDVDImage1")->isEnabled());  // Load Boot Image is not there yet
    // DVD-Video from a VIDEO_TS folder.
    const fs::path ifo = orvel::test::WriteDvdFolder(files.path() / "dvdsrc", {});
    // Files holds one list per file dialog. The DVD-Video kind is given the IFO file that
    // WriteDvdFolder returns, not the folder itself.
    prompter.Files = {QStringList{QString::fromStdString(ifo.string())}};
    form->DVDVideoimage1Click();
    EXPECT_NE(dynamic_cast<TOrvelDVDControl*>(form->ImageControl), nullptr);
    EXPECT_EQ(form->ShownViewMode(), 5);
    // Covers the whole chain: a new document of any of these kinds starts unchanged, so moving on
    // to the next one asks nothing.
    EXPECT_TRUE(prompter.Messages.empty());
}

// RecentFiles runs from oldest to newest, while the menu shows it reversed. Eleven openings,
// paths[0] to paths[10], push out paths[0], so the list starts with paths[1] and menu entry i
// stands for paths[10 - i].
TEST_F(TTessarnFormDocuments, RecentFilesKeepTheTenNewestAndMoveReopenedOnesUp)
{
    Make();
    const std::string first = SmallIso("r.iso");
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) {
        paths.push_back((files.path() / ("copy " + std::to_string(i) + ".iso")).string());
        // Copies under different names are needed because entries are told apart by path; opening
        // one file eleven times would give a single entry.
        fs::copy_file(first, paths.back());
        ASSERT_TRUE(form->OpenImage(paths.back()));
    }
    ASSERT_EQ(form->RecentFiles.size(), 10);
    EXPECT_EQ(form->RecentFiles.front().toStdString(), paths[1]);
    QMenu* reopen = Find<QMenu>("Reopen1");
    ASSERT_EQ(reopen->actions().size(), 10);
    EXPECT_EQ(reopen->actions()[0]->toolTip().toStdString(), paths[10]);
    // The fifth newest moves to the top through its menu item.
    reopen->actions()[4]->trigger();
    // Menu entry 4 was paths[10 - 4], that is paths[6]. The list is now 1, 2, 3, 4, 5, 7, 8, 9,
    // 10, 6, still ten long because the entry moved and was not added.
    EXPECT_EQ(form->RecentFiles.back().toStdString(), paths[6]);
    EXPECT_EQ(form->RecentFiles.size(), 10);
    EXPECT_EQ(reopen->actions()[0]->toolTip().toStdString(), paths[6]);
    // A path that no longer opens still moves up when reopened.
    fs::remove(paths[3]);
    // The menu now reads 6, 10, 9, 8, 7, 5, 4, 3, 2, 1, so entry 7 is paths[3], the file just
    // removed. Its failed opening gives the one box.
    reopen->actions()[7]->trigger();
    EXPECT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(form->RecentFiles.back().toStdString(), paths[3]);
    // Discs never enter; exact comparison keeps other spellings apart.
    form->AddRecentFile("?*\\/dev/sr0");
    EXPECT_EQ(form->RecentFiles.back().toStdString(), paths[3]);
    // The form is destroyed first and the ini file is then read through a separate QSettings,
    // which checks what was stored and not the list in memory. The numbers follow the list:
    // Reopen/0 is the oldest and Reopen/9 the newest.
    form.reset();
    QSettings stored(dir.filePath("OrvelISO.ini"), QSettings::IniFormat);
    EXPECT_EQ(stored.value("Reopen/9").toString().toStdString(), paths[3]);
    EXPECT_EQ(stored.value("Reopen/0").toString().toStdString(), paths[1]);
    EXPECT_FALSE(stored.value("Reopen/10").isValid());
}

TEST_F(TTessarnFormDocuments, RecentFilesStopAtTheFirstGap)
{
    {
        // QSettings writes its values out at the latest when it is destroyed, so this block has to
        // end before Make() reads the file.
        QSettings stored(dir.filePath("OrvelISO.ini"), QSettings::IniFormat);
        stored.setValue("Reopen/0", "/a.iso");
        stored.setValue("Reopen/1", "/b.iso");
        stored.setValue("Reopen/3", "/d.iso");
    }
    Make();
    // Reading counts up from Reopen/0 and ends at the missing Reopen/2, so Reopen/3 is not reached
    // although it holds a path.
    EXPECT_EQ(form->RecentFiles, (QStringList{"/a.iso", "/b.iso"}));
    EXPECT_EQ(Find<QMenu>("Reopen1")->actions()[0]->toolTip(), "/b.iso");
}

TEST_F(TTessarnFormDocuments, CommandLinePathsWithSpacesQuotedOrSplit)
{
    const fs::path folder = files.path() / "with space";
    fs::create_directories(folder);
    const std::string image = (folder / "my image.iso").string();
    fs::copy_file(SmallIso("c.iso"), image);
    const QString path = QString::fromStdString(image);
    // The same path in three shapes: cut at its spaces into at least three arguments (ending in
    // with, space/my and image.iso), whole inside quotes, and whole without them. The window has
    // to join the pieces again to find the file.
    const QStringList cases[] = {path.split(' '), {'"' + path + '"'}, {path}};
    for (const QStringList& arguments : cases) {
        // A new window in each round, so that a caption left from the round before cannot pass for
        // this one.
        Make();
        form->HandleCommandLine(arguments);
        EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - " + path) << arguments.join('|').toStdString();
        EXPECT_TRUE(prompter.Messages.empty());
    }
    Make();
    form->HandleCommandLine({"/SHEXT"});
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file");
    form->HandleCommandLine({(files.path() / "missing.iso").string().c_str()});
    // One box for both calls together: the switch /SHEXT is not taken for a file name and raises
    // none, and the missing file raises one.
    EXPECT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file");
    EXPECT_TRUE(form->ImageControl->HasImage());
}

TEST_F(TTessarnFormDocuments, TwoWindowsRemoveOnlyTheirOwnWorkFolders)
{
    Make();
    // The second window gets settings and a prompter of its own. They are declared before it and
    // so outlive it, even when an assertion ends the test early.
    OrvelSettings otherSettings(dir.filePath("other.ini"));
    ScriptedPrompter otherPrompter;
    auto other = std::make_unique<TTessarnForm>(otherPrompter, otherSettings);
    other->FormCreate();
    // Copies of the paths, because the checks below run after the windows that held them are gone.
    const std::string mine = form->TempFolder, theirs = other->TempFolder;
    ASSERT_FALSE(mine.empty());
    ASSERT_NE(mine, theirs);
    // The file shows whether the first window touched the other's folder, and it makes the last
    // check cover a folder that is not empty.
    std::ofstream(fs::path(theirs) / "work.tmp") << "x";
    form.reset();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(fs::path(theirs) / "work.tmp"));
    other.reset();
    EXPECT_FALSE(fs::exists(theirs));
}

// Web addresses come from the settings and are opened only in an accepted form. A javascript:
// address disables its menu item and is refused by the handler as well.
TEST_F(TTessarnFormDocuments, HelpAndLinksOpenOnlyWhatTheSettingsAllow)
{
    settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
    settings->WriteText("HomePage", "https://example.org/home");
    settings->WriteText("SupportAddress", "help@example.org");
    settings->WriteText("ConverterPage", "javascript:alert(1)");
    Make();
    EXPECT_TRUE(Find<QAction>("OrvelISOHomePage1")->isEnabled());
    EXPECT_FALSE(Find<QAction>("DVDtoVCDAVIDivXConverter1")->isEnabled());
    form->Help1Click();
    form->OrvelISOHomePage1Click();
    form->ProductSupport1Click();
    // Calling the handler directly goes around the disabled menu item, so the handler's own check
    // is tested: four calls, but three addresses opened.
    form->DVDtoVCDAVIDivXConverter1Click();
    ASSERT_EQ(prompter.OpenedUrls.size(), 3u);
    EXPECT_TRUE(prompter.OpenedUrls[0].startsWith("file://"));
    EXPECT_TRUE(prompter.OpenedUrls[0].endsWith("/OrvelISO.html"));
    EXPECT_EQ(prompter.OpenedUrls[1], "https://example.org/home");
    EXPECT_EQ(prompter.OpenedUrls[2], "mailto:help@example.org?subject=I%20need%20help%20for%20OrvelISO!!!");
    // A question mark in the address would start mailto header fields, here a cc, so the value is
    // refused and the count stays at 3. The setting changes after the window was made, which shows
    // that it is read at the click.
    settings->WriteText("SupportAddress", "help@example.org?cc=all@example.org");
    form->ProductSupport1Click();
    EXPECT_EQ(prompter.OpenedUrls.size(), 3u);
}

// A search window as the guard sees it, logging what it is told.
struct LoggingWalker : OrvelTreeWalker {
    // Neither pointer is owned or has a starting value; the test sets both before it registers the
    // walker.
    std::vector<std::string>* log;
    OrvelTreeEditGuard* guard;
    void StopWalk() override { log->push_back("stop"); }
    void ForgetNode(const OrvelISONodeObject*) override { log->push_back("forget"); }
    // The walker takes itself off the guard while it is being closed, so the guard's list shrinks
    // during its own round of closing.
    void CloseWalker() override
    {
        log->push_back("close");
        guard->Unregister(this);
    }
};

// All walks are stopped before the first window closes, hence stop, stop, close, close and not
// pairs: no search may still be walking the old tree while windows are being taken down.
// Forgetting a node reaches every walker but closes none.
TEST_F(TTessarnFormDocuments, ShowingAnotherImageStopsThenClosesTheSearchWindows)
{
    Make();
    std::vector<std::string> log;
    LoggingWalker one, two;
    for (LoggingWalker* walker : {&one, &two}) {
        walker->log = &log;
        walker->guard = &form->TreeEditGuard;
        form->TreeEditGuard.Register(walker);
    }
    form->ForgetNodeInSearches(form->ImageControl->RootFolder);
    EXPECT_EQ(log, (std::vector<std::string>{"forget", "forget"}));
    log.clear();
    form->New2Click();
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "stop", "close", "close"}));
    // The walkers are locals that end before the form does, so the guard must not keep pointers to
    // them.
    EXPECT_TRUE(form->TreeEditGuard.Empty());
}

// The hooks take the place of the disk and audio documents. In those modes the gauge, the change
// mark and the save question have to come from the hooks and not from the image document, which is
// unchanged throughout.
TEST_F(TTessarnFormDocuments, DiskAndAudioDocumentsFeedTheGaugeAndTheirOwnSaveQuestion)
{
    Make();
    bool audioPanel = false;
    // Captured by reference, so setting audioPanel to true later changes the answer without a new
    // hook.
    form->Hooks.AudioPanelPresent = [&audioPanel] { return audioPanel; };
    form->Hooks.DiskCapacity = [](uint64_t* used, uint64_t* total, bool* modified) {
        *used = 737280;
        *total = 1474560;
        *modified = true;
        return true;
    };
    form->Hooks.AudioCapacity = [](uint64_t* sectors, bool* modified) {
        *sectors = 45000;
        *modified = false;
        return true;
    };
    form->Hooks.QuerySaveOtherDocument = [] { return int(kResultCancel); };
    form->SetViewMode(1);
    EXPECT_EQ(form->GetViewMode(), 1);
    form->UpdateCapacity();
    // K is 1,024 bytes: 1,474,560 / 1,024 = 1,440 and 737,280 / 1,024 = 720.
    EXPECT_EQ(Find<QLabel>("fcLabel1")->text(), "Max. 1,440K");
    EXPECT_EQ(Find<QLabel>("CapabilityLabel")->text(), "Total Size: 720K");
    EXPECT_TRUE(form->windowTitle().endsWith('*'));
    EXPECT_EQ(form->QuerySaveChanges(), kResultCancel);
    audioPanel = true;
    form->SetViewMode(4);
    EXPECT_EQ(form->GetViewMode(), 4);
    form->UpdateCapacity();
    EXPECT_EQ(Find<QLabel>("fcLabel1")->text(), "Max. 700M");
    // That product is 105,840,000 bytes, about 100.9 times 1,048,576; the label drops the fraction
    // instead of rounding up to 101.
    EXPECT_EQ(Find<QLabel>("CapabilityLabel")->text(), "Total Size: 100M");  // 45,000 x 2,352 bytes
}

}  // namespace

// A save in place whose write-back the disk cut short (it filled up) leaves
// its record beside the image, and the box tells the user to open the image
// again.  File > Open of the same image, the old document still on show,
// then finishes the record (the window's own document is no other program)
// and the image saves in place again.
TEST_F(TTessarnFormDocuments, OpeningAnImageAgainAfterItsSaveFailedPastItsSealFinishesIt)
{
    Make();
    orvel::test::FullDiskSave disk(files.path());
    ASSERT_TRUE(disk.Mounted()) << "a tmpfs cannot be mounted here";
    const std::string image = disk.Image().string();
    // The callback opens, edits and saves through the window, and returns the first status that is
    // not zero. The change flag is cleared first so that OpenImage does not stop at the save
    // question.
    ASSERT_TRUE(disk.Tear([&] {
        if (form->ImageControl)
            form->ImageControl->SetModified(0);
        if (!form->OpenImage(image))
            return kImageFailed;
        if (int status = disk.Edit(*form->ImageControl))
            return status;
        return form->SaveToolButtonClick();
    })) << "no room left made the write-back fail";
    // Finishing the record has to write to the image again, which needs the space back.
    disk.FreeRoom();
    ASSERT_FALSE(prompter.Messages.empty());
    EXPECT_EQ(prompter.Messages.back().Caption, "ERROR");
    // Free space alone is not enough: while the record lies beside the image, saving in place is
    // refused, and opening the image has to finish it first.
    EXPECT_EQ(form->ImageControl->SaveInPlace(nullptr, nullptr), kImageSaveRecordBeside);
    // Emptied so that the loop below judges only the boxes of the second opening.
    prompter.Messages.clear();

    // The unsaved edit is let go.
    prompter.Files.push_back({QString::fromStdString(image)});
    prompter.Answers.push_back(kResultNo);
    OrvelISOControl* failed = form->ImageControl;
    form->Open1Click();
    // The save question may appear here, so the captions are checked and not the number of boxes.
    for (const auto& message : prompter.Messages)
        EXPECT_NE(message.Caption, "ERROR") << message.Text.toStdString();
    ASSERT_NE(form->ImageControl, failed);
    EXPECT_EQ(form->ImageControl->SourcePath, image);
    EXPECT_FALSE(fs::exists(orvel::test::SaveRecordOf(image)));
    // The image must read as it does after the completed save, so the record was carried through
    // and not merely deleted.
    EXPECT_EQ(disk.After(), orvel::test::ReadersSee(image, files.path()));

    const fs::path second = files.path() / "second.bin";
    orvel::test::WriteWholeFile(second, std::string(5000, 's'));
    ASSERT_EQ(form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString(second.string())}), 0);
    EXPECT_EQ(form->SaveToolButtonClick(), 0);
    const std::string seen = orvel::test::ReadersSee(image, files.path());
    // The listing gives name and size together, so this also shows that all 5,000 bytes were
    // recorded by the new save in place.
    EXPECT_NE(seen.find("second.bin 5000"), std::string::npos) << seen;
}
