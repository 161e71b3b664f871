// The make-image dialog, the reading progress dialog and the track chooser
// over simulated drives: what each format makes is checked by an
// independent reader, failures show their own texts, Esc stops quietly.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "drives/forms/iso_cdrom_progress_form.h"
#include "drives/forms/iso_make_from_cdrom_form.h"
#include "drives/forms/iso_sel_session_form.h"
#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/orvel_settings.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "tests/drives/disc_fixtures.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Reads from the start of the file and cuts the result to the count Read returns, so a short read
// shows up in the comparison as missing bytes instead of trailing zeros.
std::vector<uint8_t> ReadStream(OrvelFile* file, uint64_t bytes)
{
    std::vector<uint8_t> out(bytes);
    file->Seek(0, 0);
    out.resize(file->Read(out.data(), out.size()));
    return out;
}

// Members are destroyed in reverse order, and the declarations rely on it: env closes the
// simulated drives before dir removes their state files, and settings goes before the directory
// that holds its ini file.
class TISOMakeFromCDRomFormTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the ini directory is new as well and nothing
    // one test writes to the settings reaches the next.
    void SetUp() override { settings = std::make_unique<OrvelSettings>(ini.filePath("OrvelISO.ini")); }
    // A reader holding an xorriso image and an empty writer.
    void StartWithIso(size_t fileSize = 300000)
    {
        iso = MakeIso(dir, "src.iso", fileSize);
        SimDisc disc, empty;
        std::string error;
        ASSERT_TRUE(disc.LoadIso(iso, kCdRom, &error)) << error;
        // The order matters to the tests: the reader becomes paths[0] and entry 0 of the drive
        // list, the writer entry 1.
        env.Start({{"reader", disc}, {"writer", empty}}, dir);
    }
    std::string Out(const char* name) { return (dir.path() / name).string(); }

    TempDir dir;
    QTemporaryDir ini;
    std::unique_ptr<OrvelSettings> settings;
    ScriptedPrompter prompter;
    SimDrivesEnv env;
    std::string iso;
};

TEST_F(TISOMakeFromCDRomFormTest, ExtensionFollowsFormatAndOption)
{
    StartWithIso();
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    EXPECT_EQ(form.FormatComboBox->currentIndex(), 3);
    // The dot in the directory name is deliberate: the search for an old extension must stop at
    // the last slash, or the result would be "/x.nrg".
    form.ISONameEdit->setText(QStringLiteral("/x.d/disc"));
    form.FormatComboBox->setCurrentIndex(2);
    EXPECT_EQ(form.ISONameEdit->text(), QStringLiteral("/x.d/disc.nrg"));
    // This option has an extension of its own and locks the format list, but the list keeps its
    // index 2, which is why going back to the image option brings ".nrg" back.
    form.RadioButton2->click();
    EXPECT_EQ(form.ISONameEdit->text(), QStringLiteral("/x.d/disc.bif"));
    EXPECT_FALSE(form.FormatComboBox->isEnabled());
    form.CDImageRadioButton->click();
    EXPECT_EQ(form.ISONameEdit->text(), QStringLiteral("/x.d/disc.nrg"));
    EXPECT_TRUE(form.FormatComboBox->isEnabled());

    // Only the last extension is replaced, so "disc.iso.bak" becomes "disc.iso.nrg". An empty name
    // stays empty instead of turning into a bare ".uif", and a name that is nothing but an
    // extension, ".hidden", is replaced whole.
    struct Case {
        const char* before;
        int format;
        const char* after;
    } cases[] = {{"disc.iso.bak", 2, "disc.iso.nrg"}, {"disc", 0, "disc.iso"}, {"a/b", 1, "a/b.bin"},
                 {"", 3, ""}, {"/tmp/.hidden", 3, "/tmp/.uif"}};
    for (const Case& c : cases) {
        // QComboBox signals a change only when the index differs, so the list is first moved to
        // some other entry (1 for format 0, otherwise 0). This comes before the name is set, so
        // that the detour cannot alter the name under test.
        form.FormatComboBox->setCurrentIndex(c.format == 0 ? 1 : 0);
        form.ISONameEdit->setText(QString::fromUtf8(c.before));
        form.FormatComboBox->setCurrentIndex(c.format);
        EXPECT_EQ(form.ISONameEdit->text().toStdString(), c.after) << c.before;
    }
}

TEST_F(TISOMakeFromCDRomFormTest, DrivesPasswordsAndTheUifPage)
{
    StartWithIso();
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    ASSERT_EQ(form.DriverComboBox->count(), 2);
    // A drive is already listed, but OK stays off until the image has a name; it comes on further
    // down once ISONameEdit is filled.
    EXPECT_FALSE(form.OKBitBtn->isEnabled());
    // A drive can be asked for by the name in its list text or, as below, by the full path of its
    // state file.
    EXPECT_TRUE(form.SelectDrive(QStringLiteral("writer")));
    EXPECT_EQ(form.DriverComboBox->currentIndex(), 1);
    EXPECT_TRUE(form.SelectDrive(QString::fromStdString(env.paths[0])));
    EXPECT_EQ(form.DriverComboBox->currentIndex(), 0);
    // Starting from entry 1 makes the next checks meaningful: a failed lookup that fell back to
    // the first drive would be seen as a move to 0.
    form.DriverComboBox->setCurrentIndex(1);
    EXPECT_FALSE(form.SelectDrive(QStringLiteral("D")));
    EXPECT_FALSE(form.SelectDrive(QStringLiteral("D:")));
    EXPECT_EQ(form.DriverComboBox->currentIndex(), 1);

    // The password fields follow the format, whatever the box shows.
    EXPECT_TRUE(form.PwdEdit->isEnabled());
    form.FormatComboBox->setCurrentIndex(0);
    EXPECT_FALSE(form.PwdEdit->isEnabled());
    form.FormatComboBox->setCurrentIndex(3);
    form.ISONameEdit->setText(QString::fromStdString(Out("disc.uif")));
    EXPECT_TRUE(form.OKBitBtn->isEnabled());

    // The form has to be shown, because the isVisible checks below tell a refused OK, which leaves
    // the dialog open, from an accepted one.
    form.show();
    form.PwdCheckBox->setChecked(true);
    form.PwdEdit->setText(QStringLiteral("abc"));
    form.CPwdEdit->setText(QStringLiteral("abd"));
    form.OKBitBtn->click();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("Can not match \"Password\" and \"Confirm Password\""));
    EXPECT_TRUE(form.isVisible());
    // Two empty fields match each other, so this gets past the comparison and reaches the separate
    // refusal of an empty password while the password box is ticked.
    form.PwdEdit->clear();
    form.CPwdEdit->clear();
    form.OKBitBtn->click();
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[1].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(form.isVisible());
    form.PwdEdit->setText(QStringLiteral("abc"));
    form.CPwdEdit->setText(QStringLiteral("abc"));
    form.OKBitBtn->click();
    EXPECT_EQ(form.result(), 1);

    // No address set: the tips; an address: the page.
    form.RegLabel->click();
    ASSERT_EQ(prompter.Messages.size(), 3u);
    EXPECT_EQ(prompter.Messages[2].Caption, QStringLiteral("Tips"));
    EXPECT_TRUE(prompter.OpenedUrls.empty());
    // The address is stored after the form was built, so the click has to read the settings at
    // that moment and not a copy taken by the constructor.
    settings->WriteText(QLatin1String(kUifInfoPageKey), QStringLiteral("https://example.org/uif"));
    form.RegLabel->click();
    ASSERT_EQ(prompter.OpenedUrls.size(), 1u);
    EXPECT_EQ(prompter.OpenedUrls[0], QStringLiteral("https://example.org/uif"));
}

// Reads the sim disc in the chosen format through both dialogs.
struct FormatCase {
    // Becomes the end of the test's name, where gtest takes only letters, digits and underscores.
    const char* name;
    // Serves both as the index in FormatComboBox and as the kCdRead value in the switch, so the
    // list order and those constants must stay in step.
    int format;
    const char* file;
};

// The fixture is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class TISOCDRomProgressFormTest : public TISOMakeFromCDRomFormTest,
                                  public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TISOCDRomProgressFormTest, MakesTheFormatFromTheDisc)
{
    StartWithIso();
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    form.FormatComboBox->setCurrentIndex(GetParam().format);
    const std::string out = Out(GetParam().file);
    form.ISONameEdit->setText(QString::fromStdString(out));
    // The first dialog is never run here. The progress dialog takes the job from its widgets, so
    // they must be filled in before this line.
    TISOCDRomProgressForm progress(nullptr, &form, nullptr);
    EXPECT_EQ(progress.exec(), 1);
    EXPECT_EQ(progress.Settings().ErrorCode, 0);
    EXPECT_EQ(progress.ExtractProgressBar->value(), progress.ExtractProgressBar->maximum());
    const std::vector<uint8_t> source = ReadWholeFile(iso);
    switch (GetParam().format) {
    case kCdReadIso: EXPECT_EQ(DescribeDifference(ReadWholeFile(out), source), ""); break;
    case kCdReadBinCue: {
        // bchunk is given bare file names, so the command first changes to the test directory; the
        // data track then lands there as part01.iso.
        CommandResult r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk -w disc.bin disc.cue part 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "part01.iso"), source), "");
        // The cue sheet is also parsed by a second reader, which must find a data track in it.
        r = RunCommand("cd-info --no-device-info --no-header --no-cddb -q --cue-file " + ShellQuote(Out("disc.cue")) +
                       " 2>&1");
        EXPECT_NE(r.output.find("data"), std::string::npos) << r.output;
        break;
    }
    case kCdReadNrg: {
        CommandResult r = RunCommand("iat " + ShellQuote(out) + " " + ShellQuote(Out("iat.iso")) + " 2>&1");
        std::vector<uint8_t> back = ReadWholeFile(Out("iat.iso"));
        // Bytes after the source's length are left out of the comparison. The min keeps resize
        // from growing a short result, which would pad it with zeros and hide the loss.
        back.resize(std::min(back.size(), source.size()));
        EXPECT_EQ(DescribeDifference(back, source), "") << r.output;
        break;
    }
    // UIF is read back through the program's own image reader, and only as many bytes as the
    // source holds are compared.
    default: {
        std::unique_ptr<OrvelFile> file(CreateImageFile(out.c_str(), 0));
        ASSERT_TRUE(file->Open(out.c_str(), "rb")) << file->OpenStatus;
        EXPECT_EQ(DescribeDifference(ReadStream(file.get(), source.size()), source), "");
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TISOCDRomProgressFormTest,
                         ::testing::Values(FormatCase{"Iso", kCdReadIso, "disc.iso"},
                                           FormatCase{"BinCue", kCdReadBinCue, "disc.bin"},
                                           FormatCase{"Nrg", kCdReadNrg, "disc.nrg"},
                                           FormatCase{"Uif", kCdReadUif, "disc.uif"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TISOMakeFromCDRomFormTest, NoDiscShowsItsMessageThroughTheCommand)
{
    SimDisc empty;
    env.Start({{"reader", empty}}, dir);
    const std::string out = Out("none.iso");
    // The answer has to be queued before the command, since MakeImageFromDisc does not return
    // until its dialog closes. It is used up by the first modal dialog, and the error afterwards
    // goes to the prompter, so it needs no second answer.
    WhenModalShows([out](QWidget* modal) {
        auto* form = qobject_cast<TISOMakeFromCDRomForm*>(modal);
        ASSERT_NE(form, nullptr);
        form->FormatComboBox->setCurrentIndex(0);
        form->ISONameEdit->setText(QString::fromStdString(out));
        form->OKBitBtn->click();
    });
    EXPECT_EQ(MakeImageFromDisc(nullptr, prompter, *settings, nullptr, QStringLiteral("reader")), 2);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("No CD in CD-ROM"));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
}

TEST_F(TISOMakeFromCDRomFormTest, LostSectorsAndOtherJobCodesShowTheirOwnTexts)
{
    // The settings are filled in by hand, without a drive, to check how the codes map to texts.
    // LostSectors keeps its 3 throughout, yet only the lost-sectors text mentions it.
    CdReadSettings s;
    s.ErrorCode = kCdReadSectorsLost;
    s.LostSectors = 3;
    EXPECT_EQ(CdReadFailureText(s, nullptr),
              QStringLiteral("Some sectors could not be read and were written as zeros (3 sectors)"));
    s.ErrorCode = kCdReadWriteFailed;
    EXPECT_EQ(CdReadFailureText(s, nullptr), QStringLiteral("Failed to write the output file"));
    s.ErrorCode = kCdReadNoAudioRead;
    EXPECT_EQ(CdReadFailureText(s, nullptr), QStringLiteral("The drive cannot read the disc's audio tracks"));
    // With no job code set, an error from the UIF side alone still counts as a failure and gets
    // the general text.
    s.ErrorCode = 0;
    s.UifError = 5;
    EXPECT_EQ(CdReadFailureText(s, nullptr), QStringLiteral("Failed to make ISO!"));

    // A disc with unreadable blocks, read through both dialogs.
    StartWithIso();
    // Drive() reaches the simulated device through an open handle, and Start has released the
    // drives, so they are opened again here. The fixture's env balances this open by releasing
    // until openCount is zero.
    CDC_OpenDrives();
    // Two blocks from block 30 on fail to read, which is where the "(2 sectors)" in the text below
    // comes from.
    SimDrivesEnv::Drive(env.paths[0])->faults.mediumErrors = {{30, 2}};
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    form.FormatComboBox->setCurrentIndex(0);
    form.ISONameEdit->setText(QString::fromStdString(Out("lost.iso")));
    TISOCDRomProgressForm progress(nullptr, &form, nullptr);
    // Lost sectors end the dialog with 2, the failure result, even though the read goes on past
    // them with zeros in their place.
    EXPECT_EQ(progress.exec(), 2);
    EXPECT_EQ(progress.Settings().ErrorCode, kCdReadSectorsLost);
    EXPECT_EQ(CdReadFailureText(progress.Settings(), nullptr),
              QStringLiteral("Some sectors could not be read and were written as zeros (2 sectors)"));
}

TEST_F(TISOMakeFromCDRomFormTest, EscStopsTheReadQuietlyAndTheDialogRefusesToCloseMeanwhile)
{
    // Ten times the usual file size, so that the cancelled image is clearly shorter than its
    // source.
    StartWithIso(3000000);
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    form.FormatComboBox->setCurrentIndex(0);
    form.ISONameEdit->setText(QString::fromStdString(Out("part.iso")));
    TISOCDRomProgressForm progress(nullptr, &form, nullptr);
    // The job waits on its first gauge step until the dialog's loop runs.
    progress.show();
    EXPECT_FALSE(progress.close());
    // Esc only asks the job to stop: the Cancel button goes grey at once, but the dialog ends
    // later, inside exec.
    PressKey(&progress, Qt::Key_Escape);
    EXPECT_FALSE(progress.CancelBitBtn->isEnabled());
    // A cancel ends with 1 just as a success does, so callers have to look at Cancelled to tell
    // them apart.
    EXPECT_EQ(progress.exec(), 1);
    EXPECT_TRUE(progress.Settings().Cancelled);
    // file_size throws when the file does not exist, so this also requires that the partly written
    // image is left in place.
    EXPECT_LT(std::filesystem::file_size(Out("part.iso")), ReadWholeFile(iso).size());
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(TISOMakeFromCDRomFormTest, TheChooserTakesTheTrackOfAMixedDisc)
{
    SimDisc disc;
    MixedDisc m = LoadMixedDisc(dir, disc);
    env.Start({{"reader", disc}}, dir);
    TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
    form.FormatComboBox->setCurrentIndex(0);
    form.ISONameEdit->setText(QString::fromStdString(Out("track.iso")));
    TISOCDRomProgressForm progress(nullptr, &form, nullptr);
    QStringList modes;
    size_t noticesBefore = 0;
    // The progress dialog is modal too and comes up first, so it is passed as the one to skip;
    // otherwise the answer would be spent on it and the cast to the chooser would fail. The locals
    // captured by reference live until exec returns.
    WhenModalShows([&modes, &noticesBefore, this](QWidget* modal) {
        auto* chooser = qobject_cast<TISOSelSessionForm*>(modal);
        ASSERT_NE(chooser, nullptr);
        // Counting the notices at the moment the chooser is up proves the order; the count after
        // exec alone would not.
        noticesBefore = prompter.Messages.size();
        for (int row = 0; row < chooser->TrkListView->topLevelItemCount(); ++row)
            modes << chooser->TrkListView->topLevelItem(row)->text(3);
        // No track is selected at first, and OK waits for one.
        EXPECT_FALSE(chooser->OkBtn->isEnabled());
        chooser->TrkListView->setCurrentItem(chooser->TrkListView->topLevelItem(0));
        chooser->OkBtn->click();
    }, &progress);
    EXPECT_EQ(progress.exec(), 1);
    EXPECT_EQ(modes, (QStringList{QStringLiteral("Data Mode"), QStringLiteral("Audio Mode")}));
    EXPECT_EQ(DescribeDifference(ReadWholeFile(Out("track.iso")), ReadWholeFile(m.iso)), "");
    // The notice came first, once.
    EXPECT_EQ(noticesBefore, 1u);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text,
              QStringLiteral("This is a multi-session disc, please select tract you want to export!"));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("Information"));
}

// A two-session disc: the notice, then the chooser; a chooser closed without
// a track ends the read as a cancel with no file, after the same notice.
TEST_F(TISOMakeFromCDRomFormTest, ATwoSessionDiscIsNoticedBeforeItsTrackIsChosen)
{
    const std::string first = MakeIso(dir, "one.iso", 100000);
    SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(first, kCdR, &error)) << error;
    // An open disc can take another session, and NextWritable then gives the block where that
    // session has to start.
    disc.finalized = false;
    const int32_t secondStart = disc.NextWritable();
    std::filesystem::create_directories(dir.path() / "tree2");
    WriteWholeFile(dir.path() / "tree2" / "later.txt", std::string("second session\n"));
    const std::string second = Out("two.iso");
    // The -C pair gives the start of the last session, 0, and of the new one, and -M names the
    // image to merge with. The block addresses inside two.iso are therefore right only at
    // secondStart, so the number must come from the disc before the image is made.
    CommandResult made = RunCommand("xorriso -as mkisofs -quiet -C 0," + std::to_string(secondStart) + " -M " +
                                    ShellQuote(first) + " -o " + ShellQuote(second) + " " +
                                    ShellQuote((dir.path() / "tree2").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(disc.AppendIsoSession(second, &error)) << error;
    env.Start({{"reader", disc}}, dir);

    struct Case {
        const char* name;
        bool choose;
        const char* file;
    };
    for (const Case& c : {Case{"first track chosen", true, "first.iso"}, Case{"chooser cancelled", false, "none.iso"}}) {
        SCOPED_TRACE(c.name);
        // The prompter belongs to the fixture and outlives a pass of the loop; without this the
        // second pass would count the first one's notice too.
        prompter.Messages.clear();
        TISOMakeFromCDRomForm form(nullptr, prompter, *settings, nullptr);
        form.FormatComboBox->setCurrentIndex(0);
        form.ISONameEdit->setText(QString::fromStdString(Out(c.file)));
        TISOCDRomProgressForm progress(nullptr, &form, nullptr);
        size_t noticesBefore = 0;
        int rows = 0;
        WhenModalShows([&, this](QWidget* modal) {
            auto* chooser = qobject_cast<TISOSelSessionForm*>(modal);
            ASSERT_NE(chooser, nullptr);
            noticesBefore = prompter.Messages.size();
            rows = chooser->TrkListView->topLevelItemCount();
            if (!c.choose) {
                // Closing the chooser without a track must still let the progress dialog finish by
                // itself, as exec below has no other answer queued.
                chooser->reject();
                return;
            }
            chooser->TrkListView->setCurrentItem(chooser->TrkListView->topLevelItem(0));
            chooser->OkBtn->click();
        }, &progress);
        EXPECT_EQ(progress.exec(), 1);
        EXPECT_EQ(noticesBefore, 1u);
        EXPECT_EQ(rows, 2);
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Text,
                  QStringLiteral("This is a multi-session disc, please select tract you want to export!"));
        EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("Information"));
        // Both cases return 1 from exec, so this flag is what separates a finished read from a
        // closed chooser.
        EXPECT_EQ(progress.Settings().Cancelled.load(), !c.choose);
        if (c.choose) {
            EXPECT_EQ(DescribeDifference(ReadWholeFile(Out(c.file)), ReadWholeFile(first)), "");
        } else {
            // Unlike Esc during a read, which leaves a partial image, giving up in the chooser
            // leaves no file at all.
            EXPECT_FALSE(std::filesystem::exists(Out(c.file)));
        }
    }
}

TEST(TISOSelSessionForm, SizesModesAndTheWholeDiscChoice)
{
    TISOSelSessionForm form(nullptr);
    // The 4 and the 0 in second place are the control values that make a data and an audio track;
    // the later numbers are the track and its start block.
    _CDC_TOC_DESC data{1, 4, 1, 0, {}}, audio{1, 0, 2, 20000, {}};
    form.Tracks.Add(data);
    form.Tracks.Add(audio);
    // The last track has no successor, so the lead-out gives its end; it must be set before
    // ShowTracks works out the sizes.
    form.LeadOutStart = 30000;
    form.ShowTracks();
    ASSERT_EQ(form.TrkListView->topLevelItemCount(), 2);
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) cells << form.TrkListView->topLevelItem(r)->text(c);
        return cells.join(QLatin1Char('|')).toStdString();
    };
    // A size runs to the next track's start, at 2048 bytes a block, and is rounded down: 20000
    // blocks are 40960000 bytes, or 39.06M, shown as 39M. The audio track is counted the same way:
    // 10000 blocks are 19.5M, shown as 19M.
    EXPECT_EQ(row(0), "1|0|39M|Data Mode");
    EXPECT_EQ(row(1), "2|20000|19M|Audio Mode");
    // An end that lies before the start gives an empty text, not a negative or wrapped size.
    EXPECT_EQ(TrackSizeText(100, 50), QString());
    EXPECT_FALSE(form.OkBtn->isEnabled());
    // Exporting the whole disc needs no row, so the box alone enables OK, and SelectedTrack ends
    // as 1.
    form.ExportAllCheckBox->setChecked(true);
    EXPECT_TRUE(form.OkBtn->isEnabled());
    form.OkBtn->click();
    EXPECT_EQ(form.result(), 1);
    EXPECT_EQ(form.SelectedTrack, 1);
}

TEST(TOrvelInputPasswordForm, OkFollowsTheTextAndEscCancels)
{
    TOrvelInputPasswordForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Please entery password"));
    EXPECT_EQ(form.PwdEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.PwdEdit->maxLength(), 128);
    EXPECT_FALSE(form.OkBitBtn->isEnabled());
    form.PwdEdit->setText(QStringLiteral("s3cret"));
    EXPECT_TRUE(form.OkBitBtn->isEnabled());
    form.PwdEdit->clear();
    EXPECT_FALSE(form.OkBitBtn->isEnabled());

    QString typed;
    // Queued first because AskPasswordWithForm blocks in its dialog. The caption passed in becomes
    // the window title, which is how a repeated prompt can say that the last password was wrong.
    WhenModalShows([](QWidget* modal) {
        auto* prompt = qobject_cast<TOrvelInputPasswordForm*>(modal);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->windowTitle(), QString::fromUtf8(kPasswordInvalidCaption));
        prompt->PwdEdit->setText(QStringLiteral("again"));
        prompt->OkBitBtn->click();
    });
    EXPECT_TRUE(AskPasswordWithForm(nullptr, QString::fromUtf8(kPasswordInvalidCaption), &typed));
    EXPECT_EQ(typed, QStringLiteral("again"));
    // The first answer stopped its own timer, so the second prompt needs a new one. Esc has to
    // come back as false, which tells the caller that no password was given.
    WhenModalShows([](QWidget* modal) { PressKey(modal, Qt::Key_Escape); });
    EXPECT_FALSE(AskPasswordWithForm(nullptr, QString(), &typed));
}

}  // namespace
