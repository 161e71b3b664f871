// The disk pane's extract commands: the extract dialog for the options, the
// extraction's progress window for the work, compared with what the FAT
// peers copy out of the same image.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/dialogs/iso_extract_form.h"
#include "tests/gui/diskpane/disk_pane_fixture.h"
#include "tests/gui/drives/sim_drives_env.h"

namespace fs = std::filesystem;
using orvel::test::WhenModalShows;

namespace {

class TTessarnFormDiskPaneExtract : public DiskPaneFixture {
protected:
    // Answers the extract dialog: the folder, all or selected, overwrite;
    // the folder is not opened afterwards unless asked.  next runs before
    // OK is pressed (to wait for the window that follows).
    void AnswerOptions(const fs::path& folder, bool all, bool overwrite, bool openFolder = false,
                       std::function<void(QWidget* options)> next = nullptr)
    {
        WhenModalShows([this, folder, all, overwrite, openFolder, next](QWidget* modal) {
            auto* options = qobject_cast<TISOExtractForm*>(modal);
            ASSERT_NE(options, nullptr) << modal->metaObject()->className();
            optionsShown = true;
            selectedOffered = options->SelRadioButton->isEnabled() && options->SelRadioButton->isChecked();
            options->SelectFolder(QString::fromStdString(folder.string()));
            (all ? options->AllRadioButton : options->SelRadioButton)->setChecked(true);
            options->OWCheckBox->setChecked(overwrite);
            options->FolderCheckBox->setChecked(openFolder);
            if (next)
                next(options);
            options->OkBitBtn->click();
        });
    }

    bool optionsShown = false;
    bool selectedOffered = false;
};

// All of a saved image comes out as the peers copy it; what stands in the
// folder stays unless overwriting was asked for.
TEST_F(TTessarnFormDiskPaneExtract, AllItemsEqualThePeersCopyAndOverwriteDecides)
{
    const std::string image = MakePeerImage();
    ASSERT_TRUE(form->OpenImage(image));
    // A change saved first: the extraction reads the saved image.
    orvel::test::WriteWholeFile(files / "added.txt", std::string("added after mkfs"));
    pane->AddLocalPaths({QString::fromStdString((files / "added.txt").string())});
    Trigger("Save1");
    ASSERT_FALSE(pane->DiskControl->Modified);
    const auto theirs = TreeOf(PeerExtract(image, "theirs"));
    ASSERT_EQ(theirs.at("added.txt"), "added after mkfs");

    struct Case {
        bool overwrite;
        const char* apple;
    };
    for (const Case& c : {Case{false, "mine"}, Case{true, "hello"}}) {
        SCOPED_TRACE(c.overwrite);
        const fs::path out = files / (c.overwrite ? "replaced" : "kept");
        fs::create_directories(out / "Alpha");
        orvel::test::WriteWholeFile(out / "apple.txt", std::string("mine"));
        orvel::test::WriteWholeFile(out / "Alpha" / "inner.txt", std::string("mine too"));
        SelectRows({"berry.bin"});
        AnswerOptions(out, true, c.overwrite, true);
        Trigger("DIExtractBtn");
        EXPECT_TRUE(optionsShown);
        std::map<std::string, std::string> expected = theirs;
        expected["apple.txt"] = c.apple;
        expected["Alpha/inner.txt"] = c.overwrite ? "inside" : "mine too";
        EXPECT_EQ(TreeOf(out), expected);
        ASSERT_FALSE(prompter.OpenedUrls.empty());
        EXPECT_EQ(prompter.OpenedUrls.back(), QUrl::fromLocalFile(QString::fromStdString(out.string())).toString());
    }
    EXPECT_TRUE(prompter.Messages.empty());
}

// The list extracts its selected rows; the tree offers "Selected files"
// preset and extracts the folder selected in it.
TEST_F(TTessarnFormDiskPaneExtract, SelectedRowsAndTheTreesFolder)
{
    ASSERT_TRUE(form->OpenImage(MakePeerImage()));
    const fs::path rows = files / "rows", folder = files / "folder";
    fs::create_directories(rows);
    fs::create_directories(folder);
    SelectRows({"Alpha", "apple.txt"});
    AnswerOptions(rows, false, false);
    Trigger("ExtractDIItem");
    EXPECT_TRUE(selectedOffered);
    EXPECT_EQ(TreeOf(rows), (std::map<std::string, std::string>{
                                {"Alpha", "<dir>"}, {"Alpha/inner.txt", "inside"}, {"apple.txt", "hello"}}));

    OrvelDIObject* alpha = Child(pane->DiskControl->Root, "Alpha");
    Tree()->selectionModel()->setCurrentIndex(pane->TreeModel()->IndexOf(alpha), QItemSelectionModel::ClearAndSelect);
    List()->selectionModel()->clearSelection();
    selectedOffered = false;
    AnswerOptions(folder, false, false);
    Trigger("DITreeExtractItem");
    EXPECT_TRUE(selectedOffered);
    EXPECT_EQ(TreeOf(folder),
              (std::map<std::string, std::string>{{"Alpha", "<dir>"}, {"Alpha/inner.txt", "inside"}}));
    EXPECT_TRUE(prompter.OpenedUrls.empty());
    EXPECT_TRUE(prompter.Messages.empty());
}

// Cancel in the middle: the item being written is closed, nothing after
// it is written, and a cancelled extraction is no error.  The first item's
// source is a pipe: the test presses Cancel once the worker has opened it,
// and the worker waits inside it until the test has written its contents.
TEST_F(TTessarnFormDiskPaneExtract, CancelStopsAfterTheItemBeingWritten)
{
    Trigger("N144MB1");
    const fs::path local = files / "local";
    fs::create_directories(local);
    QStringList paths;
    for (const char* name : {"a_blocker.txt", "b_later.txt", "c_later.txt"}) {
        orvel::test::WriteWholeFile(local / name, std::string("contents of ") + name);
        paths.append(QString::fromStdString((local / name).string()));
    }
    pane->AddLocalPaths(paths);
    ASSERT_EQ(Names(), (std::vector<std::string>{"a_blocker.txt", "b_later.txt", "c_later.txt"}));
    const fs::path pipe = local / "a_blocker.txt";
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    const fs::path out = files / "out";
    fs::create_directories(out);
    bool cancelled = false, listRead = true;
    // After the options, the progress window: Cancel, then let the worker
    // through the pipe.
    AnswerOptions(out, true, false, false, [&](QWidget* options) {
        WhenModalShows(
            [&](QWidget* modal) {
                auto* progress = qobject_cast<TISOExtractNotifyForm*>(modal);
                ASSERT_NE(progress, nullptr) << modal->metaObject()->className();
                // The worker has the document: the views read nothing of it.
                listRead = pane->ListModel()->index(0, 0).data().isValid();
                // Opening the writing end waits until the worker has opened
                // the pipe, that is until it is inside the first item; only
                // then Cancel (pressed earlier, the worker would stop before
                // the pipe and this open would wait for ever).
                const int fd = ::open(pipe.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                progress->CancelBitBtn->click();
                cancelled = true;
                const std::string text = "contents of a_blocker.txt";
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
            },
            options);
    });
    Trigger("DIExtractBtn");
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(listRead);
    // Only the item that was being written (what a pipe gives is not the
    // point here).
    const auto written = TreeOf(out);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "a_blocker.txt");
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(pane->DiskControl->CancelRequested);
    EXPECT_FALSE(pane->Busy);
}

// /shext EXTRACT_TO on a FAT image: the image goes on show in view mode 1
// and into the recent files, the pane's extract dialog runs as if its
// button was clicked, and the window then closes.
TEST_F(TTessarnFormDiskPaneExtract, ShellExtractToRunsThePanesExtractDialog)
{
    const std::string image = MakePeerImage();
    const fs::path out = files / "shell_out";
    fs::create_directories(out);
    ShowWindow();
    AnswerOptions(out, true, false);
    form->RunShellCommand({QStringLiteral("EXTRACT_TO"), QString::fromStdString(image)});
    EXPECT_TRUE(optionsShown);
    EXPECT_EQ(form->GetViewMode(), 1);
    EXPECT_TRUE(form->RecentFiles.contains(QString::fromStdString(image)));
    EXPECT_EQ(TreeOf(out), TreeOf(PeerExtract(image, "theirs")));
    EXPECT_TRUE(prompter.Messages.empty());
    // The close is queued behind the command.
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

// The program itself, as the shell starts it: EXTRACT_HERE on a FAT image
// writes all of it, as the peers copy it, and ends.
TEST_F(TTessarnFormDiskPaneExtract, ProgramExtractHereOfAFatImageEqualsThePeersCopy)
{
    const std::string image = MakePeerImage();
    const fs::path out = files / "here", config = files / "config";
    const auto run = orvel::test::RunCommand("QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" + Q(config) + " " +
                                             orvel::test::ShellQuote(ORVEL_GUI_PATH) + " /shext EXTRACT_HERE " +
                                             Q(image) + " " + Q(out) + " 2>&1");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(TreeOf(out), TreeOf(PeerExtract(image, "theirs")));
    EXPECT_EQ(TreeOf(out).size(), 5u);
}

}  // namespace
