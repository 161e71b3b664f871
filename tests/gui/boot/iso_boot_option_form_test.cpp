// The boot options dialog: the El Torito setting a boot image file gets from
// its size or from the expert settings, what an independent reader finds in
// the saved image, a floppy read through an image-file stand-in, and a
// multi-boot project applied to the open image.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QRadioButton>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "boot/forms/floppy_image_read.h"
#include "boot/forms/iso_boot_option_form.h"
#include "boot/multi_boot_image.h"
#include "imagetree/iso_node_tree.h"
#include "platform/floppy_device.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

using orvel::platform::FakeFloppyDevice;
using orvel::platform::FloppyDevice;

// Platform, bootable, emulation, load segment and load size of the first
// boot image in xorriso's plain El Torito report.
std::string BootImageFields(const std::string& report)
{
    // The label is 20 characters long, so at + 20 starts right after its colon, and the length
    // stops at the end of that line. A report without the label gives an empty string, which fails
    // the caller's comparison and gets the whole report printed.
    const size_t at = report.find("El Torito boot img :");
    if (at == std::string::npos)
        return {};
    std::istringstream line(report.substr(at + 20, report.find('\n', at) - at - 20));
    std::string number, platform, bootable, emulation, segment, hdpt, size;
    // Splitting at white space copes with the column padding. hdpt is read just to step over its
    // column, so that size gets the one after it.
    line >> number >> platform >> bootable >> emulation >> segment >> hdpt >> size;
    return platform + " " + bootable + " " + emulation + " " + segment + " " + size;
}

class TISOBootOptionFormTest : public BootFormTest {
protected:
    // A dialog with the file source and the file named; OK pressed.
    int PressOk(TISOBootOptionForm& form)
    {
        // Clearing the result first separates this press from an earlier one on the same form: 1
        // means that this click closed the dialog, 0 that it stayed open. A disabled OK button
        // ignores click() and gives 0 too, so 0 alone does not prove that a check refused the
        // input.
        form.setResult(0);
        form.OkBtn->click();
        return form.result();
    }
};

TEST_F(TISOBootOptionFormTest, SizeOfTheFileChoosesTheEmulation)
{
    // A size that equals a floppy format gets that floppy's type and one sector to load. The other
    // sizes get type 0 and a count that covers the whole file in 512-byte sectors, rounded up:
    // 2048 / 512 = 4, and 1474561 is 2880 sectors plus one byte, so 2881.
    const struct {
        uint64_t size;
        int32_t media, segment, sectors;
    } cases[] = {
        {1474560, 2, 0, 1}, {1474561, 0, 0, 2881}, {2048, 0, 0, 4}, {1228800, 1, 0, 1}, {2949120, 3, 0, 1},
    };
    for (const auto& c : cases) {
        const std::string file = Write("boot-" + std::to_string(c.size) + ".img", std::string(c.size, 'b'));
        TISOBootOptionForm form(Context);
        EXPECT_FALSE(form.OkBtn->isEnabled()) << "no file named yet";
        form.ImageFileEdit->setText(QString::fromStdString(file));
        ASSERT_TRUE(form.OkBtn->isEnabled());
        EXPECT_EQ(PressOk(form), 1) << c.size;
        EXPECT_EQ(Document.BootImagePath, file);
        EXPECT_EQ(Document.BootMediaType, c.media) << c.size;
        EXPECT_EQ(Document.BootLoadSegment, c.segment) << c.size;
        EXPECT_EQ(Document.BootSectorCount, c.sectors) << c.size;
    }
    // One entry per accepted dialog: a missing or doubled notification would change the length.
    EXPECT_EQ(BootStates, std::vector<bool>(5, true));
    EXPECT_TRUE(Prompter.Messages.empty());
}

TEST_F(TISOBootOptionFormTest, ExpertValuesAreCheckedAndABadOneKeepsTheDialogOpen)
{
    const std::string file = Write("boot.bin", std::string(2048, 'b'));
    const std::string segmentText = "Please enter the load segment as a 4 digit (0-9,A-F) hex number.";
    const std::string countText = "Please enter the sect count as an integer between 1 and 128.";
    // Each refused row has a single bad field, so the message tells which check fired. The segment
    // may have fewer than four digits and either letter case: "07c0" and "7C0" both give 0x7C0.
    // The count includes 128. "+1" is refused although QString::toInt reads it as 1, so converting
    // the text is not enough of a check.
    const struct {
        const char* segment;
        const char* count;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"07c0", "4", ""},        {"12345", "4", segmentText}, {"", "4", segmentText}, {"7G0", "4", segmentText},
        {"7C0", "128", ""},       {"7C0", "0", countText},     {"7C0", "129", countText}, {"7C0", "", countText},
        {"7C0", "+1", countText},
    };
    for (const auto& c : cases) {
        // The list outlives the form, so without this Texts() would still hold the refusals of
        // earlier rows.
        Prompter.Messages.clear();
        TISOBootOptionForm form(Context);
        form.ImageFileEdit->setText(QString::fromStdString(file));
        form.ExpertCheckBox->click();
        // isVisibleTo asks whether the group would show together with the form; plain isVisible()
        // is false inside a dialog that is not on screen.
        ASSERT_TRUE(form.ExpertGroupBox->isVisibleTo(&form));
        form.EnumComboBox->setCurrentIndex(0);
        form.LSEdit->setText(QLatin1String(c.segment));
        form.SectorCountEdit->setText(QLatin1String(c.count));
        const int result = PressOk(form);
        if (c.refusal.empty()) {
            EXPECT_EQ(result, 1) << c.segment << " " << c.count;
            EXPECT_TRUE(Prompter.Messages.empty());
            EXPECT_EQ(Document.BootLoadSegment, 0x7C0);
            EXPECT_EQ(Document.BootSectorCount, QString(c.count).toInt());
        } else {
            EXPECT_EQ(result, 0) << "the dialog stays open: " << c.segment << " " << c.count;
            EXPECT_EQ(Texts(), std::vector<std::string>{c.refusal});
            EXPECT_EQ(Prompter.Messages[0].Caption, QStringLiteral("ERROR"));
            EXPECT_EQ(form.LSEdit->text(), QLatin1String(c.segment)) << "everything entered stays";
        }
    }
}

TEST_F(TISOBootOptionFormTest, MissingFileIsRefusedAndSourcesSwitchTheControls)
{
    TISOBootOptionForm form(Context);
    form.ImageFileEdit->setText(QString::fromStdString(Path("missing.img").string()));
    EXPECT_EQ(PressOk(form), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Can't open bootable image file."});
    EXPECT_FALSE(Document.HasBootImage());

    // 4 GiB does not fit the document's 32-bit size of a boot image.
    const std::string huge = Write("huge.img", "");
    // Growing the file avoids a 4 GiB buffer in memory. 4294967296 is one more than the largest
    // unsigned 32-bit value, so it is the smallest size that has to be refused.
    std::filesystem::resize_file(huge, 4294967296ull);
    form.ImageFileEdit->setText(QString::fromStdString(huge));
    EXPECT_EQ(PressOk(form), 0);
    // The message about the missing file is still first in the list, hence back().
    EXPECT_EQ(Texts().back(), "Bootable image file is too large to load.");
    EXPECT_FALSE(Document.HasBootImage());

    // The expert settings are switched on first so that the change of source has something to
    // undo.
    form.ExpertCheckBox->click();
    form.FromMBIFileBtn->click();
    EXPECT_FALSE(form.ExpertCheckBox->isChecked());
    EXPECT_FALSE(form.ExpertCheckBox->isEnabled());
    EXPECT_FALSE(form.ExpertGroupBox->isVisibleTo(&form));
    // The image file edit still holds a path, so the disabled button shows that OK follows the
    // field of the chosen source.
    EXPECT_FALSE(form.OkBtn->isEnabled()) << "no project named";
    EXPECT_FALSE(form.ImageFileEdit->isEnabled());
    EXPECT_TRUE(form.MBIFileEdit->isEnabled());
    // Set to another entry beforehand, so that the 2 checked below must come from the click on the
    // floppy source.
    form.EnumComboBox->setCurrentIndex(0);
    form.FromFloppyBtn->click();
    EXPECT_EQ(form.EnumComboBox->currentIndex(), 2) << "1.44 MB floppy";
    EXPECT_TRUE(form.ExpertCheckBox->isEnabled());
    EXPECT_TRUE(form.OkBtn->isEnabled());
}

// The expert settings as written into a saved image, read back by xorriso.
TEST_F(TISOBootOptionFormTest, SavedImageCarriesEachSetting)
{
    // By its size this file would get media type 0, so the hard disk emulation in the report must
    // come from the expert settings.
    const std::string file = Write("loader.bin", std::string(2048, 'L'));
    TISOBootOptionForm form(Context);
    form.ImageFileEdit->setText(QString::fromStdString(file));
    form.ExpertCheckBox->click();
    form.EnumComboBox->setCurrentIndex(4);
    form.LSEdit->setText("07c0");
    form.SectorCountEdit->setText("4");
    ASSERT_EQ(PressOk(form), 1);
    const std::string image = SaveImage("out.iso");
    const std::string report = Peer("xorriso -indev " + orvel::test::ShellQuote(image) + " -report_el_torito plain");
    EXPECT_EQ(BootImageFields(report), "BIOS y hd 0x07c0 4") << report;
}

TEST_F(TISOBootOptionFormTest, FloppySourceReadsTheDiskIntoTheTemporaryFolder)
{
    std::string disk(1474560, '\0');
    // The value grows by 7 per 512-byte sector and wraps at 256: sector 0 starts with 0, sector 1
    // with 7, sector 2 with 14. Neighbouring sectors therefore differ, and a swapped or repeated
    // one shows in the final comparison.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<char>(i * 7 / 512);
    const std::string diskPath = Write("disk.img", disk);
    bool noMedium = false;
    // noMedium is captured by reference and read when the form asks for a drive, so the same
    // dialog can meet an empty drive on the first OK and a disk on the second.
    Context.OpenFloppy = [&](std::unique_ptr<FloppyDevice>* device) {
        auto fake = std::make_unique<FakeFloppyDevice>(diskPath);
        fake->SetNoMedium(noMedium);
        *device = std::move(fake);
        return 0;
    };
    TISOBootOptionForm form(Context);
    form.FromFloppyBtn->click();
    noMedium = true;
    EXPECT_EQ(PressOk(form), 0) << "an empty drive keeps the dialog open";
    ASSERT_EQ(Prompter.Messages.size(), 1u);
    EXPECT_FALSE(Document.HasBootImage());

    noMedium = false;
    ASSERT_EQ(PressOk(form), 1);
    const std::string copy = Context.TempFolder + "/tmpboot.img";
    EXPECT_EQ(Document.BootImagePath, copy);
    EXPECT_EQ(Document.BootMediaType, 2);
    const std::vector<uint8_t> read = orvel::test::ReadWholeFile(copy);
    // Comparing to a bool keeps a failure from printing two strings of 1474560 bytes.
    EXPECT_EQ(std::string(read.begin(), read.end()) == disk, true);
}

TEST(TISOBootOptionFormFloppy, CancelAndBadSectorLeaveNoFile)
{
    orvel::test::TempDir dir;
    orvel::test::WriteWholeFile(dir / "disk.img", std::string(1474560, 'd'));
    FakeFloppyDevice device((dir / "disk.img").string());
    const std::string target = (dir / "out.img").string();
    orvel::test::WriteWholeFile(target, "what the user had");
    // The flag is set before the copy starts, so no second thread is needed to cancel it. It must
    // be cleared for the next run, which could otherwise end as cancelled instead of reaching the
    // bad sector.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(CopyFloppyToFile(device, target, cancel, nullptr), kFloppyReadCancelled);
    cancel = false;
    // Sectors 0 to 99 are still readable, so this failure can come after data has been copied,
    // when a partial file could be left behind.
    device.AddBadSector(100);
    EXPECT_EQ(CopyFloppyToFile(device, target, cancel, nullptr), orvel::platform::kFloppySectorFailed);
    const std::vector<uint8_t> kept = orvel::test::ReadWholeFile(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "what the user had");
    // The two entries are disk.img and out.img; a leftover temporary file would make it 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no half-written file";
}

// A drive whose first sector read waits until the test lets it go: a slow
// read the test can hold for as long as it looks at the window.
class HeldFloppyDevice : public FakeFloppyDevice {
public:
    using FakeFloppyDevice::FakeFloppyDevice;
    // At sector 0 the reading thread reports itself through entered_ and sleeps until released_ is
    // set. wait() gives up the mutex meanwhile, so Release can take it, and the predicate covers
    // spurious wake-ups and a Release that came first. The lock ends with the inner block, so the
    // real read runs without it.
    int ReadSector(uint64_t sector, uint8_t* data) override
    {
        if (sector == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return FakeFloppyDevice::ReadSector(sector, data);
    }
    // Call this from a thread other than the reading one: it blocks until sector 0 is requested,
    // so a reader that called it would wait for itself.
    void WaitUntilReading()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is not set back, so one device can hold a single read; the test makes a new
        // device for each way of closing.
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. One condition variable signals in both directions, which is why each
    // waiter tests its own flag.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// Cancel, Escape and the close box during a slow sector read: the window
// stays open with Cancel disabled until the worker has stopped, and the read
// ends as the user's cancel with nothing written.
TEST_F(TISOBootOptionFormTest, ClosingDuringASlowReadWaitsForTheWorker)
{
    const std::string diskPath = Write("disk.img", std::string(1474560, 'd'));
    const struct {
        const char* what;
        void (*close)(QDialog*);
    } cases[] = {
        {"Cancel", [](QDialog* w) { w->findChild<QPushButton*>(QStringLiteral("CancelBitBtn"))->click(); }},
        {"Escape",
         [](QDialog* w) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w, &escape);
         }},
        {"close box", [](QDialog* w) { w->close(); }},
    };
    for (const auto& c : cases) {
        // Borrowed pointer: the device belongs to the unique_ptr handed to the reader. It is set
        // when the drive is opened and is not used after Release, when the read may end and the
        // device may go.
        HeldFloppyDevice* held = nullptr;
        Context.OpenFloppy = [&](std::unique_ptr<FloppyDevice>* device) {
            auto made = std::make_unique<HeldFloppyDevice>(diskPath);
            held = made.get();
            *device = std::move(made);
            return 0;
        };
        bool stayedOpen = false, cancelDisabled = false;
        // Registered before ReadFloppyWithProgress is called, because that call returns only when
        // the read is over.
        WhenModal<QDialog>([&](QDialog* window) {
            // This puts the worker inside sector 0 before the window is told to close. Both flags
            // are taken before Release, since the window may go away afterwards. Without Release
            // the worker would sleep on and the read would not end.
            held->WaitUntilReading();
            c.close(window);
            stayedOpen = window->isVisible();
            cancelDisabled = !window->findChild<QPushButton*>(QStringLiteral("CancelBitBtn"))->isEnabled();
            held->Release();
        });
        const std::string target = Path("read.img").string();
        const FloppyReadResult result = ReadFloppyWithProgress(Context, nullptr, target);
        EXPECT_TRUE(stayedOpen) << c.what;
        EXPECT_TRUE(cancelDisabled) << c.what;
        EXPECT_EQ(result.Outcome, FloppyReadOutcome::UserCancelled) << c.what;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    }
}

// A project of a boot image, a BIOS drive and a reboot, applied twice: the
// image lists the menu files and one file per boot image, and boots without
// emulation from the 4-sector loader.
TEST_F(TISOBootOptionFormTest, ProjectSourcePutsTheMenuIntoTheImage)
{
    const std::string bootFile = Write("dos.img", std::string(1474560, 'F'));
    OrvelMultiBootImage project;
    project.SetDefaultHeader();
    // This item keeps its default type and names a local file; the second is a reboot and has no
    // image. The boot image files are numbered by item, so this one becomes 0.BIN.
    _ORVEL_BOOT_ITEM* item = project.AddItem();
    item->Title = "DOS";
    item->HotKey = 'D';
    item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    item->ImagePath = bootFile;
    item = project.AddItem();
    item->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    item->Title = "Reboot";
    item->HotKey = 'R';
    const std::string mbi = Path("menu.mbi").string();
    ASSERT_EQ(project.SaveToFile(mbi.c_str()), 0);

    // Each round uses a new dialog on the same Document, so what the first round added is still
    // there when the second one applies the project.
    for (int round = 0; round < 2; ++round) {
        TISOBootOptionForm form(Context);
        form.FromMBIFileBtn->click();
        form.MBIFileEdit->setText(QString::fromStdString(mbi));
        EXPECT_EQ(PressOk(form), 1);
    }
    // The streamed Texts()[0] is evaluated only when the expectation fails, so the index is not
    // used on an empty list.
    EXPECT_TRUE(Prompter.Messages.empty()) << Texts()[0];
    OrvelISONodeTree* root = Document.RootFolder;
    EXPECT_EQ(root->Children.size(), 3u) << "a second apply replaces";
    EXPECT_EQ(Document.BootMediaType, 0);
    EXPECT_EQ(Document.BootLoadSegment, 0x7C0);
    EXPECT_EQ(Document.BootSectorCount, 4);
    EXPECT_EQ(BootStates, (std::vector<bool>{true, true}));
    EXPECT_EQ(CapacityUpdates, 2);

    const std::string image = SaveImage("multi.iso");
    const std::string listing = Peer("isoinfo -l -i " + orvel::test::ShellQuote(image));
    // The "]  " ties a match to the start of the name column in a listing row; a bare "0.BIN"
    // would also match a name such as 10.BIN.
    for (const char* name : {"]  MBOOT.MBT", "]  MBOOT.BIN", "Directory listing of /MBOOT/", "]  0.BIN"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_EQ(listing.find("]  1.BIN"), std::string::npos) << "the reboot item has no file";
    const std::string report = Peer("xorriso -indev " + orvel::test::ShellQuote(image) + " -report_el_torito plain");
    EXPECT_EQ(BootImageFields(report), "BIOS y none 0x07c0 4") << report;

    // A project that cannot be read is shown and changes nothing.
    Write("bad.mbi", "not a project");
    TISOBootOptionForm form(Context);
    form.FromMBIFileBtn->click();
    form.MBIFileEdit->setText(QString::fromStdString(Path("bad.mbi").string()));
    // The result is the same as after a success, so the message and the unchanged number of
    // children are what show the failure.
    EXPECT_EQ(PressOk(form), 1) << "the dialog closes either way";
    ASSERT_EQ(Prompter.Messages.size(), 1u);
    EXPECT_EQ(Prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(root->Children.size(), 3u);
}

// The menu script's file cannot be created (the temporary folder lies under
// a plain file, which fails for root too): the fixed English message, not
// the text of a status code, and the image does not become bootable.
TEST_F(TISOBootOptionFormTest, MenuScriptThatCannotBeCreatedIsNamed)
{
    OrvelMultiBootImage project;
    project.SetDefaultHeader();
    // A reboot item has no boot image, which rules out a failed image copy as the cause of the
    // message.
    _ORVEL_BOOT_ITEM* item = project.AddItem();
    item->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    item->Title = "Reboot";
    item->HotKey = 'R';
    const std::string mbi = Path("menu.mbi").string();
    ASSERT_EQ(project.SaveToFile(mbi.c_str()), 0);
    // Write returns the path of a plain file, so no folder can exist below it. The project was
    // saved elsewhere beforehand and can still be loaded.
    Context.TempFolder = Write("not-a-folder", "x") + "/temp";

    TISOBootOptionForm form(Context);
    form.FromMBIFileBtn->click();
    form.MBIFileEdit->setText(QString::fromStdString(mbi));
    EXPECT_EQ(PressOk(form), 1);
    ASSERT_EQ(Prompter.Messages.size(), 1u);
    EXPECT_EQ(Prompter.Messages[0].Text, QStringLiteral("Can't create file!"));
    EXPECT_EQ(Prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_FALSE(Document.HasBootImage());
    EXPECT_EQ(Document.RootFolder->FindChild("mboot.mbt"), nullptr);
}

}  // namespace
