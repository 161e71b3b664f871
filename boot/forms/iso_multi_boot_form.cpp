/*
 * Edits a boot menu held in memory as Project and mirrors it in the dialog's widgets. The item
 * commands change Project at once and redraw the affected rows, while the title, help text and
 * wait settings stay in their widgets until CollectProject copies them back, which saving and
 * applying do first. Opening and saving both go through LoadProject, which replaces the Project
 * object, so ShowProject has to follow to bring the widgets back in step. List row i stands for
 * Project->Items[i], and the default item is remembered by address, not by row.
 */
#include "boot/forms/iso_multi_boot_form.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_preview_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* caption)
{
    return NamedComponent(new QPushButton(QLatin1String(caption), parent), name);
}

// The fixed font and the lack of wrapping keep one memo line as one line of menu text, with its
// columns aligned as typed.
QPlainTextEdit* Memo(QWidget* parent, const char* name, const char* accessible)
{
    auto* memo = NamedComponent(new QPlainTextEdit(parent), name);
    memo->setAccessibleName(QLatin1String(accessible));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return memo;
}

// The inverse of LinesOf, with one exception: a list holding a single empty line also gives an
// empty memo, which LinesOf reads back as no lines.
void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines)
{
    QStringList text;
    for (const std::string& line : lines) text << QString::fromStdString(line);
    memo->setPlainText(text.join(QLatin1Char('\n')));
}

// The memo's lines as the project stores them: a line holds at most 1,023
// bytes; an empty memo has no lines.
std::vector<std::string> LinesOf(const QPlainTextEdit* memo)
{
    std::vector<std::string> lines;
    const QString text = memo->toPlainText();
    // Splitting an empty string would give one empty line instead of none. Blank lines inside the
    // text are kept: "a", a blank and "b" come back as three lines.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The limit counts UTF-8 bytes but chop removes UTF-16 units, so the size is measured
        // again after each unit removed.
        QString cut = line;
        while (cut.toUtf8().size() > static_cast<int>(OrvelMultiBootImage::kTextMax)) cut.chop(1);
        // The loop can stop in the middle of a surrogate pair. 1,020 ASCII letters and a four-byte
        // emoji make 1,024 bytes; chopping one unit meets the limit but leaves half of the emoji,
        // which has no valid UTF-8 form and is dropped here.
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);
        lines.push_back(cut.toStdString());
    }
    return lines;
}

// An item whose hot key yields no name shows "a" in the Key column.
QString KeyColumn(const _ORVEL_BOOT_ITEM& item)
{
    char name[6] = {};
    return HotKeyToKeyName(item.HotKey, name) ? QString::fromLatin1(name) : QStringLiteral("a");
}

}  // namespace

// Builds the text from the item type first and the drive number second. An unknown type, or a
// drive number that is neither a listed floppy nor a hard disk from 0x80 up, gives an empty
// string.
std::string GetBootItemCaption(const _ORVEL_BOOT_ITEM& item)
{
    // An ImageIndex of -1 marks an image that is named by its path; with another index the path is
    // not shown.
    if (item.Type == _ORVEL_BOOT_ITEM::kTypeImage)
        return item.ImageIndex == -1 ? "Boot from " + item.ImagePath : std::string("Boot from image file");
    if (item.Type == _ORVEL_BOOT_ITEM::kTypeReboot)
        return "Reboot";
    if (item.Type != _ORVEL_BOOT_ITEM::kTypeBiosDrive)
        return std::string();
    switch (item.BiosDrive) {
    case 0: return "Boot from A: floppy driver";
    case 1: return "Boot from B: floppy driver";
    case 0x80: return "Boot from 1st hard disk";
    case 0x81: return "Boot from 2nd hard disk";
    case 0x82: return "Boot from 3rd hard disk";
    default: break;
    }
    // The cases above took 0, 1 and 0x80 to 0x82, so what is left below 0x83 is no drive with a
    // caption.
    if (item.BiosDrive < 0x83)
        return std::string();
    char text[40];
    // Hard disks count from 0x80 (128), so subtracting 127 gives a number starting at one: 0x83 is
    // 131 and becomes "4th".
    std::snprintf(text, sizeof text, "Boot from %dth hard disk", item.BiosDrive - 127);
    return text;
}

bool SameFileIdentity(const std::string& a, const std::string& b)
{
    // stat follows symbolic links, so a link and its target compare equal, as do two hard links. A
    // path that doesn't exist yet makes the result false, which lets Save As treat it as a new
    // target.
    struct stat first{}, second{};
    if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The pages, the bottom row and the dialog settings must all exist before FormCreate runs, because
// it translates the form and fills the widgets.
TISOMultiBootForm::TISOMultiBootForm(const BootFormContext& context, QWidget* owner)
    : QDialog(owner), Project(std::make_unique<OrvelMultiBootImage>()), context_(context)
{
    setObjectName(QStringLiteral("ISOMultiBootForm"));
    setWindowTitle(QStringLiteral("Multi-Boot Image Editor"));
    PageControl1 = NamedComponent(new QTabWidget(this), "PageControl1");
    PageControl1->addTab(BuildItemsPage(), QStringLiteral("Boot Items"));
    PageControl1->addTab(BuildInfoPage(), QStringLiteral("Information"));
    PageControl1->addTab(BuildHelpPage(), QStringLiteral("Help"));
    PageControl1->addTab(BuildOptionPage(), QStringLiteral("Option"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    BuildBottomRow(layout);
    BootOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("BootOpenDialog"), QString(),
                                                 QStringLiteral("Multi-Boot image(*.mbi)|*.mbi|All files(*.*)|*.*"));
    BootSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("BootSaveDialog"), QString(),
                                                 QStringLiteral("Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*"),
                                                 QStringLiteral("mbi"));
    resize(640, 420);
    FormCreate();
}

QWidget* TISOMultiBootForm::BuildItemsPage()
{
    // The page is created without a parent; addTab in the constructor hands it to the tab widget,
    // which then owns it with its children.
    auto* page = NamedComponent(new QWidget, "ItemsTabSheet");
    BootListView = NamedComponent(new QTreeWidget(page), "BootListView");
    BootListView->setAccessibleName(QStringLiteral("Boot items"));
    BootListView->setColumnCount(3);
    BootListView->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Key"), QStringLiteral("Command")});
    BootListView->header()->resizeSection(0, 150);
    BootListView->header()->resizeSection(1, 60);
    BootListView->header()->resizeSection(2, 150);
    BootListView->setRootIsDecorated(false);
    BootListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    BootListView->setSelectionMode(QAbstractItemView::SingleSelection);
    BootListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AddBitBtn = Button(page, "AddBitBtn", "Add ...");
    DeleteBtn = Button(page, "DeleteBtn", "Delete");
    ModifyBtn = Button(page, "ModifyBtn", "Edit ...");
    MoveUpBtn = Button(page, "MoveUpBtn", "Move Up");
    MoveDownBtn = Button(page, "MoveDownBtn", "Move Down");
    DefaultBtn = Button(page, "DefaultBtn", "Set Default");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {AddBitBtn, DeleteBtn, ModifyBtn, MoveUpBtn, MoveDownBtn, DefaultBtn})
        buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(BootListView, 1);
    layout->addLayout(buttons);
    connect(AddBitBtn, &QPushButton::clicked, this, &TISOMultiBootForm::AddBitBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TISOMultiBootForm::DeleteBtnClick);
    connect(ModifyBtn, &QPushButton::clicked, this, &TISOMultiBootForm::ModifyBtnClick);
    connect(MoveUpBtn, &QPushButton::clicked, this, &TISOMultiBootForm::MoveUpBtnClick);
    connect(MoveDownBtn, &QPushButton::clicked, this, &TISOMultiBootForm::MoveDownBtnClick);
    connect(DefaultBtn, &QPushButton::clicked, this, &TISOMultiBootForm::DefaultBtnClick);
    // Selection changes drive the enabled state of the row buttons, and a double click does the
    // same as Edit.
    connect(BootListView, &QTreeWidget::itemSelectionChanged, this, &TISOMultiBootForm::BootListViewChange);
    connect(BootListView, &QTreeWidget::itemDoubleClicked, this, &TISOMultiBootForm::ModifyBtnClick);
    return page;
}

QWidget* TISOMultiBootForm::BuildInfoPage()
{
    auto* page = NamedComponent(new QWidget, "InfoTabSheet");
    InfoMemo = Memo(page, "InfoMemo", "Title of the menu");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(InfoMemo);
    return page;
}

QWidget* TISOMultiBootForm::BuildHelpPage()
{
    auto* page = NamedComponent(new QWidget, "HelpTabSheet");
    HelpCheckBox = NamedComponent(new QCheckBox(QStringLiteral("Enable help"), page), "HelpCheckBox");
    HelpMemo = Memo(page, "HelpMemo", "Help page of the menu");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(HelpCheckBox);
    layout->addWidget(HelpMemo, 1);
    connect(HelpCheckBox, &QCheckBox::toggled, this, &TISOMultiBootForm::HelpCheckBoxClick);
    return page;
}

QWidget* TISOMultiBootForm::BuildOptionPage()
{
    auto* page = NamedComponent(new QWidget, "OptionTabSheet");
    WaitForCheckBox = NamedComponent(new QCheckBox(QStringLiteral("Wait for "), page), "WaitForCheckBox");
    TimeoutSpinEdit = NamedComponent(new QSpinBox(page), "TimeoutSpinEdit");
    // The spin box clamps what ShowProject puts in: a stored timeout of 12000 would show as 9999,
    // and CollectProject would then store 9999 if waiting is on.
    TimeoutSpinEdit->setRange(0, 9999);
    TimeoutSpinEdit->setValue(20);
    TimeoutSpinEdit->setAccessibleName(QStringLiteral("Seconds to wait"));
    auto* seconds = NamedComponent(new QLabel(QStringLiteral("Seconds"), page), "SecondsLabel");
    auto* layout = new QGridLayout(page);
    layout->addWidget(WaitForCheckBox, 0, 0);
    layout->addWidget(TimeoutSpinEdit, 0, 1);
    layout->addWidget(seconds, 0, 2);
    layout->setColumnStretch(3, 1);
    layout->setRowStretch(1, 1);
    connect(WaitForCheckBox, &QCheckBox::toggled, this, &TISOMultiBootForm::WaitForCheckBoxClick);
    return page;
}

void TISOMultiBootForm::BuildBottomRow(QVBoxLayout* layout)
{
    PrevBtn = Button(this, "PrevBtn", "Preview");
    NewBtn = Button(this, "NewBtn", "New");
    OpenBtn = Button(this, "OpenBtn", "Open");
    SaveBtn = Button(this, "SaveBtn", "Save");
    SaveAsBtn = Button(this, "SaveAsBtn", "Save As");
    ApplyBtn = Button(this, "ApplyBtn", "&Apply");
    ApplyBtn->setToolTip(QStringLiteral("Apply the Multi-Boot Image into the current opened image."));
    CloseBtn = Button(this, "CloseBtn", "Close");
    auto* row = new QHBoxLayout;
    for (QPushButton* button : {PrevBtn, NewBtn, OpenBtn, SaveBtn, SaveAsBtn}) row->addWidget(button);
    row->addStretch();
    row->addWidget(ApplyBtn);
    row->addWidget(CloseBtn);
    layout->addLayout(row);
    connect(PrevBtn, &QPushButton::clicked, this, &TISOMultiBootForm::PrevBtnClick);
    connect(NewBtn, &QPushButton::clicked, this, &TISOMultiBootForm::NewBtnClick);
    connect(OpenBtn, &QPushButton::clicked, this, &TISOMultiBootForm::OpenBtnClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TISOMultiBootForm::SaveBtnClick);
    connect(SaveAsBtn, &QPushButton::clicked, this, &TISOMultiBootForm::SaveAsBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TISOMultiBootForm::ApplyBtnClick);
    // Close shares reject with the Esc key, so both end the dialog with the same result.
    connect(CloseBtn, &QPushButton::clicked, this, &TISOMultiBootForm::reject);
}

void TISOMultiBootForm::FormCreate()
{
    if (context_.Language)
        context_.Language->ApplyToForm(this);
    // Taken after the translation, so that later titles use the translated caption, and before
    // NewBtnClick, whose SetModified call already builds on it.
    captionBase_ = windowTitle();
    NewBtnClick();
    ShowProject();
}

// Overwrites the widgets from Project, so text typed since the last CollectProject is lost.
void TISOMultiBootForm::ShowProject()
{
    HelpCheckBox->setChecked(Project->HelpEnabled);
    SetLines(InfoMemo, Project->HeaderLines);
    SetLines(HelpMemo, Project->HelpLines);
    WaitForCheckBox->setChecked(Project->WaitFor);
    TimeoutSpinEdit->setValue(Project->Timeout);
    // toggled fires only when a box really changes state. These direct calls set the enabled state
    // of the memo and the spin box even when setChecked changed nothing.
    HelpCheckBoxClick();
    WaitForCheckBoxClick();
    // Emptying the list first makes RefreshItemList create new rows; with an equal item count it
    // would reuse the old ones and carry the previous project's selection over.
    BootListView->clear();
    RefreshItemList();
}

void TISOMultiBootForm::RefreshItemList()
{
    const int items = static_cast<int>(Project->Items.size());
    // Rows are rebuilt only when the count differs. With an equal count they are rewritten in
    // place, which keeps the selection; a rebuild loses it, so callers that want a row selected
    // call SelectRow afterwards.
    if (BootListView->topLevelItemCount() != items) {
        BootListView->clear();
        for (int i = 0; i < items; ++i) new QTreeWidgetItem(BootListView);
    }
    for (int row = 0; row < items; ++row) ShowItem(row);
    BootListViewChange();
}

void TISOMultiBootForm::ShowItem(int row)
{
    QTreeWidgetItem* line = BootListView->topLevelItem(row);
    if (!line || row >= static_cast<int>(Project->Items.size()))
        return;
    const _ORVEL_BOOT_ITEM& item = *Project->Items[row];
    // Compares addresses, so two items with equal contents are still told apart and at most one
    // row carries the star.
    const QString mark = &item == Project->DefaultItem ? QStringLiteral("* ") : QStringLiteral("  ");
    line->setText(0, mark + QString::fromStdString(item.Title));
    line->setText(1, KeyColumn(item));
    line->setText(2, QString::fromStdString(GetBootItemCaption(item)));
}

void TISOMultiBootForm::CollectProject()
{
    Project->HeaderLines = LinesOf(InfoMemo);
    // With help switched off the project keeps no help text, although the memo still shows it
    // until the next ShowProject.
    Project->HelpLines.clear();
    Project->HelpEnabled = HelpCheckBox->isChecked();
    if (Project->HelpEnabled)
        Project->HelpLines = LinesOf(HelpMemo);
    Project->WaitFor = WaitForCheckBox->isChecked();
    // With waiting off, the project keeps its previous timeout and the value in the disabled spin
    // box is ignored.
    if (Project->WaitFor)
        Project->Timeout = TimeoutSpinEdit->value();
}

// Rebuilds the whole title from captionBase_ and ProjectPath, so a new path must be stored before
// this call. An unsaved, changed project reads "Multi-Boot Image Editor - new image file*" when
// the caption is untranslated.
void TISOMultiBootForm::SetModified(bool modified)
{
    QString caption = captionBase_ + QStringLiteral(" - ");
    caption += ProjectPath.empty() ? QStringLiteral("new image file") : QString::fromStdString(ProjectPath);
    if (modified)
        caption += QLatin1Char('*');
    setWindowTitle(caption);
    Modified = modified;
}

int TISOMultiBootForm::SelectedRow() const
{
    QTreeWidgetItem* current = BootListView->currentItem();
    // Qt can keep a current item that is not selected, for instance after a Ctrl+click clears the
    // selection; that counts as no row.
    if (!current || !current->isSelected())
        return -1;
    return BootListView->indexOfTopLevelItem(current);
}

void TISOMultiBootForm::SelectRow(int row)
{
    // topLevelItem gives null for a row out of range, so such a call changes nothing.
    if (QTreeWidgetItem* line = BootListView->topLevelItem(row)) {
        BootListView->setCurrentItem(line);
        line->setSelected(true);
    }
}

void TISOMultiBootForm::BootListViewChange()
{
    const bool selected = SelectedRow() >= 0;
    for (QPushButton* button : {DeleteBtn, ModifyBtn, MoveUpBtn, MoveDownBtn, DefaultBtn}) button->setEnabled(selected);
}

void TISOMultiBootForm::AddBitBtnClick()
{
    TISOBootWizardForm wizard(context_, nullptr, this);
    if (wizard.exec() != kResultOk)
        return;
    // The project gains an item only after the wizard ends with OK, so cancelling leaves no empty
    // item behind.
    Project->AddItem()->CopyFrom(wizard.Item);
    RefreshItemList();
    SelectRow(static_cast<int>(Project->Items.size()) - 1);
    SetModified(true);
}

void TISOMultiBootForm::ModifyBtnClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    TISOBootWizardForm wizard(context_, Project->Items[row].get(), this);
    if (wizard.exec() != kResultOk)
        return;
    // Copies into the existing object instead of replacing it, so DefaultItem stays valid when the
    // edited item is the default.
    Project->Items[row]->CopyFrom(wizard.Item);
    ShowItem(row);
    SetModified(true);
}

void TISOMultiBootForm::DeleteBtnClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // Must come before the erase, which would otherwise leave DefaultItem pointing at a removed
    // item. The menu then has no default until another is set.
    if (Project->Items[row].get() == Project->DefaultItem)
        Project->DefaultItem = nullptr;
    Project->Items.erase(Project->Items.begin() + row);
    RefreshItemList();
    SetModified(true);
}

// Both rows must be valid, which the two move commands check. Only the pointers change places, so
// DefaultItem still points at the same item and the star moves with it. The selection follows to
// row b: moving row 2 up calls SwapItems(2, 1) and selects row 1.
void TISOMultiBootForm::SwapItems(int a, int b)
{
    std::swap(Project->Items[a], Project->Items[b]);
    ShowItem(a);
    ShowItem(b);
    SelectRow(b);
    SetModified(true);
}

void TISOMultiBootForm::MoveUpBtnClick()
{
    const int row = SelectedRow();
    // Excludes the top row as well as -1 for no selection.
    if (row > 0)
        SwapItems(row, row - 1);
}

void TISOMultiBootForm::MoveDownBtnClick()
{
    const int row = SelectedRow();
    if (row >= 0 && row + 1 < static_cast<int>(Project->Items.size()))
        SwapItems(row, row + 1);
}

void TISOMultiBootForm::DefaultBtnClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    Project->DefaultItem = Project->Items[row].get();
    // The former default has to lose its star too, so every row is rewritten, not just this one.
    RefreshItemList();
    SelectRow(row);
    SetModified(true);
}

void TISOMultiBootForm::HelpCheckBoxClick() { HelpMemo->setEnabled(HelpCheckBox->isChecked()); }

void TISOMultiBootForm::WaitForCheckBoxClick() { TimeoutSpinEdit->setEnabled(WaitForCheckBox->isChecked()); }

void TISOMultiBootForm::NewBtnClick()
{
    ProjectPath.clear();
    Project->SetDefaultHeader();
    ShowProject();
    SetModified(false);
}

int TISOMultiBootForm::LoadProject(const std::string& path)
{
    // A file that fails half-way never reaches the editor: the list and the
    // project stay as they were.
    auto loaded = std::make_unique<OrvelMultiBootImage>();
    if (int status = loaded->LoadFromFile(path.c_str()))
        return status;
    // Destroys the previous project and its items. Pointers into it are invalid from here on, and
    // the list still shows the old rows until the caller runs ShowProject.
    Project = std::move(loaded);
    return 0;
}

bool TISOMultiBootForm::OpenProject(const QString& path)
{
    // A non-zero status means failure and is shown to the user; path, title and widgets are
    // touched only after a successful load.
    if (int status = LoadProject(path.toStdString())) {
        ShowBootStatusFixed(context_, this, status);
        return false;
    }
    ProjectPath = path.toStdString();
    SetModified(false);
    ShowProject();
    return true;
}

void TISOMultiBootForm::OpenBtnClick()
{
    const QStringList chosen = context_.Prompter->OpenFiles(this, *BootOpenDialog, false);
    if (!chosen.isEmpty())
        OpenProject(chosen.first());
}

bool TISOMultiBootForm::SaveProjectTo(const std::string& path)
{
    CollectProject();
    // The project writes a new file beside the target and renames it over
    // the target only when complete, reading the images of loaded items from
    // the old file meanwhile; the reload then refers every item to its image
    // in the new file.
    int status = Project->SaveToFile(path.c_str());
    // The reload runs only after a successful write, and a failure of either step is reported the
    // same way.
    if (status == 0)
        status = LoadProject(path);
    if (status) {
        ShowBootStatusFixed(context_, this, status);
        return false;
    }
    // Recorded only once both steps succeeded, so a failed Save As leaves the editor attached to
    // its former file.
    ProjectPath = path;
    SetModified(false);
    ShowProject();
    return true;
}

void TISOMultiBootForm::SaveBtnClick()
{
    // SaveAsBtnClick calls back into this method only when ProjectPath is set, so the two can't
    // call each other endlessly.
    if (ProjectPath.empty()) {
        SaveAsBtnClick();
        return;
    }
    SaveProjectTo(ProjectPath);
}

void TISOMultiBootForm::SaveAsBtnClick()
{
    const QString chosen = context_.Prompter->SaveFile(this, *BootSaveDialog);
    if (chosen.isEmpty())
        return;
    // The project's own file under another spelling (a link, another letter
    // case on a case-folding disk) is a plain Save.
    if (!ProjectPath.empty() && SameFileIdentity(chosen.toStdString(), ProjectPath)) {
        SaveBtnClick();
        return;
    }
    SaveProjectTo(chosen.toStdString());
}

void TISOMultiBootForm::ApplyBtnClick()
{
    // Applies the menu as it stands in the editor, with no save needed; the project path and the
    // modified mark stay as they are.
    CollectProject();
    ApplyBootProject(context_, this, *Project);
}

void TISOMultiBootForm::PrevBtnClick()
{
    std::string text;
    // A failed rendering shows its status and opens no preview window.
    if (int status = Project->RenderMenuPreview(text)) {
        ShowBootStatus(context_, this, status);
        return;
    }
    TISOPreviewForm preview(context_, this);
    preview.SetText(QString::fromStdString(text));
    preview.exec();
}

void TISOMultiBootForm::reject() { done(kResultCancel); }
