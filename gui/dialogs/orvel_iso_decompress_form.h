// The tool window that verifies a UIF image and writes back the container it
// holds.  The work runs on TOrvelISODecompressThread; the caption and the
// gauge show its progress, Close cancels it, and the window stays open for
// another run.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class OrvelFileDialogSettings;
class OrvelPrompter;
class TOrvelISODecompressForm;

class TOrvelISODecompressThread {
public:
    explicit TOrvelISODecompressThread(TOrvelISODecompressForm* form);
    ~TOrvelISODecompressThread();
    void Start();
    void Wait();
    bool Finished() const { return finished_; }

    // The reader's password request, asked on the window's thread through
    // the prompter; false (stop asking) for a cancelled or empty answer.
    bool AskPassword(int attempt, std::string* password);
    // Progress of both phases; false while a cancel is asked.
    bool SetProgress(int phase, uint64_t done, uint64_t total);

private:
    void Execute();
    void ShowProgress(int phase, uint64_t done, uint64_t total, uint32_t percent);

    TOrvelISODecompressForm* form_;
    std::string sourcePath_, targetPath_;
    int phase_ = 0;
    uint32_t lastPercent_ = 0;
    bool shown_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class TOrvelISODecompressForm : public QDialog {
    Q_OBJECT
public:
    TOrvelISODecompressForm(QWidget* owner, OrvelPrompter& prompter);
    ~TOrvelISODecompressForm() override;

    void UpdateDecompressButton();
    void SrcBrowseBtnClick();
    void DstBrowseBtnClick();
    void CompressBitBtnClick();
    void CloseBitBtnClick();
    void DecompressThreadTerminate();
    void reject() override { CloseBitBtnClick(); }
    bool Running() const { return running_; }

    std::atomic<int> ResultCode{0};
    std::atomic<bool> CancelRequested{false};

    QGroupBox* SrcGroupBox;
    QLineEdit* SrcFileEdit;
    QPushButton* SrcBrowseBtn;
    QGroupBox* DstGroupBox;
    QComboBox* DstFileEdit;
    QPushButton* DstBrowseBtn;
    QLabel* NoteLabel;
    QProgressBar* CompressGauge;
    QPushButton* CompressBitBtn;
    QPushButton* CloseBitBtn;
    OrvelFileDialogSettings* DecompressOpenDialog;
    OrvelFileDialogSettings* DstSaveDialog;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TOrvelISODecompressThread;
    void SetRunning(bool running);

    OrvelPrompter& prompter_;
    std::unique_ptr<TOrvelISODecompressThread> thread_;
    bool running_ = false;
    bool destroying_ = false;
};

// The "Decompress CD/DVD Image ..." command: shows the window modally.
void ShowDecompressImageWindow(QWidget* owner, OrvelPrompter& prompter);
