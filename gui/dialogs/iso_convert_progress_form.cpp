/*
 * Joins a converter routine to the progress dialog. ConverterWorker wraps the routine so that its
 * gauge reports and cancel flag go through the form, and the form runs that wrapper on the base's
 * thread; the outcome comes back queued and closes the dialog.
 */
#include "gui/dialogs/iso_convert_progress_form.h"

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"

TISOConvertProgressForm::TISOConvertProgressForm(QWidget* owner, const OrvelMultiLanguage& language, void* context,
                                                 ConvertWorkerProc worker)
    : OrvelConvertProgressBase(owner, "ISOConvertProgressForm", tr("Converting ...")),
      Context(context),
      Worker(std::move(worker))
{
    language.ApplyToForm(this);
    // Started last, when the members the worker uses are built. Finish called here only notes the
    // result, as the dialog is not visible yet.
    if (!Worker || !StartWorker([this] { Worker(*this); }))
        Finish(kResultCancel);
}

TISOConvertProgressForm::~TISOConvertProgressForm() { StopWorker(); }

void TISOConvertProgressForm::ReportOutcome(bool success, int code)
{
    PostFinish([this, success, code] {
        ResultCode = code;
        return success ? kResultOk : kResultCancel;
    });
}

TISOConvertProgressForm::ConvertWorkerProc ConverterWorker(std::function<int(const ConvertObserver&)> run)
{
    return [run = std::move(run)](TISOConvertProgressForm& form) {
        ConvertObserver observer;
        observer.Range = [&form](uint64_t maximum) { form.ReportRange(maximum); };
        observer.Position = [&form](uint64_t position) { form.ReportPosition(position); };
        observer.Cancel = &form.CancelRequested;
        const int code = run(observer);
        // A cancel outranks the code, even when the converter still finished with 0.
        if (form.CancelRequested)
            form.ReportOutcome(false, 0);
        else
            form.ReportOutcome(code == 0, code);
    };
}
