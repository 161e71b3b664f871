// The two twin burn dialogs of the track panels: "Burn VCD/SVCD" writes the
// Video CD document track at once, "Burn Audio CD" the audio CD document
// session at once, each onto a blank CD-R or CD-RW without an image file.
// Both list the drives that write CD, show the disc's state and the write
// speeds, test-write, erase a CD-RW, and run one worker at a time.  The
// dialog is the worker's link: each call the worker makes on it runs here
// on the window's thread while the worker waits.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "avdiscs/disc_burn.h"
#include "core/array.h"
#include "drive_commands/cdc_request.h"
#include "drive_commands/mmc_commands.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class OrvelMultiLanguage;
class OrvelPrompter;
class TOrvelAudioControl;
class TOrvelVCDControl;

class TDiscBurnForm : public QDialog, public DiscBurnLink {
    Q_OBJECT
public:
    ~TDiscBurnForm() override;

    void FillDriveList();
    _CDC_HANDLE1* GetSelectedDrive() const;
    void DriverComboBoxChange();
    void SpeedComboBoxChange();
    void BurnBitBtnClick();
    void EraseBitBtnClick();
    void CloseBitBtnClick();
    void EraseTimerTimer();
    // The end of a worker, on the window's thread; the worker is joined.
    void BurnThreadTerminate(bool erase, int result);

    void reject() override;
    bool Idle() const { return Idle_; }

    // The link, called on the worker.
    DiscBurnSettings BeginBurn() override;
    DiscBurnSettings BeginErase() override;
    bool CancelRequested() override { return CancelRequested_.load(); }
    void SetRange(int32_t minimum, int32_t maximum) override;
    void SetStatus(const std::string& text, int32_t position) override;
    void SetProgress(int32_t maximum, int32_t position) override;
    void SetStatusText(const std::string& text) override;
    std::string Text(const char* number, const char* english) override;

    QGroupBox *GroupBox1, *GroupBox3;
    QLabel *Label1, *Label2;
    QComboBox *DriverComboBox, *SpeedComboBox;
    QCheckBox *TestWriteCheckBox, *ProofCheckBox;
    QLabel* discLabel;
    QPushButton *EraseBitBtn, *BurnBitBtn, *CloseBitBtn;
    QLabel* StatusLabel;
    QProgressBar* ExtractProgressBar;
    QTimer* EraseTimer;

    _Array<_CDC_CDROM_INFO> Drives{28};

    static constexpr int kIdleHeight = 270;
    static constexpr int kBusyHeight = 341;

protected:
    // caption "Burn VCD/SVCD" or "Burn Audio CD"; busyCaption "Burn VCD!" or
    // "Burn Audio CD!" (the end captions add " (Success)" and the like).
    TDiscBurnForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language, const QString& caption,
                  const QString& busyCaption);
    // The burn itself, on the worker.
    virtual int Burn() = 0;
    void WaitForWorker();
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    void FormCreate();
    void SetBusy(bool busy);
    void ShowDisc(const QString& text, bool good);
    void DisableControls(bool alsoClose);
    void FillSpeeds(const _CDC_CAPABILITIES& caps, const _Array<_CDC_WRITE_SPEED_DESC>& speeds);
    void CheckDisc(_CDC_HANDLE1* drive);
    DiscBurnSettings Settings(bool allowed) const;
    void StartWorker(bool erase);

    OrvelPrompter& prompter_;
    const OrvelMultiLanguage* language_;
    QString busyCaption_;
    std::atomic<uint8_t> CancelRequested_{0};
    bool Idle_ = true;
    bool drivesOpen_ = false;
    std::thread worker_;
};

class TVCDBurnForm : public TDiscBurnForm {
    Q_OBJECT
public:
    // tempFolder is the run's temporary folder, where the document keeps its
    // work files while it burns.
    TVCDBurnForm(QWidget* owner, TOrvelVCDControl* document, const std::string& tempFolder, OrvelPrompter& prompter,
                 const OrvelMultiLanguage* language);
    ~TVCDBurnForm() override;

protected:
    int Burn() override;

private:
    TOrvelVCDControl* document_;
    std::string tempFolder_;
};

class TAudioBurnForm : public TDiscBurnForm {
    Q_OBJECT
public:
    TAudioBurnForm(QWidget* owner, TOrvelAudioControl* document, OrvelPrompter& prompter,
                   const OrvelMultiLanguage* language);
    ~TAudioBurnForm() override;

protected:
    int Burn() override;

private:
    TOrvelAudioControl* document_;
};
