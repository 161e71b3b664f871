// The explorer pane below the image panes: a folder tree of the computer, the
// contents of the chosen folder in four view styles, an editable location box
// and a tool bar for ordinary file chores.  Items dragged out of the image
// panes (or a search window, or the disk-image pane) and dropped here are
// extracted straight into the folder under the mouse.
#pragma once

#include <QObject>
#include <QStackedWidget>
#include <QStringList>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

class QAbstractItemView;
class QComboBox;
class QFileSystemModel;
class QListView;
class QMimeData;
class QDropEvent;
class QToolBar;
class QTreeView;
class TTessarnForm;

// The contents of one folder: large icons (0), small icons (1), list (2) or
// details (3).  Both views share one model and one selection.
class TPTOrvelISOShellList : public QStackedWidget {
    Q_OBJECT

public:
    TPTOrvelISOShellList(QFileSystemModel* model, QWidget* parent);

    int ViewStyle() const { return style_; }
    void SetViewStyle(int style);
    // The folder on show.
    QString FolderPath() const { return folder_; }
    void SetFolder(const QString& path);
    void GoUp();
    // Sort column: 1 name, 2 size, 3 type, 4 date of change.
    void SetSortColumn(int column);
    // The selected items' paths in list order.
    QStringList SelectedPaths() const;
    // The item under a point of this widget; empty when none.
    QString PathAt(const QPoint& at) const;
    // A new folder "New Folder" (numbered past names taken) in the folder on
    // show; its path, empty when it could not be made.
    QString NewFolder();

    QTreeView* Details = nullptr;
    QListView* Icons = nullptr;

signals:
    void FolderChanged(const QString& path);
    void ItemActivated(const QString& path);

private:
    QAbstractItemView* Current() const;

    QFileSystemModel* model_;
    QString folder_;
    int style_ = 3;
};

class TExplorerPane : public QObject {
    Q_OBJECT

public:
    explicit TExplorerPane(TTessarnForm& form);

    TPTOrvelISOShellList* List() const { return list_; }
    QTreeView* Tree() const { return tree_; }
    QComboBox* Combo() const { return combo_; }
    void Go(const QString& path);
    // Expands the folder tree down to path, makes it current and scrolls it
    // into view.
    void ShowInTree(const QString& path);

    // The commands of the pane.
    void ViewStyleClick(int style);
    void ExplorePopupMenuPopup();
    void ExpPopupMenuPopup();
    void ExplorerUpToolButtonClick();
    void ToolButton13Click();
    void ExploreNewFoldToolButtonClick();
    // Moves the selected items to the desktop's trash.
    void ExploreDeleteToolButtonClick();
    void ToolButton18Click();  // cut
    void ToolButton20Click();  // copy
    void ToolButton21Click();  // paste into the folder on show
    void Properties1Click();
    void SortClick(int column);
    void ExploreToolBarResize();

    // A drop on the list (at a point of the list) or on a tree folder.  True
    // when it was taken (own items extracted, or outside files copied).
    bool ExploreShellListOleDrop(const QMimeData* data, const QPoint& at, bool move);
    bool ExploreShellTreeOleDrop(const QMimeData* data, const QString& folder, bool move);

    // The file operations of a paste or a drop of outside files: a copy of a
    // file or folder tree (links kept as links) and a rename.  Tests put in
    // failing ones, as file modes do not stop the superuser.
    std::function<void(const std::string& from, const std::string& to, std::error_code& error)> CopyItem;
    std::function<void(const std::string& from, const std::string& to, std::error_code& error)> RenameItem;

private:
    void BuildViews();
    void ConnectCommands();
    void TapDrops(QWidget* viewport, bool isList);
    bool DropInto(const QMimeData* data, const QString& folder, bool move);
    // Copies or moves files of the file system into folder, asking before an
    // existing item is replaced.  False when an item failed (it was reported).
    bool CopyInto(const QStringList& paths, const QString& folder, bool move);
    bool CopyOne(const std::string& source, const std::string& target, bool move);
    bool PutInPlace(const std::string& staged, const std::string& target);
    void ReportFailure(const QString& text, const std::error_code& error);
    void SetClipboard(bool cut);

    TTessarnForm& form_;
    QFileSystemModel* treeModel_ = nullptr;
    QFileSystemModel* listModel_ = nullptr;
    QTreeView* tree_ = nullptr;
    TPTOrvelISOShellList* list_ = nullptr;
    QComboBox* combo_ = nullptr;
    QToolBar* bar_ = nullptr;
};
