/*
 * Lets the user pick a boot image source (floppy, multi-boot project or image file) and puts it
 * into the open document. The widgets hold the dialog's state, and the click and change handlers
 * work out afresh from them what is enabled. OK takes one of two paths: a project is loaded and
 * applied whole, while a floppy or file first becomes a path on disk, gets its media type, segment
 * and sector count from the expert fields or the file size, and goes to SetBootImage. On the
 * second path a refused input or failed step leaves the dialog open.
 */
#include "boot/forms/iso_boot_option_form.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/floppy_image_read.h"
#include "boot/multi_boot_image.h"
#include "core/status_codes.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "imagetree/iso_control.h"

namespace {

// Exact byte sizes of the three floppy formats: 2400, 2880 and 5760 sectors of 512 bytes. One byte
// more or less and the file no longer counts as a floppy image.
constexpr uint64_t kFloppy12 = 1228800;
constexpr uint64_t kFloppy144 = 1474560;
constexpr uint64_t kFloppy288 = 2949120;
// 4 GiB; the checks use >=, so a file of exactly this size is refused as well.
constexpr uint64_t kBootFileLimit = 4294967296ull;
constexpr int kFloppy144Entry = 2;

// The order matters: ReadExpertSettings passes the chosen index on as the media type, and
// BootEmulationForSize returns the same numbers (0 none, 1 to 3 the floppies). kFloppy144Entry is
// an index into this list too.
const char* const kEmulations[] = {"No Enumlation", "Floppy Enumlation 1.20MB", "Floppy Enumlation 1.44MB",
                                   "Floppy Enumlation 2.88MB", "Harddisk Enumlation"};

QToolButton* BrowseButton(QWidget* parent, const char* name, const char* accessible)
{
    auto* button = NamedComponent(new QToolButton(parent), name);
    button->setText(QStringLiteral("..."));
    button->setAccessibleName(QLatin1String(accessible));
    return button;
}

}  // namespace

// A floppy-sized file gets its media type and a count of one sector. Any other size means no
// emulation, with the whole file counted in 512-byte sectors, rounded up: 2049 bytes give (2049 +
// 511) / 512 = 5, and an empty file gives 0.
BootEmulation BootEmulationForSize(uint64_t bytes)
{
    switch (bytes) {
    case kFloppy12: return {1, 1};
    case kFloppy144: return {2, 1};
    case kFloppy288: return {3, 1};
    default: break;
    }
    // Counts past the catalog's 16-bit field are held back by the document.
    const uint64_t sectors = (bytes + 511) / 512;
    // The clamp keeps the cast in range for huge sizes. Files under kBootFileLimit stay far below
    // it, at 8388608 sectors at most.
    return {0, static_cast<int32_t>(std::min<uint64_t>(sectors, INT32_MAX))};
}

// Reads the text as hex without a prefix: "7C0" gives 1984. Four characters at most keep the value
// within 0xFFFF. Refused text leaves *segment as it was.
bool ParseLoadSegment(const QString& text, int32_t* segment)
{
    if (text.isEmpty() || text.size() > 4)
        return false;
    for (QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    *segment = static_cast<int32_t>(text.toUInt(nullptr, 16));
    return true;
}

// The digit test turns away signs and spaces, and the three-character limit keeps toInt from
// overflowing. "008" passes as 8; "0" and "129" fail the range check. *count changes only on
// success.
bool ParseSectorCount(const QString& text, int32_t* count)
{
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int value = text.toInt();
    if (value < 1 || value > 128)
        return false;
    *count = value;
    return true;
}

TISOBootOptionForm::TISOBootOptionForm(const BootFormContext& context, QWidget* owner)
    : QDialog(owner), context_(context)
{
    setObjectName(QStringLiteral("ISOBootOptionForm"));
    setWindowTitle(QStringLiteral("Bootable Option"));
    // The widgets must exist before FormCreate, which translates them and sets their first state.
    BuildComponents();
    FormCreate();
}

void TISOBootOptionForm::BuildComponents()
{
    FromFloppyBtn = NamedComponent(new QRadioButton(QStringLiteral("From bootable floppy driver. "), this), "FromFloppyBtn");
    FromMBIFileBtn =
        NamedComponent(new QRadioButton(QStringLiteral("From multi-bootable image file. "), this), "FromMBIFileBtn");
    MBIFileEdit = NamedComponent(new QLineEdit(this), "MBIFileEdit");
    MBIFileEdit->setAccessibleName(QStringLiteral("Multi-boot project file"));
    MBIFileBrwBtn = BrowseButton(this, "MBIFileBrwBtn", "Choose a multi-boot project file");
    FromFileBtn = NamedComponent(new QRadioButton(QStringLiteral("From bootable Image File"), this), "FromFileBtn");
    // The radio buttons share this dialog as parent, so Qt keeps them exclusive: checking one
    // clears the others.
    FromFileBtn->setChecked(true);
    ImageFileEdit = NamedComponent(new QLineEdit(this), "ImageFileEdit");
    ImageFileEdit->setAccessibleName(QStringLiteral("Boot image file"));
    ImageFileBrwBtn = BrowseButton(this, "ImageFileBrwBtn", "Choose a boot image file");
    ExpertCheckBox = NamedComponent(
        new QCheckBox(QStringLiteral("Enable Expert Settings (For advanced  users only!)"), this), "ExpertCheckBox");
    ExpertGroupBox = BuildExpertGroup();
    OkBtn = NamedComponent(new QPushButton(QStringLiteral("OK"), this), "OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = NamedComponent(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    MBIOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("MBIOpenDialog"), QString(),
                                                QStringLiteral("Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*"),
                                                QStringLiteral("mbi"));
    BootOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("BootOpenDialog"), QString(),
                                                 QStringLiteral("Boot Image File(*.*)|*.*"));

    auto* sources = new QGridLayout;
    sources->addWidget(FromFloppyBtn, 0, 0, 1, 2);
    sources->addWidget(FromMBIFileBtn, 1, 0, 1, 2);
    sources->addWidget(MBIFileEdit, 2, 0);
    sources->addWidget(MBIFileBrwBtn, 2, 1);
    sources->addWidget(FromFileBtn, 3, 0, 1, 2);
    sources->addWidget(ImageFileEdit, 4, 0);
    sources->addWidget(ImageFileBrwBtn, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    // Makes the dialog follow its contents' size, so it shrinks and grows as the expert group is
    // hidden and shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(sources);
    layout->addWidget(ExpertCheckBox);
    layout->addWidget(ExpertGroupBox);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    // One handler serves all three buttons because it reads their checked states rather than
    // asking which was clicked.
    for (QRadioButton* radio : {FromFloppyBtn, FromMBIFileBtn, FromFileBtn})
        connect(radio, &QRadioButton::clicked, this, &TISOBootOptionForm::FromFloppyBtnClick);
    connect(ExpertCheckBox, &QCheckBox::clicked, this, &TISOBootOptionForm::ExpertCheckBoxClick);
    // textChanged also fires for setText, so a path filled in by a browse button updates OK just
    // as typing does.
    connect(ImageFileEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::ImageFileEditChange);
    connect(MBIFileEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::ImageFileEditChange);
    connect(ImageFileBrwBtn, &QToolButton::clicked, this, &TISOBootOptionForm::ImageFileBrwBtnClick);
    connect(MBIFileBrwBtn, &QToolButton::clicked, this, &TISOBootOptionForm::MBIFileBrwBtnClick);
    // OK is not tied to accept: OkBtnClick decides whether the dialog may close.
    connect(OkBtn, &QPushButton::clicked, this, &TISOBootOptionForm::OkBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TISOBootOptionForm::reject);
}

QGroupBox* TISOBootOptionForm::BuildExpertGroup()
{
    auto* group = NamedComponent(new QGroupBox(QStringLiteral("Expert Settings"), this), "ExpertGroupBox");
    EnumComboBox = NamedComponent(new QComboBox(group), "EnumComboBox");
    for (const char* kind : kEmulations) EnumComboBox->addItem(QLatin1String(kind));
    EnumComboBox->setCurrentIndex(kFloppy144Entry);
    LSEdit = NamedComponent(new QLineEdit(QStringLiteral("7C0"), group), "LSEdit");
    SectorCountEdit = NamedComponent(new QLineEdit(QStringLiteral("1"), group), "SectorCountEdit");
    auto* form = new QFormLayout(group);
    form->addRow(NamedComponent(new QLabel(QStringLiteral("Kind of"), group), "KindLabel"), EnumComboBox);
    form->addRow(NamedComponent(new QLabel(QStringLiteral("Load segment"), group), "LSLabel"), LSEdit);
    form->addRow(NamedComponent(new QLabel(QStringLiteral("Sector Count"), group), "SectorCountLabel"), SectorCountEdit);
    return group;
}

void TISOBootOptionForm::FormCreate()
{
    // Without a language the English texts set in BuildComponents stay.
    if (context_.Language)
        context_.Language->ApplyToForm(this);
    ExpertCheckBox->setChecked(false);
    // clicked is not emitted for setChecked, so the handler is called by hand to bring the enabled
    // states in line with the first choice.
    FromFloppyBtnClick();
}

// Called on a click and also from FromFloppyBtnClick, so it must depend on nothing but the box's
// current state.
void TISOBootOptionForm::ExpertCheckBoxClick()
{
    const bool expert = ExpertCheckBox->isChecked();
    EnumComboBox->setEnabled(expert);
    LSEdit->setEnabled(expert);
    SectorCountEdit->setEnabled(expert);
    ExpertGroupBox->setVisible(expert);
}

void TISOBootOptionForm::FromFloppyBtnClick()
{
    ImageFileEdit->setEnabled(FromFileBtn->isChecked());
    ImageFileBrwBtn->setEnabled(FromFileBtn->isChecked());
    MBIFileEdit->setEnabled(FromMBIFileBtn->isChecked());
    MBIFileBrwBtn->setEnabled(FromMBIFileBtn->isChecked());
    // A project goes through ApplyMultiBootProject, which reads none of the expert fields, so the
    // option is cleared and locked. Changing the source back unlocks the box but does not check it
    // again.
    if (FromMBIFileBtn->isChecked())
        ExpertCheckBox->setChecked(false);
    ExpertCheckBox->setEnabled(!FromMBIFileBtn->isChecked());
    // Must follow the setChecked above, which does not trigger the box's clicked handler;
    // otherwise the expert group would stay visible after being switched off.
    ExpertCheckBoxClick();
    // Just a preset: with expert settings on, the user can still change it, and with them off the
    // size of the image read decides.
    if (FromFloppyBtn->isChecked())
        EnumComboBox->setCurrentIndex(kFloppy144Entry);
    ImageFileEditChange();
}

// Tests for empty text alone; whether the file can be used is found out when OK is pressed.
void TISOBootOptionForm::ImageFileEditChange()
{
    OkBtn->setEnabled(FromFloppyBtn->isChecked() || (FromMBIFileBtn->isChecked() && !MBIFileEdit->text().isEmpty()) ||
                      (FromFileBtn->isChecked() && !ImageFileEdit->text().isEmpty()));
}

// An empty list leaves the path already entered in place.
void TISOBootOptionForm::ImageFileBrwBtnClick()
{
    const QStringList chosen = context_.Prompter->OpenFiles(this, *BootOpenDialog, false);
    if (!chosen.isEmpty())
        ImageFileEdit->setText(chosen.first());
}

void TISOBootOptionForm::MBIFileBrwBtnClick()
{
    const QStringList chosen = context_.Prompter->OpenFiles(this, *MBIOpenDialog, false);
    if (!chosen.isEmpty())
        MBIFileEdit->setText(chosen.first());
}

// Returns nothing, so a bool method can write "return Refuse(...), false" and a void one "return
// Refuse(...)".
void TISOBootOptionForm::Refuse(const char* key, const char* english)
{
    ShowBootError(context_, this, BootLanguageText(context_, key, english));
}

// On false the outputs may be half filled: a bad sector count is noticed after *segment has been
// set. Callers must drop all three values then.
bool TISOBootOptionForm::ReadExpertSettings(int32_t* mediaType, int32_t* segment, int32_t* sectors)
{
    if (!ParseLoadSegment(LSEdit->text(), segment))
        return Refuse("51", "Please enter the load segment as a 4 digit (0-9,A-F) hex number."), false;
    if (!ParseSectorCount(SectorCountEdit->text(), sectors))
        return Refuse("52", "Please enter the sect count as an integer between 1 and 128."), false;
    *mediaType = EnumComboBox->currentIndex();
    return true;
}

// Yields a path to a file on disk, whichever source is chosen. *path is set even when the result
// is false, so it counts only after true.
bool TISOBootOptionForm::TakeBootImageFile(std::string* path)
{
    if (FromFloppyBtn->isChecked()) {
        *path = context_.TempFolder + "/tmpboot.img";
        // The floppy is read into a fixed name in the temporary folder, so a later successful read
        // replaces the earlier image. A cancelled read returns false without a message.
        const FloppyReadResult result = ReadFloppyWithProgress(context_, this, *path);
        if (result.Outcome == FloppyReadOutcome::Failed)
            ShowBootStatus(context_, this, result.Status);
        return result.Outcome == FloppyReadOutcome::Done;
    }
    *path = ImageFileEdit->text().toStdString();
    struct stat info{};
    // S_ISREG turns away folders and devices, which stat alone would accept.
    if (stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return Refuse("53", "Can't open bootable image file."), false;
    if (static_cast<uint64_t>(info.st_size) >= kBootFileLimit)
        return Refuse("54", "Bootable image file is too large to load."), false;
    return true;
}

void TISOBootOptionForm::OkBtnClick()
{
    if (FromMBIFileBtn->isChecked()) {
        ApplyMultiBootProject();
        done(kResultOk);
        return;
    }
    const bool expert = ExpertCheckBox->isChecked();
    int32_t mediaType = 0, segment = 0, sectors = 1;
    // Checked before the source is taken, so a mistyped segment or count is reported without first
    // reading a whole floppy.
    if (expert && !ReadExpertSettings(&mediaType, &segment, &sectors))
        return;
    std::string path;
    if (!TakeBootImageFile(&path))
        return;
    if (!expert) {
        // The size is needed here to choose the emulation, and an image just read from a floppy
        // has not been through the checks in TakeBootImageFile.
        struct stat info{};
        if (stat(path.c_str(), &info) != 0)
            return Refuse("53", "Can't open bootable image file.");
        if (static_cast<uint64_t>(info.st_size) >= kBootFileLimit)
            return Refuse("54", "Bootable image file is too large to load.");
        const BootEmulation emulation = BootEmulationForSize(static_cast<uint64_t>(info.st_size));
        mediaType = emulation.MediaType;
        sectors = emulation.SectorCount;
        // The load segment field may still hold its preset 7C0; without expert settings it is
        // ignored.
        segment = 0;
    }
    if (!context_.Document) {
        ShowBootStatus(context_, this, kImageNothingOpen);
        return;
    }
    if (int status = context_.Document->SetBootImage(path.c_str(), mediaType, segment, sectors)) {
        ShowBootStatus(context_, this, status);
        return;
    }
    // Asks the document for its state rather than assuming it; the callback may be empty.
    if (context_.ShowBootState)
        context_.ShowBootState(context_.Document->HasBootImage());
    done(kResultOk);
}

void TISOBootOptionForm::ApplyMultiBootProject()
{
    OrvelMultiBootImage project;
    if (int status = project.LoadFromFile(MBIFileEdit->text().toStdString().c_str())) {
        ShowBootStatusFixed(context_, this, status);
        return;
    }
    // Shows its own failures, so no message is needed here. The project lives just for this call.
    ApplyBootProject(context_, this, project);
}

// Escape and the close box arrive here as well, so they end with the same result as Cancel instead
// of QDialog's own 0.
void TISOBootOptionForm::reject() { done(kResultCancel); }
