// The make-image-from-disc dialog: the drive, the output file, the output
// format (ISO, BIN/CUE, NRG or UIF with an optional password) or the export
// of the disc's boot image.  It reads nothing from the disc; the progress
// dialog takes its settings when it closes with OK.
#pragma once

#include <QDialog>
#include <QString>

#include "core/array.h"
#include "drive_commands/cdc_request.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class OrvelFileDialogSettings;
class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelSettings;

// The setting that holds the address of the page explaining UIF images; the
// label shows the tips when it is empty.
inline constexpr const char* kUifInfoPageKey = "UIFInfoPage";

class TISOMakeFromCDRomForm : public QDialog {
    Q_OBJECT
public:
    TISOMakeFromCDRomForm(QWidget* owner, OrvelPrompter& prompter, OrvelSettings& settings,
                          const OrvelMultiLanguage* language);
    ~TISOMakeFromCDRomForm() override;

    void reject() override { done(2); }

    // Chooses the drive given by device path or by the name in its list
    // text's parentheses; false (nothing changed) when none matches.
    bool SelectDrive(const QString& which);
    // The drive-list entry of the chosen item; null without one.
    const _CDC_CDROM_INFO* SelectedDrive() const;
    // The prompter the dialog asks through; the progress dialog that reads
    // with its settings asks through it too.
    OrvelPrompter& Prompter() const { return prompter_; }

    void ISONameEditChange();
    void SpeedButton1Click();
    void FormatComboBoxChange();
    void CDImageRadioButtonClick();
    void RadioButton2Click();
    void OKBitBtnClick();
    void SpeedButton2Click();
    void RegLabelClick();

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    QLabel *Label1, *Label2, *Label3;
    QComboBox* DriverComboBox;
    QLineEdit* ISONameEdit;
    QToolButton* SpeedButton1;
    QComboBox* FormatComboBox;
    QToolButton* SpeedButton2;
    QPushButton* RegLabel;
    QCheckBox* PwdCheckBox;
    QLineEdit *PwdEdit, *CPwdEdit;
    QRadioButton *CDImageRadioButton, *RadioButton2;
    QPushButton *OKBitBtn, *BitBtn3;
    OrvelFileDialogSettings* ISOSaveDialog;

    _Array<_CDC_CDROM_INFO> Drives{28};

private:
    void BuildComponents();
    void LayOut();
    void FillDriveBox();
    void ReplaceExtension(const char* extension);
    const char* FormatExtension() const;

    OrvelPrompter& prompter_;
    OrvelSettings& settings_;
    const OrvelMultiLanguage* language_;
};

// The output name with its extension replaced: the name part starts after
// the last '/'; its last '.' and what follows give way to extension.  An
// empty name stays empty.
QString ReplaceOutputExtension(const QString& path, const char* extension);

// The message for a drive argument that names no drive of the list.
QString NoSuchDriveText(const QString& drive);
