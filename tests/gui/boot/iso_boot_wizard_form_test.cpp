// The boot item wizard: its pages and Back history, the checks of each page,
// the hot key, the BIOS drives, and boot images taken from another image
// (made by xorriso) and from a floppy.
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QKeyEvent>

#include "boot/forms/boot_hot_key_edit.h"
#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_multi_boot_form.h"
#include "platform/floppy_device.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

using orvel::test::ShellQuote;

// A key pressed in a widget as the keyboard would send it.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent calls the widget directly and returns when the event has been handled, so the test
    // needs neither keyboard focus nor an event loop, and the result can be checked on the next
    // line.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

class TISOBootWizardFormTest : public BootFormTest {
protected:
    // From the type page with the boot-image choice to the description page
    // through the local-computer source.
    void ToDescription(TISOBootWizardForm& wizard, const std::string& file)
    {
        // A failed ASSERT in here leaves only this helper, not the calling test, which then goes
        // on with the wizard on the wrong page.
        wizard.BBRadioBtn->click();
        wizard.NextBtn->click();
        ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.BITabSheet);
        wizard.FromCompRadioBtn->click();
        wizard.FromCompEdit->setText(QString::fromStdString(file));
        wizard.NextBtn->click();
        ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
    }
    // A bootable image of xorriso's making, its boot file 4 sectors of b.
    std::string BootableImage(const std::string& name)
    {
        std::filesystem::create_directories(dir / "iso-src");
        Write("iso-src/boot.bin", std::string(2048, 'b'));
        const std::string image = Path(name).string();
        // The load size of 4 sectors of 512 bytes equals the 2048 bytes of boot.bin, so a boot
        // image taken by its load size holds the entire boot file and nothing else.
        Peer("xorriso -as mkisofs -quiet -o " + ShellQuote(image) +
             " -b boot.bin -no-emul-boot -boot-load-size 4 " + ShellQuote(Path("iso-src").string()));
        return image;
    }
};

TEST_F(TISOBootWizardFormTest, PagesFollowTheChoicesAndBackRetracesThem)
{
    TISOBootWizardForm wizard(Context, nullptr);
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BootTypeTabSheet);
    EXPECT_FALSE(wizard.BackBtn->isEnabled());
    EXPECT_FALSE(wizard.FinishBtn->isEnabled());
    // Each choice on the type page with the page that Next must open. A floppy boot and a reboot
    // need no further detail and go straight to the description; a boot image and a hard disk have
    // a page of their own in between.
    const struct {
        QRadioButton* choice;
        QWidget* page;
    } routes[] = {{wizard.BBRadioBtn, wizard.BITabSheet},
                  {wizard.BFRadioBtn, wizard.DescTabSheet},
                  {wizard.BHRadioBtn, wizard.BootDiskTabSheet},
                  {wizard.RebootRadioBtn, wizard.DescTabSheet}};
    for (const auto& route : routes) {
        route.choice->click();
        wizard.NextBtn->click();
        EXPECT_EQ(wizard.BWPageControl->currentWidget(), route.page) << route.choice->objectName().toStdString();
        EXPECT_TRUE(wizard.BackBtn->isEnabled());
        // The description is the last page, so Next is off there and on for the pages in between.
        EXPECT_EQ(wizard.NextBtn->isEnabled(), route.page != wizard.DescTabSheet);
        wizard.BackBtn->click();
        EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BootTypeTabSheet);
        // Going back must remove the page from the history as well as show it; a leftover entry
        // would add a step to the next route's way back.
        EXPECT_TRUE(wizard.PageHistory.empty());
    }
    // Hard disk, then the drive page, then the description: two steps back.
    wizard.BHRadioBtn->click();
    wizard.NextBtn->click();
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
    EXPECT_FALSE(wizard.FinishBtn->isEnabled()) << "no description yet";
    wizard.BootDescEdit->setText("Disk");
    EXPECT_TRUE(wizard.FinishBtn->isEnabled());
    wizard.BackBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BootDiskTabSheet);
    wizard.BackBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BootTypeTabSheet);
    EXPECT_TRUE(Prompter.Messages.empty());
}

TEST_F(TISOBootWizardFormTest, MissingChoicesAndSourcesAreRefused)
{
    TISOBootWizardForm wizard(Context, nullptr);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while the buttons are cleared. It is restored before the next click, so that one choice
    // again clears the others.
    wizard.BootTypeGroup->setExclusive(false);
    for (QAbstractButton* button : wizard.BootTypeGroup->buttons()) button->setChecked(false);
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BootTypeTabSheet);
    wizard.BootTypeGroup->setExclusive(true);
    wizard.BBRadioBtn->click();
    wizard.NextBtn->click();
    // The three sources are tried with nothing entered, and each refusal adds one message. The
    // loop ends on the image source, so below it is enough to fill in that field.
    for (QRadioButton* source : {wizard.FromFileRadioBtn, wizard.FromCompRadioBtn, wizard.FromImageRadioBtn}) {
        source->click();
        wizard.NextBtn->click();
        EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BITabSheet);
    }
    // An image file without a boot record.
    std::filesystem::create_directories(dir / "plain");
    Write("plain/a.txt", "a");
    Peer("xorriso -as mkisofs -quiet -o " + ShellQuote(Path("plain.iso").string()) + " " +
         ShellQuote(Path("plain").string()));
    wizard.FromImageEdit->setText(QString::fromStdString(Path("plain.iso").string()));
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BITabSheet);
    // The order follows the steps above: one refusal on the type page, three for the empty sources
    // and one for the image without a boot record.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"You should choose one of boot-type at least",
                                                 "Please choose bootable image file!", "Please choose bootable image file!",
                                                 "Please choose bootable image file!", "The CD/DVD Image file isn't bootable!"}));
    for (const ShownMessage& message : Prompter.Messages) EXPECT_EQ(message.Caption, QStringLiteral("ERROR"));
}

TEST_F(TISOBootWizardFormTest, HotKeyMustHaveAKeyName)
{
    const std::string file = Write("boot.img", "b");
    TISOBootWizardForm wizard(Context, nullptr);
    ToDescription(wizard, file);
    wizard.BootDescEdit->setText("Linux");
    // The description has enabled Finish, so this click does reach the check of the hot key. The
    // refusal leaves the result at 0 and the wizard open for another try.
    wizard.FinishBtn->click();
    EXPECT_EQ(wizard.result(), 0) << "no hot key chosen";
    PressKey(wizard.BootHotKey, Qt::Key_Semicolon);
    // The control accepts the semicolon and stores its virtual key code; it is Finish that refuses
    // it, because HotKeyToKeyName has no name for that code.
    EXPECT_EQ(wizard.BootHotKey->HotKey(), 0xBA);
    wizard.FinishBtn->click();
    EXPECT_EQ(wizard.result(), 0) << "the semicolon has no key name";
    EXPECT_EQ(Texts(), std::vector<std::string>(2, "The hot key is not valid, Please choose other hot key!"));
    // The earlier key is replaced, not extended. Shift and Ctrl leave no trace in the code: F1 is
    // stored as plain 0x70 and gets the name "f1".
    PressKey(wizard.BootHotKey, Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(wizard.BootHotKey->HotKey(), 0x70) << "modifiers are dropped";
    wizard.FinishBtn->click();
    EXPECT_EQ(wizard.result(), 1);
    EXPECT_EQ(wizard.Item.HotKey, 0x70);
    // Six bytes hold the longest name in these tests, "right", with its terminating zero.
    char name[6] = {};
    ASSERT_TRUE(HotKeyToKeyName(wizard.Item.HotKey, name));
    EXPECT_STREQ(name, "f1");
    EXPECT_EQ(wizard.Item.Title, "Linux");
    EXPECT_EQ(wizard.Item.Source, _ORVEL_BOOT_ITEM::kSourceLocalFile);
    EXPECT_EQ(wizard.Item.ImagePath, file);
}

TEST_F(TISOBootWizardFormTest, EveryKeyTheMenuNamesSurvivesTheControl)
{
    const struct {
        int qt;
        const char* name;
    } keys[] = {{Qt::Key_A, "a"},        {Qt::Key_Z, "z"},        {Qt::Key_0, "0"},       {Qt::Key_9, "9"},
                {Qt::Key_F5, "f5"},      {Qt::Key_F12, "f12"},    {Qt::Key_Up, "up"},     {Qt::Key_Down, "down"},
                {Qt::Key_Left, "left"},  {Qt::Key_Right, "right"}, {Qt::Key_Home, "home"}, {Qt::Key_End, "end"},
                {Qt::Key_PageUp, "pgup"}, {Qt::Key_PageDown, "pgdn"}, {Qt::Key_Escape, "esc"},
                {Qt::Key_Backspace, "bs"}, {Qt::Key_Tab, "tab"},   {Qt::Key_Return, "entr"}, {Qt::Key_Space, "spc"},
                {Qt::Key_Insert, "ins"}, {Qt::Key_Delete, "del"}, {Qt::Key_Minus, "-"},    {Qt::Key_Equal, "="},
                {Qt::Key_Comma, ","},    {Qt::Key_Period, "."},   {Qt::Key_Slash, "/"}};
    // One control takes the keys in turn, so each press also has to replace the key before it. The
    // stored code is then checked in two ways: by its menu name, and by loading it into a second
    // control that must show the same key.
    BootHotKeyEdit edit;
    for (const auto& key : keys) {
        PressKey(&edit, key.qt);
        char name[6] = {};
        ASSERT_TRUE(HotKeyToKeyName(edit.HotKey(), name)) << key.name;
        EXPECT_STREQ(name, key.name);
        // Shown again from the stored code.
        BootHotKeyEdit shown;
        shown.SetHotKey(edit.HotKey());
        EXPECT_EQ(shown.HotKey(), edit.HotKey()) << key.name;
        EXPECT_EQ(shown.keySequence(), QKeySequence(key.qt == Qt::Key_Return ? Qt::Key_Return : key.qt)) << key.name;
    }
    // The last key of the table was the slash, so its code must still be there after Shift alone.
    PressKey(&edit, Qt::Key_Shift);
    EXPECT_EQ(edit.HotKey(), QtKeyToVirtualKey(Qt::Key_Slash)) << "a modifier alone changes nothing";
}

// An item read from a project with a Shift or Alt function key keeps it
// through the wizard unless another key is pressed: Finish never turns
// "sf1" into "f1" unasked.
TEST_F(TISOBootWizardFormTest, EditingKeepsTheHotKeysModifier)
{
    // The low byte is the key and the high byte the modifier: 0x2070 is 0x20 for Shift with 0x70
    // for F1, and 0x807B is 0x80 for Alt with 0x7B for F12. 0x0074 has no modifier and serves as
    // the plain case.
    const struct {
        uint16_t hotKey;
        const char* name;
        QKeySequence shown;
    } keys[] = {{0x2070, "sf1", QKeySequence(Qt::ShiftModifier | Qt::Key_F1)},
                {0x807B, "af12", QKeySequence(Qt::AltModifier | Qt::Key_F12)},
                {0x0074, "f5", QKeySequence(Qt::Key_F5)}};
    for (const auto& key : keys) {
        _ORVEL_BOOT_ITEM stored;
        stored.Type = _ORVEL_BOOT_ITEM::kTypeReboot;
        stored.Title = "Reboot";
        stored.HotKey = key.hotKey;
        TISOBootWizardForm wizard(Context, &stored);
        EXPECT_EQ(wizard.BootHotKey->keySequence(), key.shown) << key.name;
        // A reboot item goes from the type page straight to the description, so one Next is
        // enough. No key is pressed before Finish, so the stored code has to come through
        // untouched.
        wizard.NextBtn->click();
        ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
        wizard.FinishBtn->click();
        ASSERT_EQ(wizard.result(), 1) << key.name;
        EXPECT_EQ(wizard.Item.HotKey, key.hotKey) << key.name;
        char name[6] = {};
        ASSERT_TRUE(HotKeyToKeyName(wizard.Item.HotKey, name));
        EXPECT_STREQ(name, key.name);

        // A key pressed replaces it, modifier and all.
        TISOBootWizardForm retyped(Context, &stored);
        retyped.NextBtn->click();
        PressKey(retyped.BootHotKey, Qt::Key_F2);
        retyped.FinishBtn->click();
        ASSERT_EQ(retyped.result(), 1) << key.name;
        // F2 alone is 0x71. A high byte left from the stored item would give 0x2071 or 0x8071
        // here.
        EXPECT_EQ(retyped.Item.HotKey, 0x71) << key.name;
    }
}

TEST_F(TISOBootWizardFormTest, DrivesOfTheDriveList)
{
    // The list entry is not the drive number. Entries 0 and 1 are floppy drives 0 and 1, while
    // hard disks count from 0x80, so entry 2 is 0x80 and entry 5 is 0x83.
    const struct {
        int entry;
        uint8_t drive;
        const char* command;
    } drives[] = {{0, 0, "Boot from A: floppy driver"}, {1, 1, "Boot from B: floppy driver"},
                  {2, 0x80, "Boot from 1st hard disk"},   {3, 0x81, "Boot from 2nd hard disk"},
                  {4, 0x82, "Boot from 3rd hard disk"},   {5, 0x83, "Boot from 4th hard disk"}};
    for (const auto& d : drives) {
        TISOBootWizardForm wizard(Context, nullptr);
        EXPECT_EQ(wizard.BootFromComboBox->currentIndex(), 2) << "the first hard disk at start";
        wizard.BHRadioBtn->click();
        wizard.NextBtn->click();
        wizard.BootFromComboBox->setCurrentIndex(d.entry);
        wizard.NextBtn->click();
        wizard.BootDescEdit->setText("drive");
        PressKey(wizard.BootHotKey, Qt::Key_D);
        wizard.FinishBtn->click();
        ASSERT_EQ(wizard.result(), 1);
        EXPECT_EQ(wizard.Item.Type, _ORVEL_BOOT_ITEM::kTypeBiosDrive);
        EXPECT_EQ(wizard.Item.BiosDrive, d.drive);
        EXPECT_EQ(GetBootItemCaption(wizard.Item), d.command);
        // Editing the item again shows its drive.
        TISOBootWizardForm again(Context, &wizard.Item);
        // Drive 0 comes back as the floppy choice on the type page, even though it was picked from
        // the drive list. Drive 1 and the hard disks come back as the list choice, so the selected
        // entry is compared just for those.
        EXPECT_TRUE(d.drive == 0 ? again.BFRadioBtn->isChecked() : again.BHRadioBtn->isChecked());
        if (d.drive != 0) {
            EXPECT_EQ(again.BootFromComboBox->currentIndex(), d.entry);
        }
    }
    _ORVEL_BOOT_ITEM fifth;
    fifth.Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
    // The caption works from the drive number and not from the list, so 0x84 gets a text although
    // the list has no entry for it. Number 2 is neither of the two floppy drives nor a hard disk
    // and gets an empty one.
    fifth.BiosDrive = 0x84;
    EXPECT_EQ(GetBootItemCaption(fifth), "Boot from 5th hard disk");
    fifth.BiosDrive = 2;
    EXPECT_EQ(GetBootItemCaption(fifth), "");
}

TEST_F(TISOBootWizardFormTest, DontChangeIsOfferedOnlyWhileTheImageIsInTheProject)
{
    _ORVEL_BOOT_ITEM stored;
    stored.Title = "Stored";
    stored.HotKey = 'S';
    // Index 0 is a valid image in the project, and it is what makes the "Don't change" choice
    // available; -1 stands for no such image.
    stored.ImageIndex = 0;
    TISOBootWizardForm wizard(Context, &stored);
    EXPECT_TRUE(wizard.NoChangeRadioBtn->isEnabled());
    EXPECT_TRUE(wizard.NoChangeRadioBtn->isChecked());
    EXPECT_EQ(wizard.BootDescEdit->text(), QStringLiteral("Stored"));
    wizard.NextBtn->click();
    wizard.FromCompRadioBtn->click();
    wizard.FromCompEdit->setText(QString::fromStdString(Write("other.img", "o")));
    // Taking another source happens on this Next, not at Finish: the item loses its index here, so
    // going back finds "Don't change" disabled.
    wizard.NextBtn->click();
    ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
    wizard.BackBtn->click();
    EXPECT_FALSE(wizard.NoChangeRadioBtn->isEnabled());
    EXPECT_TRUE(wizard.FromCompRadioBtn->isChecked());
    EXPECT_EQ(wizard.Item.ImageIndex, -1);

    // Kept: "Don't change" leaves the image in the project file.
    TISOBootWizardForm keep(Context, &stored);
    keep.NextBtn->click();
    keep.NextBtn->click();
    keep.FinishBtn->click();
    EXPECT_EQ(keep.result(), 1);
    EXPECT_EQ(keep.Item.ImageIndex, 0);
    EXPECT_EQ(keep.Item.HotKey, 'S');
}

TEST_F(TISOBootWizardFormTest, ExportedBootImagesGetANameEachAndTheImagesContent)
{
    // Just the last extension is replaced, so the dot inside "my.boot" stays; a name without an
    // extension gets .bif added.
    EXPECT_EQ(ExportedBootImageName("/a/my.boot.iso"), "my.boot.bif");
    EXPECT_EQ(ExportedBootImageName("/a/plain"), "plain.bif");
    const std::string first = BootableImage("my.boot.iso");
    std::filesystem::create_directories(dir / "second");
    // A copy under the same file name in another folder: both exports want to be called
    // my.boot.bif, which is the clash this test is about.
    std::filesystem::copy_file(first, dir / "second" / "my.boot.iso");
    std::vector<std::string> paths;
    for (const std::string& image : {first, (dir / "second" / "my.boot.iso").string()}) {
        TISOBootWizardForm wizard(Context, nullptr);
        wizard.NextBtn->click();
        wizard.FromImageRadioBtn->click();
        wizard.FromImageEdit->setText(QString::fromStdString(image));
        // The boot image is exported on this Next. The item then refers to the exported file as an
        // ordinary local file and no longer to the disc image it came from.
        wizard.NextBtn->click();
        ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet) << Texts()[0];
        EXPECT_EQ(wizard.Item.Source, _ORVEL_BOOT_ITEM::kSourceLocalFile);
        paths.push_back(wizard.Item.ImagePath);
    }
    ASSERT_NE(paths[0], paths[1]) << "two images of one name never share a boot image file";
    // The wizards are gone by now, so this also shows that the exported files outlive them; the
    // item still needs its file after the wizard closes.
    for (const std::string& path : paths) {
        EXPECT_EQ(std::filesystem::path(path).filename(), "my.boot.bif");
        // Going up two levels reaches the temporary folder, so each export sits in a folder of its
        // own. That keeps the files apart while both keep the plain name.
        EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), std::filesystem::path(Context.TempFolder));
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(2048, 'b'));
    }
}

TEST_F(TISOBootWizardFormTest, FloppySourceReadsIntoTheChosenFile)
{
    const std::string diskPath = Write("disk.img", std::string(1474560, 'f'));
    Context.OpenFloppy = [&](std::unique_ptr<orvel::platform::FloppyDevice>* device) {
        *device = std::make_unique<orvel::platform::FakeFloppyDevice>(diskPath);
        return 0;
    };
    TISOBootWizardForm wizard(Context, nullptr);
    wizard.NextBtn->click();
    wizard.FromFloppyRadioBtn->click();
    // An empty answer stands for a cancelled file dialog. The wizard has to stay on the page
    // without a message, since the user did nothing wrong.
    Prompter.FileAnswers = {QString()};
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.BITabSheet) << "a cancelled choice stays";
    EXPECT_TRUE(Prompter.Messages.empty());
    const std::string target = Path("floppy.bif").string();
    // The next press asks for a file again, so a second answer is supplied. This time the disk is
    // read into the chosen file before the description page opens.
    Prompter.FileAnswers = {QString::fromStdString(target)};
    wizard.NextBtn->click();
    EXPECT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
    EXPECT_EQ(wizard.Item.ImagePath, target);
    EXPECT_EQ(wizard.Item.Source, _ORVEL_BOOT_ITEM::kSourceLocalFile);
    EXPECT_EQ(orvel::test::ReadWholeFile(target).size(), 1474560u);
}

}  // namespace
