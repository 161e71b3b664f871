// A menu made in the editor and applied to a new image boots in QEMU to the
// screen the preview shows.
#include <QPushButton>
#include <sstream>

#include "boot/forms/iso_multi_boot_form.h"
#include "tests/boot/qemu_machine.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

// Brings the preview text into the form in which screen rows are compared: one string a row,
// without line ends or trailing blanks. Blank rows stay in as empty strings, so the rows below
// them keep their places.
std::vector<std::string> Rows(const std::string& preview)
{
    std::vector<std::string> rows;
    std::istringstream in(preview);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so the carriage return is still there and would
        // hide the blanks before it from the next loop.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

class TISOMultiBootFormQemu : public BootFormTest {};

TEST_F(TISOMultiBootFormQemu, AppliedMenuBootsToThePreviewedScreen)
{
    TISOMultiBootForm editor(Context);
    _ORVEL_BOOT_ITEM* item = editor.Project->AddItem();
    item->Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
    // 0x80 is the BIOS number of the first hard disk.
    item->BiosDrive = 0x80;
    item->Title = "First hard disk";
    item->HotKey = 'H';
    item = editor.Project->AddItem();
    item->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    item->Title = "Restart";
    item->HotKey = 'R';
    editor.Project->DefaultItem = item;
    editor.RefreshItemList();
    editor.ApplyBtn->click();
    ASSERT_TRUE(Prompter.Messages.empty()) << Texts()[0];
    // The image is saved after Apply, so the file that boots holds the menu.
    const std::string image = SaveImage("menu.iso");
    std::string preview;
    ASSERT_EQ(editor.Project->RenderMenuPreview(preview), 0);
    orvel::test::QemuMachine machine(dir.path(), image);
    std::string shown;
    const bool reached = machine.WaitForScreen(Rows(preview));
    // The screen is gathered so that a failure shows what the machine displayed instead.
    for (const auto& row : machine.Screen()) shown += row + "\n";
    EXPECT_TRUE(reached) << shown << "--- port 0xE9:\n" << machine.Log();
}

}  // namespace
