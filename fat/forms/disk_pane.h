// The disk-image pane of the main window (view mode 1): the folder tree
// DITreeView and the file list DIListView over an open FAT floppy or disk
// image, their tool bars, pop-up menus and keys, the new blank floppies,
// saving, extracting, and drag and drop into, inside and out of the pane.
//
// The pane's members and handlers belong to the main window; they live in
// this object, a child of the window, which the main window makes and wires
// to its components and hooks (ConnectDiskPane).  All the pane knows of the
// window is its DiskPaneContext.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "fat/forms/disk_pane_context.h"

class QEvent;
class QMimeData;
class QTreeView;
class CImpDIDataObject;
class OrvelDIControl;
class OrvelDIObject;
class OrvelDiskListModel;
class OrvelDiskTreeModel;
class OrvelPaneIcons;

class TTessarnFormDiskPane : public QObject {
    Q_OBJECT

public:
    explicit TTessarnFormDiskPane(DiskPaneContext context);
    ~TTessarnFormDiskPane() override;

    // ---- documents ----
    // A new document that opened path, or null.
    OrvelDIControl* OpenDiskImage(const std::string& path);
    void ShowDiskImage(OrvelDIControl* document);
    void RefreshDiskTree();
    void ShowDiskFolder(OrvelDIObject* folder);
    // The save question of the disk document: 6 may go, 7 changes let go,
    // 2 stays.
    int QuerySaveDiskImage();
    // 0 when saved (or nothing to save); the status otherwise, 2 cancelled.
    int SaveDiskImage();
    int SaveDiskImageAs();
    // The five new floppies: kind 0 1.44 MB, 1 2.88 MB, 2 1.2 MB, 3 720 KB,
    // 4 360 KB.  True when the new document is on show.
    bool NewFloppy(int kind);

    // ---- the list and the tree ----
    void DITreeViewChange();
    void DIListViewChange();
    void DIListViewColumnClick(int column);
    void DIUpBtnClick();
    void DeleteDiskItem(OrvelDIObject* node);
    void DeleteSelectedDiskItems();
    void DeleteSelectedDiskFolders();
    void NewDIFolderBtnClick();
    void ToolButton39Click();
    void AddDIFileBtnClick();
    // Local files and folders added to the folder on show with the
    // overwrite question (the file dialog's choice, the explorer's Add).
    void AddLocalPaths(const QStringList& paths);
    void AddDIFolderBtnClick();
    bool DIListViewEdited(OrvelDIObject* node, const QString& text);
    bool DITreeViewEdited(OrvelDIObject* folder, const QString& text);
    void RenameDIBtnClick();
    void DITreeRenameItemClick();
    void DIListViewDblClick();
    void DISelAllItemClick();
    void DIViewPopupMenuPopup();
    void DITreePopupMenuPopup();
    void DIExtractBtnClick();
    void DITreeExtractItemClick();
    void DIViewAsNotepadItemClick();
    void DIPropItemClick();
    void DITreePropItemClick();
    void UpdateDiskFolderIcons(const std::vector<OrvelDIObject*>& objects);
    // Keys of the list and the tree; true when the key was taken.
    bool DIListViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool DITreeViewKeyDown(int key);

    // ---- drag and drop ----
    // The folder a drop of the pane's own drag may go into: 0 (S_OK) or
    // non-zero (refused).
    int CanDropIntoDiskFolder(OrvelDIObject* folder);
    // Effects: true when the drop at a point of the list's (tree's) viewport
    // is accepted; the drop itself.
    bool DIListDragOver(const QPoint& at);
    bool DITreeDragOver(const QPoint& at);
    void DIListDragLeave();
    void DITreeDragLeave();
    bool DIListDrop(const QMimeData* data, const QPoint& at);
    bool DITreeDrop(const QMimeData* data, const QPoint& at);
    void MoveDiskItems(OrvelDIObject* target, bool move);
    // Extracts the items of the pane's own drag into destination; names
    // receives the names of the items.  Always 0.
    int ExtractDiskItemsTo(const std::string& destination, std::vector<std::string>* names);
    // The same for a drop on a folder of the user's (the explorer pane):
    // every item that would replace one there is asked about first; names
    // receives the names of the items extracted.
    void DropDiskItemsInto(const std::string& destination, std::vector<std::string>* names);
    // Starts a drag of the list's (tree's) selection; what the drag ended
    // with (a Qt::DropAction).
    int StartDrag(bool fromList);
    // Tells the user that a drag out found no work folder to write into.
    void NoWorkFolder();

    // The items of the pane's own drag in order (selected rows, or the
    // folders of the selected tree nodes).
    std::vector<OrvelDIObject*> DraggedItems(bool fromList) const;
    std::vector<OrvelDIObject*> SelectedListItems() const;
    // The folders of the selected tree nodes in selection order.
    std::vector<OrvelDIObject*> SelectedTreeFolders() const;
    // The same without the folders that lie in another selected folder:
    // those go along with it when it is deleted, moved or extracted.
    std::vector<OrvelDIObject*> OutermostTreeFolders() const;

    const DiskPaneContext& Context() const { return context_; }
    OrvelDiskTreeModel* TreeModel() const { return treeModel_; }
    OrvelDiskListModel* ListModel() const { return listModel_; }
    QTreeView* TreeView() const { return tree_; }
    QTreeView* ListView() const { return list_; }

    OrvelDIControl* DiskControl = nullptr;
    OrvelDIObject* DiskCurrentFolder = nullptr;
    bool DiskListChangeEnabled = true;
    // The pane's own drag while it runs (null otherwise).
    CImpDIDataObject* DiskDragData = nullptr;
    // The folder whose list row shows the drop highlight; the tree's drop
    // target.
    OrvelDIObject* HoverNode = nullptr;
    OrvelDIObject* TreeDropTarget = nullptr;
    QPoint DragStart;
    // True while a save or an extraction works on the document.
    bool Busy = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildModels();
    void ConnectComponents();
    void SetCaption(const QString& caption);
    QString Lang(const char* key, const char* english) const;
    void Error(const QString& text);
    void ErrorStatus(int status);
    void StatusPanel(int panel, const QString& text);
    void UpdateCapacity();
    // A document that refuses edits (a damaged image) says why: true when
    // it did.
    bool ShowEditRefusal();
    void ListCountChanged();
    // "Total %d files" of the folder on show.
    void ShowTotal();
    void SelectFolder(OrvelDIObject* folder);
    void AddedItem(OrvelDIObject* parent, OrvelDIObject* added);
    // The overwrite question for name; false when the item is to be skipped.
    // *stop is set by Cancel.
    bool AskOverwrite(const std::string& name, bool* stop);
    // Adds the local paths to folder with the overwrite question; the
    // number of paths looked at.
    int ImportPaths(OrvelDIObject* folder, const QStringList& paths);
    // Whether a local item may take the place of existing: its source is
    // there and the volume has room for it once existing is gone.  0 or the
    // status to show.
    int CheckReplace(const std::string& path, OrvelDIObject* existing);
    // Extracts items into folder in the progress window; its status.
    int RunExtract(const std::vector<OrvelDIObject*>& items, const std::string& folder, bool overwrite);
    // The extract dialog, then the extraction it asks for: selected are the
    // items of "Selected files"; the tree's command always offers that
    // choice.
    void ExtractWithOptions(const std::vector<OrvelDIObject*>& selected, bool fromTree);
    int RunSave(const std::string& target);
    // Extracts a file into a fresh folder below the temporary folder; the
    // path written, or empty.
    QString ExtractForView(OrvelDIObject* node);
    bool ImportDrop(OrvelDIObject* target, const QMimeData* data);
    void ShowProperties(const std::vector<OrvelDIObject*>& objects);
    bool DragEvent(QObject* watched, QEvent* event, bool listSide);
    // The list row (tree node) under a point of the viewport.
    OrvelDIObject* ListNodeAt(const QPoint& at) const;
    OrvelDIObject* TreeFolderAt(const QPoint& at) const;
    void ClearListHighlight();

    DiskPaneContext context_;
    QWidget* window_;
    OrvelPrompter& prompter_;
    OrvelSettings* settings_;
    std::unique_ptr<OrvelPaneIcons> icons_;
    OrvelDiskTreeModel* treeModel_ = nullptr;
    OrvelDiskListModel* listModel_ = nullptr;
    QTreeView* tree_ = nullptr;
    QTreeView* list_ = nullptr;
    // Compared only: the event filter also sees the views while they go.
    QObject* listViewport_ = nullptr;
    QObject* treeViewport_ = nullptr;
    int sortColumn_ = 0;
    bool ascending_ = true;
    // The answer-for-all and overwrite flags of one add, drop or move.
    bool answerForAll_ = false;
    bool overwrite_ = false;
};
