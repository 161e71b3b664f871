/*
 * Lets the user pick one file from the opened image, with the folder tree on the left and the
 * content of the selected folder on the right. The tree selection drives everything: FormCreate, a
 * double click on a folder and the up button only change the current tree item, and
 * ISOTreeViewChange then refills BootBrowserListModel. After each refill, sort or selection
 * change, ISOListViewChange works out ChosenNode and the OK button anew. Tree items and list rows
 * hold plain pointers to the document's nodes, so these nodes must stay in place while the dialog
 * is open.
 */
#include "boot/forms/iso_file_browser_form.h"

#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "boot/forms/boot_form_context.h"
#include "gui/common/multi_language.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Tree items keep their folder under this role as a const void*. QVariant gives a pointer back
// only when asked for the stored type, so writers and readers must both use const void*.
constexpr int kNodeRole = Qt::UserRole + 1;
const char* const kColumnNames[4] = {"Name", "Size", "Type", "Time"};
constexpr int kColumnWidths[4] = {145, 115, 135, 150};

QString NodeName(const OrvelISONodeObject* node) { return QString::fromStdString(node->Name); }

// The name the shell's type and icon come from: the disk file a new node was
// made from, else the node's own name.
QString ShellName(const OrvelISONodeObject* node)
{
    // A renamed node keeps the type of its disk file: one made from "/data/disk.img" and now
    // called "boot" is still looked up as "img".
    if ((node->Flags & kNodeOutsideImage) && !node->Extras().SourcePath.empty())
        return QString::fromStdString(node->Extras().SourcePath);
    return NodeName(node);
}

QString ExtensionOf(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    // A dot counts only after the last slash, so "/a.b/readme" has no extension, while "BOOT.IMG"
    // gives "img". With neither dot nor slash both positions are -1 and the result is empty. Lower
    // case lets "IMG" and "img" share one cache entry.
    return dot > slash ? name.mid(dot + 1).toLower() : QString();
}

}  // namespace

QString FormatThousandsText(int64_t value)
{
    const bool negative = value < 0;
    // Negating the lowest int64_t directly would overflow. Adding 1 first, negating, and adding 1
    // again as unsigned gives 9,223,372,036,854,775,808 for it.
    QString digits = QString::number(negative ? -(value + 1) + 1ull : static_cast<uint64_t>(value));
    // Works from the right, so an inserted comma does not move the places still to come. "1234567"
    // gets commas at 4 and then at 1 and becomes "1,234,567"; "999" starts at 0 and stays as it
    // is.
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

BootBrowserListModel::BootBrowserListModel(const BootFormContext& context, QObject* parent)
    : QAbstractTableModel(parent), context_(context)
{
    for (int i = 0; i < 4; ++i) headers_[i] = QLatin1String(kColumnNames[i]);
}

// Type and date texts are made once per child here, so sorting and painting only compare or return
// stored strings. A null folder gives an empty list. The order goes back to ascending by name, and
// ISOTreeViewChange sets the header to match.
void BootBrowserListModel::SetFolder(const OrvelISONodeTree* folder)
{
    beginResetModel();
    entries_.clear();
    if (folder)
        for (OrvelISONodeObject* child : folder->Children)
            entries_.push_back({child, TypeName(child), QString::fromStdString(OrvelISONodeObject::FormatDate(child))});
    sortColumn_ = 0;
    descending_ = false;
    Sort();
    endResetModel();
}

OrvelISONodeObject* BootBrowserListModel::Entry(int row) const
{
    // Selection and double click handlers pass rows on unchecked; a row outside the list, such as
    // the -1 of an invalid index, gives null.
    return row >= 0 && row < static_cast<int>(entries_.size()) ? entries_[row].Node : nullptr;
}

void BootBrowserListModel::ColumnClick(int column)
{
    beginResetModel();
    // The same column again flips the direction, another column starts ascending. As SetFolder
    // sorts by name, the first click on the name column gives descending order.
    descending_ = column == sortColumn_ ? !descending_ : false;
    sortColumn_ = column;
    Sort();
    endResetModel();
}

void BootBrowserListModel::Sort()
{
    auto compare = [this](const Row& a, const Row& b) {
        int result = 0;
        // Folders and files are kept apart whatever the column, with folders first in ascending
        // order. The direction is applied to this result too, so descending order puts the folders
        // last.
        if (a.Node->IsFolder() != b.Node->IsFolder()) {
            result = a.Node->IsFolder() ? -1 : 1;
        } else if (sortColumn_ == 1) {
            result = a.Node->Size < b.Node->Size ? -1 : a.Node->Size > b.Node->Size ? 1 : 0;
        } else if (sortColumn_ == 2) {
            result = QString::compare(a.TypeText, b.TypeText, Qt::CaseSensitive);
        } else if (sortColumn_ == 3) {
            result = QString::compare(a.DateText, b.DateText, Qt::CaseSensitive);
        } else {
            result = a.Node->Name.compare(b.Node->Name);
        }
        // Negating the result leaves equal rows equal in both directions, as std::stable_sort
        // requires of its comparison. Equal rows keep their former order: sorting by type after
        // sorting by name leaves the names ordered within each type.
        return (descending_ ? -result : result) < 0;
    };
    std::stable_sort(entries_.begin(), entries_.end(), compare);
}

QString BootBrowserListModel::TypeName(const OrvelISONodeObject* node) const
{
    if (node->IsFolder())
        return BootLanguageText(context_, "5", "Directory");
    const QString extension = ExtensionOf(ShellName(node));
    // The cache is keyed by extension, so a folder with a thousand files of one extension asks the
    // MIME database once. Files without an extension share the empty key.
    auto found = typeNames_.constFind(extension);
    if (found != typeNames_.constEnd())
        return *found;
    // By the name only: the file itself is never touched.
    QString type = extension.isEmpty() ? QStringLiteral("File")
                                       : QMimeDatabase().mimeTypeForFile(ShellName(node), QMimeDatabase::MatchExtension).comment();
    typeNames_.insert(extension, type);
    return type;
}

QIcon BootBrowserListModel::FileIcon(const OrvelISONodeObject* node) const
{
    static const QFileIconProvider provider;
    if (node->IsFolder())
        return provider.icon(QFileIconProvider::Folder);
    const QString extension = ExtensionOf(ShellName(node));
    // data() asks for the icon again whenever a row is painted, which makes this cache matter more
    // than the one for type names.
    auto found = icons_.constFind(extension);
    if (found != icons_.constEnd())
        return *found;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(ShellName(node), QMimeDatabase::MatchExtension);
    // The second argument is the fallback for a desktop theme that has no icon for this type.
    QIcon icon = QIcon::fromTheme(type.iconName(), provider.icon(QFileIconProvider::File));
    icons_.insert(extension, icon);
    return icon;
}

int BootBrowserListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children. QTreeView asks for the children of each row, and a nonzero count for
    // a valid parent would make it show the list again below every entry.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int BootBrowserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant BootBrowserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size()))
        return {};
    const Row& row = entries_[index.row()];
    if (role == Qt::DecorationRole && index.column() == 0)
        return FileIcon(row.Node);
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0: return NodeName(row.Node);
    // Folders show an empty size, although Sort still compares their Size among themselves.
    case 1: return row.Node->IsFolder() ? QString() : FormatThousandsText(static_cast<int64_t>(row.Node->Size));
    case 2: return row.TypeText;
    default: return row.DateText;
    }
}

QVariant BootBrowserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool BootBrowserListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    // Both roles are accepted because EditRole is the default of setHeaderData(), while
    // headerData() serves the text under DisplayRole.
    if (orientation != Qt::Horizontal || section < 0 || section >= 4 || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

TISOFileBrowserForm::TISOFileBrowserForm(const BootFormContext& context, QWidget* owner)
    : QDialog(owner), Document(context.Document), context_(context)
{
    setObjectName(QStringLiteral("ISOFileBrowserForm"));
    setWindowTitle(QStringLiteral("ISO Files Browser"));
    ToolButton1 = NamedComponent(new QToolButton(this), "ToolButton1");
    ToolButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    ToolButton1->setToolTip(QStringLiteral("Up one level"));
    ToolButton1->setAccessibleName(QStringLiteral("Up one level"));
    ISOTreeView = NamedComponent(new QTreeWidget(this), "ISOTreeView");
    ISOTreeView->setHeaderHidden(true);
    ISOTreeView->setAccessibleName(QStringLiteral("Folders of the image"));
    ISOListView = NamedComponent(new QTreeView(this), "ISOListView");
    ISOListView->setAccessibleName(QStringLiteral("Files of the folder"));
    ISOListView->setRootIsDecorated(false);
    ISOListView->setUniformRowHeights(true);
    ISOListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ISOListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ISOListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListModel = new BootBrowserListModel(context, this);
    ISOListView->setModel(ListModel);
    // Header sections are not clickable by default, and sectionClicked() would then never arrive.
    // The view's own sorting stays off, as ColumnClick does the sorting in the model.
    ISOListView->header()->setSectionsClickable(true);
    ISOListView->header()->setStretchLastSection(false);
    for (int i = 0; i < 4; ++i) ISOListView->header()->resizeSection(i, kColumnWidths[i]);
    OkBitBtn = NamedComponent(new QPushButton(QStringLiteral("OK"), this), "OkBitBtn");
    CancelBitBtn = NamedComponent(new QPushButton(QStringLiteral("Cancel"), this), "CancelBitBtn");

    auto* splitter = new QSplitter(this);
    splitter->addWidget(ISOTreeView);
    splitter->addWidget(ISOListView);
    splitter->setSizes({180, 560});
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ToolButton1, 0, Qt::AlignLeft);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(760, 420);

    connect(ISOTreeView, &QTreeWidget::itemSelectionChanged, this, &TISOFileBrowserForm::ISOTreeViewChange);
    // Connected after setModel(), because the view gets a new selection model there and a
    // connection to the earlier one would be lost.
    connect(ISOListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TISOFileBrowserForm::ISOListViewChange);
    connect(ISOListView, &QTreeView::doubleClicked, this, &TISOFileBrowserForm::ISOListViewDblClick);
    connect(ISOListView->header(), &QHeaderView::sectionClicked, this, &TISOFileBrowserForm::ISOListViewColumnClick);
    connect(ToolButton1, &QToolButton::clicked, this, &TISOFileBrowserForm::ToolButton1Click);
    connect(OkBitBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBitBtn, &QPushButton::clicked, this, [this] { done(2); });
    // Runs after the connections are made: it selects the root item, and that signal is what fills
    // the file list for the first time.
    FormCreate();
}

void TISOFileBrowserForm::FormCreate()
{
    if (context_.Language)
        context_.Language->ApplyToForm(this);
    OkBitBtn->setEnabled(false);
    ISOTreeView->clear();
    // Without a document or root folder the dialog opens with an empty tree and OK disabled, so it
    // can only be cancelled.
    if (!Document || !Document->RootFolder)
        return;
    static const QFileIconProvider provider;
    const OrvelISONodeTree* root = Document->RootFolder;
    auto* top = new QTreeWidgetItem(ISOTreeView, {NodeName(root).trimmed()});
    top->setIcon(0, provider.icon(QFileIconProvider::Drive));
    top->setData(0, kNodeRole, QVariant::fromValue(static_cast<const void*>(root)));
    AddFolders(top, root);
    top->setExpanded(true);
    ISOTreeView->setCurrentItem(top);
}

// Adds the subfolders below parent, one recursion level per folder level, in the order of
// Children. Files are skipped here, as only the list shows them.
void TISOFileBrowserForm::AddFolders(QTreeWidgetItem* parent, const OrvelISONodeTree* folder)
{
    static const QFileIconProvider provider;
    for (const OrvelISONodeObject* child : folder->Children) {
        if (!child->IsFolder())
            continue;
        auto* item = new QTreeWidgetItem(parent, {NodeName(child)});
        item->setIcon(0, provider.icon(QFileIconProvider::Folder));
        item->setData(0, kNodeRole, QVariant::fromValue(static_cast<const void*>(child)));
        AddFolders(item, static_cast<const OrvelISONodeTree*>(child));
    }
}

void TISOFileBrowserForm::ISOTreeViewChange()
{
    QTreeWidgetItem* item = ISOTreeView->currentItem();
    // FormCreate and AddFolders store nothing but folders under this role. With no current item
    // ShownFolder becomes null, which empties the list and disables the up button's action.
    ShownFolder = item ? static_cast<const OrvelISONodeTree*>(item->data(0, kNodeRole).value<const void*>()) : nullptr;
    ListModel->SetFolder(ShownFolder);
    ISOListView->header()->setSortIndicator(0, Qt::AscendingOrder);
    // Resetting the model clears the selection without a selectionChanged() signal. Without this
    // call ChosenNode would still point to a file of the previous folder and OK would stay
    // enabled.
    ISOListViewChange();
}

void TISOFileBrowserForm::ISOListViewChange()
{
    // Starts from "nothing chosen", so OK is enabled exactly when ChosenNode is set. A selected
    // folder leaves both off.
    OkBitBtn->setEnabled(false);
    ChosenNode = nullptr;
    const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
    OrvelISONodeObject* node = rows.isEmpty() ? nullptr : ListModel->Entry(rows.first().row());
    if (node && node->IsFile()) {
        ChosenNode = static_cast<OrvelISONodeFile*>(node);
        OkBitBtn->setEnabled(true);
    }
}

void TISOFileBrowserForm::ISOListViewDblClick(const QModelIndex& index)
{
    OrvelISONodeObject* node = ListModel->Entry(index.row());
    // Opening goes through the tree, so that tree and list cannot show different folders. A double
    // click on a file only selects it.
    if (node && node->IsFolder())
        SelectFolder(static_cast<const OrvelISONodeTree*>(node));
}

void TISOFileBrowserForm::ISOListViewColumnClick(int column)
{
    ListModel->ColumnClick(column);
    ISOListView->header()->setSortIndicator(column, ListModel->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Sorting resets the model as well and so drops the selection; the user has to select the file
    // again before OK is enabled.
    ISOListViewChange();
}

void TISOFileBrowserForm::ToolButton1Click()
{
    // The root has no parent, so the button does nothing there.
    if (ShownFolder && ShownFolder->GetParent())
        SelectFolder(ShownFolder->GetParent());
}

void TISOFileBrowserForm::SelectFolder(const OrvelISONodeTree* folder)
{
    // Changing the current item triggers ISOTreeViewChange, which refills the list. A folder that
    // is not in the tree leaves the view as it is.
    if (QTreeWidgetItem* item = FindTreeItem(ISOTreeView->topLevelItem(0), folder))
        ISOTreeView->setCurrentItem(item);
}

QTreeWidgetItem* TISOFileBrowserForm::FindTreeItem(QTreeWidgetItem* from, const OrvelISONodeTree* folder) const
{
    if (!from)
        return nullptr;
    // Compares node addresses, not names, because folders in different places can share a name.
    // The search goes depth first and ends at the first match.
    if (from->data(0, kNodeRole).value<const void*>() == folder)
        return from;
    for (int i = 0; i < from->childCount(); ++i)
        if (QTreeWidgetItem* found = FindTreeItem(from->child(i), folder))
            return found;
    return nullptr;
}
