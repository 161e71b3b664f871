// The progress dialog of making an image from a disc: a gauge and a Cancel
// button over the reading job, which it starts at once and which closes it
// when it ends.  The dialog is the job's observer: the job's gauge steps and
// the track chooser run here on the window's thread while the reading
// thread waits.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "drives/cd_read_thread.h"

class QLabel;
class QProgressBar;
class QPushButton;
class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelSettings;
class TISOMakeFromCDRomForm;

class TISOCDRomProgressForm : public QDialog, public CdReadObserver {
    Q_OBJECT
public:
    // Copies every setting out of makeForm and starts the job; without a
    // make-image dialog nothing is read and the dialog waits for its caller.
    TISOCDRomProgressForm(QWidget* owner, TISOMakeFromCDRomForm* makeForm,
                          const OrvelMultiLanguage* language = nullptr);
    ~TISOCDRomProgressForm() override;

    void CancelBitBtnClick();
    // Esc presses Cancel; the dialog itself closes only when the job ended.
    void reject() override { CancelBitBtnClick(); }

    // CdReadObserver, called on the reading thread.
    void ShowProgress(uint32_t minimum, uint32_t maximum, uint32_t position) override;
    bool ChooseTrack(const _Array<_CDC_TOC_DESC>& tracks, uint32_t capacity, int32_t* chosen) override;
    void Finished() override;

    // The settings taken from the make-image dialog and the results the job
    // left there.
    CdReadSettings& Settings() { return settings_; }
    bool CanClose() const { return canClose_; }

    TISOMakeFromCDRomForm* MakeForm;
    QLabel* Animate1;
    QProgressBar* ExtractProgressBar;
    QPushButton* CancelBitBtn;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void ThreadTerminate();

    CdReadSettings settings_;
    int32_t mode_ = 1;
    bool canClose_ = false;
    bool destroying_ = false;
    std::unique_ptr<TCDReadThread> thread_;
    const OrvelMultiLanguage* language_;
};

// The message for a failed job: the language's text for codes 1 to 7, the
// job's own texts for its later codes (the lost count with them), and
// "Failed to make ISO!" for anything else.
QString CdReadFailureText(const CdReadSettings& settings, const OrvelMultiLanguage* language);

// The make-image command of the main window (menu, tool button, and the
// MAKE_IMAGE verb with drive naming the drive by device path or by the name
// in its parentheses): the make-image dialog, then the progress dialog, then
// the failure message.  The modal result of the last dialog shown.
int MakeImageFromDisc(QWidget* owner, OrvelPrompter& prompter, OrvelSettings& settings,
                      const OrvelMultiLanguage* language, const QString& drive = QString());
