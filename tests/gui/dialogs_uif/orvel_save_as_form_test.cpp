// The Save As window: names become full paths with the format's extension,
// bad names and folders keep it open with their messages, wildcards and
// folders navigate, Back walks the history, the next window opens where the
// last name was accepted, and the passwords must match (and not be empty).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QGroupBox>
#include <QToolButton>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <filesystem>

#include "gui/dialogs/orvel_save_as_form.h"
#include "tests/gui/dialogs_uif/uif_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

std::string FileText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test an empty Work and an empty Other folder, and a window history that starts
// afresh.
class TOrvelSaveAsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "Work");
        fs::create_directories(dir / "Other");
        // These two are static and shared by every Save As window of the process. Without the
        // reset, a name accepted in one test would decide where the windows of the next test open.
        TOrvelSaveAsForm::LastFolderKnown = false;
        TOrvelSaveAsForm::LastFolder.clear();
    }
    // Types name in the form showing Work and presses Save; the modal
    // result (0 while it stays open).
    int Save(TOrvelSaveAsForm& form, const QString& name)
    {
        // Clears the result left by an earlier call on the same form, so a 0 afterwards means that
        // this press kept the window open.
        form.setResult(0);
        form.SAEdit->setText(name);
        form.SaveBtnClick();
        return form.result();
    }
    TempDir dir;
    UifPrompter prompter;
};

TEST_F(TOrvelSaveAsFormTest, NamesGetTheFormatsExtension)
{
    // The format adds its extension only to a name that has none: "image" becomes image.iso or
    // image.uif, while image.bin stays the same under both formats. A bare name is placed in the
    // folder on show; a full path keeps its own folder.
    struct Case {
        QString name;
        int format;
        QString file;
    } cases[] = {
        {"image", 0, Q(dir / "Work" / "image.iso")},
        {"image", 1, Q(dir / "Work" / "image.uif")},
        {"image.bin", 0, Q(dir / "Work" / "image.bin")},
        {"image.bin", 1, Q(dir / "Work" / "image.bin")},
        {Q(dir / "Other" / "x"), 0, Q(dir / "Other" / "x.iso")},
    };
    for (const Case& c : cases) {
        TOrvelSaveAsForm form(nullptr, prompter);
        form.ShowFolder(Q(dir / "Work"));
        form.SAFormatComboBox->setCurrentIndex(c.format);
        EXPECT_EQ(Save(form, c.name), 1) << c.name.toStdString();
        EXPECT_EQ(form.FileName, c.file);
    }
    EXPECT_TRUE(prompter.Messages.empty());
}

TEST_F(TOrvelSaveAsFormTest, BadNamesAndFoldersStayOpen)
{
    TOrvelSaveAsForm form(nullptr, prompter);
    form.ShowFolder(Q(dir / "Work"));
    // The folder "nowhere" does not exist, and the next name holds a character that is not
    // accepted. The two get different messages, in this order.
    EXPECT_EQ(Save(form, Q(dir / "nowhere" / "x.iso")), 0);
    EXPECT_EQ(Save(form, "a|b.iso"), 0);
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_EQ(prompter.Messages[0].Text, "The Filename is invalid!");
    EXPECT_EQ(prompter.Messages[0].Caption, "OK");
    EXPECT_EQ(prompter.Messages[1].Text, "Invalidate file name!");
    // A wildcard shows its folder; a folder's name opens it.
    EXPECT_EQ(Save(form, Q(dir / "Other" / "*.iso")), 0);
    EXPECT_EQ(form.CurrentFolder(), Q(dir / "Other"));
    EXPECT_EQ(Save(form, Q(dir / "Work")), 0);
    EXPECT_EQ(form.CurrentFolder(), Q(dir / "Work"));
    // Still two: moving to another folder by typing is not an error and adds no message.
    EXPECT_EQ(prompter.Messages.size(), 2u);
    // FileName is filled in only when a name is accepted, so it must be empty after four presses
    // that all kept the window open.
    EXPECT_TRUE(form.FileName.isEmpty());
}

TEST_F(TOrvelSaveAsFormTest, BackAndTheNextWindowsFolder)
{
    {
        TOrvelSaveAsForm form(nullptr, prompter);
        const QString start = form.CurrentFolder();
        form.ToolButton1Click();  // nothing to go back to
        EXPECT_EQ(form.CurrentFolder(), start);
        // The history now runs from the start folder through Work to Other, so one step back leads
        // to Work.
        form.ShowFolder(Q(dir / "Work"));
        form.ShowFolder(Q(dir / "Other"));
        form.ToolButton1Click();
        EXPECT_EQ(form.CurrentFolder(), Q(dir / "Work"));
        // Goes to the parent folder and not along the history: from Work it leads to the folder
        // that holds both Work and Other.
        form.ToolButton2Click();
        EXPECT_EQ(form.CurrentFolder(), Q(dir.path()));
        // The name lies in Other while the window shows the parent. The next window must open in
        // the folder of the accepted name, not in the one that was on show.
        EXPECT_EQ(Save(form, Q(dir / "Other" / "disc")), 1);
    }
    TOrvelSaveAsForm next(nullptr, prompter);
    EXPECT_EQ(next.CurrentFolder(), Q(dir / "Other"));
}

TEST_F(TOrvelSaveAsFormTest, FormatAndPasswordRules)
{
    TOrvelSaveAsForm form(nullptr, prompter);
    form.ShowFolder(Q(dir / "Work"));
    // Nothing has been typed yet, so saving is off. The password box and the group stay off as
    // long as the first format is selected.
    EXPECT_FALSE(form.SaveBtn->isEnabled());
    EXPECT_FALSE(form.PwdCheckBox->isEnabled());
    EXPECT_FALSE(form.SAGroupBox->isEnabled());
    // Index 1 is the format that yields .uif names, and choosing it makes the password box
    // available. The edits stay disabled until that box is ticked.
    form.SAFormatComboBox->setCurrentIndex(1);
    EXPECT_TRUE(form.PwdCheckBox->isEnabled());
    EXPECT_FALSE(form.PwdEdit->isEnabled());
    form.PwdCheckBox->setChecked(true);
    EXPECT_TRUE(form.PwdEdit->isEnabled());
    // The level before either of the two radio buttons below is picked.
    EXPECT_EQ(form.CompressionLevel(), -1);
    form.BCRadioButton->setChecked(true);
    EXPECT_EQ(form.CompressionLevel(), 9);
    form.BSRadioButton->setChecked(true);
    EXPECT_EQ(form.CompressionLevel(), 1);

    // Different texts, and an empty password, keep it open.
    form.PwdEdit->setText("one");
    form.CPwdEdit->setText("two");
    EXPECT_EQ(Save(form, "disc"), 0);
    form.PwdEdit->clear();
    form.CPwdEdit->clear();
    EXPECT_EQ(Save(form, "disc"), 0);
    // Both presses give the same message, although the second pair of texts was equal: two empty
    // passwords count as a mismatch as long as the box is ticked.
    ASSERT_EQ(prompter.Messages.size(), 2u);
    for (const auto& message : prompter.Messages) {
        EXPECT_EQ(message.Text, "Can not match \"Password\" and \"Confirm Password\"");
        EXPECT_EQ(message.Caption, "Error");
    }
    form.PwdEdit->setText("same");
    form.CPwdEdit->setText("same");
    EXPECT_EQ(Save(form, "disc"), 1);
    EXPECT_EQ(form.FileName, Q(dir / "Work" / "disc.uif"));
    // Unticked, the edits are not compared.
    TOrvelSaveAsForm plain(nullptr, prompter);
    // Here one edit holds "x" and the other nothing, which would be refused with the box ticked.
    plain.SAFormatComboBox->setCurrentIndex(1);
    plain.PwdEdit->setText("x");
    EXPECT_EQ(Save(plain, "disc"), 1);
}

TEST_F(TOrvelSaveAsFormTest, ViewStylesAndFolderTree)
{
    TOrvelSaveAsForm form(nullptr, prompter);
    // Needed for the visibility checks, since children of a window that is not shown never report
    // themselves visible.
    form.show();
    EXPECT_FALSE(form.SAShellTree->isVisible());
    form.FolderViewBtn->click();
    EXPECT_TRUE(form.SAShellTree->isVisible());
    // Style 3 swaps the list for the details view. Style 0 brings the list back in icon mode, so
    // only one of the two views is on show at a time.
    form.SetViewStyle(3);
    EXPECT_TRUE(form.SAShellDetails->isVisible());
    EXPECT_FALSE(form.SAShellList->isVisible());
    form.SetViewStyle(0);
    EXPECT_EQ(form.SAShellList->viewMode(), QListView::IconMode);
    EXPECT_FALSE(form.SAShellDetails->isVisible());
}

// Without an accepted name in this run the window starts in the home folder
// (not wherever the program was started), with the folder tree open down to
// it; afterwards in the last accepted name's folder.
TEST_F(TOrvelSaveAsFormTest, StartsAtHomeOrTheLastFolderWithTheTreeOpen)
{
    // Opens a new window for each check, because the start folder is chosen when the window is
    // constructed.
    auto expectStart = [](const QString& folder) {
        UifPrompter quiet;
        TOrvelSaveAsForm form(nullptr, quiet);
        EXPECT_EQ(form.CurrentFolder(), folder);
        // The unchecked cast relies on the tree using the file system model directly, with no
        // proxy model in between.
        auto* model = static_cast<QFileSystemModel*>(form.SAShellTree->model());
        EXPECT_EQ(model->filePath(form.SAShellTree->currentIndex()), folder);
        EXPECT_TRUE(form.SAShellTree->isExpanded(model->index(QStringLiteral("/"))));
        // Climbs from the parent of the current folder to the top; the parent of a top-level index
        // is invalid and ends the loop. The current folder itself need not be expanded.
        for (QModelIndex above = form.SAShellTree->currentIndex().parent(); above.isValid(); above = above.parent())
            EXPECT_TRUE(form.SAShellTree->isExpanded(above)) << model->filePath(above).toStdString();
    };
    // If the tests were started from the home folder, the next check could not tell the home
    // folder from the current one.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    // Must come before the accepted save below, which from then on replaces the home folder as the
    // starting point.
    expectStart(QDir::homePath());
    TOrvelSaveAsForm first(nullptr, prompter);
    first.ShowFolder(Q(dir / "Other"));
    EXPECT_EQ(Save(first, "disc"), 1);
    expectStart(Q(dir / "Other"));
}

TEST_F(TOrvelSaveAsFormTest, PopupPastesClipboardFilesAndShowsFolderProperties)
{
    WriteWholeFile(dir / "Other" / "a.txt", "from the clipboard");
    fs::create_directories(dir / "Other" / "F");
    WriteWholeFile(dir / "Other" / "F" / "b.txt", "inside");
    TOrvelSaveAsForm form(nullptr, prompter);
    form.ShowFolder(Q(dir / "Work"));
    QStringList top;
    // Separators are left out, so the comparison covers the captions and their order but not the
    // grouping.
    for (QAction* action : form.ExpPopupMenu->actions())
        if (!action->isSeparator())
            top << action->text();
    EXPECT_EQ(top, (QStringList{"View", "Arrange Icons", "Refresh", "Paste", "New", "Properties"}));

    auto clip = [](const QList<fs::path>& paths) {
        // The clipboard takes ownership of this object in setMimeData, so it must not be deleted
        // here.
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const fs::path& path : paths) urls << QUrl::fromLocalFile(Q(path));
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    QGuiApplication::clipboard()->clear();
    // Stands in for opening the menu, which is when the Paste entry is enabled or disabled to
    // match the clipboard. Showing the menu with exec() would block the test.
    emit form.ExpPopupMenu->aboutToShow();
    EXPECT_FALSE(form.PasteAction->isEnabled()) << "nothing to paste";

    clip({dir / "Other" / "a.txt", dir / "Other" / "F"});
    emit form.ExpPopupMenu->aboutToShow();
    ASSERT_TRUE(form.PasteAction->isEnabled());
    form.PasteAction->trigger();
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(FileText(dir / "Work" / "a.txt"), "from the clipboard");
    // The folder is copied along with the file inside it.
    EXPECT_EQ(FileText(dir / "Work" / "F" / "b.txt"), "inside");

    // A name that is there already stays as it is.
    WriteWholeFile(dir / "Work" / "a.txt", "mine");
    // The clipboard still holds a.txt and F, and both names are now present in Work. The whole
    // paste gives one message.
    form.PasteAction->trigger();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_TRUE(prompter.Messages[0].Text.contains("already exists")) << prompter.Messages[0].Text.toStdString();
    EXPECT_EQ(FileText(dir / "Work" / "a.txt"), "mine");

    // A folder is never copied into itself.
    clip({dir / "Work"});
    // F lies inside Work, so pasting Work here would make the copy part of what is being copied.
    form.ShowFolder(Q(dir / "Work" / "F"));
    form.PasteAction->trigger();
    // The message list is never cleared in this test, so the expected counts go on from one step
    // to the next.
    ASSERT_EQ(prompter.Messages.size(), 2u);
    EXPECT_TRUE(prompter.Messages[1].Text.contains("into itself")) << prompter.Messages[1].Text.toStdString();
    EXPECT_FALSE(fs::exists(dir / "Work" / "F" / "Work"));

    form.ShowFolder(Q(dir / "Work"));
    form.PropertiesClick();
    ASSERT_EQ(prompter.Messages.size(), 3u);
    EXPECT_EQ(prompter.Messages[2].Caption, "Properties");
    // Work holds a.txt and F at this point. The file b.txt inside F is not counted, so the numbers
    // cover only the direct entries.
    EXPECT_TRUE(prompter.Messages[2].Text.contains("Contains: 1 Files, 1 folders"))
        << prompter.Messages[2].Text.toStdString();
    // The clipboard is shared by the whole application, so its contents would otherwise still be
    // there for tests that run later.
    QGuiApplication::clipboard()->clear();
}

}  // namespace
