// The progress dialog of "CD/DVD Image Conversion" and its worker thread.
// The thread converts; its end runs ConversionThreadTerminate on the
// user-interface thread, which shows a failure and closes the dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/dialogs/convert_progress_base.h"

class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelFile;
class TOrvelConversionForm;
class TOrvelImageProcessForm;

// Asks the user for the session of a multi-session source, on the
// user-interface thread, owned by the progress dialog: *session holds the
// reader's choice on entry and the chosen one on return; false cancels.
// image is the source as it opens, its track list read.
using OrvelSessionPrompt = std::function<bool(QWidget* owner, OrvelFile* image, int* session)>;

class TImageProcessThread {
public:
    explicit TImageProcessThread(TOrvelImageProcessForm& dialog) : dialog_(dialog) {}

    // The whole conversion, on the worker thread.
    void Execute();
    // Hands the gauge's values to the dialog.
    void ShowGauge(uint64_t maximum, uint64_t minimum, uint64_t progress);
    // The session question, asked on the user-interface thread.
    bool AskSession(OrvelFile* image, int* session);

    uint64_t Maximum = 0;
    uint64_t Minimum = 0;
    uint64_t Progress = 0;

private:
    TOrvelImageProcessForm& dialog_;
};

class TOrvelImageProcessForm : public OrvelConvertProgressBase {
    Q_OBJECT
public:
    // Takes the choices of the conversion dialog and starts the thread.
    TOrvelImageProcessForm(QWidget* owner, const TOrvelConversionForm& conversion, OrvelPrompter& prompter,
                           const OrvelMultiLanguage& language, OrvelSessionPrompt chooseSession = {});
    ~TOrvelImageProcessForm() override;

    std::string SourcePath;
    std::string TargetPath;
    int OutputFormat = -1;
    // Written by the thread before its end is handed over; 1 at first.
    std::atomic<int> ResultCode{1};

    // The thread's end, on the user-interface thread: after a cancel the
    // dialog closes with Cancel; otherwise with OK, a failure's text shown
    // first.
    void ConversionThreadTerminate();

private:
    friend class TImageProcessThread;

    OrvelPrompter& prompter_;
    const OrvelMultiLanguage& language_;
    OrvelSessionPrompt chooseSession_;
    std::unique_ptr<TImageProcessThread> thread_;
};
