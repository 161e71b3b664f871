// Saving from the main window, checked by the peers: a bootable image made by
// xorriso gets a tree of 1,000 files added and is saved in place and as a new
// file; the boot image is saved, cleared, and never written over the image
// itself; Extract writes the selection.
#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "core/background_work.h"
#include "core/status_codes.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/orvel_save_as_form.h"
#include "gui/dialogs/orvel_uif_save_form.h"
#include "gui/mainwindow/image_commands.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/support/data_audio_cue.h"
#include "tests/support/installer_images.h"
#include "tests/support/interrupted_save.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::WhenModalShows;
using orvel::test::WriteDataAndAudioCue;
using orvel::test::WriteWholeFile;

namespace {

class TTessarnFormSave : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        ConnectImageCommands(*form);
        source = files / "source";
        fs::create_directories(source / "docs");
        std::string boot(2048, '\0');
        for (size_t i = 0; i < boot.size(); ++i)
            boot[i] = char(i * 7 + 3);
        WriteWholeFile(source / "boot.img", boot);
        WriteWholeFile(source / "docs/readme.txt", "read me");
        image = (files / "boot.iso").string();
        auto made = RunCommand("xorriso -as mkisofs -J -R -V BOOTVOL -b boot.img -no-emul-boot -boot-load-size 4 -o " +
                               ShellQuote(image) + " " + ShellQuote(source.string()) + " 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // What the peer reads out of its own image (its boot catalog file
        // included) is what every saved image must still hold.
        original = files / "original";
        Peer("osirrox -indev " + ShellQuote(image) + " -extract / " + ShellQuote(original.string()));
    }
    void TearDown() override
    {
        if (form)
            form->FormDestroy();
    }

    // 1,000 files in a chain of 8 folders.
    fs::path MakeTree()
    {
        fs::path top = files / "added";
        fs::path at = top;
        for (int level = 0, n = 0; level < 8; ++level) {
            at /= "level" + std::to_string(level);
            fs::create_directories(at);
            for (int i = 0; i < 125; ++i, ++n)
                WriteWholeFile(at / ("f" + std::to_string(i) + ".dat"), std::string(n % 3000, char('A' + n % 26)));
        }
        return top;
    }
    std::string Peer(const std::string& command)
    {
        auto result = RunCommand(command + " 2>&1");
        EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
        return result.output;
    }
    // The image holds the source tree and the added one, and its boot entry.
    void CheckImage(const std::string& path, const fs::path& added)
    {
        auto verify = RunCommand("isovfy " + ShellQuote(path) + " 2>&1");
        EXPECT_EQ(verify.exit_code, 0) << verify.output;
        EXPECT_NE(verify.output.find("No errors found"), std::string::npos) << verify.output;
        const fs::path out = files / ("out_" + fs::path(path).filename().string());
        Peer("osirrox -indev " + ShellQuote(path) + " -extract / " + ShellQuote(out.string()));
        const fs::path expected = files / "expected";
        fs::remove_all(expected);
        Peer("cp -r " + ShellQuote(original.string()) + " " + ShellQuote(expected.string()) + " && cp -r " +
             ShellQuote(added.string()) + " " + ShellQuote((expected / "added").string()));
        auto diff = RunCommand("diff -r " + ShellQuote(expected.string()) + " " + ShellQuote(out.string()) + " 2>&1");
        EXPECT_EQ(diff.exit_code, 0) << diff.output.substr(0, 2000);
        const std::string boot = Peer("xorriso -indev " + ShellQuote(path) + " -report_el_torito plain");
        EXPECT_NE(boot.find("El Torito boot img :   1"), std::string::npos) << boot;
    }

    fs::path source;
    fs::path original;
    std::string image;
};

TEST_F(TTessarnFormSave, AddedTreeSavedInPlaceAndAsNewFile)
{
    ASSERT_TRUE(form->OpenImage(image));
    const fs::path added = MakeTree();
    ASSERT_EQ(form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString(added.string())}), 0);
    form->UpdateCapacity();
    EXPECT_TRUE(form->windowTitle().endsWith('*'));

    OrvelISOControl* before = form->ImageControl;
    form->findChild<QAction*>(QStringLiteral("SaveToolButton"))->trigger();
    EXPECT_TRUE(prompter.Messages.empty()) << prompter.Messages.front().Text.toStdString();
    EXPECT_NE(form->ImageControl, before);  // the written file, opened again
    EXPECT_EQ(form->ImageControl->SourcePath, image);
    EXPECT_FALSE(form->windowTitle().endsWith('*'));
    EXPECT_EQ(form->BootPicture(), 1);
    CheckImage(image, added);

    // Nothing changed since: Save does nothing.
    EXPECT_EQ(form->SaveToolButtonClick(), 0);

    const fs::path copy = files / "copy.iso";
    WhenModalShows([&copy](QWidget* modal) {
        auto* saveAs = qobject_cast<TOrvelSaveAsForm*>(modal);
        ASSERT_NE(saveAs, nullptr);
        saveAs->ShowFolder(QString::fromStdString(copy.parent_path().string()));
        saveAs->SAEdit->setText(QStringLiteral("copy.iso"));
        saveAs->SaveBtnClick();
    });
    EXPECT_EQ(form->SaveAs1Click(), 0);
    EXPECT_EQ(form->ImageControl->SourcePath, copy.string());
    EXPECT_FALSE(form->windowTitle().endsWith('*'));
    EXPECT_EQ(form->RecentFiles.last(), QString::fromStdString(copy.string()));
    CheckImage(copy.string(), added);
}

// Save As onto the image's own file is refused and the document stays as it
// was, changes included.
TEST_F(TTessarnFormSave, SaveAsOntoItsOwnFileIsRefused)
{
    ASSERT_TRUE(form->OpenImage(image));
    WriteWholeFile(files / "new.txt", "new");
    form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString((files / "new.txt").string())});
    OrvelISOControl* before = form->ImageControl;
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    WhenModalShows([this](QWidget* modal) {
        auto* saveAs = qobject_cast<TOrvelSaveAsForm*>(modal);
        ASSERT_NE(saveAs, nullptr);
        saveAs->ShowFolder(QString::fromStdString(files.path().string()));
        saveAs->SAEdit->setText(QStringLiteral("boot.iso"));
        saveAs->SaveBtnClick();
    });
    prompter.Answers = {kResultYes, kResultYes, kResultYes};  // any replace question of the Save As window
    EXPECT_EQ(form->SaveAs1Click(), kImageTargetIsSource);
    ASSERT_FALSE(prompter.Messages.empty());
    EXPECT_EQ(prompter.Messages.back().Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(form->ImageControl, before);
    EXPECT_TRUE(form->ImageControl->RootFolder->HasChildNamed("new.txt"));
    EXPECT_EQ(form->CurrentFolder, form->ImageControl->RootFolder);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image), bytes), "");
}

// A Save As that cannot carry the installer image's partition tables (an
// HFS+ volume's Apple map goes over them) writes the file all the same, and
// the window says which ways of booting the new file lost.
TEST_F(TTessarnFormSave, SaveAsThatLeavesTheTablesOutSaysWhichBootWentLost)
{
    const fs::path installer = files / "installer.iso", copy = files / "copy.iso";
    orvel::test::MakeDebianIsohybrid(files / "tree", installer);
    ASSERT_TRUE(form->OpenImage(installer.string()));
    form->ImageControl->HFSPlusEnabled = 1;
    form->ImageControl->SetModified(1);
    WhenModalShows([&copy](QWidget* modal) {
        auto* saveAs = qobject_cast<TOrvelSaveAsForm*>(modal);
        ASSERT_NE(saveAs, nullptr);
        saveAs->ShowFolder(QString::fromStdString(copy.parent_path().string()));
        saveAs->SAEdit->setText(QStringLiteral("copy.iso"));
        saveAs->SaveBtnClick();
    });
    EXPECT_EQ(form->SaveAs1Click(), 0);
    EXPECT_EQ(form->ImageControl->SourcePath, copy.string());
    ASSERT_EQ(prompter.Messages.size(), 1u);
    const std::string text = prompter.Messages.front().Text.toStdString();
    EXPECT_NE(text.find("booting as a disk by BIOS"), std::string::npos) << text;
    EXPECT_NE(text.find("booting as a disk by UEFI"), std::string::npos) << text;
    EXPECT_NE(text.find(copy.string()), std::string::npos) << text;
    EXPECT_FALSE(orvel::test::ElToritoImageSectors(copy).empty());
}

TEST_F(TTessarnFormSave, BootImageSavedClearedAndNeverOverTheImage)
{
    ASSERT_TRUE(form->OpenImage(image));
    auto* saveBoot = form->findChild<QAction*>(QStringLiteral("BootSaveToolButton"));
    EXPECT_TRUE(saveBoot->isEnabled());
    const std::string saved = (files / "saved.bif").string();
    prompter.SaveFiles = {QString::fromStdString(saved), QString::fromStdString(image)};
    saveBoot->trigger();
    EXPECT_EQ(DescribeDifference(ReadWholeFile(saved), ReadWholeFile(source / "boot.img")), "");
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    saveBoot->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text,
              QStringLiteral("Can't save an image onto its own source file, please choose another file name!"));
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image), bytes), "");

    form->findChild<QAction*>(QStringLiteral("ClearBootImage1"))->trigger();
    EXPECT_EQ(form->BootPicture(), 0);
    EXPECT_FALSE(saveBoot->isEnabled());
    EXPECT_EQ(form->SaveToolButtonClick(), 0);
    const std::string boot = Peer("xorriso -indev " + ShellQuote(image) + " -report_el_torito plain");
    EXPECT_EQ(boot.find("El Torito boot img"), std::string::npos) << boot;
}

TEST_F(TTessarnFormSave, ExtractWritesTheSelectedRows)
{
    ASSERT_TRUE(form->OpenImage(image));
    List()->selectionModel()->select(Rows()->index(Rows()->RowOf(form->ImageControl->RootFolder->FindChild("docs")), 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const fs::path out = files / "extracted";
    fs::create_directories(out);
    WhenModalShows([&out](QWidget* modal) {
        auto* options = qobject_cast<TISOExtractForm*>(modal);
        ASSERT_NE(options, nullptr);
        EXPECT_TRUE(options->SelRadioButton->isChecked());
        options->SelectFolder(QString::fromStdString(out.string()));
        options->OkBitBtn->click();
    });
    form->findChild<QAction*>(QStringLiteral("ToolButton11"))->trigger();
    EXPECT_TRUE(fs::exists(out / "docs/readme.txt"));
    EXPECT_FALSE(fs::exists(out / "boot.img"));
    ASSERT_EQ(prompter.OpenedUrls.size(), 1u);  // the folder, opened afterwards
}

// A read failure inside a file (the image cut short on disk after it was
// opened, as a failing disk or network share would): the error is shown and
// the file does not stay under its own name; the part read before the
// failure is kept as name.incomplete.  Files written whole stay.
TEST_F(TTessarnFormSave, ExtractOfAFileThatCannotBeReadWholeLeavesNoWholeLookingFile)
{
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + i / 2048);
    WriteWholeFile(source / "big.dat", big);
    const std::string cut = (files / "cut.iso").string();
    auto made = RunCommand("xorriso -as mkisofs -V CUT -o " + ShellQuote(cut) + " " + ShellQuote(source.string()) +
                           " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(form->OpenImage(cut));
    OrvelISONodeObject* node = form->ImageControl->RootFolder->FindChild("big.dat");
    ASSERT_NE(node, nullptr);
    // The image now ends 100 sectors into big.dat.
    fs::resize_file(cut, (uint64_t{node->StartSector} + 100) * 2048);

    const fs::path out = files / "extracted";
    fs::create_directories(out);
    WhenModalShows([&out](QWidget* modal) {
        auto* options = qobject_cast<TISOExtractForm*>(modal);
        ASSERT_NE(options, nullptr);
        options->AllRadioButton->setChecked(true);
        options->OWCheckBox->setChecked(true);
        options->FolderCheckBox->setChecked(false);
        options->SelectFolder(QString::fromStdString(out.string()));
        options->OkBitBtn->click();
    });
    form->findChild<QAction*>(QStringLiteral("ToolButton11"))->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("Fail to read the ISO file"));
    EXPECT_FALSE(fs::exists(out / "big.dat"));
    const std::vector<uint8_t> part = ReadWholeFile(out / "big.dat.incomplete");
    ASSERT_GT(part.size(), 0u);
    EXPECT_LE(part.size(), 100u * 2048);
    EXPECT_EQ(std::string(part.begin(), part.end()), big.substr(0, part.size()));
}

// A protected UIF image is saved in place without a password question; when
// the written file then does not open again (here: its password is not
// given), the old document no longer matches the file: the user is told and
// a new empty image is shown.
TEST_F(TTessarnFormSave, InPlaceSaveWhoseReopenFailsShowsAnEmptyImage)
{
    const std::string uif = (files / "locked.uif").string();
    {
        OrvelISOControl plain;
        ASSERT_EQ(plain.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
        ASSERT_EQ(RunUIFSave(nullptr, &plain, QString::fromStdString(uif), true, QStringLiteral("secret"), false, 1,
                             QString::fromStdString(files.path().string())),
                  0);
    }
    prompter.Passwords = {QStringLiteral("secret")};
    ASSERT_TRUE(form->OpenImage(uif));
    WriteWholeFile(files / "more.txt", "more");
    form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString((files / "more.txt").string())});
    const size_t asked = prompter.PasswordCaptions.size();
    EXPECT_EQ(form->SaveToolButtonClick(), 0);
    // Only the reopen asked (and was cancelled, twice: both readers).
    EXPECT_GT(prompter.PasswordCaptions.size(), asked);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, QStringLiteral("The image was saved, but it could not be opened again. "
                                                        "A new empty image is shown instead."));
    EXPECT_TRUE(form->ImageControl->SourcePath.empty());
    // The file holds the change, still protected.
    prompter.Passwords = {QStringLiteral("secret")};
    ASSERT_TRUE(form->OpenImage(uif));
    EXPECT_TRUE(form->ImageControl->RootFolder->HasChildNamed("more.txt"));
}

// Save on a protected multi-track UIF image (a cue sheet's data and audio
// tracks, compressed with a password): the in-place save could only write
// one unprotected stream, so it is refused with its message before anything
// is written; the file still asks for its password and holds both tracks.
TEST_F(TTessarnFormSave, InPlaceSaveOfAMultiTrackUIFIsRefused)
{
    WriteDataAndAudioCue(files / "disc.cue", ReadWholeFile(image), 75);
    const std::string uif = (files / "tracks.uif").string();
    UIFCompressRequest compress;
    compress.SourcePath = (files / "disc.cue").string();
    compress.TargetPath = uif;
    compress.UsePassword = true;
    compress.Password = "secret";
    ASSERT_EQ(CompressImageToUIF(compress), 0);
    const std::vector<uint8_t> before = ReadWholeFile(uif);

    prompter.Passwords = {QStringLiteral("secret")};
    ASSERT_TRUE(form->OpenImage(uif));
    WriteWholeFile(files / "more.txt", "more");
    form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString((files / "more.txt").string())});
    EXPECT_EQ(form->SaveToolButtonClick(), kImageCannotSaveInPlace);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text,
              QStringLiteral("This kind of image file can't be saved in place, please save it as a new file!"));
    EXPECT_EQ(DescribeDifference(ReadWholeFile(uif), before), "");
    uint16_t type = 0;
    ASSERT_TRUE(IsUIFImage(uif.c_str(), &type));
    EXPECT_EQ(type, 9);
    // The document stays on show with the change, ready for Save As.
    ASSERT_NE(form->ImageControl, nullptr);
    EXPECT_EQ(form->ImageControl->SourcePath, uif);
    EXPECT_TRUE(form->ImageControl->RootFolder->HasChildNamed("more.txt"));
}

// Every refusal of a save is told in one box, with the reason vrel gives:
// an installer image with another program's data behind its backup GPT,
// where the save that needs the backup's room is held at it while it runs
// (and its writers report that on the way), and a save refused for the
// record of another save beside the image, which the box names too.  The
// image stays byte for byte as it was, and the edit stays on show.
TEST_F(TTessarnFormSave, EveryRefusedSaveIsToldInOneBox)
{
    const fs::path installer = files / "installer.iso";
    orvel::test::MakeDebianIsohybrid(files / "tree", installer);
    auto appended = RunCommand("yes 'another program' | head -c 2048 >> " + ShellQuote(installer.string()));
    ASSERT_EQ(appended.exit_code, 0) << appended.output;
    WriteWholeFile(files / "big.bin", std::string(3'000'000, 'b'));
    WriteWholeFile(files / "more.txt", "more");
    struct Refusal {
        std::string image, added;
        std::function<void()> before;
        int status;
        std::string notice;
    };
    const std::vector<Refusal> refusals = {
        {installer.string(), "big.bin", [] {}, kImageBackupGptInTheWay, ""},
        {image, "more.txt", [this] { WriteWholeFile(orvel::test::SaveRecordOf(image), "another save's record"); },
         kImageSaveRecordBeside, "lies beside the image; open the image again to finish it"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.image);
        ASSERT_TRUE(form->OpenImage(refusal.image));
        refusal.before();
        const std::vector<uint8_t> bytes = ReadWholeFile(refusal.image);
        const std::string added = (files / refusal.added).string();
        ASSERT_EQ(form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString(added)}), 0);
        prompter.Messages.clear();
        EXPECT_EQ(form->SaveToolButtonClick(), refusal.status);
        ASSERT_EQ(prompter.Messages.size(), 1u) << prompter.Messages.back().Text.toStdString();
        EXPECT_EQ(prompter.Messages[0].Caption, QStringLiteral("ERROR"));
        const std::string text = prompter.Messages[0].Text.toStdString();
        EXPECT_EQ(text.rfind(ErrorText(refusal.status), 0), 0u) << text;
        EXPECT_NE(text.find(refusal.notice), std::string::npos) << text;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(refusal.image), bytes), "");
        EXPECT_TRUE(form->ImageControl->RootFolder->HasChildNamed(refusal.added.c_str()));
        form->ImageControl->SetModified(0);
    }
}

// The bootable image on a DVD+RW in a drive that writes at random: Save
// writes the added tree onto the disc itself; the disc, exported and read by
// the peers, holds the tree, every file it had and its boot entry.  The same
// image on a DVD-ROM cannot be saved in place: Save asks for a new file, and
// nothing is written to the disc.
TEST_F(TTessarnFormSave, ADvdPlusRwInADriveIsSavedInPlaceOnTheDisc)
{
    orvel::sim::SimDisc rewritable;
    orvel::sim::SimDisc readOnly;
    std::string error;
    ASSERT_TRUE(rewritable.LoadIso(image, orvel::sim::kDvdPlusRw, &error)) << error;
    ASSERT_TRUE(readOnly.LoadIso(image, orvel::sim::kDvdRom, &error)) << error;
    orvel::test::SimDrivesEnv env;
    env.Start({{"rewritable", rewritable}, {"pressed", readOnly}}, files);
    const std::string disc = "?*\\" + env.paths[0];

    ASSERT_TRUE(form->OpenImage(disc));
    const fs::path added = MakeTree();
    ASSERT_EQ(form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString(added.string())}), 0);
    form->findChild<QAction*>(QStringLiteral("SaveToolButton"))->trigger();
    EXPECT_TRUE(prompter.Messages.empty()) << prompter.Messages.front().Text.toStdString();
    EXPECT_EQ(form->ImageControl->SourcePath, disc);
    EXPECT_FALSE(form->windowTitle().endsWith('*'));
    EXPECT_TRUE(form->ImageControl->RootFolder->HasChildNamed("added"));
    const std::string exported = (files / "disc.iso").string();
    ASSERT_TRUE(orvel::test::SimDrivesEnv::Drive(env.paths[0])->disc.ExportIso(exported, &error)) << error;
    CheckImage(exported, added);

    const std::string pressed = "?*\\" + env.paths[1];
    ASSERT_TRUE(form->OpenImage(pressed));
    WriteWholeFile(files / "more.txt", "more");
    form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString((files / "more.txt").string())});
    const std::string copy = (files / "copy.iso").string();
    prompter.SaveFiles = {QString::fromStdString(copy)};
    EXPECT_EQ(form->SaveToolButtonClick(), 0);
    EXPECT_EQ(prompter.AskedChoices, std::vector<QString>{QStringLiteral("Save ISO File")});
    EXPECT_TRUE(prompter.Messages.empty()) << prompter.Messages.front().Text.toStdString();
    EXPECT_NE(Peer("osirrox -indev " + ShellQuote(copy) + " -find / -name more.txt").find("more.txt"),
              std::string::npos);
    // The copy is on show now: the drive was let go and its disc kept in its
    // state file.
    orvel::sim::SimDisc after;
    ASSERT_TRUE(after.Load(env.paths[1], &error)) << error;
    EXPECT_TRUE(after.written.empty());

    // The documents let their drives go before the drives do.
    form->FormDestroy();
    form.reset();
    JoinBackgroundThreads();
}

}  // namespace
