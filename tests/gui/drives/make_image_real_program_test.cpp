// Making an image of a two-session disc in the built program: the main
// window's make-image command on a simulated drive, the notice before the
// track chooser, the chooser itself and the image it writes, driven through
// AT-SPI and the real keyboard and mouse.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "tests/drives/sim_fixture.h"
#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::RealProgram;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

TEST(MakeImageRealProgram, TwoSessionDiscShowsTheNoticeThenTheTrackChooser)
{
    orvel::test::TempDir dir;
    const std::string first = orvel::test::MakeIso(dir, "one.iso", 100000);
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(first, orvel::sim::kCdR, &error)) << error;
    disc.finalized = false;
    const int32_t secondStart = disc.NextWritable();
    std::filesystem::create_directories(dir / "tree2");
    orvel::test::WriteWholeFile(dir / "tree2" / "later.txt", std::string("second session\n"));
    const std::string second = (dir / "two.iso").string();
    const auto made = RunCommand("xorriso -as mkisofs -quiet -C 0," + std::to_string(secondStart) + " -M " +
                                 ShellQuote(first) + " -o " + ShellQuote(second) + " " +
                                 ShellQuote((dir / "tree2").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(disc.AppendIsoSession(second, &error)) << error;
    const std::string drive = (dir / "reader.simdrive").string();
    ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(drive, disc, &error)) << error;
    QProcessEnvironment env;
    env.insert(kSimDrivesVariable, QString::fromStdString(drive));

    RealProgram program({}, {}, env);
    ASSERT_TRUE(program.Started());
    ASSERT_FALSE(program.WaitForWindow("Orvel Tessarn - New image file").isEmpty());
    ASSERT_TRUE(program.Trigger({"Tools", "Make ISO from CD/DVD-ROM ..."}));
    const QString make = program.WaitForWindow("Make ISO From CDRom");
    ASSERT_EQ(make, "Make ISO From CDRom");
    // A plain ISO: the first entry of the format list.
    ASSERT_TRUE(program.Click(make, "FormatComboBox"));
    ASSERT_TRUE(program.Key(make, "Home Return"));
    ASSERT_TRUE(program.WaitForText(make, "FormatComboBox", "Standard ISO image file(.ISO)"));
    const std::string out = (dir / "copy.iso").string();
    ASSERT_TRUE(program.SetText(make, "ISONameEdit", QString::fromStdString(out)));
    ASSERT_TRUE(program.Click(make, "OKBitBtn"));

    // The notice comes first, in a message box of its own.
    ASSERT_EQ(program.WaitForWindow("Information"), "Information");
    EXPECT_TRUE(program.Texts("Information")
                    .contains("This is a multi-session disc, please select tract you want to export!"))
        << program.Texts("Information").join('|').toStdString();
    EXPECT_FALSE(program.Windows().contains("Select Track"));
    EXPECT_TRUE(program.Screenshot("make_image_multi_session_notice.png"));
    ASSERT_TRUE(program.Click("Information", "OK"));

    const QString chooser = program.WaitForWindow("Select Track");
    ASSERT_EQ(chooser, "Select Track");
    const QPoint row = program.WaitForItem(chooser, "TrkListView", "1");
    ASSERT_NE(row, QPoint(-1, -1));
    ASSERT_TRUE(program.ClickAt(chooser, row));
    EXPECT_TRUE(program.Screenshot("make_image_track_chooser.png"));
    ASSERT_TRUE(program.Click(chooser, "OkBtn"));
    program.WaitForWindowGone("Import ISO from CDROM ....");
    // The first track's volume, read from block 0, is the first session's
    // image as xorriso made it.
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(out), orvel::test::ReadWholeFile(first)),
              "");
    EXPECT_FALSE(program.Windows().contains("ERROR"));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
