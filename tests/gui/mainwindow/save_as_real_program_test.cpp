// Save As through the built program: onto a file that the image itself is
// read from (a file the user dragged in from the explorer), which is refused
// with its message before anything is written, the file staying whole and
// the image keeping its changes; and an installer image saved with an HFS+
// volume, whose new file cannot carry the image's partition tables, which is
// written all the same and told in a box that names the ways of booting it
// lost.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <filesystem>

#include "tests/gui/real_program.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

TEST(SaveAsRealProgram, ANewFileOverAFileTheImageReadsIsRefused)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string("read me\n"));
    const std::string iso = (dir / "saveas.iso").string();
    const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -o " + orvel::test::ShellQuote(iso) +
                                              " " + orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    RealProgram program({QString::fromStdString(iso)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("saveas\\.iso$"));
    ASSERT_FALSE(main.isEmpty());
    const fs::path added = fs::path(program.Home().toStdString()) / "dragged.txt";
    const std::string bytes(5000, 'd');
    orvel::test::WriteWholeFile(added, bytes);
    const QPoint from = program.WaitForItem(main, "ExploreShellDetails", "dragged.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    ASSERT_TRUE(program.Drag(main, from, program.Point(main, "ISOListView")));
    const QString changed = program.WaitForWindow(QRegularExpression("saveas\\.iso\\*$"));
    ASSERT_FALSE(changed.isEmpty());
    ASSERT_NE(program.WaitForItem(changed, "ISOListView", "dragged.txt"), QPoint(-1, -1));

    const std::vector<uint8_t> image = orvel::test::ReadWholeFile(iso);
    ASSERT_TRUE(program.Trigger({"File", "Save As ..."}));
    const QString saveAs = program.WaitForWindow("Save As ...");
    ASSERT_FALSE(saveAs.isEmpty());
    ASSERT_TRUE(program.SetText(saveAs, "SAEdit", QString::fromStdString(added.string())));
    ASSERT_TRUE(program.Click(saveAs, "SaveBtn"));
    ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
    EXPECT_EQ(program.Texts("ERROR"),
              QStringList{"Can't save an image onto its own source file, please choose another file name!"});
    EXPECT_TRUE(program.Screenshot("save_as_real_program_refused.png"));
    ASSERT_TRUE(program.Click("ERROR", "OK"));
    program.WaitForWindowGone("ERROR");

    const std::vector<uint8_t> after = orvel::test::ReadWholeFile(added);
    EXPECT_EQ(std::string(after.begin(), after.end()), bytes);
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(iso), image), "");
    // The document still holds the file and its change.
    EXPECT_FALSE(program.WaitForWindow(QRegularExpression("saveas\\.iso\\*$")).isEmpty());
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// An isohybrid installer image (MBR and GPT in its first sectors, El Torito
// for BIOS and UEFI) with the HFS+ volume switched on in Tools > Properties,
// then saved through File > Save As to a new name: the HFS+ volume's Apple
// partition map takes the first sectors, so the new file keeps its El Torito
// boot but not the tables.  The box that says so names the file and both
// ways of booting it as a disk; behind it the window already shows the new
// file, and once it is closed the window goes on answering.
TEST(SaveAsRealProgram, AnInstallerSavedWithHfsPlusTellsWhichBootWentLost)
{
    orvel::test::TempDir dir;
    // A long name with no place to break it, as downloaded images have: the
    // box shows it whole (the screenshot).
    const fs::path installer = dir / "installer.iso",
                   copy = dir / "debian_12_8_0_amd64_netinst_with_the_apple_hfsplus_volume_for_the_lab_machines.iso";
    orvel::test::MakeDebianIsohybrid(dir / "tree", installer);
    ASSERT_EQ(orvel::test::ElToritoImageSectors(installer).size(), 2u);

    RealProgram program({QString::fromStdString(installer.string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("installer\\.iso$"));
    ASSERT_FALSE(main.isEmpty());

    ASSERT_TRUE(program.Trigger({"Tools", "Properties ..."}));
    ASSERT_EQ(program.WaitForWindow("Properties").toStdString(), "Properties");
    EXPECT_FALSE(program.States("Properties", "HFSPlusCheckBox").contains("checked"));
    ASSERT_TRUE(program.Click("Properties", "HFSPlusCheckBox"));
    ASSERT_TRUE(program.WaitUntil([&] { return program.States("Properties", "HFSPlusCheckBox").contains("checked"); },
                                  "the HFS+ box to be checked"));
    ASSERT_TRUE(program.Click("Properties", "BitBtn1"));
    program.WaitForWindowGone("Properties");

    ASSERT_TRUE(program.Trigger({"File", "Save As ..."}));
    const QString saveAs = program.WaitForWindow("Save As ...");
    ASSERT_FALSE(saveAs.isEmpty());
    const QString target = QString::fromStdString(copy.string());
    ASSERT_TRUE(program.Click(saveAs, "SAEdit"));
    ASSERT_TRUE(program.Type(saveAs, target));
    ASSERT_TRUE(program.WaitForText(saveAs, "SAEdit", target));
    ASSERT_TRUE(program.Click(saveAs, "SaveBtn"));

    // The notice is told once the written file is on show, so the window
    // behind the box shows what it is about (a failure's box ends the wait
    // as well).
    ASSERT_EQ(program.WaitForWindow(QRegularExpression("^(OrvelISO|ERROR)$")).toStdString(), "OrvelISO");
    const QString told = program.Texts("OrvelISO").join('\n');
    EXPECT_TRUE(told.contains("'" + target + "' was saved without the partition tables")) << told.toStdString();
    EXPECT_TRUE(told.contains("booting as a disk by BIOS")) << told.toStdString();
    EXPECT_TRUE(told.contains("booting as a disk by UEFI")) << told.toStdString();
    EXPECT_TRUE(told.contains("booting as a CD is kept")) << told.toStdString();
    const QString saved = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - .*lab_machines\\.iso$"));
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_NE(program.WaitForItem(saved, "ISOListView", "install.txt"), QPoint(-1, -1));
    EXPECT_TRUE(program.Screenshot("save_as_real_program_lost_boot_notice.png"));
    ASSERT_TRUE(program.Click("OrvelISO", "OK"));
    program.WaitForWindowGone("OrvelISO");

    // Once the box is closed the window goes on answering.
    EXPECT_NE(program.WaitForItem(saved, "ISOListView", "install.txt"), QPoint(-1, -1));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);

    // xorriso reads the new file: the installer's files, the Apple partition
    // map of the HFS+ volume the dialog switched on, and both boot entries,
    // the UEFI one on the FAT image's own bytes.
    const auto extracted = orvel::test::RunCommand("osirrox -indev " + orvel::test::ShellQuote(copy.string()) +
                                                   " -extract /doc " +
                                                   orvel::test::ShellQuote((dir / "out").string()) + " 2>&1");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "out" / "faq.txt"),
                                              orvel::test::ReadWholeFile(dir / "tree" / "doc" / "faq.txt")),
              "");
    EXPECT_FALSE(orvel::test::XorrisoApmEntries(copy).entries.empty());
    std::string listed;
    std::vector<std::string> platforms;
    for (const std::string& line : orvel::test::XorrisoElToritoEntries(copy)) {
        listed += line + "\n";
        if (line.rfind("El Torito boot img :", 0) == 0)
            platforms.push_back(line.find("UEFI") != std::string::npos   ? "UEFI"
                                : line.find("BIOS") != std::string::npos ? "BIOS"
                                                                          : "?");
    }
    EXPECT_EQ(platforms, (std::vector<std::string>{"BIOS", "UEFI"})) << listed;
    const std::vector<uint64_t> sectors = orvel::test::ElToritoImageSectors(copy);
    ASSERT_EQ(sectors.size(), 2u) << listed;
    const std::vector<uint8_t> efi = orvel::test::ReadWholeFile(dir / "tree" / "boot" / "grub" / "efi.img");
    const std::vector<uint8_t> written = orvel::test::ReadWholeFile(copy);
    const uint64_t at = sectors[1] * 2048;
    ASSERT_GE(written.size(), at + efi.size()) << listed;
    EXPECT_EQ(orvel::test::DescribeDifference(written.data() + at, efi.size(), efi.data(), efi.size()), "");
}

}  // namespace
