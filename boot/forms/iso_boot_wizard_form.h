// The boot item wizard: creates or edits one item of a multi-boot menu page
// by page: what the item does, where its boot image comes from, which BIOS
// drive it boots, and its description and hot key.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "boot/multi_boot_image.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class BootHotKeyEdit;
class OrvelFileDialogSettings;
class OrvelISONodeFile;
struct BootFormContext;

// The BIOS drive of an entry of the drive list: A:, B:, then hard disks.
uint8_t BiosDriveOfEntry(int entry);
// The name of a boot image exported from an image file: its file name with
// the last extension replaced by ".bif" (appended when it has none).
std::string ExportedBootImageName(const std::string& imagePath);

class TISOBootWizardForm : public QDialog {
    Q_OBJECT

public:
    // item: the item to edit (copied), or null for a new item.
    TISOBootWizardForm(const BootFormContext& context, const _ORVEL_BOOT_ITEM* item, QWidget* owner = nullptr);

    void FormCreate();
    void ShowItem();
    void NextBtnClick();
    void BackBtnClick();
    void FinishBtnClick();
    void BWPageControlChange();
    void BootDescEditChange();
    void FromImageRadioBtnClick();
    void ImageFileBrwBtnClick();
    void FromCompBrwBtnClick();
    void FromImageFileBrwBtnClick();
    void reject() override;

    _ORVEL_BOOT_ITEM Item;
    std::vector<QWidget*> PageHistory;
    OrvelISONodeFile* ChosenNode = nullptr;

    QStackedWidget* BWPageControl = nullptr;
    QWidget* BootTypeTabSheet = nullptr;
    QWidget* BITabSheet = nullptr;
    QWidget* DescTabSheet = nullptr;
    QWidget* BootDiskTabSheet = nullptr;
    QButtonGroup* BootTypeGroup = nullptr;
    QRadioButton* BBRadioBtn = nullptr;
    QRadioButton* BFRadioBtn = nullptr;
    QRadioButton* BHRadioBtn = nullptr;
    QRadioButton* RebootRadioBtn = nullptr;
    QButtonGroup* SourceGroup = nullptr;
    QRadioButton* NoChangeRadioBtn = nullptr;
    QRadioButton* FromFileRadioBtn = nullptr;
    QLineEdit* ImageFileEdit = nullptr;
    QToolButton* ImageFileBrwBtn = nullptr;
    QRadioButton* FromCompRadioBtn = nullptr;
    QLineEdit* FromCompEdit = nullptr;
    QToolButton* FromCompBrwBtn = nullptr;
    QRadioButton* FromImageRadioBtn = nullptr;
    QLineEdit* FromImageEdit = nullptr;
    QToolButton* FromImageFileBrwBtn = nullptr;
    QRadioButton* FromFloppyRadioBtn = nullptr;
    QLineEdit* BootDescEdit = nullptr;
    BootHotKeyEdit* BootHotKey = nullptr;
    QComboBox* BootFromComboBox = nullptr;
    QPushButton* BackBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* FinishBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    OrvelFileDialogSettings* BootOpenDialog = nullptr;
    OrvelFileDialogSettings* BootSaveDialog = nullptr;

private:
    void BuildTypePage();
    void BuildSourcePage();
    void BuildDescPage();
    void BuildDiskPage();
    void BuildButtons();
    void ShowPage(QWidget* page);
    QWidget* NextFromType();
    bool TakeSource();
    bool ExportFromImage();
    bool ReadFloppyImage();
    void Refuse(const char* key, const char* english);

    const BootFormContext& context_;
};
