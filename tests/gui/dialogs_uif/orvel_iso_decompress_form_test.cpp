// The decompress window: the proposed target, a protected round trip with
// the password asked again after a wrong one, the failure messages, and
// Close during a run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <random>

#include "gui/dialogs/orvel_iso_decompress_form.h"
#include "imagefiles/uif_compress.h"
#include "tests/gui/dialogs_uif/uif_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Gives each test its own folder with a plain image, disc.iso, and the same image compressed under
// the password "right", locked.uif. Tests can then compare a decompressed result with the source
// it came from.
class TOrvelISODecompressFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(5);
        std::string data(400000, '\0');
        for (char& c : data) c = char('a' + random() % 16);
        WriteWholeFile(dir / "disc.iso", data);
        UIFCompressRequest request;
        request.SourcePath = dir / "disc.iso";
        request.TargetPath = dir / "locked.uif";
        request.UsePassword = true;
        request.Password = "right";
        // A failed assertion in SetUp keeps the test body from running, so the tests can rely on
        // locked.uif being there.
        ASSERT_EQ(0, CompressImageToUIF(request));
    }
    // Fills in both names, starts the run and returns only when it has ended, so callers can check
    // the outcome at once. Any password question is answered by the form's prompter during the
    // wait, which means its answers must be set before the call.
    void Run(TOrvelISODecompressForm& form, const fs::path& source, const fs::path& target)
    {
        form.SrcFileEdit->setText(Q(source));
        form.DstFileEdit->setEditText(Q(target));
        form.CompressBitBtnClick();
        WaitFor([&] { return !form.Running(); });
    }
    TempDir dir;
    UifPrompter prompter;
};

TEST_F(TOrvelISODecompressFormTest, ProposedTargetAndEnabling)
{
    TOrvelISODecompressForm form(nullptr, prompter);
    EXPECT_EQ(form.objectName(), "OrvelISODecompressForm");
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
    prompter.Files = {"/cd.v1/disc.uif"};
    form.SrcBrowseBtnClick();
    EXPECT_EQ(form.DstFileEdit->currentText(), "/cd.v1/disc.iso");
    EXPECT_TRUE(form.CompressBitBtn->isEnabled());
    // The source is still filled in, so this shows that an empty target alone is enough to disable
    // the button.
    form.DstFileEdit->setEditText("");
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
}

TEST_F(TOrvelISODecompressFormTest, AsksAgainAfterAWrongPassword)
{
    TOrvelISODecompressForm form(nullptr, prompter);
    // The answers are used up in order, one for each question: "wrong" is refused and leads to the
    // second question, which "right" satisfies.
    prompter.Passwords = {"wrong", "right"};
    // The target is typed without an extension, and the result is read back below as out.iso.
    Run(form, dir / "locked.uif", dir / "out" );
    EXPECT_TRUE(prompter.Messages.empty());
    // A refused password produces another question with a different caption and no message box,
    // hence two captions and no messages.
    ASSERT_EQ(prompter.PasswordCaptions.size(), 2u);
    EXPECT_EQ(prompter.PasswordCaptions[0], "Please entery password");
    EXPECT_EQ(prompter.PasswordCaptions[1], "Password is invalid, Please re-enter password!");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "out.iso"), ReadWholeFile(dir / "disc.iso")), "");
    EXPECT_EQ(form.windowTitle(), "Decompressing UIF image ... ");
}

TEST_F(TOrvelISODecompressFormTest, FailureMessages)
{
    std::vector<uint8_t> changed = ReadWholeFile(dir / "locked.uif");
    // Flips a single bit and keeps the size, so the file still looks like an image but its
    // contents no longer verify. The random source needs about 200000 bytes even when compressed,
    // so offset 1000 lies well inside the file.
    changed[1000] ^= 0x20;
    WriteWholeFile(dir / "changed.uif", changed.data(), changed.size());
    // The three causes must stay distinguishable: a file of another kind, a damaged image and a
    // missing password. The damaged one is reported as corrupt even though no password is given
    // for it.
    struct Case {
        fs::path source;
        QString text;
    } cases[] = {
        {dir / "disc.iso", "The source file is not invalidate UIF image!"},
        {dir / "changed.uif", "Fail to verify UIF image, The UIF image may be corrupt!"},
        {dir / "locked.uif", "Fail to open UIF image, You may enter the wrong password!"},
    };
    for (const Case& c : cases) {
        UifPrompter local;
        // A cancelled question ends the run with one message, whereas a wrong password is asked
        // for again.
        local.Passwords = {""};  // the prompt is cancelled
        TOrvelISODecompressForm form(nullptr, local);
        Run(form, c.source, dir / "o");
        ASSERT_EQ(local.Messages.size(), 1u) << c.source;
        EXPECT_EQ(local.Messages[0].Text, c.text);
        EXPECT_EQ(local.Messages[0].Caption, "ERROR");
    }
}

// While the worker waits for the password, Close and the close box only
// ask for a cancel; after the run Close closes.
TEST_F(TOrvelISODecompressFormTest, CloseDuringARunDoesNotClose)
{
    TOrvelISODecompressForm form(nullptr, prompter);
    form.show();
    prompter.Passwords = {"right"};
    // Runs while the password is being asked for, which is a point where the run is certain to be
    // in progress. It tries both ways of closing, the button's handler and the window's own
    // close().
    prompter.DuringPassword = [&] {
        EXPECT_TRUE(form.Running());
        EXPECT_TRUE(form.CompressGauge->isVisible());
        form.CloseBitBtnClick();
        form.close();
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.CloseBitBtn->isEnabled());
    };
    Run(form, dir / "locked.uif", dir / "o");
    // A run that was asked to cancel ends without a message, although the right password was
    // supplied.
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_TRUE(form.isVisible());
    // The end of the run enables the button again, and the next click really closes the window.
    EXPECT_TRUE(form.CloseBitBtn->isEnabled());
    form.CloseBitBtnClick();
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
