// The image properties dialog: the volume texts of the primary and Joliet
// descriptors, the file systems the next save writes, the name length and
// case of ISO 9660 names, shared extents for identical files, and how the
// in-place writer treats the two volume serial numbers.
//
// The dialog edits a private copy of the volume texts and writes everything
// back at once, only when OK passes its check.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <string>

#include "imagetree/iso_control.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class OrvelMultiLanguage;
class OrvelPrompter;
struct _SERIAL_NUMBER_OPTIONS;

class TOrvelPropertyForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTextCount = 9;

    // document, serials, prompter and language outlive the dialog.
    TOrvelPropertyForm(OrvelISOControl& document, _SERIAL_NUMBER_OPTIONS& serials, OrvelPrompter& prompter,
                       const OrvelMultiLanguage& language, QWidget* owner = nullptr);

    // The nine edits from one half of WorkingTexts (0 primary, 1 Joliet);
    // joliet reads the fields (all but the system identifier) as UTF-16.
    void LoadTexts(int half, bool joliet);
    // The nine edits into one half.  A field whose edit still shows what was
    // loaded from that half keeps its bytes as they were.
    void StoreTexts(int half, bool joliet);
    void EnableTextEdits(bool on);
    // OK: checks, then writes every setting; stays open when the check fails.
    void BitBtn1Click();

    // The primary volume identifier of the document's texts, for naming the
    // image's root folder after OK.
    static std::string VolumeIdentifier(const OrvelISOControl& document);

    std::array<uint8_t, OrvelISOControl::kVolumeTextsSize> WorkingTexts{};
    int ShownHalf = 0;

private:
    void BuildComponents();
    QWidget* BuildLabelPage();
    QWidget* BuildISOPage();
    QWidget* BuildOptimizePage();
    void ConnectRules();
    void FormCreate();

    // The rules between the boxes; each acts on the box's present state.
    void ISOCheckBoxRule();
    void JolietCheckBoxRule();
    void RRCheckBoxRule();
    void UDFCheckBoxRule();
    void XBDVDCheckBoxRule();
    void PSPUMDCheckBoxRule();
    void HFSCheckBoxRule();
    void HFSPlusCheckBoxRule();
    void SNPriCheckBoxRule();
    void SNSVDCheckBoxRule();
    void PriRadioRule();
    void SVDRadioRule();
    void SameCheckBoxRule();
    void ISOModeComboBoxChange();
    bool SerialValue(QLineEdit* edit, uint32_t* value) const;

    OrvelISOControl& document_;
    _SERIAL_NUMBER_OPTIONS& serials_;
    OrvelPrompter& prompter_;
    const OrvelMultiLanguage& language_;

    std::array<QLineEdit*, kTextCount> edits_{};
    // What LoadTexts put into each edit, and from which half.
    std::array<QString, kTextCount> loaded_{};
    int loadedHalf_ = -1;

    QComboBox* ISOModeComboBox = nullptr;
    QCheckBox* SameCheckBox = nullptr;
    QCheckBox* ISOCheckBox = nullptr;
    QCheckBox* RRCheckBox = nullptr;
    QCheckBox* HFSCheckBox = nullptr;
    QCheckBox* HFSPlusCheckBox = nullptr;
    QCheckBox* JolietCheckBox = nullptr;
    QCheckBox* UDFCheckBox = nullptr;
    QCheckBox* XBDVDCheckBox = nullptr;
    QCheckBox* PSPUMDCheckBox = nullptr;
    QRadioButton* ISOLeve1RadioButton = nullptr;
    QRadioButton* ISOLevel2RadioButton = nullptr;
    QRadioButton* V2RadioButton = nullptr;
    QCheckBox* SNPriCheckBox = nullptr;
    QRadioButton* KeepPriRadioButton = nullptr;
    QRadioButton* KeepPriNumRadioButton = nullptr;
    QLineEdit* SNPriValueSpinEdit = nullptr;
    QCheckBox* SNSVDCheckBox = nullptr;
    QRadioButton* KeepSVDRadioButton = nullptr;
    QRadioButton* KeepSVDNumRadioButton = nullptr;
    QLineEdit* SNSVDValueSpinEdit = nullptr;
    QCheckBox* OnceAllocCheckBox = nullptr;
    QRadioButton* CapitalRadioButton = nullptr;
    QRadioButton* KRadioButton = nullptr;
    QRadioButton* LCRadioButton = nullptr;
};
