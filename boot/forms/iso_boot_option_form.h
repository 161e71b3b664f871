// The boot options dialog ("Bootable Option"): makes the open image bootable
// from a boot image file, a floppy disk or a multi-boot project.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class OrvelFileDialogSettings;
struct BootFormContext;

// The El Torito setting that a boot image of this size gets without expert
// settings: floppy emulation for the three floppy sizes (one sector), else
// no emulation with the size in 512-byte sectors rounded up.
struct BootEmulation {
    int32_t MediaType = 0;
    int32_t SectorCount = 1;
};
BootEmulation BootEmulationForSize(uint64_t bytes);

// The expert texts: a load segment of 1 to 4 hex digits; a sector count of
// decimal digits from 1 to 128.  False when the text is not one.
bool ParseLoadSegment(const QString& text, int32_t* segment);
bool ParseSectorCount(const QString& text, int32_t* count);

class TISOBootOptionForm : public QDialog {
    Q_OBJECT

public:
    TISOBootOptionForm(const BootFormContext& context, QWidget* owner = nullptr);

    void FormCreate();
    void ExpertCheckBoxClick();
    void FromFloppyBtnClick();
    void ImageFileEditChange();
    void ImageFileBrwBtnClick();
    void MBIFileBrwBtnClick();
    void OkBtnClick();
    void ApplyMultiBootProject();
    void reject() override;

    QRadioButton* FromFloppyBtn = nullptr;
    QRadioButton* FromMBIFileBtn = nullptr;
    QLineEdit* MBIFileEdit = nullptr;
    QToolButton* MBIFileBrwBtn = nullptr;
    QRadioButton* FromFileBtn = nullptr;
    QLineEdit* ImageFileEdit = nullptr;
    QToolButton* ImageFileBrwBtn = nullptr;
    QCheckBox* ExpertCheckBox = nullptr;
    QGroupBox* ExpertGroupBox = nullptr;
    QComboBox* EnumComboBox = nullptr;
    QLineEdit* LSEdit = nullptr;
    QLineEdit* SectorCountEdit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    OrvelFileDialogSettings* MBIOpenDialog = nullptr;
    OrvelFileDialogSettings* BootOpenDialog = nullptr;

private:
    void BuildComponents();
    QGroupBox* BuildExpertGroup();
    bool ReadExpertSettings(int32_t* mediaType, int32_t* segment, int32_t* sectors);
    // The boot image file of the file or floppy source; false when the
    // dialog must stay open (a message, if any, was shown).
    bool TakeBootImageFile(std::string* path);
    void Refuse(const char* key, const char* english);

    const BootFormContext& context_;
};
