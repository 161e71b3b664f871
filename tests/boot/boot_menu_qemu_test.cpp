// The saved multi-boot disc booted in QEMU: the loader finds the menu
// program, the menu shows the preview's text, keys pick items, and each
// kind of item boots.  The test programs report on port 0xE9.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/boot/boot_disc_fixture.h"
#include "tests/boot/qemu_machine.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::BootDisc;
using orvel::test::QemuMachine;
using orvel::test::TempDir;

// Splits the preview into one row per line, without line ends or trailing spaces. A blank line
// stays as an empty row, and the final line end adds none: "Title\r\n\r\n" gives "Title" and "".
std::vector<std::string> Rows(const std::string& preview)
{
    std::vector<std::string> rows;
    std::istringstream in(preview);
    std::string line;
    while (std::getline(in, line)) {
        // The CR has to go first, since in a line such as "Title  \r" it would hide the spaces
        // from the loop below.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

std::string Shown(QemuMachine& machine)
{
    std::string text;
    for (const auto& row : machine.Screen()) text += row + "\n";
    return text + "--- port 0xE9:\n" + machine.Log();
}

class BootMenuQemu : public ::testing::Test {
protected:
    TempDir dir;
    BootDisc disc;
    // The wait of 600 seconds keeps the default item from starting while a test is still pressing
    // keys.
    void SetUp() override { disc = orvel::test::MakeBootDisc(dir.path(), true, 600); }
};

TEST_F(BootMenuQemu, MenuHelpAndFloppyImage)
{
    QemuMachine machine(dir.path(), disc.Image);
    const auto menu = Rows(disc.Preview);
    ASSERT_TRUE(machine.WaitForScreen(menu)) << Shown(machine);
    ASSERT_TRUE(machine.Monitor("sendkey f1"));
    ASSERT_TRUE(machine.WaitForScreen(disc.HelpLines)) << Shown(machine);
    // The help page ends in a getkey and a jump back to the start, so a key brings the menu up
    // again.
    ASSERT_TRUE(machine.Monitor("sendkey spc"));
    ASSERT_TRUE(machine.WaitForScreen(menu)) << Shown(machine);
    // A shifted letter has to pick the item too, because the key names of letters carry no shift.
    ASSERT_TRUE(machine.Monitor("sendkey shift-f"));
    // The check below reads the log once without waiting, so it relies on this line being reported
    // after the drive and geometry lines.
    ASSERT_TRUE(machine.WaitForLog("FLOPPY CHS 0/1/1 OK\n")) << Shown(machine);
    EXPECT_NE(std::string::npos, machine.Log().find("FLOPPY BOOTED\nFLOPPY DRIVE 00\nFLOPPY GEOMETRY 80/2/18\n"))
        << machine.Log();
}

// With a real hard disk present: the image becomes 80h, the real disk
// answers as 81h and the BIOS counts two disks.
TEST_F(BootMenuQemu, DiskImageByChsAndExtendedRead)
{
    QemuMachine machine(dir.path(), disc.Image, {"-hda", disc.HardDisk.string()});
    ASSERT_TRUE(machine.WaitForScreen(Rows(disc.Preview))) << Shown(machine);
    ASSERT_TRUE(machine.Monitor("sendkey d"));
    ASSERT_TRUE(machine.WaitForLog("REAL DISK AS 81\n")) << Shown(machine);
    EXPECT_NE(std::string::npos,
              machine.Log().find("DISK BOOTED\nDISK DRIVE 80\nDISK CHS 0/1/38 OK\nDISK EXTENDED READ OK\nDISK COUNT 2\n"))
        << machine.Log();
}

TEST_F(BootMenuQemu, BiosDriveAndReboot)
{
    {
        QemuMachine machine(dir.path(), disc.Image, {"-hda", disc.HardDisk.string()});
        ASSERT_TRUE(machine.WaitForScreen(Rows(disc.Preview))) << Shown(machine);
        ASSERT_TRUE(machine.Monitor("sendkey h"));
        ASSERT_TRUE(machine.WaitForLog("HARD DISK 80 BOOTED\n")) << Shown(machine);
    }
    // The block above ends the first machine before its log is deleted; the second machine works
    // in the same directory and must not be judged by old lines.
    std::filesystem::remove(dir / "e9.log");
    QemuMachine machine(dir.path(), disc.Image, {"-no-reboot"});
    ASSERT_TRUE(machine.WaitForScreen(Rows(disc.Preview))) << Shown(machine);
    ASSERT_TRUE(machine.Monitor("sendkey r"));
    EXPECT_TRUE(machine.WaitForExit()) << "the reset ends QEMU under -no-reboot";
}

TEST(BootMenuQemuTimeout, DefaultItemBootsWithoutAKey)
{
    TempDir dir;
    // No key is sent, so only the timeout of one second can start the default item.
    const BootDisc disc = orvel::test::MakeBootDisc(dir.path(), true, 1);
    QemuMachine machine(dir.path(), disc.Image);
    ASSERT_TRUE(machine.WaitForLog("NO EMULATION SECOND SECTOR OK\n")) << Shown(machine);
}

}  // namespace
