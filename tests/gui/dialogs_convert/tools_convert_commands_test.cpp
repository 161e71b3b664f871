// The Tools menu's converter commands end to end: the convertor dialog is
// filled in as it shows, the progress dialog runs the converter, a failure's
// text reaches the prompter.
#include "gui/dialogs/tools_convert_commands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "gui/common/multi_language.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/iso_convertor_form.h"
#include "gui/dialogs/orvel_conversion_form.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Acts on the first window of class T that shows, once its modal loop runs.
template <typename T>
class OnShow : public QObject {
public:
    // The filter sits on the whole application because the command under test creates its dialog
    // itself, out of the test's reach. Build this object before running the command.
    explicit OnShow(std::function<void(T*)> act) : act_(std::move(act)) { qApp->installEventFilter(this); }
    ~OnShow() override { qApp->removeEventFilter(this); }
    bool Seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast gives null for objects of other classes, so their Show events pass by.
        T* window = event->type() == QEvent::Show ? qobject_cast<T*>(watched) : nullptr;
        if (window != nullptr && !seen_) {
            seen_ = true;
            // Show arrives before the modal loop runs, so the action is put off to the loop's
            // first turn. It goes through this object, which must therefore outlive the command.
            QTimer::singleShot(0, window, [this, window] { act_(window); });
        }
        // False lets the event travel on, so the window shows as usual.
        return false;
    }

private:
    std::function<void(T*)> act_;
    bool seen_ = false;
};

class SaveAnswer : public ScriptedPrompter {
public:
    QString Path;
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return Path; }
};

}  // namespace

TEST(RunFileConverter, ConvertsWhatTheDialogNamesAndReportsAFailure)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "f.txt", std::string(9000, 'f'));
    ASSERT_EQ(orvel::test::RunCommand("xorriso -as mkisofs -quiet -o " + (dir / "in.iso").string() + " " +
                                      (dir / "tree").string()).exit_code, 0);
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;
    // The returned action keeps its own copies of both paths, since it runs long after the
    // temporary strings passed in are gone.
    auto fill = [&](const std::string& source, const std::string& target) {
        return [source, target](TISOConvertorForm* form) {
            form->SrcFileEdit->setText(QString::fromStdString(source));
            form->DstFileEdit->setEditText(QString::fromStdString(target));
            form->ConvertBitBtn->click();
        };
    };
    {
        // The block bounds the filter's life: it is removed before the next one is installed, so
        // two never answer the same dialog.
        OnShow<TISOConvertorForm> answer(fill((dir / "in.iso").string(), (dir / "out.bin").string()));
        RunFileConverter(nullptr, prompter, language, OrvelFileConverter::IsoToBin, QString());
        EXPECT_TRUE(answer.Seen());
    }
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_EQ(fs::file_size(dir / "out.bin"), fs::file_size(dir / "in.iso") / 2048 * 2352);
    EXPECT_TRUE(fs::exists(dir / "out.cue"));
    {
        OnShow<TISOConvertorForm> answer(fill((dir / "out.bin").string(), (dir / "back.iso").string()));
        RunFileConverter(nullptr, prompter, language, OrvelFileConverter::BinToIso, QString());
    }
    // Going back to ISO drops what the BIN added to a sector, 2352 to 2048 bytes, so the size must
    // match the source again.
    EXPECT_EQ(fs::file_size(dir / "back.iso"), fs::file_size(dir / "in.iso"));
    {
        // The dialog accepts a path that does not exist; the converter finds out, and its error
        // text reaches the prompter as one message.
        OnShow<TISOConvertorForm> answer(fill((dir / "missing.iso").string(), (dir / "x.bin").string()));
        RunFileConverter(nullptr, prompter, language, OrvelFileConverter::IsoToBin, QString());
    }
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_EQ(prompter.Messages[0].Text, "Can't find the file or file isn't CD image file!");
    // Cancelling the convertor ends the command.
    {
        OnShow<TISOConvertorForm> answer([](TISOConvertorForm* form) { form->BitBtn2->click(); });
        RunFileConverter(nullptr, prompter, language, OrvelFileConverter::AnyToIso, QString());
    }
    // The count is still the one from the failure above: a cancel reports nothing.
    EXPECT_EQ(prompter.Messages.size(), 1u);
}

TEST(RunFloppyToImage, ADriveThatCannotBeOpenedIsReported)
{
    orvel::test::TempDir dir;
    SaveAnswer prompter;
    prompter.Path = QString::fromStdString((dir / "floppy.bif").string());
    OrvelMultiLanguage language;
    // The drive path points to a name never created in the fresh temporary folder, so opening it
    // fails whatever drives the machine has.
    RunFloppyToImage(nullptr, prompter, language, QString::fromStdString((dir / "fd9").string()));
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    // A failed read must not leave an image file behind.
    EXPECT_FALSE(fs::exists(dir / "floppy.bif"));
}
