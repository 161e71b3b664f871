/*
 * Feeds a pane's folder tree and item list from the nodes of an open image and keeps the list's
 * rows sorted. The tree model wraps folders in entries that it builds one level at a time, when a
 * view first asks; the list model holds a flat, sorted copy of one folder's children. Both keep
 * plain pointers to nodes they do not own and see no change in the image by themselves, so the
 * caller has to announce it through the refresh, insert or remove calls before a view reads again.
 * Icon and type text are looked up late and stored in the node, which sorting by type must wait
 * for. Renames go out through the Rename callback, and without one nothing is editable.
 */
#include "gui/common/image_pane_models.h"

#include <QBrush>
#include <QPalette>
#include <algorithm>
#include <functional>

#include "core/format_thousands.h"
#include "gui/common/pane_icons.h"
#include "imagetree/iso_node_tree.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Trailing blanks of a volume name are padding.
QString RootCaption(const OrvelISONodeTree* root)
{
    std::string name = root->Name;
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return Qs(name);
}

// A system object is never editable: flags and setData of both models ask this before they offer
// or pass on a rename.
bool IsSystem(const OrvelISONodeObject* node) { return (node->Flags & kNodeSystemObject) != 0; }
bool IsHidden(const OrvelISONodeObject* node) { return (node->Attributes & kNodeHidden) != 0; }

// The date as a number that orders like its "YYYY-MM-DD hh:mm" text: an
// unset date before every set one, seconds not counted.
int64_t DateKey(const OrvelISONodeObject* node)
{
    const auto& d = node->Date;
    // All five fields must be zero to count as unset. The -1 lies below every key made of
    // non-negative fields.
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0)
        return -1;
    // Each field sits above the next with eight bits for the smaller one. One minute later adds 1
    // and one hour later adds 256, more than 59 minutes can make up, so comparing the keys
    // compares the dates field by field.
    return (int64_t{d[0]} << 32) | (int64_t{d[1]} << 24) | (int64_t{d[2]} << 16) | (int64_t{d[3]} << 8) | d[4];
}

// Compares instead of subtracting, so two 64-bit sizes far apart cannot overflow into the wrong
// sign.
template <class T>
int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The first of the sorted rows [from, end) that sorts after node, searched
// from from in growing steps: added rows mostly land in a few runs, so each
// is placed with a few comparisons instead of one per row passed.
template <typename Iterator, typename Before>
Iterator GallopUpperBound(Iterator from, Iterator end, OrvelISONodeObject* node, Before before)
{
    // Everything before low is known not to sort after node, and high is the next row to test.
    // From row 0 the tests hit rows 0, 1, 3, 7, 15; if row 15 is the first that sorts after node,
    // only rows 8 to 14 are left for the binary search.
    Iterator low = from;
    Iterator high = from;
    std::ptrdiff_t step = 1;
    while (high != end && !before(node, *high)) {
        low = high + 1;
        // The distance is compared before the step is taken, because an iterator must not be moved
        // past end.
        high = end - high > step ? high + step : end;
        step *= 2;
    }
    // When the loop stopped at a row, that row itself sorts after node, so a search that finds
    // nothing in [low, high) rightly returns high.
    return std::upper_bound(low, high, node, before);
}

// Rows in name order, as CompareImageRows puts them.  The names of a large
// folder or drop mostly share a long beginning ("IMG_", "file number "), and
// comparing the nodes' names walks it again each time, through two nodes
// far apart in memory.  Each row is keyed instead by its folder flag and the
// eight bytes after the beginning all names share; only rows whose keys tie
// compare their names.
void SortByName(std::vector<OrvelISONodeObject*>& rows, bool ascending)
{
    if (rows.size() < 2)
        return;
    const std::string& first = rows.front()->Name;
    // Starts as the whole first name and can only shrink, so each name is compared no further than
    // the beginning still shared by those before it. With "IMG_10" and "IMG_12" it ends at 5, and
    // the keys start at "0" and "2".
    size_t shared = first.size();
    for (const OrvelISONodeObject* node : rows) {
        const std::string& name = node->Name;
        size_t same = 0;
        const size_t most = std::min(shared, name.size());
        while (same < most && name[same] == first[same])
            ++same;
        shared = same;
        if (shared == 0)
            break;
    }
    struct Keyed {
        bool file;
        uint64_t head;  // the eight bytes after the shared part, big-endian, zero-padded
        OrvelISONodeObject* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (OrvelISONodeObject* node : rows) {
        uint64_t head = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t at = shared + i;
            // The first byte lands highest, so comparing the numbers compares the bytes in order.
            // The cast to unsigned keeps bytes above 127 after ASCII, as std::string compares
            // them. A name that has ended gives zeros: "a" sorts before "ab".
            head = (head << 8) | (at < node->Name.size() ? static_cast<unsigned char>(node->Name[at]) : 0u);
        }
        keyed.push_back({!node->IsFolder(), head, node});
    }
    // Folders come first, then the smaller key. Equal keys do not prove equal names, as only eight
    // bytes are in them, so the full names decide. Rows with the same name and kind may come out
    // in either order, since the sort is not stable.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.file != b.file)
            return b.file;
        if (a.head != b.head)
            return a.head < b.head;
        return a.node->Name.compare(b.node->Name) < 0;
    });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = keyed[i].node;
    // Descending is the same order read backwards.
    if (!ascending)
        std::reverse(rows.begin(), rows.end());
}

}  // namespace

// For the type column the caller must have run Resolve on the rows first: the comparison reads the
// type text stored in the nodes and does not look it up. Rows that compare equal have no fixed
// order.
void SortImageRows(std::vector<OrvelISONodeObject*>& rows, int column, bool ascending)
{
    if (column == OrvelImageListModel::kName) {
        SortByName(rows, ascending);
        return;
    }
    std::sort(rows.begin(), rows.end(), [column, ascending](OrvelISONodeObject* a, OrvelISONodeObject* b) {
        return CompareImageRows(a, b, column, ascending) < 0;
    });
}

int CompareImageRows(OrvelISONodeObject* a, OrvelISONodeObject* b, int column, bool ascending)
{
    int result = 0;
    // Folders and files are parted before the column is looked at, so a folder's size or type is
    // compared only with another folder's.
    if (a->IsFolder() != b->IsFolder()) {
        result = a->IsFolder() ? -1 : 1;
    } else {
        switch (column) {
        case OrvelImageListModel::kSize: result = Order(a->Size, b->Size); break;
        case OrvelImageListModel::kType: result = a->GetExtension().compare(b->GetExtension()); break;
        case OrvelImageListModel::kTime: result = Order(DateKey(a), DateKey(b)); break;
        case OrvelImageListModel::kLBA:
            result = Order(static_cast<int64_t>(a->StartSector), static_cast<int64_t>(b->StartSector));
            break;
        // The name column and any column number without a case of its own compare by name, byte by
        // byte and with case counting.
        default: result = a->Name.compare(b->Name); break;
        }
    }
    // The folder part is turned round as well, so in descending order the folders stand at the
    // bottom. SortByName gets the same result by reversing the finished rows.
    return ascending ? result : -result;
}

// ---- tree ---------------------------------------------------------------

struct OrvelImageTreeModel::Entry {
    // Model indexes carry the address of an Entry, so each one lives in its own heap block: moving
    // the Subs vector leaves the addresses valid, clearing it does not. Folder is null only in the
    // invisible top entry.
    OrvelISONodeTree* Folder = nullptr;
    Entry* Parent = nullptr;
    // The position among the parent's subfolders, not among all its children, as files have no
    // entry.
    int Row = 0;
    // Tells "no subfolders" from "not looked at yet"; an empty Subs alone could mean either.
    bool Built = false;
    std::vector<std::unique_ptr<Entry>> Subs;
};

OrvelImageTreeModel::OrvelImageTreeModel(OrvelPaneIcons& icons, QObject* parent)
    : QAbstractItemModel(parent), icons_(icons), top_(std::make_unique<Entry>())
{
    // The top entry has no folder, and Build would follow that null pointer if it were not marked
    // as built.
    top_->Built = true;
}

// Defined here because destroying the entries needs the full Entry type, which is declared only
// above.
OrvelImageTreeModel::~OrvelImageTreeModel() = default;

// A null root leaves the tree empty. Clearing destroys every entry that existing indexes point to,
// so it has to happen inside the model reset. The new root's subfolders are left for the first
// request.
void OrvelImageTreeModel::SetRoot(OrvelISONodeTree* root)
{
    beginResetModel();
    top_->Subs.clear();
    if (root) {
        auto entry = std::make_unique<Entry>();
        entry->Folder = root;
        entry->Parent = top_.get();
        top_->Subs.push_back(std::move(entry));
    }
    endResetModel();
}

// Fills in one level and then keeps it: a folder added to the node later stays unseen until
// RefreshFolder. For children file, A, file, B the rows are A 0 and B 1.
void OrvelImageTreeModel::Build(Entry* entry) const
{
    if (entry->Built)
        return;
    entry->Built = true;
    for (OrvelISONodeObject* child : entry->Folder->Children) {
        if (!child->IsFolder())
            continue;
        auto sub = std::make_unique<Entry>();
        sub->Folder = static_cast<OrvelISONodeTree*>(child);
        sub->Parent = entry;
        sub->Row = static_cast<int>(entry->Subs.size());
        entry->Subs.push_back(std::move(sub));
    }
}

// Replaces the rows below a folder with its present subfolders. Old entries go with all their
// descendants, so indexes held below the folder become invalid. A folder that cannot be reached
// from the shown root is passed over.
void OrvelImageTreeModel::RefreshFolder(OrvelISONodeTree* folder)
{
    QModelIndex at = IndexOf(folder);
    if (!at.isValid())
        return;
    Entry* entry = EntryOf(at);
    if (!entry->Subs.empty()) {
        beginRemoveRows(at, 0, static_cast<int>(entry->Subs.size()) - 1);
        entry->Subs.clear();
        endRemoveRows();
    }
    // The new entries are gathered apart because beginInsertRows must be told their number before
    // they appear in the model.
    Entry fresh;
    fresh.Folder = folder;
    Build(&fresh);
    if (fresh.Subs.empty())
        return;
    beginInsertRows(at, 0, static_cast<int>(fresh.Subs.size()) - 1);
    entry->Subs = std::move(fresh.Subs);
    // Build set these to the address of the local entry, which is gone once this method returns;
    // parent() would then follow a dangling pointer.
    for (auto& sub : entry->Subs)
        sub->Parent = entry;
    endInsertRows();
}

void OrvelImageTreeModel::RefreshIcon(OrvelISONodeTree* folder)
{
    QModelIndex at = IndexOf(folder);
    if (at.isValid())
        emit dataChanged(at, at, {Qt::DecorationRole});
}

// Climbs from the folder to its root through the nodes, then walks the same path down through the
// entries, building each level above the folder on the way. For root/b/c the path is {c, b, root}
// and the walk starts at b.
QModelIndex OrvelImageTreeModel::IndexOf(const OrvelISONodeTree* folder) const
{
    if (!folder || top_->Subs.empty())
        return {};
    std::vector<const OrvelISONodeTree*> path;
    for (const OrvelISONodeTree* at = folder; at; at = at->Parent)
        path.push_back(at);
    Entry* entry = top_->Subs.front().get();
    // The folder belongs to another tree than the one on show.
    if (path.back() != entry->Folder)
        return {};
    for (auto step = path.rbegin() + 1; step != path.rend(); ++step) {
        Build(entry);
        auto found = std::find_if(entry->Subs.begin(), entry->Subs.end(),
                                  [&](const auto& sub) { return sub->Folder == *step; });
        // The parent's level was built before this folder was added, or the folder is no longer
        // among its children.
        if (found == entry->Subs.end())
            return {};
        entry = found->get();
    }
    return createIndex(entry->Row, 0, entry);
}

OrvelISONodeTree* OrvelImageTreeModel::FolderAt(const QModelIndex& index)
{
    return index.isValid() ? static_cast<Entry*>(index.internalPointer())->Folder : nullptr;
}

// Qt names the parent of top-level rows by an invalid index. Mapping that to the top entry makes
// the root an ordinary row 0 below it.
OrvelImageTreeModel::Entry* OrvelImageTreeModel::EntryOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Entry*>(index.internalPointer()) : top_.get();
}

QModelIndex OrvelImageTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    Entry* entry = EntryOf(parent);
    Build(entry);
    if (column != 0 || row < 0 || row >= static_cast<int>(entry->Subs.size()))
        return {};
    return createIndex(row, 0, entry->Subs[static_cast<size_t>(row)].get());
}

QModelIndex OrvelImageTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    Entry* up = EntryOf(child)->Parent;
    // The top entry is never handed out as an index, so the root reports an invalid parent, as Qt
    // expects of a top-level row.
    if (!up || up == top_.get())
        return {};
    return createIndex(up->Row, 0, up);
}

int OrvelImageTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children. An invalid parent has column -1 and passes on to the top entry.
    if (parent.column() > 0)
        return 0;
    Entry* entry = EntryOf(parent);
    Build(entry);
    return static_cast<int>(entry->Subs.size());
}

int OrvelImageTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Asking for the expand mark already builds the folder's next level, but nothing deeper.
bool OrvelImageTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant OrvelImageTreeModel::data(const QModelIndex& index, int role) const
{
    OrvelISONodeTree* folder = FolderAt(index);
    if (!folder)
        return {};
    const bool isRoot = !folder->Parent;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return isRoot ? RootCaption(folder) : Qs(folder->Name);
    // The editor starts with the caption without its padding. For a volume named "DISC  " it holds
    // "DISC", and setData compares with that same text, so leaving the editor unchanged does not
    // rename the volume.
    if (role == Qt::EditRole)
        return isRoot ? RootCaption(folder) : Qs(folder->Name);
    if (role == Qt::BackgroundRole && IsDropTarget && IsDropTarget(folder))
        return QPalette().brush(QPalette::Highlight);
    if (role != Qt::DecorationRole)
        return {};
    if (isRoot)
        return icons_.Icon(OrvelPaneIcons::kDrive);
    QIcon icon;
    // One icon holds both pictures: the view draws the open folder for a selected row and the
    // closed one otherwise, without asking the model again.
    for (bool open : {false, true}) {
        QIcon picture = icons_.Icon(OrvelPaneIcons::FolderIcon(IsSystem(folder), IsHidden(folder), open));
        icon.addPixmap(picture.pixmap(16, 16), open ? QIcon::Selected : QIcon::Normal);
    }
    return icon;
}

Qt::ItemFlags OrvelImageTreeModel::flags(const QModelIndex& index) const
{
    OrvelISONodeTree* folder = FolderAt(index);
    if (!folder)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (Rename && !IsSystem(folder))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool OrvelImageTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    OrvelISONodeTree* folder = FolderAt(index);
    if (role != Qt::EditRole || !folder || IsSystem(folder) || !Rename)
        return false;
    // The editor committed the text it started with: no rename, and no
    // duplicate-name message about the folder itself.
    if (value.toString() == data(index, Qt::EditRole).toString())
        return false;
    // A refused rename leaves the node's row unannounced and reports false to the view.
    if (!Rename(folder, value.toString()))
        return false;
    emit dataChanged(index, index);
    return true;
}

// ---- list ---------------------------------------------------------------

OrvelImageListModel::OrvelImageListModel(OrvelPaneIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), icons_(icons)
{
}

// Starts afresh with every folder, by name and ascending, whatever order was chosen before;
// Refresh is the call that keeps it. A null folder shows an empty list.
void OrvelImageListModel::ShowFolder(OrvelISONodeTree* folder)
{
    beginResetModel();
    folder_ = folder;
    rows_.clear();
    if (folder) {
        rows_ = folder->Children;
        // Zero means "not looked up yet", so icon and type are fetched again when Resolve next
        // meets the node.
        for (OrvelISONodeObject* node : rows_)
            node->IconIndex = 0;
    }
    sortColumn_ = kName;
    ascending_ = true;
    SortImageRows(rows_, kName, true);
    endResetModel();
}

void OrvelImageListModel::Refresh()
{
    beginResetModel();
    rows_.clear();
    if (folder_)
        rows_ = folder_->Children;
    const int column = sortColumn_;
    const bool ascending = ascending_;
    // The type text exists only after Resolve, and rows that were never drawn do not have it yet.
    // It must be there before the sort, or they would be ordered by what the node held until then.
    if (column == kType)
        for (OrvelISONodeObject* node : rows_)
            Resolve(node);
    SortImageRows(rows_, column, ascending);
    endResetModel();
}

// Nodes are matched by address alone and not read here. The remaining rows keep their order, so no
// new sort is needed; nodes that are not on show are ignored.
void OrvelImageListModel::RemoveNodes(const std::vector<OrvelISONodeObject*>& nodes)
{
    if (nodes.empty())
        return;
    // A sorted copy to search: a hash set of tens of thousands of rows
    // costs a heap block each.
    std::vector<OrvelISONodeObject*> going(nodes);
    // std::less gives a reliable order for pointers to unrelated objects, which a plain < does not
    // promise. The binary search below must use the same order.
    std::sort(going.begin(), going.end(), std::less<>());
    beginResetModel();
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                               [&going](OrvelISONodeObject* node) {
                                   return std::binary_search(going.begin(), going.end(), node, std::less<>());
                               }),
                rows_.end());
    endResetModel();
}

// Takes the nodes by value so that it can sort its own copy. They must not be on show already,
// since nothing here drops duplicates.
void OrvelImageListModel::InsertNodes(std::vector<OrvelISONodeObject*> nodes)
{
    if (nodes.empty())
        return;
    const int column = sortColumn_;
    const bool ascending = ascending_;
    auto before = [column, ascending](OrvelISONodeObject* a, OrvelISONodeObject* b) {
        return CompareImageRows(a, b, column, ascending) < 0;
    };
    if (column == kType)
        for (OrvelISONodeObject* node : nodes)
            Resolve(node);
    // The rows on show are in order already: the new ones are sorted alone
    // and merged in, rather than every row sorted again.  Each goes after
    // the rows equal to it, as a stable merge puts them; a long run of rows
    // between two new ones is copied without comparing each.
    SortImageRows(nodes, column, ascending);
    std::vector<OrvelISONodeObject*> merged;
    merged.reserve(rows_.size() + nodes.size());
    auto at = rows_.begin();
    // Since the new nodes are sorted too, each search can start where the last one ended. Rows b,
    // d, f with new c, e: b is copied and c added, then d is copied and e added, and the tail f
    // follows after the loop.
    for (OrvelISONodeObject* node : nodes) {
        const auto next = GallopUpperBound(at, rows_.end(), node, before);
        merged.insert(merged.end(), at, next);
        merged.push_back(node);
        at = next;
    }
    merged.insert(merged.end(), at, rows_.end());
    // The merged rows are complete before the reset starts, so rows_ changes in a single swap.
    beginResetModel();
    rows_.swap(merged);
    endResetModel();
}

Qt::ItemFlags OrvelImageListModel::flags(const QModelIndex& index) const
{
    OrvelISONodeObject* node = index.isValid() ? NodeAt(index.row()) : nullptr;
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == kName && Rename && !IsSystem(node))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool OrvelImageListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    OrvelISONodeObject* node = index.isValid() ? NodeAt(index.row()) : nullptr;
    if (role != Qt::EditRole || index.column() != kName || !node || IsSystem(node) || !Rename)
        return false;
    // A name committed unchanged is no rename (the node would find itself
    // as the name's holder).
    if (value.toString() == Text(node, kName))
        return false;
    if (!Rename(node, value.toString()))
        return false;
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 4));
    return true;
}

void OrvelImageListModel::SetDirectoryText(const QString& text)
{
    if (text == DirectoryText)
        return;
    DirectoryText = text;
    // Only the type column shows this text. Without rows there is no valid index to name the range
    // with.
    if (!rows_.empty())
        emit dataChanged(index(0, kType), index(static_cast<int>(rows_.size()) - 1, kType));
}

OrvelISONodeObject* OrvelImageListModel::NodeAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

int OrvelImageListModel::RowOf(const OrvelISONodeObject* node) const
{
    auto found = std::find(rows_.begin(), rows_.end(), node);
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

void OrvelImageListModel::ColumnClick(int column)
{
    if (column == sortColumn_)
        SortRows(column, !ascending_);
    else
        SortRows(column, true);
}

// Reorders the rows while selection and current item stay with their nodes. Qt's persistent
// indexes know only row numbers, so the node behind each one is noted before the sort and looked
// up after it: if the node of row 2 moves to row 0, index (2, 0) becomes (0, 0).
void OrvelImageListModel::SortRows(int column, bool ascending)
{
    sortColumn_ = column;
    ascending_ = ascending;
    // The order is stored even for an empty list, so rows inserted later follow it.
    if (rows_.empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Must come before the persistent indexes are read, because views may add their own in answer
    // to this signal.
    QModelIndexList before = persistentIndexList();
    std::vector<OrvelISONodeObject*> held;
    held.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        held.push_back(NodeAt(index.row()));
    if (column == kType)
        for (OrvelISONodeObject* node : rows_)
            Resolve(node);
    SortImageRows(rows_, column, ascending);
    QModelIndexList after;
    // Builds one new index for each old one in the same order, as changePersistentIndexList pairs
    // the two lists by position. The column stays as it was.
    for (size_t i = 0; i < held.size(); ++i)
        after.push_back(index(RowOf(held[i]), before[static_cast<int>(i)].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void OrvelImageListModel::sort(int column, Qt::SortOrder order)
{
    SortRows(column, order == Qt::AscendingOrder);
}

int OrvelImageListModel::FindRow(const QString& text, int start, bool wrap) const
{
    return FindFirstRow(static_cast<int>(rows_.size()), start, wrap, [&](int row) {
        return Qs(rows_[static_cast<size_t>(row)]->Name).startsWith(text, Qt::CaseInsensitive);
    });
}

// Serves the type-ahead search of Qt's views. Role and hit count are ignored and of the flags only
// wrapping is used: the answer is at most one index, in the name column, for a name that starts
// with the text in any case.
QModelIndexList OrvelImageListModel::match(const QModelIndex& start, int, const QVariant& value, int,
                                           Qt::MatchFlags flags) const
{
    int row = FindRow(value.toString(), start.isValid() ? start.row() : 0, (flags & Qt::MatchWrap) != 0);
    if (row < 0)
        return {};
    return {index(row, 0)};
}

int OrvelImageListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a table have no children, so any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int OrvelImageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

// Looks up a file's icon and type text once and stores both in the node; a nonzero IconIndex marks
// it as done. Folders are skipped, as their icon and type text are chosen when they are drawn.
void OrvelImageListModel::Resolve(OrvelISONodeObject* node) const
{
    if (!node->IsFile() || node->IconIndex != 0)
        return;
    auto variant = OrvelPaneIcons::VariantFor(IsSystem(node), IsHidden(node));
    std::string typeName;
    // An item from outside the image that has a source path is looked up by that path, everything
    // else by its name alone.
    int icon = (node->Flags & kNodeOutsideImage) && !node->Extras().SourcePath.empty()
                   ? icons_.ForPath(node->Extras().SourcePath, variant, &typeName)
                   : icons_.ForName(node->Name, variant, &typeName);
    node->SetExtension(typeName);
    node->IconIndex = icon;
}

QString OrvelImageListModel::Text(OrvelISONodeObject* node, int column) const
{
    switch (column) {
    case kName: return Qs(node->Name);
    case kSize: return node->IsFolder() ? QString() : Qs(FormatThousands(static_cast<int64_t>(node->Size)));
    // For files this returns what Resolve stored, so Resolve has to run first, as data() does.
    case kType: return node->IsFolder() ? DirectoryText : Qs(node->GetExtension());
    case kTime: return Qs(OrvelISONodeObject::FormatDate(node));
    // An item still outside the image has no sector to show, so the cell stays empty instead of
    // showing a number.
    case kLBA: return (node->Flags & kNodeOutsideImage) ? QString() : Qs(FormatThousands(node->StartSector));
    default: return {};
    }
}

QVariant OrvelImageListModel::data(const QModelIndex& index, int role) const
{
    OrvelISONodeObject* node = index.isValid() ? NodeAt(index.row()) : nullptr;
    if (!node)
        return {};
    // The lookup happens here, row by row as views ask, so opening a large folder does not wait
    // for the icons of all its files.
    Resolve(node);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: return Text(node, index.column());
    case Qt::DecorationRole:
        if (index.column() != kName)
            return {};
        if (node->IsFolder())
            return icons_.Icon(OrvelPaneIcons::FolderIcon(IsSystem(node), IsHidden(node), false));
        return icons_.Icon(node->IconIndex);
    case Qt::TextAlignmentRole:
        if (index.column() == kSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole:
        if (IsDropTarget && IsDropTarget(node))
            return QPalette().brush(QPalette::Highlight);
        return {};
    // The pointer travels as void*, so a receiver must cast it back to OrvelISONodeObject* first
    // and only from there to a folder type.
    case Qt::UserRole: return QVariant::fromValue(static_cast<void*>(node));
    default: return {};
    }
}

QVariant OrvelImageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 5)
        return {};
    if (role == Qt::DisplayRole)
        return headers_[section];
    if (role == Qt::TextAlignmentRole && section == kSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// Qt's base model refuses header texts, so they are kept here for headerData to return. The
// display role is taken as well as the edit role, and both set the same text.
bool OrvelImageListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 5 || (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}
