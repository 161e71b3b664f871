// The convert dialogs, the convert progress dialog, the image conversion
// dialogs and the about box, driven offscreen with scripted answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <future>

#include "core/status_codes.h"
#include "gui/common/multi_language.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/iso_convert_progress_form.h"
#include "gui/dialogs/iso_convertor_form.h"
#include "gui/dialogs/orvel_conversion_form.h"
#include "gui/dialogs/orvel_image_process_form.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;

namespace {

// Answers file choices with given paths.
class FilePrompter : public ScriptedPrompter {
public:
    QString OpenPath, SavePath;
    // The path is wrapped in a list as it stands, so an unset OpenPath gives one empty string, not
    // an empty list.
    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings&, bool) override { return {OpenPath}; }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return SavePath; }
};

// Runs check once the dialog's modal loop is running.
void WhenShown(QDialog& dialog, std::function<void()> check)
{
    // A zero timer fires from the event loop, so call this before exec(): the check then runs
    // after exec() has shown the dialog. The dialog is also the timer's context, which drops the
    // check if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, check] {
        EXPECT_TRUE(dialog.isVisible());
        check();
    });
}

// Builds a small ISO with xorriso from a folder holding one 20000-byte file. The folder is named
// after the image, so two images in one directory don't mix. A failed run is recorded as a test
// failure, but the path is still returned.
std::string MakeIso(const TempDir& dir, const std::string& name, const std::string& volume)
{
    fs::create_directories(dir / ("t_" + name));
    orvel::test::WriteWholeFile(dir / ("t_" + name) / "a.txt", std::string(20000, 'a'));
    const std::string iso = (dir / name).string();
    auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -V " + volume + " -o " +
                                        orvel::test::ShellQuote(iso) + " " +
                                        orvel::test::ShellQuote((dir / ("t_" + name)).string()));
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return iso;
}

}  // namespace

TEST(TISOConvertorForm, ConvertNeedsBothPathsTypedOrBrowsed)
{
    FilePrompter prompter;
    OrvelMultiLanguage language;
    TISOConvertorForm form(nullptr, prompter, language);
    EXPECT_EQ(form.objectName(), "ISOConvertorForm");
    // The button follows the text of both fields: one path is not enough, and clearing either
    // field later turns it off again.
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    form.SrcFileEdit->setText("/tmp/a.iso");
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    form.DstFileEdit->setEditText("/tmp/a.bin");
    EXPECT_TRUE(form.ConvertBitBtn->isEnabled());
    form.SrcFileEdit->clear();
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    prompter.OpenPath = "/tmp/browsed.iso";
    form.findChild<QPushButton*>("SrcBrowseBitBtn")->click();
    EXPECT_EQ(form.SourcePath(), "/tmp/browsed.iso");
    EXPECT_TRUE(form.ConvertBitBtn->isEnabled());
    // The click has to come from inside the modal loop, because exec() starts with a fresh result
    // and would not see an earlier accept.
    WhenShown(form, [&] { form.ConvertBitBtn->click(); });
    EXPECT_EQ(form.exec(), kResultOk);
    EXPECT_EQ(form.TargetPath(), "/tmp/a.bin");
}

TEST(TISOConvertProgressForm, OutcomesOfTheWorker)
{
    OrvelMultiLanguage language;
    {
        // This worker takes the form itself and reports range, position and outcome on its own. A
        // success outcome is what lets exec() return kResultOk.
        TISOConvertProgressForm form(nullptr, language, nullptr, [](TISOConvertProgressForm& f) {
            f.ReportRange(10);
            f.ReportPosition(10);
            f.ReportOutcome(true, 0);
        });
        EXPECT_EQ(form.exec(), kResultOk);
        EXPECT_EQ(form.ExtractProgressBar->value(), 10);
    }
    {
        // ConverterWorker adapts a converter that returns a status code. A code other than success
        // closes the dialog with kResultCancel and is kept in ResultCode; CancelRequested stays
        // false, which tells a failure from a cancel by the user.
        TISOConvertProgressForm form(nullptr, language, nullptr,
                                     ConverterWorker([](const ConvertObserver&) { return int(kImageTooSmall); }));
        EXPECT_EQ(form.exec(), kResultCancel);
        EXPECT_EQ(form.ResultCode, kImageTooSmall);
        EXPECT_FALSE(form.CancelRequested);
    }
    {
        // Without a worker the dialog still closes, as a failure with code 1.
        TISOConvertProgressForm form(nullptr, language, nullptr, {});
        EXPECT_EQ(form.exec(), kResultCancel);
        EXPECT_EQ(form.ResultCode, 1);
    }
}

TEST(TISOConvertProgressForm, AWorkerEndingBeforeTheDialogShowsStillClosesIt)
{
    OrvelMultiLanguage language;
    std::promise<void> ended;
    // The promise is set after ReportOutcome, so once the wait below returns, the outcome has been
    // reported and the dialog has still not been shown.
    TISOConvertProgressForm form(nullptr, language, nullptr, [&ended](TISOConvertProgressForm& f) {
        f.ReportOutcome(true, 0);
        ended.set_value();
    });
    ended.get_future().wait();
    // The end is delivered before the modal loop starts.
    QCoreApplication::processEvents();
    // The end was handled with no modal loop to close, so the form has to remember it; otherwise
    // exec() below would wait for an event that has already passed.
    EXPECT_TRUE(form.Finished());
    EXPECT_EQ(form.exec(), kResultOk);
}

TEST(TISOConvertProgressForm, DestroyingTheDialogStopsTheWorkerBeforeItsRoutineGoes)
{
    // The worker is still inside its routine after it reported its end; the
    // routine's own state must outlive it.
    OrvelMultiLanguage language;
    // Both are declared outside the block because the worker still uses them while the form is
    // being destroyed.
    std::promise<void> reported;
    std::string seen;
    {
        // The string kept lives inside the routine. At 64 characters it is too long for the inline
        // buffer of the common standard libraries, so its text is on the heap, and a routine
        // destroyed too early would leave the worker reading freed memory.
        TISOConvertProgressForm form(nullptr, language, nullptr,
                                     [&reported, &seen, kept = std::string(64, 'k')](TISOConvertProgressForm& f) {
                                         f.ReportOutcome(true, 0);
                                         reported.set_value();
                                         while (!f.CancelRequested)
                                             std::this_thread::yield();
                                         seen = kept;
                                     });
        // The block ends without exec() or a click, so the form's destructor has to set
        // CancelRequested itself; the worker would spin forever without it.
        reported.get_future().wait();
    }
    // Reading this without a lock is correct because the destructor has waited for the worker to
    // finish.
    EXPECT_EQ(seen, std::string(64, 'k'));
}

TEST(TISOConvertProgressForm, CancelDisablesAtTheClickAndClosingWaitsForTheWorker)
{
    OrvelMultiLanguage language;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The worker passes two gates: it waits for the cancel, then for the promise. Between them
    // lies the state under test, where the cancel has been seen but the worker has not ended.
    TISOConvertProgressForm form(nullptr, language, nullptr, ConverterWorker([released](const ConvertObserver& o) {
        while (!o.Cancelled())
            std::this_thread::yield();
        released.wait();
        return int(kImageOk);
    }));
    WhenShown(form, [&] {
        // The close box and Escape only ask the worker to stop.
        form.close();
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.CancelRequested);
        EXPECT_FALSE(form.CancelBitBtn->isEnabled());
        // QDialog by default rejects on Escape, which would close the window while the worker is
        // still running.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &escape);
        EXPECT_TRUE(form.isVisible());
        // From here the worker can return, and its end is what closes the dialog.
        release.set_value();
    });
    // The converter returned kImageOk, so ResultCode is 0, but the cancel still decides the
    // dialog's result. A caller can't take a zero code alone as a finished conversion.
    EXPECT_EQ(form.exec(), kResultCancel);
    EXPECT_TRUE(form.CancelRequested);
    EXPECT_EQ(form.ResultCode, 0);
}

TEST(TOrvelConversionForm, ConvertNeedsSourceFormatAndOutput)
{
    FilePrompter prompter;
    TOrvelConversionForm form(nullptr, prompter);
    // No format is chosen at the start, so two filled paths still leave the button off until an
    // index is set.
    EXPECT_EQ(form.OutputFormatComboBox->currentIndex(), -1);
    EXPECT_EQ(form.OutputFormatComboBox->itemText(2), "Nero image file(.NRG)");
    form.SrcFileEdit->setText("/tmp/a.iso");
    form.DstFileEdit->setEditText("/tmp/a.bin");
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    form.OutputFormatComboBox->setCurrentIndex(1);
    EXPECT_TRUE(form.ConvertBitBtn->isEnabled());
    prompter.SavePath = "";
    form.DstFileEdit->setEditText("");
    EXPECT_FALSE(form.ConvertBitBtn->isEnabled());
    prompter.SavePath = "/tmp/browsed.bin";
    // The browse button puts the prompter's SavePath into the output field, and that alone turns
    // the button on again.
    form.findChild<QPushButton*>("DstBrowseBitBtn")->click();
    EXPECT_TRUE(form.ConvertBitBtn->isEnabled());
}

TEST(TOrvelImageProcessForm, ConvertsAndShowsAFailureText)
{
    TempDir dir;
    const std::string iso = MakeIso(dir, "src.iso", "PROCESS");
    FilePrompter prompter;
    OrvelMultiLanguage language;
    TOrvelConversionForm conversion(nullptr, prompter);
    conversion.SrcFileEdit->setText(QString::fromStdString(iso));
    conversion.OutputFormatComboBox->setCurrentIndex(1);
    conversion.DstFileEdit->setEditText(QString::fromStdString((dir / "out.bin").string()));
    {
        // The progress form reads source, format and target from the conversion form, which
        // therefore serves as plain input here and is never shown.
        TOrvelImageProcessForm progress(nullptr, conversion, prompter, language);
        EXPECT_EQ(progress.exec(), kResultOk);
        EXPECT_EQ(progress.ResultCode, 0);
        EXPECT_TRUE(prompter.Messages.empty());
    }
    // A sector grows from 2048 data bytes to 2352 raw bytes. An ISO of 204800 bytes has 100
    // sectors and gives a BIN of 235200 bytes.
    EXPECT_EQ(fs::file_size(dir / "out.bin"), fs::file_size(iso) / 2048 * 2352);
    EXPECT_TRUE(fs::exists(dir / "out.cue"));

    conversion.SrcFileEdit->setText(QString::fromStdString((dir / "missing.iso").string()));
    TOrvelImageProcessForm failed(nullptr, conversion, prompter, language);
    // Unlike TISOConvertProgressForm, this dialog returns kResultOk even after a failure. The
    // failure shows in ResultCode and in the one message sent to the prompter.
    EXPECT_EQ(failed.exec(), kResultOk);
    EXPECT_EQ(failed.ResultCode, kImageNotFound);
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Caption, "ERROR");
    EXPECT_EQ(prompter.Messages[0].Text, "Can't find the file or file isn't CD image file!");
}

TEST(TOrvelImageProcessForm, TheSessionHookChoosesAndItsRefusalCancels)
{
    TempDir dir;
    const std::string first = MakeIso(dir, "one.iso", "FIRST"), second = MakeIso(dir, "two.iso", "SECOND");
    // Two sessions of one data track each, the BIN made by the converter.
    ASSERT_EQ(orvel::test::RunCommand(std::string(ORVEL_CONVERT_PATH) + " iso2bin " + first + " " +
                                      (dir / "one.bin").string()).exit_code, 0);
    ASSERT_EQ(orvel::test::RunCommand(std::string(ORVEL_CONVERT_PATH) + " iso2bin " + second + " " +
                                      (dir / "two.bin").string()).exit_code, 0);
    // Session 1 holds the image labelled FIRST and session 2 the one labelled SECOND, so the label
    // in the output tells which session was converted.
    orvel::test::WriteWholeFile(dir / "multi.cue",
                                "FILE \"one.bin\" BINARY\r\nREM SESSION 01\r\n  TRACK 01 MODE1/2352\r\n"
                                "    INDEX 01 00:00:00\r\nFILE \"two.bin\" BINARY\r\nREM SESSION 02\r\n"
                                "  TRACK 02 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    FilePrompter prompter;
    OrvelMultiLanguage language;
    TOrvelConversionForm conversion(nullptr, prompter);
    conversion.SrcFileEdit->setText(QString::fromStdString((dir / "multi.cue").string()));
    conversion.OutputFormatComboBox->setCurrentIndex(0);
    conversion.DstFileEdit->setEditText(QString::fromStdString((dir / "out.iso").string()));
    int offered = 0;
    bool onUserThread = false;
    // Builds a hook with a fixed answer. The answer is copied because the parameter is gone by the
    // time the hook runs; the result variables are shared by reference.
    auto choose = [&](int answer) {
        return [&, answer](QWidget* owner, OrvelFile*, int* session) {
            // A hook may open a window, so it has to run on the application's thread, not the
            // worker's, and be given an owner.
            onUserThread = QThread::currentThread() == qApp->thread() && owner != nullptr;
            // The session number goes both ways: it comes in as the one offered and goes out as
            // the one chosen. Returning false refuses the conversion.
            offered = *session;
            *session = answer;
            return answer != 0;
        };
    };
    {
        TOrvelImageProcessForm progress(nullptr, conversion, prompter, language, choose(1));
        EXPECT_EQ(progress.exec(), kResultOk);
    }
    EXPECT_TRUE(onUserThread);
    // The last session is offered, so answering 1 proves that the hook's choice is used and not
    // the default.
    EXPECT_EQ(offered, 2);
    std::vector<uint8_t> out = orvel::test::ReadWholeFile(dir / "out.iso");
    ASSERT_GT(out.size(), 32814u);
    // The ISO 9660 volume label starts 40 bytes into sector 16: 16 * 2048 + 40 = 32808. The field
    // is padded with spaces, hence the sixth character.
    EXPECT_EQ(std::string(out.begin() + 32808, out.begin() + 32814), "FIRST ");

    conversion.DstFileEdit->setEditText(QString::fromStdString((dir / "none.iso").string()));
    // Answer 0 makes the hook return false. That counts as a cancel, not an error: no message is
    // sent and no output file may appear.
    TOrvelImageProcessForm refused(nullptr, conversion, prompter, language, choose(0));
    EXPECT_EQ(refused.exec(), kResultCancel);
    EXPECT_TRUE(prompter.Messages.empty());
    EXPECT_FALSE(fs::exists(dir / "none.iso"));
}

TEST(TAboutForm, ShowsTitleAndVersion)
{
    OrvelMultiLanguage language;
    TAboutForm about(nullptr, language);
    EXPECT_EQ(about.objectName(), "AboutForm");
    EXPECT_EQ(about.windowTitle(), "About Orvel Tessarn");
    EXPECT_TRUE(about.VersionLabel->text().startsWith("Version: 1.0"));
    // Without this click exec() would not return.
    WhenShown(about, [&] { about.BitBtn1->click(); });
    about.exec();
}
