// Item models of the disk-image pane over an open FAT document.  Neither
// keeps a copy of the nodes: the tree model keeps, per folder, the list of
// its tree rows (in the order the rows were made, as a tree control keeps
// its nodes), the list model shows the children of one folder in the
// engine's own array order, which the pane sorts in place.
//
// Both models can be frozen: while a save or an extraction works on the
// document on another thread, they answer nothing from the nodes.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

class OrvelDIObject;
class OrvelPaneIcons;

// The folder tree: one top row, the root folder (the volume label), and
// below every folder its sub-folders.
class OrvelDiskTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit OrvelDiskTreeModel(OrvelPaneIcons& icons, QObject* parent = nullptr);

    // Shows the tree below root (null: nothing); every folder gets its row
    // and its TreeNode set.
    void SetRoot(OrvelDIObject* root);
    OrvelDIObject* Root() const { return root_; }
    // Adds a row for folder (a child of parent, which has a row) and rows
    // for every folder below it.
    void AddFolder(OrvelDIObject* parent, OrvelDIObject* folder);
    // Removes folder's row and forgets every row below it; call before the
    // folder is freed or moved elsewhere.
    void RemoveFolder(OrvelDIObject* folder);
    // The folder's text or picture changed.
    void RefreshFolder(OrvelDIObject* folder);
    void SetFrozen(bool frozen);

    QModelIndex IndexOf(const OrvelDIObject* folder) const;
    static OrvelDIObject* FolderAt(const QModelIndex& index);

    // A text typed into a row's editor: true when the row takes it.
    std::function<bool(OrvelDIObject* folder, const QString& text)> Edited;
    // The folder a drop would go into (null: none).
    std::function<bool(const OrvelDIObject*)> IsDropTarget;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void AddRows(OrvelDIObject* folder);
    void Forget(OrvelDIObject* folder);
    const std::vector<OrvelDIObject*>& RowsOf(const OrvelDIObject* folder) const;
    int RowOf(const OrvelDIObject* folder) const;

    OrvelPaneIcons& icons_;
    OrvelDIObject* root_ = nullptr;
    std::unordered_map<const OrvelDIObject*, std::vector<OrvelDIObject*>> rows_;
    bool frozen_ = false;
};

// The children of the folder on show in the columns Name, Size, Type, Time.
// Like the virtual list it stands for, its row count is set by the pane
// after every command that changes the folder.
class OrvelDiskListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName = 0, kSize = 1, kType = 2, kTime = 3 };

    explicit OrvelDiskListModel(OrvelPaneIcons& icons, QObject* parent = nullptr);

    // Shows folder (null: nothing) with one row per child.
    void ShowFolder(OrvelDIObject* folder);
    OrvelDIObject* Folder() const { return folder_; }
    // Before nodes of the folder on show are removed or moved: the view lets
    // go of its rows.  EndChange shows the folder's children again.
    void BeginChange();
    void EndChange();
    // The rows follow the folder's children (count and every text).
    void Refill();
    void SetFrozen(bool frozen);
    bool Frozen() const { return frozen_; }
    OrvelDIObject* NodeAt(int row) const;
    int RowOf(const OrvelDIObject* node) const;
    // Sorts the folder's children in place by column: a folder before a
    // file, then by the column; reversed when not ascending.
    void SortChildren(int column, bool ascending);
    int FindRow(const QString& text, int start, bool wrap) const;

    QString DirectoryText = QStringLiteral("Directory");
    std::function<bool(const OrvelDIObject*)> IsDropTarget;
    std::function<bool(OrvelDIObject* node, const QString& text)> Edited;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override;

private:
    void Resolve(OrvelDIObject* node) const;
    QString Text(OrvelDIObject* node, int column) const;

    OrvelPaneIcons& icons_;
    OrvelDIObject* folder_ = nullptr;
    int count_ = 0;
    bool frozen_ = false;
    bool changing_ = false;
    QString headers_[4] = {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                           QStringLiteral("Time")};
};

// The comparison of two children: a folder before a file whatever the
// column; otherwise by column (0 names, case-sensitive; 1 sizes; 2 type
// texts; 3 date texts); negated when descending.  Negative, 0 or positive.
int CompareDiskItems(const OrvelDIObject* a, const OrvelDIObject* b, int column, bool ascending);
