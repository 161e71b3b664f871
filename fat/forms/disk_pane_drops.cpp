// Drag and drop of the disk-image pane: outside drops add local items, the
// pane's own drags move items inside the image, and a drag out extracts the
// items only when the target asks for them.
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "fat/disk_image.h"
#include "fat/fat_names.h"
#include "fat/forms/disk_drag_data.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/image_drag_data.h"
#include "platform/work_folder.h"

namespace {

// A null node answers false, so callers can pass on what ListNodeAt or TreeFolderAt gave without
// testing it first.
bool IsFolder(const OrvelDIObject* node) { return node && node->Kind == OrvelDIObject::KindFolder; }

// Climbs the Parent links beginning with node itself, so a node counts as inside itself.
// MoveDiskItems relies on that: one test catches both a folder dropped on itself and an item to be
// replaced that is itself being dragged. A null node gives false.
bool Inside(const OrvelDIObject* node, const OrvelDIObject* folder)
{
    for (; node; node = node->Parent)
        if (node == folder)
            return true;
    return false;
}

}  // namespace

// ---- where a drop goes -------------------------------------------------------

OrvelDIObject* TTessarnFormDiskPane::ListNodeAt(const QPoint& at) const
{
    // Empty space below the rows has no valid index and gives null, which the drag and drop
    // methods treat as "not on a folder".
    const QModelIndex index = list_->indexAt(at);
    return index.isValid() ? listModel_->NodeAt(index.row()) : nullptr;
}

OrvelDIObject* TTessarnFormDiskPane::TreeFolderAt(const QPoint& at) const
{
    return OrvelDiskTreeModel::FolderAt(tree_->indexAt(at));
}

void TTessarnFormDiskPane::ClearListHighlight()
{
    // DIListDragOver comes here on every move over something that is not a folder, so the repaint
    // is kept for when a highlight is really showing.
    if (!HoverNode)
        return;
    HoverNode = nullptr;
    list_->viewport()->update();
}

int TTessarnFormDiskPane::CanDropIntoDiskFolder(OrvelDIObject* folder)
{
    // The result is a refusal code: 0 allows the drop, 1 refuses it. Callers must compare with 0
    // and not read it as a yes.
    if (!IsFolder(folder))
        return 1;
    // With no source folder there is no branch to compare with, so the drop is allowed here;
    // MoveDiskItems still skips a folder that would go into itself.
    if (!DiskDragData || !DiskDragData->SourceFolder)
        return 0;
    OrvelDIObject* source = DiskDragData->SourceFolder;
    if (folder == source)
        return 1;
    // Finds which child of the source folder the target lies under. With source /A, dragged /A/B
    // and target /A/B/C/D, step climbs from D over C to B, whose parent is the source; B is among
    // the dragged items, so the answer is 1.
    OrvelDIObject* step = folder;
    while (step->Parent && step->Parent != source)
        step = step->Parent;
    // The climb reached the root without meeting the source folder, so the target lies outside it
    // and cannot be below a dragged child of it.
    if (!step->Parent)
        return 0;
    // step is the child of the source folder that holds the target.
    const std::vector<OrvelDIObject*> dragged = DraggedItems(DiskDragData->FromList);
    return std::find(dragged.begin(), dragged.end(), step) != dragged.end() ? 1 : 0;
}

std::vector<OrvelDIObject*> TTessarnFormDiskPane::DraggedItems(bool fromList) const
{
    // The selection is read afresh at each call and is not stored when the drag starts, so the
    // views' selection must stay as it was until the drop has been handled.
    return fromList ? SelectedListItems() : OutermostTreeFolders();
}

bool TTessarnFormDiskPane::DIListDragOver(const QPoint& at)
{
    const bool own = DiskDragData != nullptr;
    OrvelDIObject* node = ListNodeAt(at);
    // Off a folder, an outside drag is still welcome, since DIListDrop then adds to the folder
    // shown. The pane's own drag is refused there, as it needs a folder to move into.
    if (!IsFolder(node)) {
        ClearListHighlight();
        return !own;
    }
    bool accepted = true;
    // A drag from the list can hit one of its own items only on a selected row, so the row test is
    // enough. A drag from the tree may hold a folder above this one and needs the climb in
    // CanDropIntoDiskFolder.
    if (own && DiskDragData->FromList)
        accepted = !list_->selectionModel()->isRowSelected(listModel_->RowOf(node));
    else if (own)
        accepted = CanDropIntoDiskFolder(node) == 0;
    if (HoverNode != node) {
        HoverNode = node;
        list_->viewport()->update();
    }
    list_->scrollTo(list_->indexAt(at));
    return accepted;
}

bool TTessarnFormDiskPane::DITreeDragOver(const QPoint& at)
{
    OrvelDIObject* folder = TreeFolderAt(at);
    // Repaints only when the target changes, as move events arrive in quick succession. A null
    // folder is stored too, which takes the old mark away.
    if (folder != TreeDropTarget) {
        TreeDropTarget = folder;
        tree_->viewport()->update();
    }
    if (!folder)
        return false;
    tree_->scrollTo(tree_->indexAt(at));
    // An outside drag may land on any folder; the branch check concerns the pane's own items
    // alone.
    return !DiskDragData || CanDropIntoDiskFolder(folder) == 0;
}

void TTessarnFormDiskPane::DIListDragLeave() { ClearListHighlight(); }

void TTessarnFormDiskPane::DITreeDragLeave()
{
    TreeDropTarget = nullptr;
    tree_->viewport()->update();
}

// ---- drops -------------------------------------------------------------------

bool TTessarnFormDiskPane::DIListDrop(const QMimeData* data, const QPoint& at)
{
    // The highlight goes before any of the refusals below, because no leave event follows a drop
    // to remove it.
    ClearListHighlight();
    if (Busy)
        return false;
    const bool own = DiskDragData != nullptr;
    OrvelDIObject* node = ListNodeAt(at);
    OrvelDIObject* target = nullptr;
    if (IsFolder(node)) {
        // The same refusals as in DIListDragOver, tested again at the point of the release because
        // the drop acts on its own position.
        if (own && !DiskDragData->FromList && CanDropIntoDiskFolder(node) != 0)
            return false;
        if (own && DiskDragData->FromList && list_->selectionModel()->isRowSelected(listModel_->RowOf(node)))
            return false;
        target = node;
    } else if (own) {
        return false;
    } else {
        target = DiskCurrentFolder;
    }
    if (!target)
        return true;
    if (own)
        MoveDiskItems(target, true);
    else
        ImportDrop(target, data);
    return true;
}

bool TTessarnFormDiskPane::DITreeDrop(const QMimeData* data, const QPoint& at)
{
    // Clears the drop mark first, so that it is gone on the refusing paths as well.
    DITreeDragLeave();
    OrvelDIObject* folder = TreeFolderAt(at);
    if (!folder || Busy)
        return false;
    if (DiskDragData) {
        if (CanDropIntoDiskFolder(folder) != 0)
            return false;
        MoveDiskItems(folder, true);
        return true;
    }
    ImportDrop(folder, data);
    return true;
}

bool TTessarnFormDiskPane::ImportDrop(OrvelDIObject* target, const QMimeData* data)
{
    const DroppedFiles dropped = ReadDroppedFiles(data);
    // Another copy's extraction folder is not an item; it is ours to remove
    // only when it is plainly that copy's own work folder.
    if (!dropped.HandedOverFolder.isEmpty()) {
        const std::string folder = dropped.HandedOverFolder.toStdString();
        if (orvel::platform::AdoptWorkFolder(folder, dropped.SenderProcess))
            context_.TempFiles->push_back(folder);
    }
    const QStringList& paths = dropped.Paths;
    // A handed-over folder without paths still counts as a drop: ImportPaths then gets an empty
    // list and returns 0.
    if (paths.isEmpty() && dropped.HandedOverFolder.isEmpty())
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Forgets the "to all" answers of an earlier batch, which would otherwise overwrite or skip
    // items here without a question.
    answerForAll_ = overwrite_ = false;
    const int looked = ImportPaths(target, paths);
    if (looked > 0 && target == DiskCurrentFolder)
        ListCountChanged();
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
    return true;
}

// ---- moves inside the image -----------------------------------------------------

void TTessarnFormDiskPane::MoveDiskItems(OrvelDIObject* target, bool move)
{
    if (!move || !DiskDragData || !target)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Taken before anything changes, since the steps below alter the models and clear the
    // selection that DraggedItems reads.
    const std::vector<OrvelDIObject*> items = DraggedItems(DiskDragData->FromList);
    answerForAll_ = overwrite_ = false;
    listModel_->BeginChange();
    for (OrvelDIObject* item : items) {
        // A folder never goes into itself or below itself.
        if (!item->Parent || Inside(target, item))
            continue;
        if (OrvelDIObject* existing = target->FindChild(item->Name.c_str())) {
            // The item already lies in the target under this name; asking to overwrite it with
            // itself would end in deleting it.
            if (existing == item)
                continue;
            bool stop = false;
            if (!AskOverwrite(item->Name, &stop)) {
                if (stop)
                    break;
                continue;
            }
            // The item cannot take the place of a folder that holds it, nor
            // of one that holds another item of the drag.
            if (std::any_of(items.begin(), items.end(), [&](OrvelDIObject* other) { return Inside(other, existing); }))
                continue;
            DeleteDiskItem(existing);
        }
        OrvelDIObject* from = item->Parent;
        const bool folder = IsFolder(item);
        // The tree drops its entry while the folder still hangs under its old parent; the entry is
        // made again after the command, below the target on success or below the old parent on
        // failure.
        if (folder)
            treeModel_->RemoveFolder(item);
        OrvelDIObject* moved = nullptr;
        const int status = target->FolderCommand(4, item, &moved);
        if (folder)
            treeModel_->AddFolder(status == 0 ? target : from, item);
        // The first failure ends the batch; items moved before it stay in their new place.
        if (status != 0) {
            ErrorStatus(status);
            break;
        }
    }
    listModel_->EndChange();
    list_->selectionModel()->clearSelection();
    ShowTotal();
    // The moves may have taken items out of the shown folder or put some into it, so its list is
    // built anew.
    if (DiskCurrentFolder)
        ShowDiskFolder(DiskCurrentFolder);
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
}

// ---- drags out of the pane ----------------------------------------------------------

int TTessarnFormDiskPane::ExtractDiskItemsTo(const std::string& destination, std::vector<std::string>* names)
{
    // Emptied before the early returns, so a caller never finds names from an earlier request.
    names->clear();
    if (!DiskDragData)
        return 0;
    if (DiskDragData->FromList && !DiskCurrentFolder)
        return 0;
    const std::vector<OrvelDIObject*> items = DraggedItems(DiskDragData->FromList);
    if (items.empty())
        return 0;
    for (const OrvelDIObject* item : items)
        names->push_back(item->Name);
    // Overwrites without asking. A failure is shown to the user here and not passed on: the method
    // returns 0 on every path.
    if (const int status = RunExtract(items, destination, true))
        ErrorStatus(status);
    return 0;
}

void TTessarnFormDiskPane::DropDiskItemsInto(const std::string& destination, std::vector<std::string>* names)
{
    names->clear();
    if (!DiskDragData || (DiskDragData->FromList && !DiskCurrentFolder))
        return;
    std::vector<OrvelDIObject*> items;
    answerForAll_ = overwrite_ = false;
    for (OrvelDIObject* item : DraggedItems(DiskDragData->FromList)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::path(destination) / orvel::fat::SafeLocalComponent(item->Name);
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // existing and brings up the question.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
            bool stop = false;
            const bool replace = AskOverwrite(item->Name, &stop);
            // Extraction runs once, after all questions, so stopping here leaves the destination
            // untouched.
            if (stop)
                return;
            if (!replace)
                continue;
        }
        items.push_back(item);
        names->push_back(item->Name);
    }
    // Overwriting is switched on because each clash was already answered above and the declined
    // items are not in the list.
    if (const int status = RunExtract(items, destination, true))
        ErrorStatus(status);
}

int TTessarnFormDiskPane::StartDrag(bool fromList)
{
    CImpIDropSource* dropSource = context_.DropSource ? context_.DropSource() : nullptr;
    // A set DiskDragData means a drag is still running; a second one would replace the pointer
    // that the drop methods use to recognise the pane's own items.
    if (DiskDragData || !DiskControl || Busy || !dropSource)
        return Qt::IgnoreAction;
    // The tree's source is the parent of the folder shown, and null when that is the root or
    // nothing is shown.
    OrvelDIObject* source = fromList ? DiskCurrentFolder : (DiskCurrentFolder ? DiskCurrentFolder->Parent : nullptr);
    dropSource->Dropped = false;
    // A target of another program may ask for the files between the release
    // and the end of the drag's loop; only the window system knows by then
    // that the button went up.
    dropSource->ButtonHeld = LeftButtonHeld;
    auto* data = new CImpDIDataObject(this, source, fromList);
    // Qt owns the drag and its data from here: a target of another program
    // may also ask for the files after the loop has ended.
    auto* drag = new QDrag(fromList ? list_ : tree_);
    drag->setMimeData(data);
    DiskDragData = data;
    // exec runs its own event loop until the release or a cancel, so drops onto this pane are
    // handled inside this call, while DiskDragData is still set.
    const Qt::DropAction result = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::CopyAction);
    // From here on drags count as coming from outside again; the pointer is not deleted, as the
    // data belongs to the QDrag.
    DiskDragData = nullptr;
    dropSource->Dropped = true;
    dropSource->ButtonHeld = nullptr;
    return result;
}

void TTessarnFormDiskPane::NoWorkFolder()
{
    Error(QStringLiteral("No work folder could be made in the temporary folder: the items cannot be dragged out."));
}

bool TTessarnFormDiskPane::DragEvent(QObject* watched, QEvent* event, bool listSide)
{
    if (watched != listViewport_ && watched != treeViewport_)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        const QMimeData* data = enter->mimeData();
        if (!DiskDragData && !data->hasUrls() && !data->hasFormat(ClipboardFormatISO))
            return false;
        enter->setDropAction(DiskDragData ? Qt::MoveAction : Qt::CopyAction);
        // Accepted whatever lies under the pointer: Qt sends no move events to a widget that
        // refused the enter, and the position is judged in those.
        enter->accept();
        return true;
    }
    case QEvent::DragMove: {
        auto* over = static_cast<QDragMoveEvent*>(event);
        const QPoint at = over->position().toPoint();
        const bool accepted = listSide ? DIListDragOver(at) : DITreeDragOver(at);
        over->setDropAction(DiskDragData ? Qt::MoveAction : Qt::CopyAction);
        over->setAccepted(accepted);
        return true;
    }
    case QEvent::DragLeave:
        listSide ? DIListDragLeave() : DITreeDragLeave();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QPoint at = drop->position().toPoint();
        const bool done = listSide ? DIListDrop(drop->mimeData(), at) : DITreeDrop(drop->mimeData(), at);
        drop->setDropAction(DiskDragData ? Qt::MoveAction : Qt::CopyAction);
        drop->setAccepted(done);
        return true;
    }
    case QEvent::MouseButtonPress:
        // Only the tree side needs the press point, to tell a real movement from a move event at
        // the same spot. False lets the view handle the press and select as usual.
        if (!listSide)
            DragStart = static_cast<QMouseEvent*>(event)->position().toPoint();
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || DiskDragData)
            return false;
        if (listSide) {
            if (SelectedListItems().empty())
                return false;
            StartDrag(true);
            return true;
        }
        const QPoint at = mouse->position().toPoint();
        OrvelDIObject* under = TreeFolderAt(at);
        const std::vector<OrvelDIObject*> selected = SelectedTreeFolders();
        // A tree drag starts only on a folder that is selected and is not the root; otherwise the
        // view keeps the event.
        if (at == DragStart || selected.empty() || !under || !under->Parent ||
            std::find(selected.begin(), selected.end(), under) == selected.end())
            return false;
        // The root cannot be moved, so a selection that includes it starts no drag at all.
        for (const OrvelDIObject* folder : selected)
            if (!folder->Parent)
                return false;
        StartDrag(false);
        return true;
    }
    default: return false;
    }
}
