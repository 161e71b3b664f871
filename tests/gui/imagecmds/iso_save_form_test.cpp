// The save window and its worker: the progress filter, error reports, the
// name question of images that cannot be rewritten in place, and the audio
// save without a target.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <fstream>

#include "avdiscs/audio_control.h"
#include "core/status_codes.h"
#include "gui/dialogs/iso_save_form.h"
#include "imagetree/iso_control.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::WriteWholeFile;

namespace {

class TISOSaveFormTest : public ::testing::Test {
protected:
    ScriptedPrompter prompter;
    orvel::test::TempDir files;
};

// The gauge hears of whole percentages only: 10, 11 and 19 of 1,000 are all
// 1 %, 20 is 2 %.  Byte totals past 4 GB keep their percentage.
TEST_F(TISOSaveFormTest, ProgressReachesTheGaugeOncePerPercent)
{
    OrvelISOControl document;
    TISOSaveForm form(nullptr, prompter, "unused.iso", &document);
    TISOSaveThread filter(&form);
    int changes = 0;
    QObject::connect(form.SaveProgressBar, &QProgressBar::valueChanged, [&changes] { ++changes; });
    for (uint64_t at : {10, 11, 19, 20})
        EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, 1, at, 1000), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(form.SaveProgressBar->value(), 20);

    const uint64_t total = uint64_t{6} << 30;
    EXPECT_EQ(filter.Filter(TISOSaveThread::kDisk, 1, total / 2, total), 0);
    EXPECT_EQ(filter.LastPercent, 50);
    QProgressBar* gauge = form.SaveProgressBar;
    EXPECT_NEAR(double(gauge->value()) / gauge->maximum(), 0.5, 0.001);
}

// A failure the writers report on the way shows no box of its own: the
// save goes on to its result (or to a second try that succeeds), which the
// window's owner tells once.
TEST_F(TISOSaveFormTest, ErrorsOnTheWayShowNoBoxAndOtherEventsStayQuiet)
{
    OrvelISOControl document;
    TISOSaveForm form(nullptr, prompter, "unused.iso", &document);
    TISOSaveThread filter(&form);
    EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, 2, kImageCannotLoadFile, 0), 0);
    EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, 2, kImageDataBehindVolume, 0), 0);
    EXPECT_TRUE(prompter.Messages.empty()) << prompter.Messages.front().Text.toStdString();
    EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, 3, 0, 0), 0);
    for (int placement : {10, 11, 12})
        EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, placement, 0, 0), 1);
    EXPECT_EQ(filter.Filter(TISOSaveThread::kImage, 5, 0, 0), 0);
    EXPECT_EQ(form.NameLabel->text(), QStringLiteral("Please wait, Computing CRC now ..."));
    const char status[] = "Preparing data";
    filter.Filter(TISOSaveThread::kImage, 6, reinterpret_cast<uintptr_t>(status), 0);
    EXPECT_EQ(form.NameLabel->text(), QStringLiteral("Preparing data"));
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(TISOSaveFormTest, AudioWithoutTargetEndsWithOne)
{
    TOrvelAudioControl audio;
    TISOSaveForm form(nullptr, prompter, nullptr, &audio);
    EXPECT_EQ(form.exec(), kResultCancel);
    EXPECT_EQ(form.AudioResult, 1);
    EXPECT_TRUE(form.CloseAllowed);
}

// A cue image cannot be rewritten in place: the save asks for a new name;
// cancelling writes nothing and ends with 1.  A name given is where it goes.
TEST_F(TISOSaveFormTest, CueImageAsksForANameFirst)
{
    fs::create_directories(files / "src");
    WriteWholeFile(files / "src/a.txt", "hello");
    const fs::path plain = files / "plain.iso";
    auto made = RunCommand("xorriso -as mkisofs -J -R -o " + ShellQuote(plain.string()) + " " +
                           ShellQuote((files / "src").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<uint8_t> raw = orvel::test::Mode1Track(orvel::test::ReadWholeFile(plain), 150);
    const fs::path iso = files / "disc.bin";
    orvel::test::WriteWholeFile(iso, raw.data(), raw.size());
    WriteWholeFile(files / "disc.cue", "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    OrvelISOControl document;
    ASSERT_EQ(document.OpenImage((files / "disc.cue").c_str(), false, nullptr, nullptr), 0);
    document.SetModified(1);
    const auto before = fs::last_write_time(iso);
    {
        prompter.SaveFiles = {QString()};  // the question is cancelled
        TISOSaveForm form(nullptr, prompter, nullptr, &document);
        EXPECT_EQ(form.exec(), kResultCancel);
        EXPECT_EQ(form.ImageResult, 1);
        ASSERT_EQ(prompter.AskedChoices.size(), 1u);
        EXPECT_EQ(prompter.AskedChoices[0], QStringLiteral("Save ISO File"));
    }
    EXPECT_EQ(fs::last_write_time(iso), before);
    const fs::path chosen = files / "chosen.iso";
    prompter.SaveFiles = {QString::fromStdString(chosen.string())};
    TISOSaveForm form(nullptr, prompter, nullptr, &document);
    EXPECT_EQ(form.exec(), kResultOk);
    EXPECT_EQ(form.ImageResult, 0);
    EXPECT_EQ(form.WrittenPath(), chosen.string());
    // The worker's last step reached the window before the save ended it.
    EXPECT_EQ(form.SaveProgressBar->value(), form.SaveProgressBar->maximum());
    auto check = RunCommand("isovfy " + ShellQuote(chosen.string()) + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
