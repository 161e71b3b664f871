/*
 * Runs one image conversion on a worker thread while a window shows its progress. The constructor
 * copies the paths and the format out of the conversion form and starts the worker, which fills a
 * job from them, runs it and leaves the outcome in ResultCode. Only then is the closing step
 * posted, which turns the cancel flag and that code into the window's result.
 */
#include "gui/dialogs/orvel_image_process_form.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/orvel_conversion_form.h"
#include "imagefiles/image_conversion.h"

namespace {

std::string DiskPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

void TImageProcessThread::Execute()
{
    ShowGauge(0, 0, 0);
    ImageConversionJob job;
    job.SourcePath = dialog_.SourcePath;
    job.TargetPath = dialog_.TargetPath;
    job.OutputFormat = dialog_.OutputFormat;
    // The hook is set only when the window was given a prompt, so AskSession can call it without a
    // check.
    if (dialog_.chooseSession_)
        job.ChooseSession = [this](OrvelFile* image, int* session) { return AskSession(image, session); };
    ConvertObserver observer;
    observer.Range = [this](uint64_t maximum) { ShowGauge(maximum, 0, 0); };
    // Passing the current maximum with a minimum of 0 leaves the range unchanged, so only the
    // position is reported.
    observer.Position = [this](uint64_t position) { ShowGauge(Maximum, 0, position); };
    // The conversion gets the address of the window's flag, not a copy, so a cancel made during
    // the run can be noticed.
    observer.Cancel = &dialog_.CancelRequested;
    dialog_.ResultCode = RunImageConversion(job, observer);
}

void TImageProcessThread::ShowGauge(uint64_t maximum, uint64_t minimum, uint64_t progress)
{
    // Must be worked out before the members are overwritten. A new range is reported ahead of the
    // position that belongs to it.
    const bool newRange = maximum != Maximum || minimum != Minimum;
    Maximum = maximum;
    Minimum = minimum;
    Progress = progress;
    if (newRange)
        dialog_.ReportRange(maximum);
    dialog_.ReportPosition(progress);
}

bool TImageProcessThread::AskSession(OrvelFile* image, int* session)
{
    TOrvelImageProcessForm& dialog = dialog_;
    // The worker needs the answer before it can go on, and session is filled in by the prompt
    // through the pointer.
    const bool chosen = dialog.AskOnUserThread([&dialog, image, session] {
        return dialog.chooseSession_(&dialog, image, session);
    });
    // A session question the user declined ends the conversion as a cancel.
    if (!chosen)
        dialog.CancelRequested = true;
    return chosen;
}

TOrvelImageProcessForm::TOrvelImageProcessForm(QWidget* owner, const TOrvelConversionForm& conversion,
                                               OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                                               OrvelSessionPrompt chooseSession)
    : OrvelConvertProgressBase(owner, "OrvelImageProcessForm", QStringLiteral("Converting ...")),
      SourcePath(DiskPath(conversion.SrcFileEdit->text())),
      TargetPath(DiskPath(conversion.DstFileEdit->currentText())),
      OutputFormat(conversion.OutputFormatComboBox->currentIndex()),
      prompter_(prompter),
      language_(language),
      chooseSession_(std::move(chooseSession)),
      thread_(std::make_unique<TImageProcessThread>(*this))
{
    const bool started = StartWorker([this] {
        thread_->Execute();
        PostFinish([this] {
            ConversionThreadTerminate();
            return result();
        });
    });
    // Without a worker no closing step would ever be posted, so the window is finished here.
    if (!started)
        Finish(kResultCancel);
}

TOrvelImageProcessForm::~TOrvelImageProcessForm()
{
    // The thread object must outlive the thread that runs it.
    StopWorker();
}

void TOrvelImageProcessForm::ConversionThreadTerminate()
{
    // Tested before the code, so that a cancelled conversion, including a declined session
    // question, shows no error message.
    if (CancelRequested) {
        setResult(kResultCancel);
        return;
    }
    const int code = ResultCode;
    if (code != 0) {
        prompter_.Message(this, QString::fromStdString(GetTranslatedErrorText(language_, code)),
                          QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
    }
    // Also reached after an error has been shown: this result means the run was not cancelled, and
    // ResultCode tells whether it succeeded.
    setResult(kResultOk);
}
