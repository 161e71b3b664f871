/*
 * Fills one boot menu item, Item, page by page. The constructor builds four pages and a button
 * row, then FormCreate shows the first page and loads Item into the widgets. Next checks the shown
 * page, writes its answers into Item and picks the following page, so the route depends on the
 * boot type; PageHistory keeps the pages left behind for Back. A newly picked image source ends up
 * as a node of the opened image or as the path of a local file. Finish adds title and hot key and
 * closes with kResultOk, leaving the outcome in Item.
 */
#include "boot/forms/iso_boot_wizard_form.h"

#include <stdlib.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <tuple>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/boot_hot_key_edit.h"
#include "boot/forms/floppy_image_read.h"
#include "boot/forms/iso_file_browser_form.h"
#include "core/status_codes.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"

namespace {

// The position in this list is the entry number that BiosDriveOfEntry turns into a drive and that
// ShowItem computes back, so a new or moved entry needs both conversions changed too.
const char* const kDriveEntries[] = {"A: floppy driver", "B: floppy driver", "1st hard disk",
                                     "2nd hard disk",    "3rd hard disk",    "4th hard disk"};
constexpr int kFirstHardDiskEntry = 2;
// Applied in two units: the line edits count it in UTF-16 units, CutToProjectText in UTF-8 bytes.
// Text with non-ASCII characters can therefore fit an edit and still need cutting.
constexpr int kMaxText = static_cast<int>(OrvelMultiBootImage::kTextMax);

QLabel* Explanation(QWidget* parent, const char* name, const char* text)
{
    auto* label = NamedComponent(new QLabel(QLatin1String(text), parent), name);
    label->setWordWrap(true);
    // Sets the text in from the radio button above it. BuildDescPage puts the indent back to 0 for
    // its label, which belongs to no radio button.
    label->setIndent(22);
    return label;
}

QToolButton* BrowseButton(QWidget* parent, const char* name, const char* accessible)
{
    auto* button = NamedComponent(new QToolButton(parent), name);
    button->setText(QStringLiteral("..."));
    button->setAccessibleName(QLatin1String(accessible));
    return button;
}

QLineEdit* PathEdit(QWidget* parent, const char* name, const char* accessible)
{
    auto* edit = NamedComponent(new QLineEdit(parent), name);
    edit->setAccessibleName(QLatin1String(accessible));
    edit->setMaxLength(kMaxText);
    return edit;
}

// A text as a project stores it: at most 1,023 bytes, never cut inside a
// character.
std::string CutToProjectText(QString text)
{
    QByteArray bytes = text.toUtf8();
    // chop() counts UTF-16 units, and a character stored as a surrogate pair takes two of them, so
    // both halves go together. With a limit of 1,023, a text of 1,022 ASCII letters and one "é"
    // takes 1,024 bytes; one pass removes the "é" and leaves 1,022.
    while (bytes.size() > kMaxText) {
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
        bytes = text.toUtf8();
    }
    return bytes.toStdString();
}

// Shows the wait cursor for the length of a scope. Qt stacks override cursors, so each set needs
// exactly one restore; the destructor gives it on every early return of ExportFromImage.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

uint8_t BiosDriveOfEntry(int entry)
{
    // The BIOS numbers floppy drives from 0 and hard disks from 0x80. Entries 0 and 1 stay as they
    // are, entry 2 becomes 128 (0x80) and entry 5 becomes 131 (0x83). ShowItem subtracts the same
    // 126 to get back to the entry.
    return static_cast<uint8_t>(entry < kFirstHardDiskEntry ? entry : entry + 126);
}

std::string ExportedBootImageName(const std::string& imagePath)
{
    // The folder part goes first, so that a dot in a folder name is not taken for an extension:
    // "/cd.v2/disc" gives "disc.bif". Only the last extension is dropped, so "/tmp/my.disc.iso"
    // gives "my.disc.bif".
    const size_t slash = imagePath.find_last_of('/');
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + ".bif";
}

TISOBootWizardForm::TISOBootWizardForm(const BootFormContext& context, const _ORVEL_BOOT_ITEM* item, QWidget* owner)
    : QDialog(owner), context_(context)
{
    // The pages write into this copy only, so the caller's item does not change while the wizard
    // runs or when it is cancelled.
    if (item) {
        Item.CopyFrom(*item);
        // An item edited again keeps the node it took its image from unless
        // the user picks another.
        ChosenNode = item->ImageNode;
    }
    setObjectName(QStringLiteral("ISOBootWizardForm"));
    setWindowTitle(QStringLiteral("Bootable Wizard "));
    BWPageControl = NamedComponent(new QStackedWidget(this), "BWPageControl");
    BuildTypePage();
    BuildSourcePage();
    BuildDescPage();
    BuildDiskPage();
    BuildButtons();
    BootOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("BootOpenDialog"), QString(),
                                                 QStringLiteral("Boot Image File(*.*)|*.*"));
    BootSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("BootSaveDialog"), QString(),
                                                 QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
                                                 QStringLiteral("bif"));
    resize(520, 360);
    // Must come last: it sets widgets on all four pages and the state of the buttons, which are
    // null pointers until the Build methods have run.
    FormCreate();
}

void TISOBootWizardForm::BuildTypePage()
{
    // Created without a parent; addWidget() at the end of the method hands the page to the stacked
    // widget, which then owns it. The other three pages are built the same way.
    BootTypeTabSheet = NamedComponent(new QWidget, "BootTypeTabSheet");
    auto* layout = new QVBoxLayout(BootTypeTabSheet);
    auto* title = NamedComponent(new QLabel(QStringLiteral("Choose Boot Type"), BootTypeTabSheet), "BootTypeLabel");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    BootTypeGroup = new QButtonGroup(this);
    // button is the address of a member pointer, so the loop both creates the radio button and
    // stores it in its field. A further boot type needs a row here, a branch in NextFromType and
    // one in ShowItem.
    struct Choice {
        QRadioButton** button;
        const char* name;
        const char* caption;
        const char* label;
        const char* text;
    } choices[] = {
        {&BBRadioBtn, "BBRadioBtn", "Boot from bootable image file", "BBLabel",
         "Boot from a boot image file stored on this CD/DVD."},
        {&BFRadioBtn, "BFRadioBtn", "Boot from floppy driver", "BFLabel", "Boot the disk in floppy drive A:."},
        {&BHRadioBtn, "BHRadioBtn", "Boot from hard disk", "BHLabel", "Boot a floppy drive or hard disk of the computer."},
        {&RebootRadioBtn, "RebootRadioBtn", "Reboot", "RebootLabel", "Restart the computer."},
    };
    for (const Choice& choice : choices) {
        *choice.button = NamedComponent(new QRadioButton(QLatin1String(choice.caption), BootTypeTabSheet), choice.name);
        BootTypeGroup->addButton(*choice.button);
        layout->addWidget(*choice.button);
        layout->addWidget(Explanation(BootTypeTabSheet, choice.label, choice.text));
    }
    layout->addStretch();
    BWPageControl->addWidget(BootTypeTabSheet);
}

void TISOBootWizardForm::BuildSourcePage()
{
    BITabSheet = NamedComponent(new QWidget, "BITabSheet");
    auto* layout = new QGridLayout(BITabSheet);
    auto* title = NamedComponent(new QLabel(QStringLiteral("Boot from bootable image file"), BITabSheet), "BILabel");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title, 0, 0, 1, 2);
    SourceGroup = new QButtonGroup(this);
    NoChangeRadioBtn = NamedComponent(new QRadioButton(QStringLiteral("Don't change"), BITabSheet), "NoChangeRadioBtn");
    FromFileRadioBtn = NamedComponent(new QRadioButton(QStringLiteral("From the current opened image file."), BITabSheet),
                                      "FromFileRadioBtn");
    ImageFileEdit = PathEdit(BITabSheet, "ImageFileEdit", "File in the opened image");
    ImageFileBrwBtn = BrowseButton(BITabSheet, "ImageFileBrwBtn", "Choose a file in the opened image");
    FromCompRadioBtn = NamedComponent(new QRadioButton(QStringLiteral("From Local Computer"), BITabSheet), "FromCompRadioBtn");
    FromCompEdit = PathEdit(BITabSheet, "FromCompEdit", "Boot image file on this computer");
    FromCompBrwBtn = BrowseButton(BITabSheet, "FromCompBrwBtn", "Choose a boot image file");
    FromImageRadioBtn = NamedComponent(
        new QRadioButton(QStringLiteral("Exported from bootable CD/DVD image file"), BITabSheet), "FromImageRadioBtn");
    FromImageEdit = PathEdit(BITabSheet, "FromImageEdit", "Bootable CD/DVD image file");
    FromImageFileBrwBtn = BrowseButton(BITabSheet, "FromImageFileBrwBtn", "Choose a bootable CD/DVD image file");
    FromFloppyRadioBtn = NamedComponent(new QRadioButton(QStringLiteral("From bootable floppy driver."), BITabSheet),
                                        "FromFloppyRadioBtn");
    // Row 0 holds the title. "Don't change" takes row 1, each of the three sources with a path
    // takes two rows (2 and 3, 4 and 5, 6 and 7), the floppy source takes row 8, and the empty row
    // 9 absorbs the spare height.
    int row = 1;
    layout->addWidget(NoChangeRadioBtn, row++, 0, 1, 2);
    for (auto [radio, edit, button] : {std::tuple{FromFileRadioBtn, ImageFileEdit, ImageFileBrwBtn},
                                       std::tuple{FromCompRadioBtn, FromCompEdit, FromCompBrwBtn},
                                       std::tuple{FromImageRadioBtn, FromImageEdit, FromImageFileBrwBtn}}) {
        layout->addWidget(radio, row++, 0, 1, 2);
        layout->addWidget(edit, row, 0);
        layout->addWidget(button, row++, 1);
    }
    layout->addWidget(FromFloppyRadioBtn, row++, 0, 1, 2);
    layout->setRowStretch(row, 1);
    for (QRadioButton* radio : {NoChangeRadioBtn, FromFileRadioBtn, FromCompRadioBtn, FromImageRadioBtn, FromFloppyRadioBtn}) {
        SourceGroup->addButton(radio);
        // toggled() is also emitted when code checks a button, which clicked() is not, so
        // ShowItem's choices reach the slot too. One switch calls it twice, for the button going
        // off and the one going on; the slot recomputes everything, so the last call settles the
        // state.
        connect(radio, &QRadioButton::toggled, this, &TISOBootWizardForm::FromImageRadioBtnClick);
    }
    connect(ImageFileBrwBtn, &QToolButton::clicked, this, &TISOBootWizardForm::ImageFileBrwBtnClick);
    connect(FromCompBrwBtn, &QToolButton::clicked, this, &TISOBootWizardForm::FromCompBrwBtnClick);
    connect(FromImageFileBrwBtn, &QToolButton::clicked, this, &TISOBootWizardForm::FromImageFileBrwBtnClick);
    BWPageControl->addWidget(BITabSheet);
}

void TISOBootWizardForm::BuildDescPage()
{
    DescTabSheet = NamedComponent(new QWidget, "DescTabSheet");
    auto* layout = new QGridLayout(DescTabSheet);
    auto* descLabel = NamedComponent(new QLabel(QStringLiteral("Description:"), DescTabSheet), "DescLabel");
    BootDescEdit = NamedComponent(new QLineEdit(DescTabSheet), "BootDescEdit");
    BootDescEdit->setMaxLength(kMaxText);
    descLabel->setBuddy(BootDescEdit);
    auto* explanation = Explanation(DescTabSheet, "DescExplainLabel",
                                    "The description is the item's line in the menu; its hot key picks it there.");
    explanation->setIndent(0);
    auto* keyLabel = NamedComponent(new QLabel(QStringLiteral("Hot Key: "), DescTabSheet), "HotKeyLabel");
    BootHotKey = NamedComponent(new BootHotKeyEdit(DescTabSheet), "BootHotKey");
    keyLabel->setBuddy(BootHotKey);
    layout->addWidget(descLabel, 0, 0);
    layout->addWidget(BootDescEdit, 0, 1);
    layout->addWidget(explanation, 1, 0, 1, 2);
    layout->addWidget(keyLabel, 2, 0);
    layout->addWidget(BootHotKey, 2, 1);
    layout->setRowStretch(3, 1);
    connect(BootDescEdit, &QLineEdit::textChanged, this, &TISOBootWizardForm::BootDescEditChange);
    BWPageControl->addWidget(DescTabSheet);
}

void TISOBootWizardForm::BuildDiskPage()
{
    BootDiskTabSheet = NamedComponent(new QWidget, "BootDiskTabSheet");
    auto* layout = new QGridLayout(BootDiskTabSheet);
    auto* label = NamedComponent(new QLabel(QStringLiteral("Boot from: "), BootDiskTabSheet), "BootFromLabel");
    BootFromComboBox = NamedComponent(new QComboBox(BootDiskTabSheet), "BootFromComboBox");
    for (const char* entry : kDriveEntries) BootFromComboBox->addItem(QLatin1String(entry));
    // The preset for a new item. ShowItem moves it only for an item that boots drive 1 or one of
    // 0x80 to 0x83.
    BootFromComboBox->setCurrentIndex(kFirstHardDiskEntry);
    label->setBuddy(BootFromComboBox);
    layout->addWidget(label, 0, 0);
    layout->addWidget(BootFromComboBox, 0, 1);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);
    BWPageControl->addWidget(BootDiskTabSheet);
}

void TISOBootWizardForm::BuildButtons()
{
    BackBtn = NamedComponent(new QPushButton(QStringLiteral("Back"), this), "BackBtn");
    NextBtn = NamedComponent(new QPushButton(QStringLiteral("Next"), this), "NextBtn");
    FinishBtn = NamedComponent(new QPushButton(QStringLiteral("Finish"), this), "FinishBtn");
    CancelBtn = NamedComponent(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    NextBtn->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {BackBtn, NextBtn, FinishBtn, CancelBtn}) buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BWPageControl, 1);
    layout->addLayout(buttons);
    connect(BackBtn, &QPushButton::clicked, this, &TISOBootWizardForm::BackBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TISOBootWizardForm::NextBtnClick);
    connect(FinishBtn, &QPushButton::clicked, this, &TISOBootWizardForm::FinishBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(kResultCancel); });
}

void TISOBootWizardForm::FormCreate()
{
    if (context_.Language)
        context_.Language->ApplyToForm(this);
    BWPageControl->setCurrentWidget(BootTypeTabSheet);
    // No slot is connected to the stacked widget's page change, so the button states have to be
    // refreshed by hand after each switch; later switches do this through ShowPage.
    BWPageControlChange();
    ShowItem();
}

// Loads Item into the widgets of all pages, so that Next without any change writes the same choice
// back. An ImageIndex other than -1 means the item already has its image; only then is "Don't
// change" offered and preselected. With -1 the image is still described by Source and ImagePath,
// and the matching path field is filled.
void TISOBootWizardForm::ShowItem()
{
    NoChangeRadioBtn->setEnabled(false);
    if (Item.Type == _ORVEL_BOOT_ITEM::kTypeImage) {
        BBRadioBtn->setChecked(true);
        if (Item.ImageIndex != -1) {
            NoChangeRadioBtn->setEnabled(true);
            NoChangeRadioBtn->setChecked(true);
        } else if (Item.Source == _ORVEL_BOOT_ITEM::kSourceLocalFile) {
            FromCompRadioBtn->setChecked(true);
            FromCompEdit->setText(QString::fromStdString(Item.ImagePath));
        } else {
            FromFileRadioBtn->setChecked(true);
            ImageFileEdit->setText(QString::fromStdString(Item.ImagePath));
        }
    } else if (Item.Type == _ORVEL_BOOT_ITEM::kTypeBiosDrive) {
        // Drive 0 has a radio button of its own on the first page. An item saved with entry 0 of
        // the drive list therefore comes back as the floppy choice, not as the list choice.
        if (Item.BiosDrive == 0) {
            BFRadioBtn->setChecked(true);
        } else {
            BHRadioBtn->setChecked(true);
            if (Item.BiosDrive == 1)
                BootFromComboBox->setCurrentIndex(1);
            else if (Item.BiosDrive >= 0x80 && Item.BiosDrive <= 0x83)
                BootFromComboBox->setCurrentIndex(Item.BiosDrive - 126);
        }
    } else if (Item.Type == _ORVEL_BOOT_ITEM::kTypeReboot) {
        RebootRadioBtn->setChecked(true);
    }
    BootDescEdit->setText(QString::fromStdString(Item.Title));
    BootHotKey->SetHotKey(Item.HotKey);
    // An item that boots no image checks no source button, so no toggled() signal arrives. This
    // call makes sure that the path fields start disabled in that case.
    FromImageRadioBtnClick();
}

// Enables the path field and browse button of the checked source and disables the others. It reads
// the button states only, so it can be called at any time and in any order.
void TISOBootWizardForm::FromImageRadioBtnClick()
{
    ImageFileEdit->setEnabled(FromFileRadioBtn->isChecked());
    ImageFileBrwBtn->setEnabled(FromFileRadioBtn->isChecked());
    FromCompEdit->setEnabled(FromCompRadioBtn->isChecked());
    FromCompBrwBtn->setEnabled(FromCompRadioBtn->isChecked());
    FromImageEdit->setEnabled(FromImageRadioBtn->isChecked());
    FromImageFileBrwBtn->setEnabled(FromImageRadioBtn->isChecked());
}

// The first page has nothing to go back to and the description page is the end of every route.
// Finish is left to BootDescEditChange, because it depends on the text as well as on the page.
void TISOBootWizardForm::BWPageControlChange()
{
    QWidget* page = BWPageControl->currentWidget();
    BackBtn->setEnabled(page != BootTypeTabSheet);
    NextBtn->setEnabled(page != DescTabSheet);
    BootDescEditChange();
}

void TISOBootWizardForm::BootDescEditChange()
{
    // Runs on each edit of the description and on each page switch. The page test is needed
    // because ShowItem fills the text while the first page is showing, which must not enable
    // Finish.
    FinishBtn->setEnabled(BWPageControl->currentWidget() == DescTabSheet && !BootDescEdit->text().isEmpty());
}

void TISOBootWizardForm::ShowPage(QWidget* page)
{
    BWPageControl->setCurrentWidget(page);
    BWPageControlChange();
}

void TISOBootWizardForm::Refuse(const char* key, const char* english)
{
    ShowBootError(context_, this, BootLanguageText(context_, key, english));
}

// Stores the boot type in Item and returns the page that asks for the rest, or null after a
// message when nothing is checked. Floppy and reboot need no more details and go straight to the
// description.
QWidget* TISOBootWizardForm::NextFromType()
{
    if (BBRadioBtn->isChecked()) {
        Item.Type = _ORVEL_BOOT_ITEM::kTypeImage;
        return BITabSheet;
    }
    if (BFRadioBtn->isChecked()) {
        Item.Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
        Item.BiosDrive = 0;
        return DescTabSheet;
    }
    if (BHRadioBtn->isChecked()) {
        // BiosDrive is not set here; NextBtnClick takes it from the drive list when the user
        // leaves the disk page.
        Item.Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
        return BootDiskTabSheet;
    }
    if (RebootRadioBtn->isChecked()) {
        Item.Type = _ORVEL_BOOT_ITEM::kTypeReboot;
        return DescTabSheet;
    }
    Refuse("83", "You should choose one of boot-type at least");
    return nullptr;
}

// Leaves the shown page only when its answers were accepted: next stays null after a refusal or a
// failed export or floppy read, and then neither the history nor the page changes.
void TISOBootWizardForm::NextBtnClick()
{
    QWidget* page = BWPageControl->currentWidget();
    QWidget* next = nullptr;
    if (page == BootTypeTabSheet) {
        next = NextFromType();
    } else if (page == BITabSheet) {
        if (TakeSource())
            next = DescTabSheet;
        // Picking a new source resets ImageIndex to -1 and so drops the image the item had. "Don't
        // change" must then be disabled, or coming Back would offer an image that Item no longer
        // refers to. After a failed attempt ImageIndex is untouched and the choice remains.
        if (Item.ImageIndex == -1)
            NoChangeRadioBtn->setEnabled(false);
    } else if (page == BootDiskTabSheet) {
        Item.Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
        Item.BiosDrive = BiosDriveOfEntry(BootFromComboBox->currentIndex());
        next = DescTabSheet;
    }
    if (!next)
        return;
    // The description page can be reached from the type, source or disk page, so the way back
    // cannot be derived from the shown page and is recorded here.
    PageHistory.push_back(page);
    ShowPage(next);
}

// Only the page changes; what Next wrote into Item stays until the user passes that page again and
// overwrites it.
void TISOBootWizardForm::BackBtnClick()
{
    if (PageHistory.empty())
        return;
    QWidget* page = PageHistory.back();
    PageHistory.pop_back();
    ShowPage(page);
}

// Turns the checked source into Source, ImageIndex and ImagePath of Item. True lets the wizard go
// on; false keeps the source page open, also when no source is checked.
bool TISOBootWizardForm::TakeSource()
{
    // Item keeps its image untouched; every branch below sets ImageIndex to -1 once it succeeds,
    // to say that the image must be taken from the new source.
    if (NoChangeRadioBtn->isChecked())
        return true;
    if (FromFileRadioBtn->isChecked()) {
        if (ImageFileEdit->text().isEmpty())
            return Refuse("84", "Please choose bootable image file!"), false;
        Item.Source = _ORVEL_BOOT_ITEM::kSourceNode;
        Item.ImageIndex = -1;
        // ChosenNode comes from the file browser or from the item being edited. It is kept apart
        // from Item so that browsing alone changes nothing until Next accepts the source.
        Item.ImageNode = ChosenNode;
        Item.ImagePath = CutToProjectText(ImageFileEdit->text());
        return true;
    }
    if (FromCompRadioBtn->isChecked()) {
        if (FromCompEdit->text().isEmpty())
            return Refuse("84", "Please choose bootable image file!"), false;
        Item.Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        Item.ImageIndex = -1;
        Item.ImagePath = CutToProjectText(FromCompEdit->text());
        return true;
    }
    if (FromImageRadioBtn->isChecked())
        return ExportFromImage();
    if (FromFloppyRadioBtn->isChecked())
        return ReadFloppyImage();
    return false;
}

// Opens the given CD/DVD image in a control of its own, separate from the opened document, and
// saves its boot image to a temporary file. The item then refers to that file like any local one.
// Item is written only after all steps succeeded, so a failure leaves the earlier source in place.
bool TISOBootWizardForm::ExportFromImage()
{
    if (FromImageEdit->text().isEmpty())
        return Refuse("84", "Please choose bootable image file!"), false;
    const std::string imagePath = FromImageEdit->text().toStdString();
    WaitCursor wait;
    auto image = std::make_unique<OrvelISOControl>();
    // A nonzero status means failure and goes to the user as it is; SaveBootImage below follows
    // the same rule.
    if (int status = image->OpenImage(imagePath.c_str(), false, nullptr, nullptr)) {
        ShowBootStatus(context_, this, status);
        return false;
    }
    if (!image->HasBootImage())
        return Refuse("85", "The CD/DVD Image file isn't bootable!"), false;
    // Every export gets a folder of its own, so that two images of one file
    // name never share a boot image file while it keeps its telling name.
    std::string folder = context_.TempFolder + "/export-XXXXXX";
    // mkdtemp() replaces the X characters inside the string itself, so folder holds the real name
    // afterwards. It needs the X characters at the very end, which is why the file name is
    // appended later.
    if (!mkdtemp(folder.data())) {
        ShowBootStatus(context_, this, kImageCannotWrite);
        return false;
    }
    const std::string target = folder + "/" + ExportedBootImageName(imagePath);
    if (int status = image->SaveBootImage(target.c_str())) {
        ShowBootStatus(context_, this, status);
        return false;
    }
    // Item holds the path, not the data, so the temporary file has to remain after this method
    // returns.
    Item.Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    Item.ImageIndex = -1;
    Item.ImagePath = target;
    return true;
}

bool TISOBootWizardForm::ReadFloppyImage()
{
    const QString target = context_.Prompter->SaveFile(this, *BootSaveDialog);
    // An empty name means that no target was picked; the source page stays open without a message.
    if (target.isEmpty())
        return false;
    const FloppyReadResult result = ReadFloppyWithProgress(context_, this, target.toStdString());
    // Only a failure is reported. An outcome that is neither Failed nor Done returns to the source
    // page silently, with Item unchanged.
    if (result.Outcome == FloppyReadOutcome::Failed)
        ShowBootStatus(context_, this, result.Status);
    if (result.Outcome != FloppyReadOutcome::Done)
        return false;
    Item.Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    Item.ImageIndex = -1;
    Item.ImagePath = target.toStdString();
    return true;
}

// Completes Item and closes the wizard. Both checks return with the dialog still open, so the user
// can correct the field and press Finish again.
void TISOBootWizardForm::FinishBtnClick()
{
    const QString description = BootDescEdit->text();
    if (description.isEmpty()) {
        context_.Prompter->Message(this, QStringLiteral("The description can not be empty!"), QStringLiteral("ERROR"),
                                   OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    Item.Title = CutToProjectText(description);
    // Only the return value matters here: a hot key that has no key name is refused. The name
    // itself is dropped, and Item stores the numeric key.
    char name[6] = {};
    const uint16_t hotKey = BootHotKey->HotKey();
    if (!HotKeyToKeyName(hotKey, name)) {
        context_.Prompter->Message(this, QStringLiteral("The hot key is not valid, Please choose other hot key!"),
                                   QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    Item.HotKey = hotKey;
    // The node matters only for an image still to be read from the opened image. TakeSource leaves
    // an old node in Item when the user changes to a local file, so it is cleared here for all
    // routes at once.
    if (Item.ImageIndex != -1 || Item.Source == _ORVEL_BOOT_ITEM::kSourceLocalFile)
        Item.ImageNode = nullptr;
    done(kResultOk);
}

void TISOBootWizardForm::ImageFileBrwBtnClick()
{
    TISOFileBrowserForm browser(context_, this);
    // Both tests are needed to keep the earlier node and path when the browser ends without a
    // file.
    if (browser.exec() != kResultOk || !browser.ChosenNode)
        return;
    // The node belongs to the document's tree, not to the browser, so the pointer stays usable
    // after the browser is destroyed at the end of this method.
    ChosenNode = browser.ChosenNode;
    std::string path;
    GetNodePath(ChosenNode, path, false);
    ImageFileEdit->setText(QString::fromStdString(path));
}

void TISOBootWizardForm::FromCompBrwBtnClick()
{
    const QStringList chosen = context_.Prompter->OpenFiles(this, *BootOpenDialog, false);
    // An empty list leaves the path typed or chosen before.
    if (!chosen.isEmpty())
        FromCompEdit->setText(chosen.first());
}

void TISOBootWizardForm::FromImageFileBrwBtnClick()
{
    // The chooser is an optional callback of the context; without it the button does nothing and a
    // path can still be typed.
    if (!context_.ChooseImageFile)
        return;
    const QString chosen = context_.ChooseImageFile(this);
    if (!chosen.isEmpty())
        FromImageEdit->setText(chosen);
}

// QDialog calls reject() for Escape and for closing the window. The override gives these the same
// result code as the Cancel button instead of QDialog's own.
void TISOBootWizardForm::reject() { done(kResultCancel); }
