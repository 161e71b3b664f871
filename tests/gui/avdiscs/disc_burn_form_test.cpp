// The "Burn Audio CD" and "Burn VCD/SVCD" dialogs over simulated drives: the
// drives that write CD, the disc labels, the speeds, the burn and erase
// workers with their end captions, Cancel and failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/disc_burn_form.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "drives/forms/form_parts.h"
#include "drives/forms/iso_burn_cd_form.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

namespace orvel::test {
namespace {

using orvel::sim::SimDisc;

SimDisc Blank(uint16_t profile)
{
    // The blank disc has the same size in each test here.
    // CancelEndsInTheCancelCaptionAndAFailureInTheErrorBox repeats the number when it refills a
    // drive, so change both together.
    SimDisc disc;
    disc.MakeBlank(profile, 359849);
    return disc;
}

// An audio document of one short WAV track.
void AddWav(TOrvelAudioControl& document, const TempDir& dir, const char* name, const char* seconds)
{
    // ASSERT_EQ leaves only this helper when it fails. The failure is recorded, but the calling
    // test carries on with a document that lacks the track.
    const std::string path = (dir.path() / name).string();
    const auto made = RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(path) + " synth " + seconds + " sine 440");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_EQ(document.AppendFile(path.c_str()), 0);
}

// Spins the event loop until the worker has ended (the end handler runs
// there); no time limit stands in for the end.
void WaitIdle(TDiscBurnForm& form)
{
    // WaitForMoreEvents sleeps until an event arrives, so the loop does not spin the processor. It
    // also means the end of the worker has to reach the window thread as an event.
    while (!form.Idle())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// With ORVEL_SCREENSHOTS naming a folder, the dialog as drawn is kept there
// for a person to look at.
void KeepPicture(QWidget& form, const char* name)
{
    // Without the variable no picture is taken. QPixmap does not create folders, so the folder
    // must already exist, and a failed save goes unnoticed because the result is dropped.
    const char* folder = std::getenv("ORVEL_SCREENSHOTS");
    if (folder != nullptr)
        form.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

void PickSpeed(TDiscBurnForm& form)
{
    // The handler is called by hand after the index is set, so the step does not depend on which
    // combo box signal the form connects. Row 0 needs a filled list: on an empty combo box the
    // index stays at -1.
    form.SpeedComboBox->setCurrentIndex(0);
    form.SpeedComboBoxChange();
}

// Members are destroyed in reverse order, so the temporary folder outlives the simulated drives,
// the prompter and the document. The forms are locals of each test and are gone before the
// document and prompter they were given.
class DiscBurnFormTest : public ::testing::Test {
protected:
    TempDir dir;
    SimDrivesEnv env;
    ScriptedPrompter prompter;
    TOrvelAudioControl audio;
};

TEST_F(DiscBurnFormTest, DiscLabelsFollowTheDiscInTheChosenWriter)
{
    // Both used discs load the same image and differ only in profile, so a difference between
    // their rows comes from the disc type alone.
    SimDisc usedCdR, usedCdRw;
    const std::string iso = MakeIso(dir, "used.iso", 100000);
    std::string error;
    ASSERT_TRUE(usedCdR.LoadIso(iso, orvel::sim::kCdR, &error)) << error;
    ASSERT_TRUE(usedCdRw.LoadIso(iso, orvel::sim::kCdRw, &error)) << error;
    SimDisc none;
    // The order of this list gives the row numbers used in the table below. The drives must be
    // started before the form is built, since its constructor fills the drive list.
    env.Start({{"cdr", Blank(orvel::sim::kCdR)},
               {"cdrw", Blank(orvel::sim::kCdRw)},
               {"usedr", usedCdR},
               {"usedrw", usedCdRw},
               {"empty", none}},
              dir);
    TAudioBurnForm form(nullptr, &audio, prompter, nullptr);
    EXPECT_EQ(form.windowTitle(), "Burn Audio CD");
    EXPECT_EQ(form.height(), TDiscBurnForm::kIdleHeight);
    ASSERT_EQ(form.DriverComboBox->count(), 5);
    struct Case {
        int row;
        const char* label;
        bool blue, erase;
    };
    // Blue marks a blank disc of either type, while erasing depends only on the disc being a
    // CD-RW. A used CD-RW is therefore not blue but can be erased, and a blank CD-R is the
    // reverse.
    const Case cases[] = {{0, "CD-R disc in", true, false},
                          {1, "CD-RW disc in", true, true},
                          {2, "The disc is not blank", false, false},
                          {3, "CD-RW disc in, but not blank", false, true},
                          {4, "No CD-R/RW disc in", false, false}};
    for (const Case& c : cases) {
        // Adds the label to a failure message, which would otherwise not tell which of the five
        // rows failed.
        SCOPED_TRACE(c.label);
        form.DriverComboBox->setCurrentIndex(c.row);
        form.DriverComboBoxChange();
        EXPECT_EQ(form.discLabel->text(), c.label);
        EXPECT_EQ(form.discLabel->styleSheet().contains("blue"), c.blue);
        EXPECT_EQ(form.EraseBitBtn->isEnabled(), c.erase);
        // No speed chosen yet: nothing burns.
        EXPECT_FALSE(form.BurnBitBtn->isEnabled());
    }
    // A speed makes a blank disc burnable and stays chosen.
    form.DriverComboBox->setCurrentIndex(0);
    form.DriverComboBoxChange();
    PickSpeed(form);
    KeepPicture(form, "audio_burn_idle");
    EXPECT_TRUE(form.BurnBitBtn->isEnabled());
    EXPECT_EQ(form.SpeedComboBox->currentIndex(), 0);
    EXPECT_EQ(form.SpeedComboBox->itemText(0), "62X");
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(DiscBurnFormTest, SpeedsComeFromTheDescriptorsOrInStepsOfTwoUpToTheMaximum)
{
    _CDC_CAPABILITIES caps{};
    // The list counts 176 per 1X, so each step of 2X adds 352. 40X is 7040 and still fits under
    // 7056, while 42X would be 7392. The steps 2, 4 and so on up to 40 make 20 entries.
    caps.maxWriteSpeed = 7056;
    _Array<_CDC_WRITE_SPEED_DESC> none(28);
    const auto steps = BurnSpeedItems(caps, none);
    ASSERT_EQ(steps.size(), 20u);
    EXPECT_EQ(steps.front(), std::make_pair(QString("2X"), 352));
    EXPECT_EQ(steps.back(), std::make_pair(QString("40X"), 7040));
    _Array<_CDC_WRITE_SPEED_DESC> listed(28);
    // With descriptors present the maximum no longer shapes the list: two go in and two come out,
    // in the order they were added. The label is rounded but the speed is kept as given: 706 / 176
    // is a little over 4, so the text is 4X and the value stays 706.
    listed.Add(_CDC_WRITE_SPEED_DESC{0, 0, 1760});
    listed.Add(_CDC_WRITE_SPEED_DESC{0, 0, 706});
    const auto given = BurnSpeedItems(caps, listed);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0], std::make_pair(QString("10X"), 1760));
    EXPECT_EQ(given[1], std::make_pair(QString("4X"), 706));
}

TEST_F(DiscBurnFormTest, NoWriterSaysSoAndLeavesBurningDisabled)
{
    env.Start({{"reader", Blank(orvel::sim::kCdR)}}, dir);
    TAudioBurnForm form(nullptr, &audio, prompter, nullptr);
    // The drive loses its recording ability only after the form was built, so the list has to be
    // filled again to notice. Clearing the messages first makes the count of one below belong to
    // that second fill alone.
    SimDrivesEnv::Drive(env.paths[0])->recordable = false;
    prompter.Messages.clear();
    form.FillDriveList();
    EXPECT_EQ(form.DriverComboBox->count(), 0);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "Not found CD-R/RW Driver!");
    EXPECT_EQ(prompter.Messages[0].Caption, "Information");
    EXPECT_FALSE(form.BurnBitBtn->isEnabled());
    EXPECT_FALSE(form.EraseBitBtn->isEnabled());
}

TEST_F(DiscBurnFormTest, BurnsTheAudioDocumentAndEndsInTheSuccessCaption)
{
    AddWav(audio, dir, "a.wav", "1");
    env.Start({{"cdr", Blank(orvel::sim::kCdR)}}, dir);
    TAudioBurnForm form(nullptr, &audio, prompter, nullptr);
    PickSpeed(form);
    form.BurnBitBtnClick();
    // This cannot race with a fast burn: the end handler runs on the window thread, which does not
    // process events again until WaitIdle.
    EXPECT_FALSE(form.Idle());
    WaitIdle(form);
    EXPECT_EQ(form.windowTitle(), "Burn Audio CD! (Success)");
    EXPECT_EQ(form.height(), TDiscBurnForm::kIdleHeight);
    EXPECT_EQ(form.CloseBitBtn->text(), "&Close");
    // The burned disc was ejected.
    EXPECT_EQ(form.discLabel->text(), "No CD-R/RW disc in");
    EXPECT_TRUE(prompter.Messages.empty());
    // One WAV file in the document becomes one track on the simulated disc.
    EXPECT_EQ(SimDrivesEnv::Drive(env.paths[0])->disc.tracks.size(), 1u);
}

// Cancel pressed while the first blocks go out: the worker stops after the
// block, the caption says so, and no failure box shows.
class CancellingAudioForm : public TAudioBurnForm {
public:
    using TAudioBurnForm::TAudioBurnForm;
    void SetStatus(const std::string& text, int32_t position) override
    {
        TAudioBurnForm::SetStatus(text, position);
        // Comparing with exactly 2 makes the cancel run once, however many statuses follow.
        // Widgets may be touched only on the window thread, so the lambda is handed over to it.
        if (++statuses == 2)
            RunOnWindowThread(this, [this] {
                // The height is taken before the click, because the form shrinks back to its idle
                // height once the worker has ended.
                heightWhileBusy = height();
                KeepPicture(*this, "audio_burn_busy");
                CloseBitBtnClick();
            });
    }
    int statuses = 0;
    int heightWhileBusy = 0;
};

TEST_F(DiscBurnFormTest, CancelEndsInTheCancelCaptionAndAFailureInTheErrorBox)
{
    // Three seconds of audio are 225 CD blocks at 75 per second, which leaves blocks to write when
    // the cancel arrives.
    AddWav(audio, dir, "a.wav", "3");
    env.Start({{"cdr", Blank(orvel::sim::kCdR)}}, dir);
    {
        // The inner scope destroys this form before the next one opens the same drive.
        CancellingAudioForm form(nullptr, &audio, prompter, nullptr);
        PickSpeed(form);
        form.BurnBitBtnClick();
        WaitIdle(form);
        EXPECT_EQ(form.windowTitle(), "Burn Audio CD! (Cancel)");
        EXPECT_EQ(form.heightWhileBusy, TDiscBurnForm::kBusyHeight);
        EXPECT_TRUE(prompter.Messages.empty());
    }
    {
        TAudioBurnForm form(nullptr, &audio, prompter, nullptr);
        // Closes the tray and puts in a fresh blank disc, so the failure part does not depend on
        // the state the cancelled burn left behind.
        SimDrivesEnv::Drive(env.paths[0])->trayOpen = false;
        SimDrivesEnv::Drive(env.paths[0])->disc.MakeBlank(orvel::sim::kCdR, 359849);
        // The drive now refuses this one command, which is enough to make the burn fail.
        SimDrivesEnv::Drive(env.paths[0])->faults.rejected.push_back(0x55);
        // The form read the drive while it was being built, before the disc was swapped. The
        // handler makes it look again, and only then can a speed make the disc burnable.
        form.DriverComboBoxChange();
        PickSpeed(form);
        form.BurnBitBtnClick();
        WaitIdle(form);
        EXPECT_EQ(form.windowTitle(), "Burn Audio CD! (Failure)");
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
        EXPECT_EQ(prompter.Messages[0].Text, "ISO action is Failed");
    }
}

// Records which controls a user could reach while the erase runs.
class WatchedEraseForm : public TAudioBurnForm {
public:
    using TAudioBurnForm::TAudioBurnForm;
    DiscBurnSettings BeginErase() override
    {
        // The base class runs first, so the check queued after it sees the form in the state the
        // erase gives it.
        DiscBurnSettings settings = TAudioBurnForm::BeginErase();
        RunOnWindowThread(this, [this] {
            // Labels and other plain widgets stay enabled and are left out. isEnabled also takes
            // parents into account, so a button inside a disabled panel counts as out of reach.
            for (QWidget* control : findChildren<QWidget*>())
                if (control->isEnabled() && (qobject_cast<QPushButton*>(control) || qobject_cast<QComboBox*>(control) ||
                                             qobject_cast<QCheckBox*>(control)))
                    enabledWhileErasing.push_back(control->objectName());
            heightWhileErasing = height();
        });
        return settings;
    }
    // Holds names rather than a count, so a failed comparison prints the controls that were still
    // enabled.
    QStringList enabledWhileErasing;
    int heightWhileErasing = 0;
};

TEST_F(DiscBurnFormTest, EraseDisablesEveryControlAndBlanksTheCdRw)
{
    env.Start({{"cdrw", Blank(orvel::sim::kCdRw)}}, dir);
    WatchedEraseForm form(nullptr, &audio, prompter, nullptr);
    orvel::sim::SimDrive* drive = SimDrivesEnv::Drive(env.paths[0]);
    ASSERT_NE(drive, nullptr);
    // The form was built over a blank disc. A track and the finalized flag are now set directly on
    // the drive, and the handler below makes the form read the disc as used.
    drive->disc.tracks.push_back(orvel::sim::SimTrack{});
    drive->disc.tracks.back().length = 100;
    drive->disc.finalized = true;
    form.DriverComboBoxChange();
    ASSERT_TRUE(form.EraseBitBtn->isEnabled());
    form.EraseBitBtnClick();
    WaitIdle(form);
    EXPECT_EQ(form.enabledWhileErasing, QStringList());
    EXPECT_EQ(form.heightWhileErasing, TDiscBurnForm::kBusyHeight);
    EXPECT_TRUE(drive->disc.tracks.empty());
    EXPECT_EQ(form.windowTitle(), "Burn Audio CD!");
    EXPECT_EQ(form.discLabel->text(), "CD-RW disc in");
    EXPECT_TRUE(form.CloseBitBtn->isEnabled());
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(DiscBurnFormTest, BurnsTheVideoCdDocument)
{
    const std::string stream = (dir.path() / "a.mpg").string();
    // The pal-vcd target makes ffmpeg choose the frame size, rates and packet layout of a Video
    // CD. With -nostdin it cannot wait for keys, and its error text ends up in the assertion
    // message.
    const auto made = RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=44100 -t 1 -target pal-vcd -y " +
                                 ShellQuote(stream) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    SetCDiFilesFolder("");
    TOrvelVCDControl document(2);
    auto* source = new TOrvelMPEGSource;
    ASSERT_EQ(source->OpenFile(stream.c_str()), 0);
    ASSERT_EQ(source->Scan(), 0);
    ASSERT_EQ(document.AddSource(source), 0);
    // The form is given this path as its work folder, so the folder is made before the form.
    std::filesystem::create_directories(dir.path() / "work");
    env.Start({{"cdr", Blank(orvel::sim::kCdR)}}, dir);
    TVCDBurnForm form(nullptr, &document, (dir.path() / "work").string(), prompter, nullptr);
    EXPECT_EQ(form.windowTitle(), "Burn VCD/SVCD");
    PickSpeed(form);
    form.BurnBitBtnClick();
    WaitIdle(form);
    EXPECT_EQ(form.windowTitle(), "Burn VCD! (Success)");
    EXPECT_TRUE(prompter.Messages.empty());
    // A Video CD begins with a data track for its file system, and the MPEG stream follows as a
    // track of its own, so one source gives two tracks.
    EXPECT_EQ(SimDrivesEnv::Drive(env.paths[0])->disc.tracks.size(), 2u);
}

}  // namespace
}  // namespace orvel::test
