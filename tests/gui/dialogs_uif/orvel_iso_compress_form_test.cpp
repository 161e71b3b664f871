// The compress window: its enabling rule, the proposed target, the password
// check, a run with its caption, the failure messages, and Close during a
// run, which cancels instead of closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <random>

#include "gui/dialogs/orvel_iso_compress_form.h"
#include "imagefiles/uif_file.h"
#include "tests/gui/dialogs_uif/uif_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

void WriteData(const fs::path& path, size_t size)
{
    // The fixed seed gives the same bytes on every run. The letters run from 'a' to 'p' (0 to 15
    // added to 'a'), so each byte carries four bits of information and the data can be compressed
    // to about half.
    std::mt19937 random(3);
    std::string data(size, '\0');
    for (char& c : data) c = char('a' + random() % 16);
    WriteWholeFile(path, data);
}

TEST(TOrvelISOCompressForm, EnablingRuleAndProposedTarget)
{
    UifPrompter prompter;
    TOrvelISOCompressForm form(nullptr, prompter);
    EXPECT_EQ(form.objectName(), "OrvelISOCompressForm");
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
    EXPECT_FALSE(form.PwdEdit->isEnabled());
    EXPECT_FALSE(form.CompressGauge->isVisible());
    EXPECT_EQ(form.PwdEdit->maxLength(), 31);

    // The prompter hands this path back as the file chosen in the browse window. The folder has a
    // dot of its own, so the proposal must change only the file's extension: "/cd.d/disc.iso"
    // becomes "/cd.d/disc.uif".
    prompter.Files = {"/cd.d/disc.iso"};
    form.SrcBrowseBtnClick();
    EXPECT_EQ(form.DstFileEdit->currentText(), "/cd.d/disc.uif");
    EXPECT_TRUE(form.CompressBitBtn->isEnabled());
    // A chosen target is kept when the source changes.
    prompter.Files = {"/cd/other.cue"};
    form.SrcBrowseBtnClick();
    EXPECT_EQ(form.DstFileEdit->currentText(), "/cd.d/disc.uif");

    // Ticking the box makes both password edits part of the enabling rule: none filled or only the
    // first filled keeps the button off, both filled turns it on. The rule does not compare them,
    // so "a" and "b" get as far as the click.
    form.PwdCheckBox->setChecked(true);
    EXPECT_TRUE(form.PwdEdit->isEnabled());
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
    form.PwdEdit->setText("a");
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
    form.CPwdEdit->setText("b");
    EXPECT_TRUE(form.CompressBitBtn->isEnabled());
    // Different passwords stop with the message.
    form.CompressBitBtnClick();
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "Can not match \"Password\" and \"Confirm Password\"");
    EXPECT_EQ(prompter.Messages[0].Caption, "Error");
    // The mismatch is found before a run starts, so there is nothing to wait for here.
    EXPECT_FALSE(form.Running());
    // Unticking takes the passwords out of the rule again, and the source and target are enough.
    form.PwdCheckBox->setChecked(false);
    EXPECT_TRUE(form.CompressBitBtn->isEnabled());
}

TEST(TOrvelISOCompressForm, RunsAndStaysOpen)
{
    TempDir dir;
    WriteData(dir / "disc.iso", 300000);
    UifPrompter prompter;
    TOrvelISOCompressForm form(nullptr, prompter);
    // The window must be shown, because isVisible() on a child is true only when its parents are
    // visible too.
    form.show();
    form.SrcFileEdit->setText(Q(dir / "disc.iso"));
    form.DstFileEdit->setEditText(Q(dir / "disc.uif"));
    form.PwdCheckBox->setChecked(true);
    form.PwdEdit->setText("pw");
    form.CPwdEdit->setText("pw");
    form.CompressBitBtnClick();
    // The click returns while the work is still going on, so the state during the run can be
    // checked before waiting for its end.
    EXPECT_TRUE(form.Running());
    EXPECT_TRUE(form.CompressGauge->isVisible());
    EXPECT_FALSE(form.SrcFileEdit->isEnabled() && form.SrcFileEdit->isEnabledTo(&form));
    EXPECT_EQ(form.CloseBitBtn->text(), "Cancel");
    WaitFor([&] { return !form.Running(); });
    // Success is told in the caption alone; no message appears and the window does not close
    // itself.
    EXPECT_EQ(form.windowTitle(), "Compressing image ...(Success) ");
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(form.CloseBitBtn->text(), "&Close");
    EXPECT_TRUE(form.isVisible());
    // Opening the result with the same password shows that the password typed in the window
    // reached the file.
    OrvelUIFFile reader;
    reader.SetPassword("pw");
    EXPECT_TRUE(reader.Open((dir / "disc.uif").c_str(), "rb"));

    // Close during a run cancels; the window stays until the run ended.
    WriteData(dir / "big.iso", 6000000);
    // The second source is twenty times the size of the first, 6000000 bytes against 300000, which
    // leaves time for the close request to arrive while the run is still going.
    form.PwdCheckBox->setChecked(false);
    form.SrcFileEdit->setText(Q(dir / "big.iso"));
    form.CompressBitBtnClick();
    form.close();
    EXPECT_TRUE(form.isVisible());
    // The button is disabled once the cancel has been asked for. The wait below has to come before
    // any further close, because until the run ends the window refuses to go away.
    EXPECT_FALSE(form.CloseBitBtn->isEnabled());
    WaitFor([&] { return !form.Running(); });
    EXPECT_EQ(form.windowTitle(), "Compressing image ...(Cancelled by user) ");
    EXPECT_TRUE(form.isVisible());
    // With no run left, the same handler now closes the window and leaves 2 as the modal result.
    form.CloseBitBtnClick();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), 2);
}

TEST(TOrvelISOCompressForm, FailureMessages)
{
    TempDir dir;
    WriteData(dir / "disc.iso", 5000);
    // An ordinary file, used below in the place of a folder, so that no target can be created
    // beneath it.
    WriteWholeFile(dir / "regular", "x");
    // The cases are a source that does not exist, a target below an ordinary file, and a target
    // that is the source itself, which is refused like any other target that cannot be created.
    struct Case {
        fs::path source, target;
        QString text;
    } cases[] = {
        {dir / "missing.iso", dir / "o.uif", "Can't open source file!"},
        {dir / "disc.iso", dir / "regular" / "o.uif", "Can't create target file!"},
        {dir / "disc.iso", dir / "disc.iso", "Can't create target file!"},
    };
    for (const Case& c : cases) {
        // A new prompter for each case, so the count of one message belongs to this run alone.
        UifPrompter prompter;
        TOrvelISOCompressForm form(nullptr, prompter);
        form.SrcFileEdit->setText(Q(c.source));
        form.DstFileEdit->setEditText(Q(c.target));
        form.CompressBitBtnClick();
        WaitFor([&] { return !form.Running(); });
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Text, c.text);
        EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
        // After a failure the caption carries no outcome in brackets, unlike after a success or a
        // cancel; the message box tells the reason.
        EXPECT_EQ(form.windowTitle(), "Compressing image ... ");
    }
}

}  // namespace
