// The tool window that compresses an image file into a UIF image, with an
// optional password.  The work runs on TOrvelISOCompressThread; the caption
// and the gauge show its progress, Close cancels it, and the window stays
// open for another run.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class OrvelFileDialogSettings;
class OrvelPrompter;
class TOrvelISOCompressForm;

class TOrvelISOCompressThread {
public:
    explicit TOrvelISOCompressThread(TOrvelISOCompressForm* form);
    ~TOrvelISOCompressThread();
    void Start();
    void Wait();

    // The writer's progress; false (stop) while a cancel is asked.
    bool WriteProgress(uint64_t total, uint64_t done, int32_t phase);

private:
    void Execute();
    void ShowProgress(uint64_t total, uint64_t done, int32_t phase);

    TOrvelISOCompressForm* form_;
    std::string sourcePath_, targetPath_;
    bool usePassword_;
    std::string password_;
    uint64_t lastTotal_ = 100, lastDone_ = 0;
    uint32_t lastPercent_ = 0;
    int32_t lastPhase_ = -1;
    std::thread thread_;
};

class TOrvelISOCompressForm : public QDialog {
    Q_OBJECT
public:
    TOrvelISOCompressForm(QWidget* owner, OrvelPrompter& prompter);
    ~TOrvelISOCompressForm() override;

    void UpdateCompressButton();
    void PwdCheckBoxClick();
    void SrcBrowseBtnClick();
    void DstBrowseBtnClick();
    void CompressBitBtnClick();
    void CloseBitBtnClick();
    void CompressThreadTerminate();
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
    QGroupBox* PwdGroupBox;
    QCheckBox* PwdCheckBox;
    QLabel* PwdLabel;
    QLineEdit* PwdEdit;
    QLabel* CPwdLabel;
    QLineEdit* CPwdEdit;
    QProgressBar* CompressGauge;
    QPushButton* CompressBitBtn;
    QPushButton* CloseBitBtn;
    OrvelFileDialogSettings* CompressOpenDialog;
    OrvelFileDialogSettings* DstSaveDialog;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TOrvelISOCompressThread;
    void SetRunning(bool running);

    OrvelPrompter& prompter_;
    std::unique_ptr<TOrvelISOCompressThread> thread_;
    bool running_ = false;
};

// The "Compress CD/DVD Image ..." command: shows the window modally.
void ShowCompressImageWindow(QWidget* owner, OrvelPrompter& prompter);
