// The progress window of saving a document as a UIF image.  The caller fills
// in the inputs, starts the thread and shows the window modally; it closes by
// itself when the save ended (OK on success, Cancel otherwise) and the caller
// reads ResultCode.  A UIF save cannot be cancelled, so the window has no
// close box and ignores Esc.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "imagetree/iso_control.h"

class QLabel;
class QProgressBar;
class TOrvelUIFSaveForm;

// The worker of the window: generation into the block store, then writing
// the UIF file.  Progress reaches the window through queued calls.
class TOrvelUIFSaveThread {
public:
    explicit TOrvelUIFSaveThread(TOrvelUIFSaveForm* form);
    ~TOrvelUIFSaveThread();
    void Start();
    void Wait();

    // Generator callback: event 1 carries position and total.  Always 0, so
    // the generator places file data itself.
    static int GenerateProgress(OrvelOuputControl* output, void* user, int event, uint64_t position,
                                uint64_t total);
    void WriteProgress(uint64_t total, uint64_t done, int32_t phase);

private:
    void Execute();

    TOrvelUIFSaveForm* form_;
    uint32_t lastPercent_ = 0;
    int32_t lastPhase_ = -1;
    std::thread thread_;
};

class TOrvelUIFSaveForm : public QDialog {
    Q_OBJECT
public:
    // targetPath empty: save over the document's own image file.
    TOrvelUIFSaveForm(QWidget* owner, const QString& targetPath, OrvelISOControl* document);
    ~TOrvelUIFSaveForm() override;

    void StartSaveThread();
    void SaveThreadTerminate();
    void reject() override {}

    // Inputs, set between construction and StartSaveThread.
    QString TargetPath;
    bool UsePassword = false;
    QString Password;
    bool KeepProtection = false;
    int32_t CompressionLevel = -1;
    OrvelISOControl* Document;
    // Where the block store puts its spill file: the main window's
    // temporary folder ($TMPDIR or /tmp when empty).
    QString TempFolder;
    // Output: 0, or the status code of the failure.
    std::atomic<int> ResultCode{0};

    QProgressBar* SaveProgressBar;
    QLabel* NameLabel;
    QProgressBar* Animate1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TOrvelUIFSaveThread> thread_;
    bool running_ = false;
};

// Whether the document was read from a UIF image: saved over its own file
// it is written as UIF again.
bool IsUIFSource(const OrvelISOControl& document);

// The UIF branch of Save, Save As and the add-files verb: shows the window
// over owner while the document is saved and returns its result code (the
// caller shows a non-zero one with its message function).
int RunUIFSave(QWidget* owner, OrvelISOControl* document, const QString& targetPath, bool usePassword,
               const QString& password, bool keepProtection, int32_t compressionLevel, const QString& tempFolder);
