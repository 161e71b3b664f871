// The UIF save window: it runs the save on its worker, shows the phases, and
// closes itself with OK or Cancel as the save ended.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <filesystem>

#include "gui/dialogs/orvel_uif_save_form.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/dialogs_uif/uif_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

class TOrvelUIFSaveFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, doc.NewImage());
        WriteWholeFile(dir / "a.txt", std::string(100000, 'a'));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "a.txt").c_str(), nullptr));
    }
    TempDir dir;
    OrvelISOControl doc;
};

TEST_F(TOrvelUIFSaveFormTest, SavesAndClosesWithOk)
{
    TOrvelUIFSaveForm form(nullptr, QString::fromStdString((dir / "out.uif").string()), &doc);
    EXPECT_EQ(form.objectName(), "OrvelUIFSaveForm");
    EXPECT_EQ(form.windowTitle(), "Saving ...");
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.CompressionLevel, -1);
    form.UsePassword = true;
    form.Password = "0123456789012345678901234567890123456789";
    form.TempFolder = QString::fromStdString(dir.path().string());
    form.show();
    form.StartSaveThread();
    form.reject();  // Esc: a UIF save cannot be cancelled
    EXPECT_TRUE(form.isVisible());
    WaitFor([&] { return !form.isVisible(); });
    EXPECT_EQ(form.ResultCode, 0);
    EXPECT_EQ(form.result(), 1);
    EXPECT_EQ(form.NameLabel->text(), "Generating MD5 checksum ...");
    EXPECT_EQ(form.SaveProgressBar->value(), form.SaveProgressBar->maximum());

    OrvelUIFFile reader;
    reader.SetPassword("0123456789012345678901234567890");
    EXPECT_TRUE(reader.Open((dir / "out.uif").c_str(), "rb"));
}

// An output that cannot be created: 21, and the window closes with Cancel.
TEST_F(TOrvelUIFSaveFormTest, UnwritableTargetEndsWithCancel)
{
    WriteWholeFile(dir / "regular", "x");
    const QString target = QString::fromStdString((dir / "regular" / "out.uif").string());
    EXPECT_EQ(RunUIFSave(nullptr, &doc, target, false, QString(), false, 9, QString()), 21);
    TOrvelUIFSaveForm form(nullptr, target, &doc);
    form.StartSaveThread();
    WaitFor([&] { return form.ResultCode != 0; });
    WaitFor([&] { return form.result() != 0; });
    EXPECT_EQ(form.result(), 2);
}

}  // namespace
