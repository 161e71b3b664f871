// The audio track panel of the main window: the audio view and its list,
// adding tracks from the file dialog, play lists and drops, deleting and
// moving them, audio cue images opened, saved and extracted.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/track_panel_pictures.h"
#include "gui/common/normal_image_list.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/mainwindow/shell_verbs.h"
#include "tests/gui/trackpanel_audio/audio_panel_fixture.h"

namespace orvel::test {
namespace {

// Drives the audio view of a main window whose dialogs are answered in advance. A test queues file
// choices in prompter, triggers an action or calls a hook, then compares the rows on show with the
// tracks in panel->AudioControl and with the messages that prompter recorded. The answers have to
// be queued first, because the action takes them while it runs. Real modal windows are reached by
// zero-delay timers, set before the call that blocks. The first and last tests need no window: one
// checks the time and size texts, the other runs the shell command branch against counting hooks.
const QString kRefusedFile =
    QStringLiteral("Can't recognise '%1' file.or The samples rate of the music file isn't 44.1KH");
// One space after "file." sets this text apart from the one above. The file dialog reports a
// refused file with the first text; drops and play list lines use this one, so the two can't be
// merged without failing the exact comparisons below.
const QString kRefusedLine =
    QStringLiteral("Can't recognise '%1' file. or The samples rate of the music file isn't 44.1KH");

// Reads column 1, the file name, in row order. Around it column 0 holds the track number, 2 the
// time, 3 the pause and 4 the size.
QStringList Names(const QTreeWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        names << list->topLevelItem(row)->text(1);
    return names;
}

// Adds the inputs that several tests share: WAV files, a simulated drop and a cue image, with the
// files placed in the fixture's dir.
class TrackPanelTest : public AudioPanelTest {
protected:
    // Five files, the second at 22,050 Hz.
    QStringList FiveFiles()
    {
        // The second argument is the length in sectors, at 75 to the second. Putting the refused
        // file second shows whether the files after it are still added: the file dialog goes on, a
        // drop stops.
        return {Wav("a.wav", 4, 1), Wav("b.wav", 4, 2, 22050), Wav("c.wav", 4, 3), Wav("d.wav", 4, 4),
                Wav("e.wav", 4, 5)};
    }
    void Drop(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        // Both events keep a pointer to this object, so it has to outlive them.
        QMimeData data;
        data.setUrls(urls);
        // The enter event goes first, as in a real drag, and to the viewport, which is where a
        // scrolling view receives its drag events. sendEvent returns after the handler has run, so
        // the caller can check the rows straight away.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List()->viewport(), &enter);
        // A failed ASSERT leaves this helper only; the calling test goes on without the drop.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List()->viewport(), &drop);
    }
    // An audio cue image of two tracks, 150 and 200 sectors, written by
    // hand: the BIN and the sheet.
    QString CueImage(std::vector<char>* data)
    {
        *data = Pattern(350 * kAudioSectorSize, 9);
        QFile bin(dir.filePath("disc.bin"));
        EXPECT_TRUE(bin.open(QIODevice::WriteOnly));
        bin.write(data->data(), qint64(data->size()));
        bin.close();
        QFile cue(dir.filePath("disc.cue"));
        EXPECT_TRUE(cue.open(QIODevice::WriteOnly));
        // Cue times are minutes, seconds and frames, 75 frames to the second. Track 2 starts at
        // 00:02:00, which is sector 150, and runs to the end of the BIN: 350 - 150 = 200 sectors.
        // The sheet names the BIN without a folder, so both files must lie side by side.
        cue.write("FILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                  "  TRACK 02 AUDIO\r\n    INDEX 01 00:02:00\r\n");
        // The sheet is closed by the destructor of cue on return, so its text is on disk before a
        // test opens it.
        return cue.fileName();
    }
};

TEST(TrackPanelTimes, ColumnsCountMinutesSecondsAndFrames)
{
    // Frames are the remainder of 75: 10150 is 135 seconds and 25 frames, hence 02:15.25. Sizes
    // count 2,352 bytes a sector and round down to whole megabytes of 1,048,576 bytes; 446 sectors
    // are 1,048,992 bytes, the first count to reach 1MB. In the last case 256 minutes wrap to 0
    // while the size keeps its full value.
    const struct {
        uint32_t sectors;
        const char* time;
        const char* size;
    } cases[] = {
        {0, "00:00.00", "0MB"},          {150, "00:02.00", "0MB"},
        {10150, "02:15.25", "22MB"},     {446, "00:05.71", "1MB"},
        {256 * 4500 + 76, "00:01.01", "2584MB"},  // the minutes are held in 8 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAudioTime(c.sectors), QLatin1String(c.time)) << c.sectors;
        EXPECT_EQ(FormatAudioSize(c.sectors), QLatin1String(c.size)) << c.sectors;
    }
}

TEST_F(TrackPanelTest, NewAudioImageReplacesThePanesAndLeavesWithTheMode)
{
    NewAudio();
    EXPECT_TRUE(form->findChild<QWidget*>(QStringLiteral("ISOPageGroup"))->isHidden());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvel Tessarn - Audio Image File"));
    EXPECT_EQ(StatusPanel(), QStringLiteral("Total 0 Audio Tracks"));
    EXPECT_EQ(List()->columnCount(), 5);
    EXPECT_EQ(List()->headerItem()->text(3), QStringLiteral("Pause"));
    for (const char* name : {"AudioDeleteButton", "AudioBurnButton", "AudioStopButton", "AudioPlayButton"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    EXPECT_TRUE(Button("AudioExtractButton")->isEnabled());
    // Only the image document is asked about.
    EXPECT_EQ(form->QuerySaveChanges(), kResultYes);
    // Leaving the audio mode takes the track list away, so List() gives null from here on and must
    // not be read through.
    form->SetViewMode(0);
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(form->GetViewMode(), 0);
    EXPECT_FALSE(form->findChild<QWidget*>(QStringLiteral("ISOPageGroup"))->isHidden());
}

TEST_F(TrackPanelTest, AddedFilesFillTheRowsPastARefusedOne)
{
    NewAudio();
    const QStringList files = FiveFiles();
    prompter.Files.push_back(files);
    Button("AddAudioFile1")->trigger();
    ASSERT_EQ(Rows(), 4);
    // ASSERT rather than EXPECT, because the next lines index Messages[0].
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, kRefusedFile.arg(files[1]));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(Names(List()), QStringList({"a.wav", "c.wav", "d.wav", "e.wav"}));
    // Row 3 is e.wav, numbered 4 since the refused file takes no number. Its time includes the
    // pause: 4 sectors + 150 = 154, which is 2 seconds and 4 frames.
    const QStringList row = {Cell(3, 0), Cell(3, 2), Cell(3, 3), Cell(3, 4)};
    EXPECT_EQ(row, QStringList({"4", "00:02.04", "00:02.00", "0MB"}));
    // Equal cache keys mean that the row shares the icon of the window's picture list, not just
    // one that looks the same.
    EXPECT_EQ(List()->topLevelItem(3)->icon(0).cacheKey(),
              OrvelNormalImageList::Of(*form).Icon(kAudioTrackPicture).cacheKey());
    EXPECT_EQ(StatusPanel(), QStringLiteral("Total 4 Audio Tracks"));
    EXPECT_TRUE(Button("AudioBurnButton")->isEnabled());
    EXPECT_FALSE(Button("AudioDeleteButton")->isEnabled());
    Select({1});
    EXPECT_TRUE(Button("AudioDeleteButton")->isEnabled());
    EXPECT_TRUE(Button("AudioPlayButton")->isEnabled());
    form->UpdateCapacity();
    EXPECT_TRUE(form->windowTitle().endsWith(QLatin1Char('*')));
}

TEST_F(TrackPanelTest, ADropStopsAtTheFirstRefusedFile)
{
    NewAudio();
    const QStringList files = FiveFiles();
    Drop(files);
    EXPECT_EQ(Rows(), 1);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, kRefusedLine.arg(files[1]));
    // The explorer pane's add button in this view works the same way.
    form->Hooks.AddPathsToAudio({files[2].toStdString(), files[1].toStdString(), files[3].toStdString()});
    EXPECT_EQ(Names(List()), QStringList({"a.wav", "c.wav"}));
}

TEST_F(TrackPanelTest, PlayListsReadUtf8PathsFromTheirOwnFolder)
{
    NewAudio();
    QDir(dir.path()).mkpath(QStringLiteral("lists/tracks"));
    const QString absolute = Wav("a.wav", 2, 1);
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the b and e of "ber" are such digits.
    Wav("lists/tracks/\xC3\xBC" "ber.wav", 2, 2);
    const QString slow = Wav("slow.wav", 2, 3, 22050);
    const QString list = dir.filePath("lists/play.m3u");
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One list holds the cases a reader has to cope with: a byte order mark, comment and blank
    // lines, blanks around a path, both line endings, and a relative path that counts from lists/,
    // where the play list is. Unlike a refused file in a drop, the refused line does not end the
    // reading: the entry after it is still added.
    file.write("\xEF\xBB\xBF#EXTM3U\r\n\r\n# a comment\r\n   " + absolute.toUtf8() + " \t\r\n" + slow.toUtf8() +
               "\r\ntracks/\xC3\xBC" "ber.wav\n");
    file.close();
    prompter.Files.push_back({list});
    Button("AddAudioFile1")->trigger();
    EXPECT_EQ(Names(List()), QStringList({"a.wav", QString::fromUtf8("\xC3\xBC" "ber.wav")}));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, kRefusedLine.arg(slow));

    prompter.Files.push_back({dir.filePath("missing.m3u")});
    Button("AddAudioFile1")->trigger();
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Text, QStringLiteral("Can't open %1 file!").arg(dir.filePath("missing.m3u")));
    EXPECT_EQ(Rows(), 2);
}

TEST_F(TrackPanelTest, SixtyThreeTracksAtMost)
{
    NewAudio();
    QStringList files;
    // One file more than fits: t0 to t62 fill the 63 places and t63 is refused, with the same text
    // as a file of the wrong sample rate.
    for (int i = 0; i < 64; ++i)
        files << Wav(QStringLiteral("t%1.wav").arg(i).toUtf8().constData(), 1, unsigned(i));
    prompter.Files.push_back(files);
    Button("AddAudioFile1")->trigger();
    EXPECT_EQ(Rows(), 63);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, kRefusedFile.arg(files[63]));
    Drop({files[0]});
    EXPECT_EQ(Rows(), 63);
}

TEST_F(TrackPanelTest, DeleteAndMoveKeepRowsAndTracksTogether)
{
    NewAudio();
    prompter.Files.push_back(
        {Wav("0.wav", 1, 0), Wav("1.wav", 1, 1), Wav("2.wav", 1, 2), Wav("3.wav", 1, 3), Wav("4.wav", 1, 4)});
    Button("AddAudioFile1")->trigger();
    // Cleared after the files are added, so that the 1 checked below comes from the move.
    panel->AudioControl->Modified = 0;
    // Rows 0 and 1 are a block at the top: only row 3 moves.
    Select({0, 1, 3});
    Button("AudioMoveUpButton")->trigger();
    EXPECT_EQ(Names(List()), QStringList({"0.wav", "1.wav", "3.wav", "2.wav", "4.wav"}));
    std::vector<int> selected;
    for (int row = 0; row < Rows(); ++row)
        if (List()->topLevelItem(row)->isSelected())
            selected.push_back(row);
    // The moved row stays selected at its new place, while rows 0 and 1, which could not move,
    // lose their selection.
    EXPECT_EQ(selected, std::vector<int>({2}));
    EXPECT_EQ(panel->AudioControl->Modified, 1);
    EXPECT_EQ(QString::fromStdString(panel->AudioControl->Tracks[2]->Name), QStringLiteral("3.wav"));
    // A block at the bottom stays; the rest moves down as a whole.
    Select({1, 2, 4});
    // Row 4 is already last and stays. Rows 1 and 2, holding 1.wav and 3.wav, pass 2.wav together
    // and keep their own order.
    Button("AudioMoveDownButton")->trigger();
    EXPECT_EQ(Names(List()), QStringList({"0.wav", "2.wav", "1.wav", "3.wav", "4.wav"}));
    Select({1, 2});
    Button("AudioDeleteButton")->trigger();
    EXPECT_EQ(Names(List()), QStringList({"0.wav", "3.wav", "4.wav"}));
    // The numbers are made afresh after a delete: 4.wav was track 5 and is now track 3.
    EXPECT_EQ(Cell(2, 0), QStringLiteral("3"));
    ASSERT_EQ(panel->AudioControl->Tracks.size(), 3u);
    EXPECT_EQ(QString::fromStdString(panel->AudioControl->Tracks[1]->Name), QStringLiteral("3.wav"));
}

TEST_F(TrackPanelTest, AnAudioCueOpensInTheAudioViewAndSavesAsBinCue)
{
    std::vector<char> data;
    const QString cue = CueImage(&data);
    ASSERT_TRUE(form->OpenImage(cue.toStdString()));
    EXPECT_EQ(form->GetViewMode(), 4);
    EXPECT_EQ(StatusPanel(), QStringLiteral("Total 2 Audio Tracks"));
    // 200 sectors are 2 seconds and 50 frames. Tracks from the image have no added pause, unlike
    // those from files.
    EXPECT_EQ(Cell(1, 2), QStringLiteral("00:02.50"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("00:00.00"));
    EXPECT_TRUE(form->RecentFiles.contains(cue));

    prompter.Files.push_back({Wav("added.wav", 75, 4)});
    Button("AddAudioFile1")->trigger();
    ASSERT_EQ(Rows(), 3);
    // Kept to compare addresses after the save, which puts a new document in place of this one;
    // nothing is read through it later.
    TOrvelAudioControl* edited = panel->AudioControl;
    const QString saved = dir.filePath("saved.cue");
    prompter.SavePaths.push_back(saved);
    // The save runs in the program's save window.
    QString shown;
    // SaveAudioImage does not return until its window has closed, so the timer is set beforehand
    // and fires inside that window's event loop.
    QTimer::singleShot(0, [&shown] {
        if (QWidget* window = QApplication::activeModalWidget())
            shown = window->objectName() + QLatin1Char(' ') + window->windowTitle();
    });
    form->Hooks.SaveAudioImage();
    EXPECT_EQ(shown, QStringLiteral("ISOSaveForm Saving saved.cue"));
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_NE(panel->AudioControl, edited);
    EXPECT_EQ(panel->AudioControl->SourceImage != nullptr, true);
    EXPECT_EQ(Rows(), 3);
    // The file track is an image track of the saved BIN now.
    EXPECT_EQ(Cell(2, 3), QStringLiteral("00:00.00"));
    EXPECT_TRUE(form->RecentFiles.contains(saved));
    // The 150 sectors on top of the 75 of added.wav are its two-second pause, which is written
    // into the BIN. That is why the pause column reads zero for the track after the save.
    EXPECT_EQ(QFileInfo(dir.filePath("saved.bin")).size(), qint64(350 + 75 + 150) * kAudioSectorSize);
}

// A save that fails shows its status; the edited document stays on show
// and nothing goes to the recent files.
TEST_F(TrackPanelTest, AFailedSaveShowsItsStatusAndKeepsTheDocument)
{
    NewAudio();
    prompter.Files.push_back({Wav("a.wav", 75, 1)});
    Button("AddAudioFile1")->trigger();
    ASSERT_EQ(Rows(), 1);
    TOrvelAudioControl* edited = panel->AudioControl;
    // A folder already has the name of the BIN, so the file can't be created and the save fails on
    // every platform without touching permissions.
    QDir(dir.path()).mkpath(QStringLiteral("taken.bin"));
    prompter.SavePaths.push_back(dir.filePath("taken.cue"));
    form->Hooks.SaveAudioImage();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("ISO action is Failed"));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(panel->AudioControl, edited);
    EXPECT_EQ(Rows(), 1);
    EXPECT_FALSE(form->RecentFiles.contains(dir.filePath("taken.cue")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("taken.cue")));
}

TEST_F(TrackPanelTest, ExtractHereWritesEveryTrackOfAnAudioCueAsWav)
{
    std::vector<char> data;
    const QString cue = CueImage(&data);
    const QString out = dir.filePath("out");
    // The folder out does not exist yet; the command creates it.
    form->Hooks.ShellCommand({"EXTRACT_HERE", cue, out});
    EXPECT_EQ(form->GetViewMode(), 4);
    EXPECT_TRUE(prompter.Messages.empty());
    const std::vector<char> first = ReadAll(out + "/Track 1.wav");
    const std::vector<char> second = ReadAll(out + "/Track 2.wav");
    // A WAV file here is a 44-byte header followed by the bare samples. The sizes are asserted
    // first because the comparisons below step past the header and would run outside a shorter
    // buffer.
    ASSERT_EQ(first.size(), 44 + 150 * kAudioSectorSize);
    ASSERT_EQ(second.size(), 44 + 200 * kAudioSectorSize);
    EXPECT_TRUE(std::equal(first.begin() + 44, first.end(), data.begin()));
    EXPECT_TRUE(std::equal(second.begin() + 44, second.end(), data.begin() + 150 * kAudioSectorSize));
}

TEST_F(TrackPanelTest, ExtractWritesTheSelectedTracksAsWav)
{
    NewAudio();
    const std::vector<char> second = Pattern(3 * kAudioSectorSize, 2);
    WriteWav(dir.filePath("two.wav"), second);
    prompter.Files.push_back({Wav("one.wav", 2, 1), dir.filePath("two.wav"), Wav("three.wav", 2, 3)});
    Button("AddAudioFile1")->trigger();
    Select({1});
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    // The options window: the chosen folder, the selected rows, no folder
    // opened afterwards.
    bool answered = false;
    // ASSERT in here leaves the lambda only, so answered is what tells the test that the window
    // was found and filled in.
    QTimer::singleShot(0, [&] {
        auto* options = qobject_cast<TISOExtractForm*>(QApplication::activeModalWidget());
        ASSERT_NE(options, nullptr);
        ASSERT_NE(options->Mp3CheckBox, nullptr);
        // The window offers the selected tracks by itself because a row was selected before the
        // button was triggered.
        EXPECT_TRUE(options->SelRadioButton->isChecked());
        options->SelectFolder(out);
        options->FolderCheckBox->setChecked(false);
        answered = true;
        options->OkBitBtn->click();
    });
    Button("AudioExtractButton")->trigger();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"two.wav"}));
    const std::vector<char> written = ReadAll(out + "/two.wav");
    ASSERT_EQ(written.size(), 44 + second.size());
    EXPECT_TRUE(std::equal(written.begin() + 44, written.end(), second.begin()));
    // Cancel in the options window extracts nothing.
    QTimer::singleShot(0, [] {
        if (auto* options = qobject_cast<TISOExtractForm*>(QApplication::activeModalWidget()))
            options->BitBtn2->click();
    });
    Select({0});
    Button("AudioExtractButton")->trigger();
    // Still the one file from before; one.wav would make it two.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
}

TEST(TrackPanelShellVerbs, TheAudioBranchTakesOnlyAudioImages)
{
    int opened = 0, extracted = 0, messages = 0;
    ShellAudioHooks hooks;
    bool audio = true, opens = true;
    int result = 0;
    hooks.IsAudioImage = [&](const QString&) { return audio; };
    hooks.OpenAndShow = [&](const QString&) { ++opened; return opens; };
    hooks.ExtractTo = [&] { ++extracted; };
    hooks.ExtractHere = [&](const QString&) { ++extracted; return result; };
    hooks.Message = [&](const QString& text, const QString&) {
        ++messages;
        EXPECT_EQ(text, QStringLiteral("Can't open Audio CD image!"));
    };
    // Shares the counter with Message, so messages counts both error texts and shown statuses.
    hooks.ShowStatus = [&](int) { ++messages; };
    const ShellCommand here = ParseShellCommand({"/shext", "EXTRACT_HERE", "x.cue", "out"});
    // -1 means that the audio branch does not take the command, either for its verb or because the
    // image is not audio. Neither call gets as far as opening.
    EXPECT_EQ(ShellAudioExtract(ParseShellCommand({"/shext", "ADD_TO", "x.cue", "f"}), hooks), -1);
    audio = false;
    EXPECT_EQ(ShellAudioExtract(here, hooks), -1);
    audio = true;
    opens = false;
    EXPECT_EQ(ShellAudioExtract(here, hooks), 0);
    EXPECT_EQ(messages, 1);
    opens = true;
    result = -1;  // nothing to extract: the program stays open
    EXPECT_EQ(ShellAudioExtract(here, hooks), 1);
    result = 5;
    EXPECT_EQ(ShellAudioExtract(here, hooks), 0);
    EXPECT_EQ(messages, 2);
    EXPECT_EQ(ShellAudioExtract(ParseShellCommand({"/shext", "EXTRACT_TO", "x.cue"}), hooks), 0);
    // Of the four opens one failed, which leaves two runs of ExtractHere and one of ExtractTo.
    EXPECT_EQ(extracted, 3);
    EXPECT_EQ(opened, 4);
}

}  // namespace
}  // namespace orvel::test
