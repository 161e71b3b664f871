// Item models of the image panes over the document's node tree.  They hold no
// copy of the tree: the tree model keeps, per folder it has been asked
// about, the list of its subfolders; the list model keeps one pointer per
// row of the folder on show, in its own order (the writers sort a folder's
// children in place while saving, which must not reorder what is shown).
// Texts, pictures and type names are computed when a row is painted.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelPaneIcons;

// The incremental find of the panes' lists: the first of count rows from
// start on (then from the top when wrap) for which matches(row) holds; -1
// when none does.
template <typename Matches>
int FindFirstRow(int count, int start, bool wrap, Matches matches)
{
    if (start < 0 || start >= count)
        start = 0;
    for (int row = start; row < count; ++row)
        if (matches(row))
            return row;
    if (wrap)
        for (int row = 0; row < start; ++row)
            if (matches(row))
                return row;
    return -1;
}

// The folder tree: one top item, the root folder, and below every folder its
// subfolders in the order of its children.
class OrvelImageTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit OrvelImageTreeModel(OrvelPaneIcons& icons, QObject* parent = nullptr);
    ~OrvelImageTreeModel() override;

    // Shows the tree below root (null: nothing).
    void SetRoot(OrvelISONodeTree* root);
    // The subfolders of folder changed (added or removed): its rows are read
    // again.  Folders below it that are gone must have been forgotten first.
    void RefreshFolder(OrvelISONodeTree* folder);
    // The folder's picture may have changed.
    void RefreshIcon(OrvelISONodeTree* folder);

    QModelIndex IndexOf(const OrvelISONodeTree* folder) const;
    static OrvelISONodeTree* FolderAt(const QModelIndex& index);

    // In-place rename: system objects are never editable; Rename decides
    // (false keeps the old name).  Without it nothing is editable.
    std::function<bool(OrvelISONodeTree* folder, const QString& text)> Rename;
    // Looked up when an item is painted; true when a drop would go into it.
    std::function<bool(const OrvelISONodeObject*)> IsDropTarget;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

private:
    struct Entry;
    Entry* EntryOf(const QModelIndex& index) const;
    void Build(Entry* entry) const;

    OrvelPaneIcons& icons_;
    std::unique_ptr<Entry> top_;  // holds the root as its only row
};

// The contents of one folder in the columns Name, Size, Type, Time, LBA.
class OrvelImageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName = 0, kSize = 1, kType = 2, kTime = 3, kLBA = 4 };

    explicit OrvelImageListModel(OrvelPaneIcons& icons, QObject* parent = nullptr);

    // Shows folder (null: nothing): every child's picture is looked up anew,
    // rows sorted by name, ascending.
    void ShowFolder(OrvelISONodeTree* folder);
    OrvelISONodeTree* Folder() const { return folder_; }
    // The folder's children changed: its rows are read again, in the sort
    // order in force.
    void Refresh();
    // Rows of many nodes at once, in one reset, without sorting the rows
    // that stay: the nodes that leave go (before they are freed), the nodes
    // that join are sorted among the others by the order in force.
    void RemoveNodes(const std::vector<OrvelISONodeObject*>& nodes);
    void InsertNodes(std::vector<OrvelISONodeObject*> nodes);
    OrvelISONodeObject* NodeAt(int row) const;
    int RowOf(const OrvelISONodeObject* node) const;

    // A click on a column header: a new column sorts ascending, the same one
    // flips the direction.
    void ColumnClick(int column);
    // Sorts by column, ascending (1) or descending (0).
    void SortRows(int column, bool ascending);
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }

    // The first row from start on whose name begins with text (letter case
    // ignored); with wrap, then the rows before start.  -1 when none.
    int FindRow(const QString& text, int start, bool wrap) const;

    // The text of folder rows in the Type column.
    QString DirectoryText = QStringLiteral("Directory");
    // A new type text for the folder rows, shown at once.
    void SetDirectoryText(const QString& text);
    // Looked up when a row is painted; true when the row is the folder a drop
    // would go into.
    std::function<bool(const OrvelISONodeObject*)> IsDropTarget;
    // In-place rename of a row's name, as in the tree model.
    std::function<bool(OrvelISONodeObject* node, const QString& text)> Rename;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    // The list's keyboard search asks here: answered by FindRow.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    // Texts and pictures of a file row, looked up once per showing.
    void Resolve(OrvelISONodeObject* node) const;
    QString Text(OrvelISONodeObject* node, int column) const;

    OrvelPaneIcons& icons_;
    OrvelISONodeTree* folder_ = nullptr;
    std::vector<OrvelISONodeObject*> rows_;
    int sortColumn_ = 0;
    bool ascending_ = true;
    QString headers_[5] = {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                           QStringLiteral("Time"), QStringLiteral("LBA")};
};

// The comparison of two rows: folders before files, then by column; the
// whole result negated for a descending sort.  Negative, 0 or positive.
int CompareImageRows(OrvelISONodeObject* a, OrvelISONodeObject* b, int column, bool ascending);
// Puts rows in the order CompareImageRows gives (rows equal under it in any
// order).
void SortImageRows(std::vector<OrvelISONodeObject*>& rows, int column, bool ascending);
