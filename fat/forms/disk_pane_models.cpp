/*
 * Serves a folder tree and a file list to Qt views straight from the document's nodes. The tree
 * model keeps its rows in rows_, a map from each folder to its sub-folders, and puts the node's
 * pointer into each index; the list model keeps only a folder and a row count and reads that
 * folder's Children by row number. Text typed in a view goes to the Edited callback, and the row
 * is then looked up again and announced. Structural changes must run between the begin and end
 * calls of Qt's model protocol, because views ask for rows as soon as the end call is made.
 */
#include "fat/forms/disk_pane_models.h"

#include <QIcon>
#include <QPalette>
#include <algorithm>
#include <cstring>

#include "core/format_thousands.h"
#include "fat/disk_image.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/pane_icons.h"

namespace {

QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsFolder(const OrvelDIObject* node) { return node->Kind == OrvelDIObject::KindFolder; }
bool IsHidden(const OrvelDIObject* node) { return (node->Flags & OrvelDIObject::FlagHidden) != 0; }

// RowsOf returns a reference, so its answer for an unknown folder has to be an object that
// outlives the call.
const std::vector<OrvelDIObject*> kNoRows;

}  // namespace

int CompareDiskItems(const OrvelDIObject* a, const OrvelDIObject* b, int column, bool ascending)
{
    // This is settled before the direction is applied, so folders stay on top in a descending sort
    // too: folder "B" against file "A" gives -1 either way.
    if (IsFolder(a) != IsFolder(b))
        return IsFolder(a) ? -1 : 1;
    int result = 0;
    switch (column) {
    // Sizes are compared, not subtracted, so a large difference cannot overflow the int result.
    // Sizes 10 and 20 give -1 ascending and 1 descending.
    case 1: result = a->Size < b->Size ? -1 : (a->Size > b->Size ? 1 : 0); break;
    case 2: result = std::strcmp(a->TypeText.c_str(), b->TypeText.c_str()); break;
    case 3: result = std::strcmp(a->DateText.c_str(), b->DateText.c_str()); break;
    default: result = std::strcmp(a->Name.c_str(), b->Name.c_str()); break;
    }
    return ascending ? result : -result;
}

// ---- the folder tree ----------------------------------------------------

OrvelDiskTreeModel::OrvelDiskTreeModel(OrvelPaneIcons& icons, QObject* parent)
    : QAbstractItemModel(parent), icons_(icons)
{
}

// Replaces the whole tree in one reset, which also drops every index the views hold. The nodes of
// the former tree are not touched here.
void OrvelDiskTreeModel::SetRoot(OrvelDIObject* root)
{
    beginResetModel();
    rows_.clear();
    root_ = root;
    if (root_) {
        root_->TreeNode = root_;
        AddRows(root_);
    }
    endResetModel();
}

// The rows of a folder's sub-folders, in the order of its children, and
// theirs below them.  A FAT tree has no loops: the engine refuses a folder
// that contains itself.
void OrvelDiskTreeModel::AddRows(OrvelDIObject* folder)
{
    // The lookup creates an entry even for a folder without sub-folders. AddFolder depends on
    // that, since it ignores a parent that has no entry.
    std::vector<OrvelDIObject*>& rows = rows_[folder];
    for (OrvelDIObject* child : folder->Children)
        if (IsFolder(child) && std::find(rows.begin(), rows.end(), child) == rows.end())
            rows.push_back(child);
    // The recursion adds entries to rows_, so the walk goes over a copy that does not depend on
    // the map.
    const std::vector<OrvelDIObject*> copy = rows;
    for (OrvelDIObject* child : copy) {
        child->TreeNode = child;
        AddRows(child);
    }
}

// The new row goes to the end of the parent's rows, wherever the folder stands in Children.
// Nothing happens when parent has no entry in rows_ or folder is null.
void OrvelDiskTreeModel::AddFolder(OrvelDIObject* parent, OrvelDIObject* folder)
{
    auto found = rows_.find(parent);
    if (found == rows_.end() || !folder)
        return;
    const int row = static_cast<int>(found->second.size());
    beginInsertRows(IndexOf(parent), row, row);
    rows_[parent].push_back(folder);
    folder->TreeNode = folder;
    // The rows below the new folder need no signals of their own: the view learns of them through
    // rowCount once the insertion has ended.
    AddRows(folder);
    endInsertRows();
}

// Drops the entries of folder and of everything below it and clears each TreeNode. It writes to
// the nodes, so they must still exist.
void OrvelDiskTreeModel::Forget(OrvelDIObject* folder)
{
    auto found = rows_.find(folder);
    if (found != rows_.end()) {
        // The list is moved out before its entry is erased, because the loop below still needs it
        // while the recursion erases further entries.
        const std::vector<OrvelDIObject*> rows = std::move(found->second);
        rows_.erase(found);
        for (OrvelDIObject* child : rows)
            Forget(child);
    }
    folder->TreeNode = nullptr;
}

// Finds the parent by searching the row lists. A folder that has no row is left alone.
void OrvelDiskTreeModel::RemoveFolder(OrvelDIObject* folder)
{
    if (!folder)
        return;
    // The root stands in no folder's list, so the search below would miss it; the model is emptied
    // instead.
    if (folder == root_) {
        SetRoot(nullptr);
        return;
    }
    for (auto& [parent, rows] : rows_) {
        auto at = std::find(rows.begin(), rows.end(), folder);
        if (at == rows.end())
            continue;
        const int row = static_cast<int>(at - rows.begin());
        beginRemoveRows(IndexOf(parent), row, row);
        rows.erase(at);
        Forget(folder);
        endRemoveRows();
        return;
    }
}

void OrvelDiskTreeModel::RefreshFolder(OrvelDIObject* folder)
{
    const QModelIndex at = IndexOf(folder);
    if (at.isValid())
        emit dataChanged(at, at);
}

void OrvelDiskTreeModel::SetFrozen(bool frozen)
{
    // index, parent and rowCount work on rows_ and on pointer values without reading a node, so
    // the tree keeps its shape while frozen; data and setData are what stop answering.
    frozen_ = frozen;
    if (!frozen && root_)
        emit dataChanged(index(0, 0), index(0, 0));
}

const std::vector<OrvelDIObject*>& OrvelDiskTreeModel::RowsOf(const OrvelDIObject* folder) const
{
    auto found = rows_.find(folder);
    return found != rows_.end() ? found->second : kNoRows;
}

// Searches every list for the pointer, so the cost grows with the number of folders. It gives -1
// for a folder without a row.
int OrvelDiskTreeModel::RowOf(const OrvelDIObject* folder) const
{
    if (folder == root_)
        return 0;
    for (const auto& [parent, rows] : rows_) {
        auto at = std::find(rows.begin(), rows.end(), folder);
        if (at != rows.end())
            return static_cast<int>(at - rows.begin());
    }
    return -1;
}

QModelIndex OrvelDiskTreeModel::IndexOf(const OrvelDIObject* folder) const
{
    // Null must be turned away first: with no root, RowOf would find it equal to root_ and answer
    // 0.
    if (!folder || !root_)
        return {};
    const int row = RowOf(folder);
    // The index carries the node's address, which FolderAt casts back. A folder must therefore
    // lose its row before it is freed.
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<OrvelDIObject*>(folder));
}

OrvelDIObject* OrvelDiskTreeModel::FolderAt(const QModelIndex& index)
{
    return index.isValid() ? static_cast<OrvelDIObject*>(index.internalPointer()) : nullptr;
}

QModelIndex OrvelDiskTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || !root_)
        return {};
    // An invalid parent stands for the level above the top row, which holds the root folder as row
    // 0 and nothing else.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, root_) : QModelIndex();
    const std::vector<OrvelDIObject*>& rows = RowsOf(FolderAt(parent));
    return row < static_cast<int>(rows.size()) ? createIndex(row, 0, rows[static_cast<size_t>(row)])
                                               : QModelIndex();
}

QModelIndex OrvelDiskTreeModel::parent(const QModelIndex& child) const
{
    OrvelDIObject* folder = FolderAt(child);
    if (!folder || folder == root_)
        return {};
    for (const auto& [parent, rows] : rows_)
        if (std::find(rows.begin(), rows.end(), folder) != rows.end())
            return IndexOf(parent);
    return {};
}

int OrvelDiskTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!root_)
        return 0;
    if (!parent.isValid())
        return 1;
    return static_cast<int>(RowsOf(FolderAt(parent)).size());
}

int OrvelDiskTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant OrvelDiskTreeModel::data(const QModelIndex& index, int role) const
{
    OrvelDIObject* folder = FolderAt(index);
    if (!folder || frozen_)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: {
        std::string name = folder->Name;
        // Trailing blanks of the root's name are cut from the copy only: "DISK  " has its last
        // non-blank at 3 and is erased from 4. For a name of blanks alone the search gives npos,
        // npos + 1 wraps to 0, and the text becomes empty.
        if (folder == root_)
            name.erase(name.find_last_not_of(' ') + 1);
        return Qs(name);
    }
    case Qt::DecorationRole:
        if (folder == root_)
            return icons_.Icon(OrvelPaneIcons::kDrive);
        return icons_.Icon(OrvelPaneIcons::FolderIcon(false, IsHidden(folder), false));
    case Qt::BackgroundRole:
        // Calling an empty std::function throws, so the callback is tested before it is used.
        if (IsDropTarget && IsDropTarget(folder))
            return QPalette().brush(QPalette::Highlight);
        return {};
    default: return {};
    }
}

bool OrvelDiskTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    OrvelDIObject* folder = FolderAt(index);
    if (!folder || role != Qt::EditRole || !Edited || frozen_)
        return false;
    const bool taken = Edited(folder, value.toString());
    // The callback may have moved or removed the row, so the old index is not reused. The row is
    // announced even when the text was refused, so that the view shows the stored name again.
    const QModelIndex at = IndexOf(folder);
    if (at.isValid())
        emit dataChanged(at, at);
    return taken;
}

Qt::ItemFlags OrvelDiskTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
}

// ---- the file list -------------------------------------------------------

OrvelDiskListModel::OrvelDiskListModel(OrvelPaneIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), icons_(icons)
{
}

void OrvelDiskListModel::ShowFolder(OrvelDIObject* folder)
{
    if (changing_) {
        // Inside a change the rows stay empty until EndChange.
        folder_ = folder;
        return;
    }
    beginResetModel();
    folder_ = folder;
    count_ = folder ? static_cast<int>(folder->Children.size()) : 0;
    // An IconIndex of 0 marks a node as not looked up yet, so Resolve fetches picture and type
    // name afresh for the folder now shown.
    if (folder)
        for (OrvelDIObject* child : folder->Children)
            child->IconIndex = 0;
    endResetModel();
}

// Opens a model reset and leaves it open until EndChange. Calls do not nest: a second one does
// nothing, and a single EndChange closes the change.
void OrvelDiskListModel::BeginChange()
{
    if (changing_)
        return;
    changing_ = true;
    beginResetModel();
    // With a count of 0, NodeAt returns null for every row, so no view reaches a node while the
    // children are being altered.
    count_ = 0;
}

void OrvelDiskListModel::EndChange()
{
    if (!changing_)
        return;
    // The count and the flag are set before the reset ends, since views read the new rows during
    // endResetModel.
    count_ = folder_ ? static_cast<int>(folder_->Children.size()) : 0;
    changing_ = false;
    endResetModel();
}

// Does a full reset, so views lose their indexes; icons already looked up are kept. Called inside
// an open change, it also ends that change.
void OrvelDiskListModel::Refill()
{
    BeginChange();
    EndChange();
}

void OrvelDiskListModel::SetFrozen(bool frozen)
{
    frozen_ = frozen;
    // Without rows there is no valid index to announce. Column 3 is the last one, so the range
    // covers the whole table.
    if (!frozen && count_ > 0)
        emit dataChanged(index(0, 0), index(count_ - 1, 3));
}

OrvelDIObject* OrvelDiskListModel::NodeAt(int row) const
{
    // Children may have shrunk since the count was taken, so both limits are tested: with count_ 5
    // and four children left, row 4 gives null.
    if (!folder_ || row < 0 || row >= count_ || row >= static_cast<int>(folder_->Children.size()))
        return nullptr;
    return folder_->Children[static_cast<size_t>(row)];
}

int OrvelDiskListModel::RowOf(const OrvelDIObject* node) const
{
    if (!folder_)
        return -1;
    auto at = std::find(folder_->Children.begin(), folder_->Children.end(), node);
    const int row = at == folder_->Children.end() ? -1 : static_cast<int>(at - folder_->Children.begin());
    // A child added after the count was taken has no row yet: position 5 with count_ 5 gives -1.
    return row < count_ ? row : -1;
}

void OrvelDiskListModel::SortChildren(int column, bool ascending)
{
    if (!folder_)
        return;
    auto less = [column, ascending](const OrvelDIObject* a, const OrvelDIObject* b) {
        return CompareDiskItems(a, b, column, ascending) < 0;
    };
    // During a change the model shows no rows and a reset is already open, so the array is sorted
    // without layout signals.
    if (changing_) {
        std::stable_sort(folder_->Children.begin(), folder_->Children.end(), less);
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, because its receivers may create persistent indexes of their own in
    // answer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<OrvelDIObject*> held;
    // Rows are about to change their meaning, so the node behind each index is noted while the old
    // order still stands.
    for (const QModelIndex& index : before)
        held.push_back(NodeAt(index.row()));
    // Type names are otherwise looked up only when a row is drawn, so rows not yet seen must get
    // theirs before the comparison.
    if (column == kType)
        for (OrvelDIObject* child : folder_->Children)
            Resolve(child);
    // Equal items keep their order, so sorting by name and then by type leaves the names in order
    // within each type.
    std::stable_sort(folder_->Children.begin(), folder_->Children.end(), less);
    QModelIndexList after;
    // Entry i of after replaces entry i of before. A node that went from row 2 to row 0 keeps its
    // column and gets row 0; an index without a node becomes invalid.
    for (size_t i = 0; i < held.size(); ++i)
        after.push_back(held[i] ? index(RowOf(held[i]), before[static_cast<int>(i)].column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int OrvelDiskListModel::FindRow(const QString& text, int start, bool wrap) const
{
    return FindFirstRow(count_, start, wrap, [&](int row) {
        OrvelDIObject* node = NodeAt(row);
        return node && Qs(node->Name).startsWith(text, Qt::CaseInsensitive);
    });
}

// Qt's item views call this for keyboard search. Role and hit count are ignored: the names are
// searched, and at most one index comes back.
QModelIndexList OrvelDiskListModel::match(const QModelIndex& start, int, const QVariant& value, int,
                                          Qt::MatchFlags flags) const
{
    if (frozen_)
        return {};
    const int row = FindRow(value.toString(), start.isValid() ? start.row() : 0, (flags & Qt::MatchWrap) != 0);
    return row < 0 ? QModelIndexList() : QModelIndexList{index(row, 0)};
}

int OrvelDiskListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int OrvelDiskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

// The picture and type name of a file are looked up once, by its local
// source when it comes from outside the image, else by its name; a hidden
// file shows the faded picture.
void OrvelDiskListModel::Resolve(OrvelDIObject* node) const
{
    // Folders take a fixed picture and need no lookup. If a lookup itself yields 0, the next call
    // looks again.
    if (IsFolder(node) || node->IconIndex != 0)
        return;
    const auto variant = IsHidden(node) ? OrvelPaneIcons::Variant::Faded : OrvelPaneIcons::Variant::Plain;
    std::string typeName;
    const int icon = (node->Flags & OrvelDIObject::FlagFromOutside) && !node->SourcePath.empty()
                         ? icons_.ForPath(node->SourcePath, variant, &typeName)
                         : icons_.ForName(node->Name, variant, &typeName);
    node->TypeText = typeName;
    node->IconIndex = icon;
}

QString OrvelDiskListModel::Text(OrvelDIObject* node, int column) const
{
    switch (column) {
    case kName: return Qs(node->Name);
    case kSize: return IsFolder(node) ? QString() : Qs(FormatThousands(static_cast<int64_t>(node->Size)));
    case kType: return IsFolder(node) ? DirectoryText : Qs(node->TypeText);
    case kTime: return Qs(node->DateText);
    default: return {};
    }
}

QVariant OrvelDiskListModel::data(const QModelIndex& index, int role) const
{
    // The freeze is tested before NodeAt, which already reads the folder's Children.
    OrvelDIObject* node = index.isValid() && !frozen_ ? NodeAt(index.row()) : nullptr;
    if (!node)
        return {};
    // This can write TypeText and IconIndex into the node, so even drawing a row changes the
    // document's nodes.
    Resolve(node);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return Text(node, index.column());
    case Qt::EditRole: return index.column() == kName ? Qs(node->Name) : QVariant();
    case Qt::DecorationRole:
        if (index.column() != kName)
            return {};
        if (IsFolder(node))
            return icons_.Icon(OrvelPaneIcons::FolderIcon(false, IsHidden(node), false));
        return icons_.Icon(node->IconIndex);
    case Qt::TextAlignmentRole:
        if (index.column() == kSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole:
        if (IsDropTarget && IsDropTarget(node))
            return QPalette().brush(QPalette::Highlight);
        return {};
    default: return {};
    }
}

bool OrvelDiskListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    OrvelDIObject* node = index.isValid() && !frozen_ ? NodeAt(index.row()) : nullptr;
    if (!node || role != Qt::EditRole || index.column() != kName || !Edited)
        return false;
    const bool taken = Edited(node, value.toString());
    // Edited may have sorted or refilled the list, so the row is searched again by node; a node no
    // longer listed gives an invalid index and no signal.
    const QModelIndex at = this->index(RowOf(node), 0);
    if (at.isValid())
        emit dataChanged(at, this->index(at.row(), 3));
    return taken;
}

Qt::ItemFlags OrvelDiskListModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the empty area of the view, which accepts drops.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == kName)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant OrvelDiskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 4)
        return {};
    if (role == Qt::DisplayRole)
        return headers_[section];
    if (role == Qt::TextAlignmentRole && section == kSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool OrvelDiskListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    // The section test also keeps the write inside the four entries of headers_.
    if (orientation != Qt::Horizontal || section < 0 || section >= 4 ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}
