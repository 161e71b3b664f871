// What the windows' labels expose to screen readers and to tools reading
// the windows from outside: the text they show.  A label whose text is a
// status (the disc in the drive, the file being scanned, the chosen folder)
// must not carry a fixed accessible name over it; only a picture, which
// shows no text, says in its name what it is.
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/disc_burn_form.h"
#include "avdiscs/forms/vcd_track_add_form.h"
#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "gui/common/multi_language.h"
#include "tests/gui/languages/translated_windows.h"
#include "tests/gui/real_program.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace {

TEST(LabelAccessibleNames, EveryLabelThatShowsTextExposesIt)
{
    OrvelMultiLanguage english;  // the built-in texts
    TranslatedWindows translated;
    std::vector<std::pair<std::string, std::unique_ptr<QWidget>>> windows;
    for (const TranslatedWindow& window : translated.All())
        windows.emplace_back(window.Section, window.Open(english));
    ScriptedPrompter prompter;
    TOrvelAudioControl audio;
    windows.emplace_back("AudioBurnForm", std::make_unique<TAudioBurnForm>(nullptr, &audio, prompter, nullptr));
    windows.emplace_back("VCDTrackAddForm",
                         std::make_unique<TVCDTrackAddForm>(nullptr, std::vector<TOrvelMPEGSource*>{}));

    int pictures = 0;
    for (auto& [section, window] : windows) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            const bool picture = !label->pixmap().isNull() || label->movie() != nullptr;
            if (picture && label->text().isEmpty()) {
                pictures += label->accessibleName().isEmpty() ? 0 : 1;
                continue;
            }
            // A label without a name exposes its text (a status label, empty
            // until the window has something to say, the text it gets then).
            EXPECT_TRUE(label->accessibleName().isEmpty())
                << section << "." << label->objectName().toStdString() << " hides its text behind the name '"
                << label->accessibleName().toStdString() << "'";
        }
    }
    // The pictures still say what they are.
    EXPECT_GE(pictures, 4);
}

// In the program itself, the burn window's disc label reads out what is in
// the drive, as it shows it.
TEST(LabelAccessibleNames, BurnWindowSaysWhatDiscIsIn)
{
    orvel::test::TempDir dir;
    orvel::sim::SimDisc blank;
    blank.MakeBlank(orvel::sim::kCdR, 359849);
    const std::string drive = (dir / "writer.simdrive").string();
    std::string error;
    ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(drive, blank, &error)) << error;
    QProcessEnvironment env;
    env.insert(kSimDrivesVariable, QString::fromStdString(drive));

    orvel::test::RealProgram program({}, {}, env);
    ASSERT_TRUE(program.Started());
    ASSERT_FALSE(program.WaitForWindow("Orvel Tessarn - New image file").isEmpty());
    ASSERT_TRUE(program.Trigger({"Tools", "Burn CD/DVD with ISO ..."}));
    ASSERT_EQ(program.WaitForWindow("Burn CD!"), "Burn CD!");
    // The dialog checks the disc before it shows itself.
    EXPECT_EQ(program.Text("Burn CD!", "discLabel").toStdString(), "CD-R disc in");
    EXPECT_TRUE(program.Texts("Burn CD!").contains("CD-R disc in"));
    EXPECT_TRUE(program.Screenshot("burn_window_disc_status.png"));
    ASSERT_TRUE(program.Click("Burn CD!", "CloseBitBtn"));
    program.WaitForWindowGone("Burn CD!");
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
