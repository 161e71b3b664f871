// The burn dialog over simulated drives: which drives it lists, what it
// says of the disc in each, the speeds it offers, burning an image file or
// the open image, erasing, cancelling, a protected image's password, and a
// further session onto the disc the open image was read from.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstring>
#include <deque>
#include <memory>

#include "drives/forms/iso_burn_cd_form.h"
#include "drives/forms/orvel_input_password_form.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_writer.h"
#include "imagetree/iso_control.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

// Also answers password prompts, in order, recording their captions.
class BurnPrompter : public ScriptedPrompter {
public:
    // The caption is recorded before the queue is looked at, so a prompt that gets no answer still
    // counts in captions. With no password left it returns false and leaves *password untouched.
    bool Password(QWidget*, const QString& caption, QString* password) override
    {
        captions.push_back(caption);
        if (passwords.empty()) return false;
        *password = passwords.front();
        passwords.pop_front();
        return true;
    }
    std::deque<QString> passwords;
    std::vector<QString> captions;
};

// Runs this thread's event loop until the form reports idle. The burn thread depends on that loop,
// so sleeping here instead would stall it. WaitForMoreEvents blocks between events rather than
// spinning, and there is no time limit: a form that stays busy hangs the test.
void WaitIdle(TISOBurnCDForm& form)
{
    while (!form.Idle()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

class TISOBurnCDFormTest : public ::testing::Test {
protected:
    // Makes the source image on the first call and hands out the same path afterwards, an empty
    // iso meaning not made yet. Tests can therefore load it onto a disc, burn it and compare
    // against it, all from one file.
    std::string Iso()
    {
        if (iso.empty()) iso = MakeIso(dir, "src.iso", 300000);
        return iso;
    }
    SimDisc Blank(uint16_t profile)
    {
        SimDisc disc;
        // CD profiles are numbered below 0x10 and DVD profiles from 0x10 up, so one comparison
        // picks the size: kCdR gets 359849, kDvdPlusR gets 2295104.
        disc.MakeBlank(profile, profile >= 0x10 ? 2295104 : 359849);
        return disc;
    }
    SimDisc Used(uint16_t profile)
    {
        SimDisc disc;
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a disc.
        EXPECT_TRUE(disc.LoadIso(Iso(), profile, &error)) << error;
        // Left open, so that the write-once discs can still take a further session; the
        // multisession tests rely on this.
        disc.finalized = false;
        return disc;
    }
    // Without a document the form burns a file named in ISONameEdit; with one it burns that open
    // image. Drives must be started, and their flags changed, before this call, since the drive
    // list is already filled when it returns. The document must outlive the form, which is why
    // tests declare it first.
    std::unique_ptr<TISOBurnCDForm> Form(OrvelISOControl* document = nullptr)
    {
        std::unique_ptr<TISOBurnCDForm> form =
            document != nullptr ? TISOBurnCDForm::CreateForOpenImage(nullptr, 1, document, prompter, nullptr,
                                                                     dir.path().string())
                                : std::make_unique<TISOBurnCDForm>(nullptr, prompter, nullptr, dir.path().string());
        form->show();
        return form;
    }
    // The user picks the first speed (the list starts without a choice).
    static void PickSpeed(TISOBurnCDForm& form)
    {
        // Qt emits activated for a choice made by the user but not for an index set from code, so
        // the change handler is run by hand.
        form.SpeedComboBox->setCurrentIndex(0);
        form.DriverComboBoxChange();
    }
    // Writes out what the simulated disc now holds, so that a burn is judged by the disc's
    // contents and not just by what the form says. The state argument is an entry of env.paths.
    std::string Export(const std::string& state, const char* name)
    {
        std::string path = (dir.path() / name).string();
        std::string error;
        EXPECT_TRUE(SimDrivesEnv::Drive(state)->disc.ExportIso(path, &error)) << error;
        return path;
    }
    static std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t size)
    {
        // A disc may read back longer than the image burned onto it, so the excess is cut before
        // comparing. The min keeps resize from padding a short result with zeros: a truncated burn
        // stays short and shows up as a difference.
        bytes.resize(std::min(bytes.size(), size));
        return bytes;
    }

    // Declared first and so destroyed last, after the simulated drives that were started in it.
    TempDir dir;
    BurnPrompter prompter;
    SimDrivesEnv env;
    std::string iso;
};

TEST_F(TISOBurnCDFormTest, ListsWritersOnlyAndNamesTheDiscInEach)
{
    // A disc with nothing made or loaded on it stands for an empty drive.
    SimDisc empty;
    // The order matters: env.paths follows it, and so does the cases table below, less the reader,
    // which makes combo item 0 the drive "nodisc".
    env.Start({{"reader", Used(kCdRom)},
               {"nodisc", empty},
               {"blankcdr", Blank(kCdR)},
               {"blankcdrw", Blank(kCdRw)},
               {"usedcdrw", Used(kCdRw)},
               {"usedcdr", Used(kCdR)},
               {"blankdvdplusrw", Blank(kDvdPlusRw)},
               {"useddvdplusrw", Used(kDvdPlusRw)},
               {"useddvdrw", Used(kDvdRwSequential)}},
              dir);
    CDC_OpenDrives();
    // Cleared before the form is built, as the form picks its drives then. Nine drives less this
    // one leave the eight items expected.
    SimDrivesEnv::Drive(env.paths[0])->recordable = false;
    auto form = Form();
    ASSERT_EQ(form->DriverComboBox->count(), 8);
    EXPECT_FALSE(form->DriverComboBox->itemText(0).contains(QStringLiteral("reader")));
    form->ISONameEdit->setText(QString::fromStdString(Iso()));
    // With an image name and a speed already chosen, the state of the burn button in the loop
    // depends on the disc alone.
    PickSpeed(*form);

    // One row for each listed drive, in list order. Used CD-RW and DVD-RW must be erased before a
    // burn, while a used DVD+RW gives the same row as a blank one because it can be overwritten
    // directly. A used CD-R allows neither.
    struct Case {
        const char* text;
        bool blue, burn, erase;
    } cases[] = {
        {"No CD-R/RW disc in", false, false, false},
        {"CD-R disc in", true, true, false},
        {"CD-RW disc in", true, true, true},
        {"CD-RW disc in, but not blank", false, false, true},
        {"The disc is not blank", false, false, false},
        {"DVD+RW disc in", true, true, true},
        {"DVD+RW disc in", true, true, true},
        {"DVD-RW disc in, but not blank", false, false, true},
    };
    for (int item = 0; item < 8; ++item) {
        form->DriverComboBox->setCurrentIndex(item);
        form->DriverComboBoxChange();
        const Case& c = cases[item];
        const std::string name = form->DriverComboBox->itemText(item).toStdString();
        EXPECT_EQ(form->discLabel->text().toStdString(), c.text) << name;
        EXPECT_EQ(form->discLabel->styleSheet().contains(QStringLiteral("blue")), c.blue) << name;
        EXPECT_EQ(form->BurnBitBtn->isEnabled(), c.burn) << name;
        EXPECT_EQ(form->EraseBitBtn->isEnabled(), c.erase) << name;
        EXPECT_FALSE(form->AppendSession()) << name;
    }
    // An empty image name leaves nothing to burn.
    form->DriverComboBox->setCurrentIndex(1);
    form->ISONameEdit->clear();
    EXPECT_FALSE(form->BurnBitBtn->isEnabled());
}

TEST_F(TISOBurnCDFormTest, SpeedsComeFromDescriptorsOrTheMaximum)
{
    _CDC_CAPABILITIES caps{};
    caps.maxWriteSpeed = 1760;
    _Array<_CDC_WRITE_SPEED_DESC> none(8);
    // With no descriptors the list climbs in steps of 2X, at 176 KB/s for 1X, up to the drive's
    // maximum: 1760 / 176 = 10, which gives five items from 352 to 1760.
    auto items = BurnSpeedItems(caps, none);
    QStringList texts;
    std::vector<int> speeds;
    for (const auto& [text, kbs] : items) {
        texts << text;
        speeds.push_back(kbs);
    }
    EXPECT_EQ(texts.join(' '), QStringLiteral("2X 4X 6X 8X 10X"));
    EXPECT_EQ(speeds, (std::vector<int>{352, 704, 1056, 1408, 1760}));
    _Array<_CDC_WRITE_SPEED_DESC> some(8);
    // Once there are descriptors they replace the steps, and the maximum of 1760 no longer limits
    // the list. The label is rounded but the value is kept: 1411 / 176 is about 8.02, shown as 8X
    // and still stored as 1411, not 1408.
    some.Add({0, 0, 1411});
    some.Add({0, 0, 7040});
    items = BurnSpeedItems(caps, some);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, QStringLiteral("8X"));
    EXPECT_EQ(items[0].second, 1411);
    EXPECT_EQ(items[1].first, QStringLiteral("40X"));

    // The simulated writer's own descriptors, none chosen at first.
    env.Start({{"writer", Blank(kCdR)}}, dir);
    auto form = Form();
    ASSERT_EQ(form->SpeedComboBox->count(), 4);
    EXPECT_EQ(form->SpeedComboBox->itemText(0), QStringLiteral("62X"));
    EXPECT_EQ(form->SpeedComboBox->itemData(3).toInt(), 2770);
    EXPECT_EQ(form->SpeedComboBox->currentIndex(), -1);
    // The file need not exist for this check. A name is now given and the disc is blank, so the
    // missing speed is what keeps the button off.
    form->ISONameEdit->setText(QStringLiteral("/x.iso"));
    EXPECT_FALSE(form->BurnBitBtn->isEnabled());
    form->SpeedComboBox->setCurrentIndex(2);
    // Running the handler again must keep the chosen speed and not fall back to -1.
    form->DriverComboBoxChange();
    EXPECT_EQ(form->SpeedComboBox->currentIndex(), 2);
    EXPECT_TRUE(form->BurnBitBtn->isEnabled());
}

TEST_F(TISOBurnCDFormTest, AnIsoBurnsOntoCdrAndDvdPlusREqualToItself)
{
    env.Start({{"cdr", Blank(kCdR)}, {"dvdplusr", Blank(kDvdPlusR)}}, dir);
    auto form = Form();
    form->ISONameEdit->setText(QString::fromStdString(Iso()));
    const std::vector<uint8_t> source = ReadWholeFile(Iso());
    for (int item = 0; item < 2; ++item) {
        form->DriverComboBox->setCurrentIndex(item);
        PickSpeed(*form);
        ASSERT_TRUE(form->BurnBitBtn->isEnabled());
        form->BurnBitBtn->click();
        // The click returns while the burn is still under way, so the results can be checked only
        // after WaitIdle.
        EXPECT_FALSE(form->Idle());
        WaitIdle(*form);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Success)")) << item;
        EXPECT_EQ(form->CloseBitBtn->text(), QStringLiteral("&Close"));
        EXPECT_FALSE(form->Expanded());
        EXPECT_TRUE(prompter.Messages.empty());
        const std::string out = Export(env.paths[item], item == 0 ? "cd.iso" : "dvd.iso");
        EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(out), source.size()), source), "") << item;
    }
}

TEST_F(TISOBurnCDFormTest, TheOpenImageBurnsUnchangedAndChanged)
{
    env.Start({{"first", Blank(kCdR)}, {"second", Blank(kCdR)}}, dir);
    OrvelISOControl document;
    ASSERT_EQ(document.OpenImage(Iso().c_str(), false, nullptr, nullptr), 0);
    auto form = Form(&document);
    EXPECT_TRUE(form->OpenImageMode());
    EXPECT_FALSE(form->ISONameEdit->isEnabled());
    EXPECT_EQ(form->ISONameEdit->text(), QStringLiteral("The current opening CD/DVD image."));
    const std::vector<uint8_t> source = ReadWholeFile(Iso());
    for (int item = 0; item < 2; ++item) {
        // The pass number doubles as the modified flag: 0 burns the image as it was opened, 1
        // makes the form generate a new one.
        document.SetModified(item);
        form->DriverComboBox->setCurrentIndex(item);
        PickSpeed(*form);
        form->BurnBitBtn->click();
        WaitIdle(*form);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Success)")) << item;
        const std::string out = Export(env.paths[item], item == 0 ? "same.iso" : "generated.iso");
        if (item == 0) {
            EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(out), source.size()), source), "");
        } else {
            // A generated image need not match the source byte for byte, so its file listing is
            // checked instead.
            CommandResult r = RunCommand("isoinfo -f -i " + ShellQuote(out) + " 2>&1");
            EXPECT_NE(r.output.find("DATA.BIN"), std::string::npos) << r.output;
        }
    }
    EXPECT_FALSE(form->ISONameEdit->isEnabled());
}

TEST_F(TISOBurnCDFormTest, EraseBlanksACdrwAndAFailedEraseSaysSo)
{
    env.Start({{"cdrw", Used(kCdRw)}}, dir);
    // Opened here because the drive is looked up before any form exists.
    CDC_OpenDrives();
    SimDrive* drive = SimDrivesEnv::Drive(env.paths[0]);
    auto form = Form();
    ASSERT_TRUE(form->EraseBitBtn->isEnabled());
    form->EraseBitBtn->click();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD!"));
    // Set during the click itself, before the event loop has run again.
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Erasing now ..."));
    WaitIdle(*form);
    EXPECT_TRUE(drive->disc.tracks.empty());
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(form->discLabel->text(), QStringLiteral("CD-RW disc in"));

    // The disc is blank by now, but a blank CD-RW can still be erased, so the button works and the
    // drive's refusal is what fails.
    drive->faults.rejected = {0xA1};  // BLANK
    form->EraseBitBtn->click();
    WaitIdle(*form);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_FALSE(prompter.Messages[0].Text.isEmpty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Failure)"));
}

TEST_F(TISOBurnCDFormTest, CloseDuringABurnCancelsIt)
{
    env.Start({{"cdr", Blank(kCdR)}}, dir);
    CDC_OpenDrives();
    auto form = Form();
    form->ISONameEdit->setText(QString::fromStdString(Iso()));
    PickSpeed(*form);
    form->BurnBitBtn->click();
    // The thread waits for its settings until this thread's loop runs.
    form->CloseBitBtn->click();
    EXPECT_FALSE(form->CloseBitBtn->isEnabled());
    // While the burn runs, closing the window is refused too; the form stays until the thread has
    // ended.
    EXPECT_FALSE(form->close());
    WaitIdle(*form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Cancel)"));
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_TRUE(form->CloseBitBtn->isEnabled());
    // The cancel came before the thread had its settings, so not a single sector reached the disc.
    EXPECT_TRUE(SimDrivesEnv::Drive(env.paths[0])->disc.written.empty());
}

TEST_F(TISOBurnCDFormTest, AProtectedUifIsAskedAgainAfterAWrongPassword)
{
    std::string uif = (dir.path() / "secret.uif").string();
    {
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        options.Flags = kUIFWriteEncrypt;
        std::strcpy(reinterpret_cast<char*>(options.Password), "right");
        OrvelFile source, target;
        ASSERT_TRUE(source.Open(Iso().c_str(), "rb") && target.Create(uif.c_str()));
        ASSERT_TRUE(WriteUIFImage(&source, &target, &options));
    }
    env.Start({{"cdr", Blank(kCdR)}}, dir);
    auto form = Form();
    form->ISONameEdit->setText(QString::fromStdString(uif));
    PickSpeed(*form);
    // The first prompt gets the wrong password and the second the right one. A third prompt would
    // find the queue empty and be refused.
    prompter.passwords = {QStringLiteral("wrong"), QStringLiteral("right")};
    form->BurnBitBtn->click();
    WaitIdle(*form);
    ASSERT_EQ(prompter.captions.size(), 2u);
    EXPECT_EQ(prompter.captions[0], QStringLiteral("Please entery password"));
    EXPECT_EQ(prompter.captions[1], QString::fromUtf8(kPasswordInvalidCaption));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Success)"));
    const std::vector<uint8_t> source = ReadWholeFile(Iso());
    // The disc must hold the decrypted ISO, not the bytes of the UIF file.
    EXPECT_EQ(DescribeDifference(Prefix(ReadWholeFile(Export(env.paths[0], "out.iso")), source.size()), source), "");
}

TEST_F(TISOBurnCDFormTest, TheDiscOpenAsImageTakesAFurtherSession)
{
    env.Start({{"cdr", Used(kCdR)}}, dir);
    OrvelISOControl document;
    // The prefix before the drive's path makes OpenImage read the disc in that drive instead of a
    // file.
    ASSERT_EQ(document.OpenImage(("?*\\" + env.paths[0]).c_str(), false, nullptr, nullptr), 0);
    auto form = Form(&document);
    // The same kind of disc is refused as not blank when a file is to be burned; here it can be
    // continued because the open image came from it.
    EXPECT_EQ(form->discLabel->text(), QStringLiteral("Continue Multisession CD-R"));
    EXPECT_TRUE(form->AppendSession());
    EXPECT_TRUE(form->BurnBitBtn->isEnabled());
    SimDrive* drive = SimDrivesEnv::Drive(env.paths[0]);
    // Taken before the burn, which moves it on: this is the sector where the new session will
    // start.
    const int32_t next = drive->disc.NextWritable();
    document.SetModified(1);
    PickSpeed(*form);
    form->BurnBitBtn->click();
    WaitIdle(*form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Success)"));
    EXPECT_EQ(drive->disc.SessionCount(), 2);
    CommandResult r =
        RunCommand("isoinfo -i " + ShellQuote(Export(env.paths[0], "after.iso")) + " -T " + std::to_string(next) +
                   " -l 2>&1");
    EXPECT_NE(r.output.find("DATA.BIN"), std::string::npos) << r.output;
    document.CloseImage();
}

TEST_F(TISOBurnCDFormTest, ARefusedWriteOnceDvdWarningCancels)
{
    env.Start({{"dvdr", Used(kDvdR)}}, dir);
    OrvelISOControl document;
    ASSERT_EQ(document.OpenImage(("?*\\" + env.paths[0]).c_str(), false, nullptr, nullptr), 0);
    auto form = Form(&document);
    EXPECT_EQ(form->discLabel->text(), QStringLiteral("Continue Multisession DVD-R"));
    document.SetModified(1);
    PickSpeed(*form);
    // Answers the warning with Cancel. The disc must then still have its single session.
    prompter.Answers = {kResultCancel};
    form->BurnBitBtn->click();
    WaitIdle(*form);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("Warning"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Burn CD! (Cancel)"));
    EXPECT_EQ(SimDrivesEnv::Drive(env.paths[0])->disc.SessionCount(), 1);
    document.CloseImage();
}

TEST_F(TISOBurnCDFormTest, NoWriterSaysSo)
{
    env.Start({{"reader", Used(kCdRom)}}, dir);
    CDC_OpenDrives();
    SimDrivesEnv::Drive(env.paths[0])->recordable = false;
    auto form = Form();
    EXPECT_EQ(form->DriverComboBox->count(), 0);
    // The message is already there when the form has been shown, with no button pressed. The label
    // falls back to the text used for an empty drive.
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("Not found CD-R/RW Driver!"));
    EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("Information"));
    EXPECT_EQ(form->discLabel->text(), QStringLiteral("No CD-R/RW disc in"));
    EXPECT_FALSE(form->BurnBitBtn->isEnabled());
}

}  // namespace
