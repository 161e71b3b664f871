// The file properties of disk-image items: totals in 512-byte sectors, the
// location, and the Hide box reaching the image's directory entries.
#include <QCheckBox>
#include <QLabel>

#include "gui/dialogs/iso_file_prop_form.h"
#include "tests/gui/diskpane/disk_pane_fixture.h"

namespace {

class TISOFilePropFormDiskItems : public DiskPaneFixture {};

TEST_F(TISOFilePropFormDiskItems, TotalsAndHideReachTheImage)
{
    const std::string image = MakePeerImage();
    ASSERT_TRUE(form->OpenImage(image));
    OrvelDIObject* root = pane->DiskControl->Root;
    OrvelDIObject* alpha = Child(root, "Alpha");
    OrvelDIObject* apple = Child(root, "apple.txt");
    {
        TISOFilePropForm dialog(nullptr, form->Language, {alpha, apple});
        EXPECT_EQ(dialog.ForImageItems, 0);
        // The file count reaches into folders: apple.txt is one file, so the other lies inside
        // Alpha, itself the one folder.
        EXPECT_EQ(dialog.findChild<QLabel*>("NameLabel")->text(), "2 Files, 1 folders");
        EXPECT_EQ(dialog.findChild<QLabel*>("SizeLabel")->text(), "11 bytes (11 bytes)");
        // Sizes round up to sectors file by file: two files take 2 * 512 = 1,024 bytes, where
        // their 11 bytes rounded together would take 512.
        EXPECT_EQ(dialog.findChild<QLabel*>("SizeOnLabel")->text(), "1.0 KB (1,024 bytes)");
        EXPECT_EQ(dialog.findChild<QLabel*>("LocationLabel")->text(), "\\");
        auto* hide = dialog.findChild<QCheckBox*>("HideCheckBox");
        EXPECT_EQ(hide->checkState(), Qt::Unchecked);
        hide->setCheckState(Qt::Checked);
        dialog.OkBtnClick();
        EXPECT_EQ(dialog.result(), kResultOk);
    }
    // Checked on the open image's objects; the file itself is read back only after Save1.
    EXPECT_TRUE(alpha->Flags & OrvelDIObject::FlagHidden);
    EXPECT_TRUE(pane->DiskControl->Modified);
    {
        TISOFilePropForm dialog(nullptr, form->Language, {root});
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("HideCheckBox")->isEnabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("TypefcLabel")->text(), "Folder");
    }
    pane->UpdateDiskFolderIcons({alpha, apple});
    Trigger("Save1");
    // mattrib reads the file, not the pane's objects, so this has to follow Save1. berry.bin was
    // not given to the dialog and must stay unhidden.
    const auto attributes = Peer("mattrib -i " + Q(image) + " ::/apple.txt ::/Alpha ::/berry.bin");
    // mattrib prints the attribute letters before each path.
    auto hidden = [&](const std::string& path) {
        // Only the text between the start of the line and the path is searched, so an H in a name
        // does not count. On the first line rfind finds no newline and the cut starts at 0; a path
        // missing from the output gives false.
        const size_t at = attributes.output.find("::/" + path);
        const size_t line = attributes.output.rfind('\n', at);
        const std::string letters =
            attributes.output.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
        return at != std::string::npos && letters.find('H') != std::string::npos;
    };
    EXPECT_TRUE(hidden("apple.txt")) << attributes.output;
    EXPECT_TRUE(hidden("Alpha")) << attributes.output;
    EXPECT_FALSE(hidden("berry.bin")) << attributes.output;
    EXPECT_EQ(Peer("fsck.fat -n " + Q(image)).exit_code, 0);
}

}  // namespace
