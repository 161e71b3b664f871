/*
 * Shows the name, type, place, sizes, counts and date of one or more chosen items, from an image
 * or a disk image, and lets the user change their hidden mark. Each constructor builds the widgets
 * and then fills them, with ForImageItems choosing the branch there, in exec and on OK. Sizes and
 * counts come from walking the items with their contents, whereas the Hide box reflects and
 * changes only the items chosen. The nodes are left alone until OK, which changes just the items
 * that differ and marks the document modified.
 */
#include "gui/dialogs/iso_file_prop_form.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "fat/disk_image.h"
#include "fat/fat_nodes.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/dialog_texts.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"


namespace {

QString CountsText(uint64_t files, uint64_t folders)
{
    return QStringLiteral("%1 Files, %2 folders").arg(files).arg(folders);
}

}  // namespace

TISOFilePropForm::TISOFilePropForm(QWidget* owner, const std::vector<OrvelISONodeObject*>& items,
                                   const OrvelMultiLanguage& language)
    : QDialog(owner), ImageItems(items), language_(language)
{
    setObjectName(QStringLiteral("ISOFilePropForm"));
    setWindowTitle(QStringLiteral("Properties"));
    // The labels must exist before FormCreate translates and fills them.
    BuildComponents();
    FormCreate();
}

// Clearing ForImageItems sends FormCreate, exec and OkBtnClick to the disk-image items.
TISOFilePropForm::TISOFilePropForm(QWidget* owner, const OrvelMultiLanguage& language,
                                   const std::vector<OrvelDIObject*>& items)
    : QDialog(owner), DiskItems(items), ForImageItems(0), language_(language)
{
    setObjectName(QStringLiteral("ISOFilePropForm"));
    setWindowTitle(QStringLiteral("Properties"));
    BuildComponents();
    FormCreate();
}

void TISOFilePropForm::BuildComponents()
{
    auto* layout = new QVBoxLayout(this);
    auto* pages = NamedComponent(new QTabWidget, "PageControl1");
    auto* page = NamedComponent(new QWidget, "TabSheet1");
    auto* pageLayout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    ObjImage = NamedComponent(new QLabel, "ObjImage");
    ObjImage->setFixedSize(32, 32);
    ObjImage->setPixmap(QFileIconProvider().icon(QFileIconProvider::File).pixmap(32, 32));
    NameLabel = NamedComponent(new QLabel, "NameLabel");
    // Names and paths come from the image or the disk: never markup.
    NameLabel->setTextFormat(Qt::PlainText);
    top->addWidget(ObjImage);
    top->addWidget(NameLabel, 1);
    pageLayout->addLayout(top);
    auto* form = new QFormLayout;
    // Adds one caption row and returns its value label, kept for filling later; its text can be
    // selected with the mouse for copying.
    auto add = [&](const char* caption, const char* name) {
        auto* label = NamedComponent(new QLabel, name);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromUtf8(caption), label);
        return label;
    };
    TypefcLabel = add("Type:", "TypefcLabel");
    LocationLabel = add("Location:", "LocationLabel");
    SizeLabel = add("Size:", "SizeLabel");
    SizeOnLabel = add("Size on disk:", "SizeOnLabel");
    ContainsLabel = add("Contains:", "ContainsLabel");
    CreatedLabel = add("Created:", "CreatedLabel");
    ModifiedLablel = add("Modified:", "ModifiedLablel");
    AccessLabel = add("Accessed:", "AccessLabel");
    HideCheckBox = NamedComponent(new QCheckBox(QStringLiteral("Hide")), "HideCheckBox");
    form->addRow(QStringLiteral("Attribute:"), HideCheckBox);
    pageLayout->addLayout(form);
    pageLayout->addStretch();
    pages->addTab(page, QStringLiteral("General"));
    layout->addWidget(pages);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = NamedComponent(new QPushButton(QStringLiteral("OK")), "OkBtn");
    auto* cancel = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "CancelBtn");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TISOFilePropForm::OkBtnClick);
    connect(cancel, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    resize(360, 400);
}

// Adds the node and, by recursion, what lies below it, so one Totals can gather several items. The
// node itself is counted too, and a caller showing one folder's contents has to take it off again.
void TISOFilePropForm::SumImageItem(const OrvelISONodeObject* node, Totals* totals) const
{
    // A node without a document is measured with 2048-byte sectors.
    const uint64_t sector = node->Control ? node->Control->SectorSize : 2048;
    if (node->IsFolder())
        ++totals->folders;
    else
        ++totals->files;
    totals->size += node->Size;
    // Rounds up to whole sectors: with 2048, a size of 2049 gives 4096, 2048 stays 2048 and 0
    // stays 0.
    totals->sizeOnDisk += (node->Size + sector - 1) / sector * sector;
    if (const auto* folder = dynamic_cast<const OrvelISONodeTree*>(node))
        for (const OrvelISONodeObject* child : folder->Children) SumImageItem(child, totals);
}

void TISOFilePropForm::ShowTypeOf(const OrvelISONodeObject* node)
{
    if (node->IsFolder()) {
        ObjImage->setPixmap(QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(32, 32));
        TypefcLabel->setText(QStringLiteral("Folder"));
        return;
    }
    // A node with kNodeOutsideImage and a source path is typed by that path, any other by its
    // name. The flag is tested first, so Extras is asked only of nodes that carry it.
    const bool onDisk = (node->Flags & kNodeOutsideImage) && !node->Extras().SourcePath.empty();
    ShowTypeByName(QString::fromStdString(onDisk ? node->Extras().SourcePath : node->Name));
}

void TISOFilePropForm::ShowTypeByName(const QString& name)
{
    // The type comes from the name's extension alone: no file is opened or
    // made for it.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QFileInfo(name).fileName(), QMimeDatabase::MatchExtension);
    TypefcLabel->setText(mime.comment());
    // Tries the type's own theme icon, then the generic one. If the theme has neither, the file
    // icon set in BuildComponents stays.
    const QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (!icon.isNull())
        ObjImage->setPixmap(icon.pixmap(32, 32));
}

void TISOFilePropForm::FormCreate()
{
    // Translation comes first, so the values set below are not overwritten by it.
    language_.ApplyToForm(this);
    if (!ForImageItems) {
        FillDiskItems();
        return;
    }
    if (ImageItems.empty())
        return;
    Totals totals;
    int hidden = 0;
    for (const OrvelISONodeObject* node : ImageItems) {
        SumImageItem(node, &totals);
        // Counts the chosen items only, not what their folders hold, because OK changes just
        // these.
        hidden += (node->Attributes & kNodeHidden) ? 1 : 0;
    }
    const OrvelISONodeObject* first = ImageItems.front();
    if (ImageItems.size() == 1) {
        NameLabel->setText(QString::fromStdString(first->Name));
        ShowTypeOf(first);
        if (first->IsFolder())
            --totals.folders;  // the folder itself is not part of its contents
    } else {
        NameLabel->setText(CountsText(totals.files, totals.folders));
    }
    // The first item's folder is shown for the whole choice.
    if (const OrvelISONodeObject* parent = first->GetParent()) {
        std::string path;
        GetNodePath(parent, path, false);
        LocationLabel->setText(QString::fromStdString(path));
    } else {
        LocationLabel->setText(QStringLiteral("\\"));
        // OkBtnClick tests for the disabled box, so an item without a parent keeps its hidden
        // mark.
        HideCheckBox->setEnabled(false);
    }
    LocationLabel->setToolTip(LocationLabel->text());
    SizeLabel->setText(orvel::dialogs::SizeText(totals.size));
    SizeOnLabel->setText(orvel::dialogs::SizeText(totals.sizeOnDisk));
    ContainsLabel->setText(CountsText(totals.files, totals.folders));
    const QString date = QString::fromStdString(OrvelISONodeObject::FormatDate(first));
    // FormatDate gives one date for the node, so the three rows show the same text.
    for (QLabel* label : {CreatedLabel, ModifiedLablel, AccessLabel}) label->setText(date);
    // With three items, 1 hidden is mixed and shows the box partly checked; 3 hidden shows it
    // checked and 0 unchecked. Only a mixed choice gets the third state, so the user can return to
    // it and leave the items as they are.
    const bool mixed = hidden != 0 && hidden != static_cast<int>(ImageItems.size());
    HideCheckBox->setTristate(mixed);
    HideCheckBox->setCheckState(mixed ? Qt::PartiallyChecked : hidden ? Qt::Checked : Qt::Unchecked);
}

int TISOFilePropForm::exec()
{
    // With nothing to show, the call answers as cancelled and opens no window.
    if (ForImageItems ? ImageItems.empty() : DiskItems.empty()) {
        setResult(kResultCancel);
        return kResultCancel;
    }
    return QDialog::exec();
}

void TISOFilePropForm::OkBtnClick()
{
    const Qt::CheckState state = HideCheckBox->checkState();
    if (!ForImageItems) {
        ApplyDiskHide(state);
        done(kResultOk);
        return;
    }
    // Partly checked means the mix is left as it is.
    if (state != Qt::PartiallyChecked && HideCheckBox->isEnabled()) {
        bool changed = false;
        for (OrvelISONodeObject* node : ImageItems) {
            const bool hide = state == Qt::Checked;
            // Items already in the wanted state are skipped, so pressing OK with no change leaves
            // nodes and document unmarked.
            if (hide == ((node->Attributes & kNodeHidden) != 0))
                continue;
            // The user's choice holds for every volume the image has.
            SetNodeHidden(node, hide);
            // The record of a node of the opened image must be written anew.
            node->SetModified(1);
            changed = true;
        }
        // Marked once, through the first item; its document pointer may be null, as in
        // SumImageItem.
        if (changed && ImageItems.front()->Control)
            ImageItems.front()->Control->SetModified(1);
    }
    done(kResultOk);
}

// ---- disk-image items ----

void TISOFilePropForm::SumDiskItem(const OrvelDIObject* node, Totals* totals) const
{
    // The sector of a disk image.
    constexpr uint64_t kSector = 512;
    if (node->Kind == OrvelDIObject::KindFolder)
        ++totals->folders;
    else
        ++totals->files;
    totals->size += node->Size;
    // Rounds up to whole sectors: 513 bytes count as 1024, 512 as 512.
    totals->sizeOnDisk += (node->Size + kSector - 1) / kSector * kSector;
    for (const OrvelDIObject* child : node->Children) SumDiskItem(child, totals);
}

// The disk-image counterpart of the image half of FormCreate; a change to the rows or the Hide
// logic in one belongs in the other too.
void TISOFilePropForm::FillDiskItems()
{
    if (DiskItems.empty())
        return;
    Totals totals;
    int hidden = 0;
    for (const OrvelDIObject* node : DiskItems) {
        SumDiskItem(node, &totals);
        hidden += (node->Flags & OrvelDIObject::FlagHidden) ? 1 : 0;
    }
    const OrvelDIObject* first = DiskItems.front();
    if (DiskItems.size() == 1) {
        NameLabel->setText(QString::fromStdString(first->Name));
        if (first->Kind == OrvelDIObject::KindFolder) {
            ObjImage->setPixmap(QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(32, 32));
            TypefcLabel->setText(QStringLiteral("Folder"));
            // SumDiskItem counted the folder itself: one holding a subfolder and three files comes
            // back as 2 folders and shows "3 Files, 1 folders".
            --totals.folders;
        } else {
            const bool onDisk = (first->Flags & OrvelDIObject::FlagFromOutside) && !first->SourcePath.empty();
            ShowTypeByName(QString::fromStdString(onDisk ? first->SourcePath : first->Name));
        }
    } else {
        NameLabel->setText(CountsText(totals.files, totals.folders));
    }
    if (first->Parent) {
        std::string path;
        GetPath(first->Parent, path, false);
        LocationLabel->setText(QString::fromStdString(path));
    } else {
        LocationLabel->setText(QStringLiteral("\\"));
        // ApplyDiskHide returns at once when the box is disabled.
        HideCheckBox->setEnabled(false);
    }
    LocationLabel->setToolTip(LocationLabel->text());
    SizeLabel->setText(orvel::dialogs::SizeText(totals.size));
    SizeOnLabel->setText(orvel::dialogs::SizeText(totals.sizeOnDisk));
    ContainsLabel->setText(CountsText(totals.files, totals.folders));
    const QString date = QString::fromStdString(first->DateText);
    for (QLabel* label : {CreatedLabel, ModifiedLablel, AccessLabel}) label->setText(date);
    const bool mixed = hidden != 0 && hidden != static_cast<int>(DiskItems.size());
    HideCheckBox->setTristate(mixed);
    HideCheckBox->setCheckState(mixed ? Qt::PartiallyChecked : hidden ? Qt::Checked : Qt::Unchecked);
}

void TISOFilePropForm::ApplyDiskHide(Qt::CheckState state)
{
    if (state == Qt::PartiallyChecked || !HideCheckBox->isEnabled())
        return;
    // The FAT hidden attribute.
    constexpr uint8_t kHidden = 0x02;
    constexpr size_t kAttributeByte = 11;
    bool changed = false;
    for (OrvelDIObject* node : DiskItems) {
        const bool hide = state == Qt::Checked;
        // The parent is tested for each item as well, because the box is enabled by the first
        // item's parent alone and a later one may have none.
        if (((node->Flags & OrvelDIObject::FlagHidden) != 0) == hide || !node->Parent)
            continue;
        node->Flags = hide ? (node->Flags | OrvelDIObject::FlagHidden) : (node->Flags & ~OrvelDIObject::FlagHidden);
        // An entry read from the image is written back from its stored bytes:
        // the attribute goes there too, and the entry is written anew.
        if (auto* fat = dynamic_cast<OrvelFATDIObject*>(node)) {
            // Only the hidden bit changes: 0x20 becomes 0x22 when hidden and 0x20 again when
            // shown, with the other bits kept.
            fat->RawEntry[kAttributeByte] =
                hide ? uint8_t(fat->RawEntry[kAttributeByte] | kHidden) : uint8_t(fat->RawEntry[kAttributeByte] & ~kHidden);
            fat->EntryDirty = true;
        }
        changed = true;
    }
    // Reached with at least one changed item, so front is there. One call covers the whole choice.
    if (changed)
        DiskItems.front()->Owner->SetModified(true);
}
