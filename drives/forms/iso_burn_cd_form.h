// The "Burn CD!" dialog: the writers, the disc in the chosen one, the write
// speeds and options, and one burn thread at a time that burns an image
// file or the open image, appends a session to the disc the open image was
// read from, or erases a rewritable disc.  The dialog is the thread's link:
// each call the thread makes on it runs here on the window's thread while
// the thread waits.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/array.h"
#include "drive_commands/mmc_commands.h"
#include "drives/burn_thread.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class OrvelFileDialogSettings;
class OrvelISOControl;
class OrvelMultiLanguage;
class OrvelPrompter;

class TISOBurnCDForm : public QDialog, public BurnDialogLink {
    Q_OBJECT
public:
    // Image-file mode: the user names an image file.
    TISOBurnCDForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language,
                   const std::string& tempFolder = std::string());
    // Open-image mode (mode 1): the main window's document is burned, or
    // appended to the disc it was read from.
    static std::unique_ptr<TISOBurnCDForm> CreateForOpenImage(QWidget* owner, int mode, OrvelISOControl* document,
                                                              OrvelPrompter& prompter,
                                                              const OrvelMultiLanguage* language,
                                                              const std::string& tempFolder = std::string());
    ~TISOBurnCDForm() override;

    void FillDriveList();
    _CDC_HANDLE1* GetSelectedDrive() const;
    void DriverComboBoxChange();  // the refresh
    void BrowserBtnClick();
    void BurnBitBtnClick();
    void EraseBitBtnClick();
    void EraseTimerTimer();
    void CloseBitBtnClick();
    void BurnThreadTerminate();

    // Esc closes like the Close button while nothing runs.
    void reject() override;

    bool Idle() const { return idle_; }
    bool Expanded() const;
    bool OpenImageMode() const { return document_ != nullptr; }
    bool AppendSession() const { return appendSession_; }

    // BurnDialogLink, called on the burn thread.
    BurnFormSettings TakeBurnSettings() override;
    EraseFormSettings TakeEraseSettings() override;
    bool Cancelled() override { return cancelled_.load(); }
    void SetRange(int32_t minimum, int32_t maximum, int32_t position) override;
    void SetStatus(const std::string& text, int32_t position) override;
    std::string AskPassword(int attempt) override;
    OrvelISOControl* OpenDocument() override { return document_; }
    std::string TempFolder() override { return tempFolder_; }
    std::string Text(const char* number, const char* english) override;
    bool ConfirmNewDVDSession() override;

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QLabel* Label1;
    QComboBox* DriverComboBox;
    QLineEdit* ISONameEdit;
    QToolButton* BrowserBtn;
    QComboBox* SpeedComboBox;
    QRadioButton *Mode1Btn, *Mode2Btn;
    QCheckBox *TestWriteCheckBox, *ProofCheckBox, *FCDCheckBox;
    QLabel* discLabel;
    QPushButton *EraseBitBtn, *BurnBitBtn, *CloseBitBtn;
    QLabel* StatusLabel;
    QProgressBar* ExtractProgressBar;
    OrvelFileDialogSettings* ISOOpenDialog;
    QTimer* EraseTimer;

    _Array<_CDC_CDROM_INFO> Drives{28};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TISOBurnCDForm(QWidget* owner, OrvelISOControl* document, OrvelPrompter& prompter,
                   const OrvelMultiLanguage* language, const std::string& tempFolder);
    void BuildComponents();
    void LayOut();
    void FormCreate();
    void SetExpanded(bool expanded);
    void ShowDisc(const QString& text, bool blue);
    void EnableDriveControls(bool enabled);
    void FillSpeeds(const _CDC_CAPABILITIES& caps, const _Array<_CDC_WRITE_SPEED_DESC>& speeds);
    void DetectDisc(_CDC_HANDLE1* drive);
    // The drive of the open image when it is a disc in a drive, else null.
    _CDC_HANDLE1* OpenImageDrive() const;
    void StartThread(bool erase);
    void DisableForAction(bool erase);
    QString Lang(const char* number, const char* english) const;

    OrvelPrompter& prompter_;
    const OrvelMultiLanguage* language_;
    OrvelISOControl* document_;
    std::string tempFolder_;
    std::atomic<bool> cancelled_{false};
    bool idle_ = true;
    bool appendSession_ = false;
    bool threadEnded_ = false;
    std::unique_ptr<TBurnThread> thread_;
};

// The speed list of a writer: one item per write-speed descriptor in the
// drive's order, or, without descriptors, 2X, 4X ... up to the maximum write
// speed; each "%dX" with its speed in kB/s.
std::vector<std::pair<QString, int>> BurnSpeedItems(const _CDC_CAPABILITIES& caps,
                                                    const _Array<_CDC_WRITE_SPEED_DESC>& speeds);
