// The progress dialog of the Tools converters and the floppy reads: runs one
// worker on a thread of its own and ends with OK when it succeeded, with
// Cancel and ResultCode when it failed, with Cancel and CancelRequested set
// when the user stopped it.
#pragma once

#include <functional>

#include "gui/dialogs/convert_progress_base.h"
#include "imagefiles/convert_output.h"

class OrvelMultiLanguage;

class TISOConvertProgressForm : public OrvelConvertProgressBase {
    Q_OBJECT
public:
    // Runs on the worker thread with the dialog; reports its range and
    // positions and, as its last act, its outcome.
    using ConvertWorkerProc = std::function<void(TISOConvertProgressForm& form)>;

    // Starts the worker at once.  Without a worker, or when its thread cannot
    // be made, the dialog closes with Cancel and ResultCode 1 once shown.
    TISOConvertProgressForm(QWidget* owner, const OrvelMultiLanguage& language, void* context,
                            ConvertWorkerProc worker);
    // The worker runs Worker: it is stopped and joined before Worker and the
    // members it reads go.
    ~TISOConvertProgressForm() override;

    void* Context = nullptr;
    ConvertWorkerProc Worker;
    // The worker's status code, set on the user-interface thread; 1 until the
    // worker reports.
    int ResultCode = 1;

    // From the worker thread: its end.
    void ReportOutcome(bool success, int code);
};

// A worker that runs one converter with the dialog's gauge and cancel flag:
// success for code 0, failure with the code, and after a cancel the failure
// with code 0 that the caller recognises by CancelRequested.
TISOConvertProgressForm::ConvertWorkerProc ConverterWorker(std::function<int(const ConvertObserver&)> run);
