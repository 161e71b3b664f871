// The Save As window: names become full paths with the format's extension,
// bad names and folders keep it open with their messages, wildcards and
// folders navigate, Back walks the history, the next window opens where the
// last name was accepted, and the passwords must match (and not be empty).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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

class TOrvelSaveAsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "Work");
        fs::create_directories(dir / "Other");
        TOrvelSaveAsForm::LastFolderKnown = false;
        TOrvelSaveAsForm::LastFolder.clear();
    }
    // Types name in the form showing Work and presses Save; the modal
    // result (0 while it stays open).
    int Save(TOrvelSaveAsForm& form, const QString& name)
    {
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
    EXPECT_EQ(prompter.Messages.size(), 2u);
    EXPECT_TRUE(form.FileName.isEmpty());
}

TEST_F(TOrvelSaveAsFormTest, BackAndTheNextWindowsFolder)
{
    {
        TOrvelSaveAsForm form(nullptr, prompter);
        const QString start = form.CurrentFolder();
        form.ToolButton1Click();  // nothing to go back to
        EXPECT_EQ(form.CurrentFolder(), start);
        form.ShowFolder(Q(dir / "Work"));
        form.ShowFolder(Q(dir / "Other"));
        form.ToolButton1Click();
        EXPECT_EQ(form.CurrentFolder(), Q(dir / "Work"));
        form.ToolButton2Click();
        EXPECT_EQ(form.CurrentFolder(), Q(dir.path()));
        EXPECT_EQ(Save(form, Q(dir / "Other" / "disc")), 1);
    }
    TOrvelSaveAsForm next(nullptr, prompter);
    EXPECT_EQ(next.CurrentFolder(), Q(dir / "Other"));
}

TEST_F(TOrvelSaveAsFormTest, FormatAndPasswordRules)
{
    TOrvelSaveAsForm form(nullptr, prompter);
    form.ShowFolder(Q(dir / "Work"));
    EXPECT_FALSE(form.SaveBtn->isEnabled());
    EXPECT_FALSE(form.PwdCheckBox->isEnabled());
    EXPECT_FALSE(form.SAGroupBox->isEnabled());
    form.SAFormatComboBox->setCurrentIndex(1);
    EXPECT_TRUE(form.PwdCheckBox->isEnabled());
    EXPECT_FALSE(form.PwdEdit->isEnabled());
    form.PwdCheckBox->setChecked(true);
    EXPECT_TRUE(form.PwdEdit->isEnabled());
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
    plain.SAFormatComboBox->setCurrentIndex(1);
    plain.PwdEdit->setText("x");
    EXPECT_EQ(Save(plain, "disc"), 1);
}

TEST_F(TOrvelSaveAsFormTest, ViewStylesAndFolderTree)
{
    TOrvelSaveAsForm form(nullptr, prompter);
    form.show();
    EXPECT_FALSE(form.SAShellTree->isVisible());
    form.FolderViewBtn->click();
    EXPECT_TRUE(form.SAShellTree->isVisible());
    form.SetViewStyle(3);
    EXPECT_TRUE(form.SAShellDetails->isVisible());
    EXPECT_FALSE(form.SAShellList->isVisible());
    form.SetViewStyle(0);
    EXPECT_EQ(form.SAShellList->viewMode(), QListView::IconMode);
    EXPECT_FALSE(form.SAShellDetails->isVisible());
}

}  // namespace
