/*
 * Edits the properties of a disc image document: its volume texts, file systems, name rules and
 * serial numbers. FormCreate copies the settings from document_ and serials_ into the widgets, and
 * BitBtn1Click writes them back after its checks, so Cancel changes nothing. The volume texts live
 * in WorkingTexts, one half for ISO9660 and one for Joliet; a single row of edits shows one half
 * at a time, and LoadTexts and StoreTexts move it in and out. Check boxes that exclude or need
 * each other are kept consistent by rule methods that set one another off through Qt's toggled
 * signal.
 */
#include "gui/dialogs/orvel_property_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/dialog_texts.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/volume_descriptor.h"

using orvel::iso9660::kVolumeTextFields;

namespace {

// Describes one edit of the label page. Its index in kTextEdits is also the index into edits_,
// loaded_ and kVolumeTextFields, so the tables must keep the same order.
struct TextEditInfo {
    const char* name;
    const char* label;
    int limit;  // characters the user may type
};

// In the order of the fields in a half of the volume texts.
constexpr TextEditInfo kTextEdits[TOrvelPropertyForm::kTextCount] = {
    {"VolEdit", "Volume Label", 16},          {"SysIdEdit", "System Identifier", 16},
    {"VolSetEdit", "Volume Set", 64},         {"PubEdit", "Publisher", 64},
    {"DataPreEdit", "Data Preparer", 64},     {"AppIdEdit", "Application", 64},
    {"CopyrightEdit", "Copyright File", 18},  {"AbsFileEdit", "Abstract File", 18},
    {"BibGraphEdit", "Bibliographic File", 18},
};
// Index of the one field that is stored as single bytes in both halves; the other fields of the
// Joliet half are big-endian UTF-16.
constexpr int kSystemIdField = 1;

// Removes spaces at the end only: "DISC  " becomes "DISC", " A B " becomes " A B", and a field of
// nothing but spaces becomes empty.
QString TrimTrailingBlanks(QString text)
{
    int end = static_cast<int>(text.size());
    while (end > 0 && text[end - 1] == QLatin1Char(' ')) --end;
    text.truncate(end);
    return text;
}

QCheckBox* AddCheck(QLayout* layout, const char* name, const char* caption)
{
    auto* box = NamedComponent(new QCheckBox(QString::fromUtf8(caption)), name);
    layout->addWidget(box);
    return box;
}

QRadioButton* AddRadio(QLayout* layout, const char* name, const char* caption)
{
    auto* button = NamedComponent(new QRadioButton(QString::fromUtf8(caption)), name);
    layout->addWidget(button);
    return button;
}

// A note is named so that the language texts can translate it.
QLabel* AddNote(QLayout* layout, const char* name, const char* text, bool red)
{
    auto* note = NamedComponent(new QLabel(QString::fromUtf8(text)), name);
    note->setWordWrap(true);
    if (red)
        note->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(note);
    return note;
}

// Sets a box by code; its rule runs through its signal only when the state
// really changes.
void SetBox(QCheckBox* box, bool on) { box->setChecked(on); }

}  // namespace

TOrvelPropertyForm::TOrvelPropertyForm(OrvelISOControl& document, _SERIAL_NUMBER_OPTIONS& serials,
                                       OrvelPrompter& prompter, const OrvelMultiLanguage& language, QWidget* owner)
    : QDialog(owner), document_(document), serials_(serials), prompter_(prompter), language_(language)
{
    setObjectName(QStringLiteral("OrvelPropertyForm"));
    setWindowTitle(QStringLiteral("Properties"));
    // The order matters: ConnectRules needs the widgets, and FormCreate relies on the connected
    // rules to settle boxes that depend on each other.
    BuildComponents();
    ConnectRules();
    FormCreate();
}

void TOrvelPropertyForm::BuildComponents()
{
    auto* layout = new QVBoxLayout(this);
    auto* pages = NamedComponent(new QTabWidget, "PageControl1");
    pages->addTab(BuildLabelPage(), QStringLiteral("Label"));
    pages->addTab(BuildISOPage(), QStringLiteral("ISO"));
    pages->addTab(BuildOptimizePage(), QStringLiteral("Optimize"));
    // Opens on the ISO page, the second tab.
    pages->setCurrentIndex(1);
    layout->addWidget(pages);
    AddNote(layout, "NamesNoteLabel",
            "For long file and folder names choose Joliet (for Windows) or Rock Ridge (for Unix and Linux).", true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = NamedComponent(new QPushButton(QStringLiteral("OK")), "BitBtn1");
    auto* cancel = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "BitBtn2");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TOrvelPropertyForm::BitBtn1Click);
    // Closes without writing anything; edited texts are dropped together with WorkingTexts.
    connect(cancel, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    resize(396, 453);
}

QWidget* TOrvelPropertyForm::BuildLabelPage()
{
    auto* page = NamedComponent(new QWidget, "LabelTabSheet");
    auto* layout = new QVBoxLayout(page);
    ISOModeComboBox = NamedComponent(new QComboBox, "ISOModeComboBox");
    // The item's index doubles as the number of the text half: 0 for ISO9660, 1 for Joliet.
    ISOModeComboBox->addItems({QStringLiteral("ISO9660"), QStringLiteral("Joliet")});
    ISOModeComboBox->setAccessibleName(QStringLiteral("Volume descriptor"));
    layout->addWidget(ISOModeComboBox);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    for (int i = 0; i < kTextCount; ++i) {
        edits_[i] = NamedComponent(new QLineEdit, kTextEdits[i].name);
        // Limits typing only; LoadTexts raises it when a stored text is longer.
        edits_[i]->setMaxLength(kTextEdits[i].limit);
        auto* label = new QLabel(QString::fromUtf8(kTextEdits[i].label));
        label->setBuddy(edits_[i]);
        form->addRow(label, edits_[i]);
    }
    layout->addLayout(form);
    SameCheckBox = AddCheck(layout, "SameCheckBox", "Also use the ISO9660 text  for Joliet");
    SameCheckBox->setChecked(true);
    layout->addStretch();
    return page;
}

QWidget* TOrvelPropertyForm::BuildISOPage()
{
    auto* page = NamedComponent(new QWidget, "ISOTabSheet");
    auto* layout = new QVBoxLayout(page);
    auto* systems = NamedComponent(new QGroupBox(QStringLiteral("CD File System")), "GroupBox1");
    auto* grid = new QVBoxLayout(systems);
    ISOCheckBox = AddCheck(grid, "ISOCheckBox", "ISO 9660");
    RRCheckBox = AddCheck(grid, "RRCheckBox", "Rock Ridge");
    HFSCheckBox = AddCheck(grid, "HFSCheckBox", "Apple HFS");
    HFSPlusCheckBox = AddCheck(grid, "HFSPlusCheckBox", "Apple HFS+");
    JolietCheckBox = AddCheck(grid, "JolietCheckBox", "Joliet");
    JolietCheckBox->setToolTip(QStringLiteral("Secondary Volume Descriptor and directories using Unicode"));
    UDFCheckBox = AddCheck(grid, "UDFCheckBox", "UDF");
    UDFCheckBox->setToolTip(QStringLiteral("Universal Disk Format"));
    XBDVDCheckBox = AddCheck(grid, "XBDVDCheckBox", "XBOX DVD Filesystem");
    PSPUMDCheckBox = AddCheck(grid, "PSPUMDCheckBox", "PSP UMD");
    PSPUMDCheckBox->hide();  // its state comes from the document and the rules
    layout->addWidget(systems);

    auto* levels = NamedComponent(new QGroupBox(QStringLiteral("File / Directory names  length")), "GroupBox2");
    auto* levelLayout = new QVBoxLayout(levels);
    ISOLeve1RadioButton = AddRadio(levelLayout, "ISOLeve1RadioButton", "ISO Level 1 (DOS: Max. of 11 = 8 + 3 chars)");
    ISOLevel2RadioButton =
        AddRadio(levelLayout, "ISOLevel2RadioButton", "ISO Level 2 (Windows/Unix: Max. of 31 chars)");
    V2RadioButton = AddRadio(levelLayout, "V2RadioButton", "ISO 9660:1999 v2 (Max. of 207)");
    layout->addWidget(levels);

    auto* serial = NamedComponent(new QGroupBox(QStringLiteral("Volume Serial Number")), "GroupBox3");
    auto* serialLayout = new QVBoxLayout(serial);
    // Serials are unsigned 32-bit numbers: a spin box of Qt is signed.
    auto makeSide = [&](const char* check, const char* checkCaption, const char* keep, const char* keepNum,
                        const char* value, QCheckBox** box, QRadioButton** keepButton, QRadioButton** numButton,
                        QLineEdit** edit) {
        *box = AddCheck(serialLayout, check, checkCaption);
        // All four serial radio buttons end up in the same group box, where Qt would let just one
        // of them be checked. A button group for each side keeps the two choices independent.
        auto* group = new QButtonGroup(serial);
        *keepButton = AddRadio(serialLayout, keep, "Keep serial number with original value.");
        auto* row = new QHBoxLayout;
        *numButton = AddRadio(row, keepNum, "Keep serial nunber with ");
        *edit = NamedComponent(new QLineEdit, value);
        (*edit)->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), *edit));
        (*edit)->setAccessibleName(QStringLiteral("Serial number"));
        row->addWidget(*edit);
        // Adding the row to the group box's layout also gives its widgets their parent.
        serialLayout->addLayout(row);
        group->addButton(*keepButton);
        group->addButton(*numButton);
        // Each side starts disabled; the rules run by FormCreate enable what the boxes allow.
        for (QWidget* w : {static_cast<QWidget*>(*box), static_cast<QWidget*>(*keepButton),
                           static_cast<QWidget*>(*numButton), static_cast<QWidget*>(*edit)})
            w->setEnabled(false);
    };
    makeSide("SNPriCheckBox", "Correct the serial number of  Primary Volume Descriptor", "KeepPriRadioButton",
             "KeepPriNumRadioButton", "SNPriValueSpinEdit", &SNPriCheckBox, &KeepPriRadioButton,
             &KeepPriNumRadioButton, &SNPriValueSpinEdit);
    makeSide("SNSVDCheckBox", "Correct the serial number of  Secondary Volume Descriptor", "KeepSVDRadioButton",
             "KeepSVDNumRadioButton", "SNSVDValueSpinEdit", &SNSVDCheckBox, &KeepSVDRadioButton,
             &KeepSVDNumRadioButton, &SNSVDValueSpinEdit);
    layout->addWidget(serial);
    layout->addStretch();
    return page;
}

QWidget* TOrvelPropertyForm::BuildOptimizePage()
{
    auto* page = NamedComponent(new QWidget, "OptimizeTabSheet");
    auto* layout = new QVBoxLayout(page);
    OnceAllocCheckBox = AddCheck(layout, "OnceAllocCheckBox", "The same files are only allocated once.");
    AddNote(layout, "OptimizeNoteLabel", "This optimization will slow the speed of saving iso file.", false);
    auto* names = NamedComponent(new QGroupBox(QStringLiteral("ISO 9660 File Name Format")), "GroupBox4");
    auto* nameLayout = new QVBoxLayout(names);
    CapitalRadioButton = AddRadio(nameLayout, "CapitalRadioButton", "Convert to uppercase");
    KRadioButton = AddRadio(nameLayout, "KRadioButton", "Keep the original file name");
    LCRadioButton = AddRadio(nameLayout, "LCRadioButton", "Convert to lowercase");
    // A default only; FormCreate sets the button that matches the document.
    CapitalRadioButton->setChecked(true);
    AddNote(nameLayout, "CaseNoteLabel", "Upper case is recommended for DOS and Windows 3.1x.", true);
    layout->addWidget(names);
    layout->addStretch();
    return page;
}

// Connected after the widgets are built, so defaults set while building run no rule. toggled fires
// only when a state really changes, and that is what ends the chains in which one rule sets boxes
// whose rules set others.
void TOrvelPropertyForm::ConnectRules()
{
    connect(ISOCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::ISOCheckBoxRule);
    connect(JolietCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::JolietCheckBoxRule);
    connect(RRCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::RRCheckBoxRule);
    connect(UDFCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::UDFCheckBoxRule);
    connect(XBDVDCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::XBDVDCheckBoxRule);
    connect(PSPUMDCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::PSPUMDCheckBoxRule);
    connect(HFSCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::HFSCheckBoxRule);
    connect(HFSPlusCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::HFSPlusCheckBoxRule);
    connect(SNPriCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::SNPriCheckBoxRule);
    connect(SNSVDCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::SNSVDCheckBoxRule);
    // Both buttons of a pair are connected. A switch toggles both of them, and the later call sees
    // the final state.
    connect(KeepPriRadioButton, &QRadioButton::toggled, this, &TOrvelPropertyForm::PriRadioRule);
    connect(KeepPriNumRadioButton, &QRadioButton::toggled, this, &TOrvelPropertyForm::PriRadioRule);
    connect(KeepSVDRadioButton, &QRadioButton::toggled, this, &TOrvelPropertyForm::SVDRadioRule);
    connect(KeepSVDNumRadioButton, &QRadioButton::toggled, this, &TOrvelPropertyForm::SVDRadioRule);
    connect(SameCheckBox, &QCheckBox::toggled, this, &TOrvelPropertyForm::SameCheckBoxRule);
    connect(ISOModeComboBox, &QComboBox::currentIndexChanged, this, &TOrvelPropertyForm::ISOModeComboBoxChange);
}

void TOrvelPropertyForm::FormCreate()
{
    // Translation comes first, because the serial numbers are appended to two of the captions
    // further down.
    language_.ApplyToForm(this);
    std::copy(document_.VolumeTexts.begin(), document_.VolumeTexts.end(), WorkingTexts.begin());
    // The first half must be loaded before any box is set: JolietCheckBoxRule can reach
    // ISOModeComboBoxChange, which stores the shown texts before it loads others.
    ShownHalf = 0;
    LoadTexts(0, false);

    SameCheckBox->setChecked(serials_.SameTextForJoliet != 0);
    // Each box is set through its rule, so where the document's flags conflict, a later one wins.
    // With both XboxEnabled and PspEnabled set, the PSP rule runs last, checks ISO 9660 again and
    // clears the Xbox box.
    SetBox(JolietCheckBox, document_.JolietEnabled == 1);
    SetBox(RRCheckBox, document_.RockRidgeEnabled != 0);
    SameCheckBoxRule();
    SetBox(ISOCheckBox, document_.ISO9660Enabled != 0);
    SetBox(UDFCheckBox, document_.UDFEnabled != 0);
    SetBox(XBDVDCheckBox, document_.XboxEnabled != 0);
    SetBox(PSPUMDCheckBox, document_.PspEnabled != 0);
    SetBox(HFSCheckBox, document_.HFSEnabled != 0);
    SetBox(HFSPlusCheckBox, document_.HFSPlusEnabled != 0);

    // Any level other than 0 and 1 selects the third button.
    QRadioButton* level = document_.ISOLevel == 0   ? ISOLeve1RadioButton
                          : document_.ISOLevel == 1 ? ISOLevel2RadioButton
                                                    : V2RadioButton;
    level->setChecked(true);

    SNPriCheckBox->setChecked(serials_.CorrectPrimarySerial != 0);
    SNSVDCheckBox->setChecked(serials_.CorrectSupplementarySerial != 0);
    (serials_.KeepPrimarySerial == 1 ? KeepPriRadioButton : KeepPriNumRadioButton)->setChecked(true);
    // The edit gets the number kept in serials_, while the captions below show the serial numbers
    // of the document itself.
    SNPriValueSpinEdit->setText(QString::number(serials_.PrimarySerial));
    (serials_.KeepSupplementarySerial == 1 ? KeepSVDRadioButton : KeepSVDNumRadioButton)->setChecked(true);
    SNSVDValueSpinEdit->setText(QString::number(serials_.SupplementarySerial));
    // Called directly because setChecked sends no signal when the state stays the same. With the
    // box off, this also disables the number edit again after the radio buttons above may have
    // enabled it.
    SNPriCheckBoxRule();
    SNSVDCheckBoxRule();
    KeepPriRadioButton->setText(KeepPriRadioButton->text() + QStringLiteral("SN: %1").arg(document_.PrimarySerial));
    KeepSVDRadioButton->setText(KeepSVDRadioButton->text() + QStringLiteral("SN: %1").arg(document_.JolietSerial));

    // Run last, again without relying on a signal: with ISO 9660 or Joliet off, the serial
    // controls of that side must end up disabled whatever their own box says.
    ISOCheckBoxRule();
    JolietCheckBoxRule();

    OnceAllocCheckBox->setChecked(document_.AllocateSameFilesOnce != 0);
    // 1 keeps names, 2 makes them lowercase, and any other value means uppercase; BitBtn1Click
    // writes the same numbers.
    QRadioButton* nameCase = document_.NameCase == 1 ? KRadioButton : document_.NameCase == 2 ? LCRadioButton
                                                                                              : CapitalRadioButton;
    nameCase->setChecked(true);
}

// Shows one half of WorkingTexts in the edits. half picks the bytes and joliet the encoding; the
// two calls in use are (0, false) and (1, true).
void TOrvelPropertyForm::LoadTexts(int half, bool joliet)
{
    const uint8_t* base = WorkingTexts.data() + half * OrvelISOControl::kVolumeTextsHalf;
    for (int i = 0; i < kTextCount; ++i) {
        const uint8_t* field = base + kVolumeTextFields[i].textOffset;
        const size_t size = kVolumeTextFields[i].size;
        QString text;
        if (joliet && i != kSystemIdField) {
            text = QString::fromStdString(orvel::text::Utf16BEToUtf8(field, size));
        } else {
            // A field may be full and have no zero at its end, so the search stops at the field's
            // size.
            const size_t length = strnlen(reinterpret_cast<const char*>(field), size);
            text = QString::fromUtf8(reinterpret_cast<const char*>(field), static_cast<qsizetype>(length));
        }
        text = TrimTrailingBlanks(text);
        // A text read from an image may be longer than a user may type; it
        // is shown whole.
        edits_[i]->setMaxLength(std::max<int>(kTextEdits[i].limit, static_cast<int>(text.size())));
        // The length limit is set before the text, since setText cuts at the limit. A stored label
        // of 20 characters raises the limit from 16 to 20, and loading a short one brings it back
        // to 16.
        edits_[i]->setText(text);
        // Keeps the text as shown, so StoreTexts can tell whether the user changed it.
        loaded_[i] = text;
    }
    loadedHalf_ = half;
}

// Writes the edits into one half of WorkingTexts. Fields left untouched are skipped, but only when
// the target is the half they were loaded from; for the other half, all fields are written.
void TOrvelPropertyForm::StoreTexts(int half, bool joliet)
{
    uint8_t* base = WorkingTexts.data() + half * OrvelISOControl::kVolumeTextsHalf;
    for (int i = 0; i < kTextCount; ++i) {
        const QString text = edits_[i]->text();
        if (half == loadedHalf_ && text == loaded_[i])
            continue;  // untouched: the stored bytes stay, trailing blanks included
        uint8_t* field = base + kVolumeTextFields[i].textOffset;
        const size_t size = kVolumeTextFields[i].size;
        // Clears two bytes past the field's size as well, which leaves a zero behind a full text,
        // enough even for a UTF-16 unit. The place of each field must therefore have room for size
        // + 2 bytes.
        std::memset(field, 0, size + 2);
        const std::string utf8 = text.toStdString();
        if (joliet && i != kSystemIdField) {
            const std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(utf8);
            // Utf16BECut decides how many bytes are copied for this field size; the rest stays
            // zero from the memset.
            std::copy_n(units.begin(), orvel::text::Utf16BECut(units, size), field);
        } else {
            // size counts bytes while the edit counts characters: sixteen letters "é" take 32
            // bytes in UTF-8, so the cut has to be made on the encoded text.
            const std::string cut = CutUtf8Bytes(utf8, size);
            std::memcpy(field, cut.data(), cut.size());
        }
        // The stored text becomes the new point of comparison, so storing the same half again
        // writes nothing.
        loaded_[i] = text;
    }
    loadedHalf_ = half;
}

void TOrvelPropertyForm::EnableTextEdits(bool on)
{
    for (QLineEdit* edit : edits_) edit->setEnabled(on);
}

// Rock Ridge, Joliet and PSP UMD depend on ISO 9660 and are cleared with it, while switching it on
// excludes the Xbox file system.
void TOrvelPropertyForm::ISOCheckBoxRule()
{
    const bool on = ISOCheckBox->isChecked();
    if (on) {
        SetBox(XBDVDCheckBox, false);
    } else {
        SetBox(JolietCheckBox, false);
        SetBox(RRCheckBox, false);
        SNPriValueSpinEdit->setEnabled(false);
        SetBox(PSPUMDCheckBox, false);
    }
    SNPriCheckBox->setEnabled(on);
    KeepPriRadioButton->setEnabled(on);
    KeepPriNumRadioButton->setEnabled(on);
    // The lines above enable both radio buttons; the serial box then has its say and disables them
    // again if it is off.
    if (on)
        SNPriCheckBoxRule();
}

// Joliet needs ISO 9660 and excludes PSP UMD. It also controls whether the second text half can be
// chosen and its serial number set.
void TOrvelPropertyForm::JolietCheckBoxRule()
{
    const bool on = JolietCheckBox->isChecked();
    if (on) {
        SetBox(ISOCheckBox, true);
    } else if (ISOModeComboBox->currentIndex() != 0) {
        // Leaving the Joliet half this way still saves its texts, because ISOModeComboBoxChange
        // stores the shown half before it loads the other.
        ISOModeComboBox->setCurrentIndex(0);  // its change rule runs through the signal
    } else {
        // The index is already 0, so no signal would come; the direct call stores and reloads the
        // first half and leaves its edits enabled.
        ISOModeComboBoxChange();
    }
    ISOModeComboBox->setEnabled(on);
    SameCheckBox->setEnabled(on);
    SNSVDCheckBox->setEnabled(on);
    KeepSVDRadioButton->setEnabled(on);
    KeepSVDNumRadioButton->setEnabled(on);
    if (on) {
        // Runs after the radio buttons were enabled above, so the serial box decides their final
        // state.
        SNSVDCheckBoxRule();
        SetBox(PSPUMDCheckBox, false);
    } else {
        SNSVDValueSpinEdit->setEnabled(false);
    }
}

// Switching Rock Ridge off affects no other box.
void TOrvelPropertyForm::RRCheckBoxRule()
{
    if (!RRCheckBox->isChecked())
        return;
    SetBox(ISOCheckBox, true);
    SetBox(PSPUMDCheckBox, false);
}

void TOrvelPropertyForm::UDFCheckBoxRule()
{
    if (!UDFCheckBox->isChecked())
        return;
    // Only Xbox and PSP UMD are excluded; UDF may stand beside ISO 9660 and either HFS.
    SetBox(XBDVDCheckBox, false);
    SetBox(PSPUMDCheckBox, false);
}

void TOrvelPropertyForm::XBDVDCheckBoxRule()
{
    if (!XBDVDCheckBox->isChecked())
        return;
    // Joliet and Rock Ridge aren't in the list because ISOCheckBoxRule clears them once ISO 9660
    // is off.
    for (QCheckBox* box : {ISOCheckBox, UDFCheckBox, PSPUMDCheckBox, HFSCheckBox, HFSPlusCheckBox})
        SetBox(box, false);
    // If ISO 9660 was already off, its signal didn't fire; the direct call brings the serial
    // controls into line in that case too.
    ISOCheckBoxRule();
}

// PSP UMD allows ISO 9660 alone. The box is hidden, so it gets checked from the document in
// FormCreate and not by the user.
void TOrvelPropertyForm::PSPUMDCheckBoxRule()
{
    if (!PSPUMDCheckBox->isChecked())
        return;
    // Checked first, as PSP UMD needs it; its rule also clears the Xbox box.
    SetBox(ISOCheckBox, true);
    for (QCheckBox* box : {JolietCheckBox, RRCheckBox, UDFCheckBox, XBDVDCheckBox, HFSCheckBox, HFSPlusCheckBox})
        SetBox(box, false);
    // Both rules run once more in case neither box changed, so that the serial and Joliet controls
    // match the final state.
    ISOCheckBoxRule();
    JolietCheckBoxRule();
}

void TOrvelPropertyForm::HFSCheckBoxRule()
{
    if (!HFSCheckBox->isChecked())
        return;
    // The two HFS kinds exclude each other: checking one clears the other, whose own rule returns
    // at once because it is now off.
    for (QCheckBox* box : {XBDVDCheckBox, PSPUMDCheckBox, HFSPlusCheckBox}) SetBox(box, false);
}

void TOrvelPropertyForm::HFSPlusCheckBoxRule()
{
    if (!HFSPlusCheckBox->isChecked())
        return;
    for (QCheckBox* box : {XBDVDCheckBox, PSPUMDCheckBox, HFSCheckBox}) SetBox(box, false);
}

// The number edit can be used when this box is on and the "with" button is chosen; PriRadioRule
// looks at the button alone, so it is called here only with the box on.
void TOrvelPropertyForm::SNPriCheckBoxRule()
{
    const bool on = SNPriCheckBox->isChecked();
    KeepPriRadioButton->setEnabled(on);
    KeepPriNumRadioButton->setEnabled(on);
    if (on)
        PriRadioRule();
    else
        SNPriValueSpinEdit->setEnabled(false);
}

// The same rule for the Joliet serial number, with SVDRadioRule deciding about the edit.
void TOrvelPropertyForm::SNSVDCheckBoxRule()
{
    const bool on = SNSVDCheckBox->isChecked();
    KeepSVDRadioButton->setEnabled(on);
    KeepSVDNumRadioButton->setEnabled(on);
    if (on)
        SVDRadioRule();
    else
        SNSVDValueSpinEdit->setEnabled(false);
}

void TOrvelPropertyForm::PriRadioRule() { SNPriValueSpinEdit->setEnabled(KeepPriNumRadioButton->isChecked()); }

void TOrvelPropertyForm::SVDRadioRule() { SNSVDValueSpinEdit->setEnabled(KeepSVDNumRadioButton->isChecked()); }

void TOrvelPropertyForm::SameCheckBoxRule()
{
    // The option locks the Joliet texts only; while the ISO9660 half is shown, the edits stay as
    // they are.
    if (ShownHalf == 1)
        EnableTextEdits(!SameCheckBox->isChecked());
}

void TOrvelPropertyForm::ISOModeComboBoxChange()
{
    // Must come before any load, while ShownHalf still names the half that the edits belong to;
    // otherwise the user's changes would be lost or land in the wrong half.
    StoreTexts(ShownHalf, ShownHalf == 1);
    const int index = ISOModeComboBox->currentIndex();
    if (index == 1) {
        LoadTexts(1, true);
        // With the shared text option on, the Joliet half can be read but not edited. The ISO9660
        // texts are copied over it later, in BitBtn1Click.
        EnableTextEdits(!SameCheckBox->isChecked());
    } else {
        LoadTexts(0, false);
        EnableTextEdits(true);
    }
    ShownHalf = index;
}

// Reads an unsigned 32-bit number and leaves *value alone on failure. The edit's validator limits
// the length to ten digits but not the range, so 4294967296 can be typed and is refused here, as
// is an empty field.
bool TOrvelPropertyForm::SerialValue(QLineEdit* edit, uint32_t* value) const
{
    bool ok = false;
    const qulonglong number = edit->text().toULongLong(&ok);
    if (!ok || number > 0xFFFFFFFFull)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Checks everything before the first write, so a refused OK leaves the document and the serial
// options as they were.
void TOrvelPropertyForm::BitBtn1Click()
{
    // Joliet, Rock Ridge and PSP UMD aren't asked for, since their rules switch ISO 9660 on with
    // them.
    const bool anySystem = UDFCheckBox->isChecked() || ISOCheckBox->isChecked() || XBDVDCheckBox->isChecked() ||
                           HFSCheckBox->isChecked() || HFSPlusCheckBox->isChecked();
    if (!anySystem) {
        prompter_.Message(this, QStringLiteral("At least one cd files system must be selected."),
                          QStringLiteral("error"), OrvelButtons::Ok, OrvelIcon::Error);
        return;  // stays open with everything entered
    }
    uint32_t primaryValue = 0, jolietValue = 0;
    // Both numbers are checked whatever the serial boxes say, because both are stored below.
    if (!SerialValue(SNPriValueSpinEdit, &primaryValue) || !SerialValue(SNSVDValueSpinEdit, &jolietValue)) {
        prompter_.Message(this, QStringLiteral("A serial number must be a number from 0 to 4294967295."),
                          QStringLiteral("error"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    // Brings the edits on screen into WorkingTexts; the other half was stored when the user
    // switched away from it.
    StoreTexts(ShownHalf, ShownHalf == 1);
    if (SameCheckBox->isChecked()) {
        // Copies the ISO9660 texts into the Joliet half by way of the edits. As they were loaded
        // from half 0, StoreTexts(1, true) writes all fields and converts them: the label "DISK"
        // becomes the bytes 00 44 00 49 00 53 00 4B. The system identifier stays in single bytes.
        LoadTexts(0, false);
        StoreTexts(1, true);
    }
    std::copy(WorkingTexts.begin(), WorkingTexts.end(), document_.VolumeTexts.begin());
    serials_.SameTextForJoliet = SameCheckBox->isChecked() ? 1 : 0;

    document_.JolietEnabled = JolietCheckBox->isChecked() ? 1 : 0;
    document_.UDFEnabled = UDFCheckBox->isChecked() ? 1 : 0;
    document_.ISO9660Enabled = ISOCheckBox->isChecked() ? 1 : 0;
    document_.XboxEnabled = XBDVDCheckBox->isChecked() ? 1 : 0;
    document_.PspEnabled = PSPUMDCheckBox->isChecked() ? 1 : 0;
    document_.HFSEnabled = HFSCheckBox->isChecked() ? 1 : 0;
    document_.HFSPlusEnabled = HFSPlusCheckBox->isChecked() ? 1 : 0;
    // Xbox overrides the flags just taken from the boxes. Rock Ridge is cleared through its box,
    // which has to happen before RockRidgeEnabled is read from it below.
    if (document_.XboxEnabled == 1) {
        document_.UDFEnabled = document_.ISO9660Enabled = document_.PspEnabled = document_.HFSEnabled = 0;
        RRCheckBox->setChecked(false);
    }
    // Likewise for PSP UMD, which also drops Joliet but leaves ISO9660Enabled as the box set it.
    if (document_.PspEnabled == 1) {
        document_.UDFEnabled = document_.XboxEnabled = document_.HFSEnabled = 0;
        document_.JolietEnabled = 0;
        RRCheckBox->setChecked(false);
    }
    // The reverse of the choice in FormCreate: 0, 1, or 2 when neither of the first two buttons is
    // checked.
    document_.ISOLevel = ISOLeve1RadioButton->isChecked() ? 0 : ISOLevel2RadioButton->isChecked() ? 1 : 2;
    document_.RockRidgeEnabled = RRCheckBox->isChecked() ? 1 : 0;

    serials_.CorrectPrimarySerial = SNPriCheckBox->isChecked() ? 1 : 0;
    serials_.CorrectSupplementarySerial = SNSVDCheckBox->isChecked() ? 1 : 0;
    serials_.KeepPrimarySerial = KeepPriRadioButton->isChecked() ? 1 : 0;
    // The typed number is stored even when the original one is to be kept, so it is there the next
    // time the dialog opens.
    serials_.PrimarySerial = primaryValue;
    serials_.KeepSupplementarySerial = KeepSVDRadioButton->isChecked() ? 1 : 0;
    serials_.SupplementarySerial = jolietValue;

    document_.AllocateSameFilesOnce = OnceAllocCheckBox->isChecked() ? 1 : 0;
    document_.NameCase = KRadioButton->isChecked() ? 1 : LCRadioButton->isChecked() ? 2 : 0;
    done(kResultOk);
}

// Reads the volume label from the ISO9660 half of the document itself, not from a dialog's working
// copy. The length is bounded by the field's size, and spaces at the end are dropped; an empty or
// blank field gives an empty string.
std::string TOrvelPropertyForm::VolumeIdentifier(const OrvelISOControl& document)
{
    const char* field = reinterpret_cast<const char*>(document.VolumeTexts.data() + kVolumeTextFields[0].textOffset);
    std::string text(field, strnlen(field, kVolumeTextFields[0].size));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}
