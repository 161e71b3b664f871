// The image panes as drag sources and drop targets, their keys, in-place
// rename and delete, and the tree's pop-up commands.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QDrag>
#include <QGuiApplication>
#include <QPointer>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QTreeView>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "gui/common/image_drag_data.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/explorer_pane.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/tree_extract.h"
#include "platform/work_folder.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

bool IsSystem(const OrvelISONodeObject* node) { return (node->Flags & kNodeSystemObject) != 0; }

// Runs a closure on the events of a widget.
class EventTap : public QObject {
public:
    // The handler's result is the filter's: true swallows the event, false lets the widget handle
    // it as usual.
    EventTap(QObject* parent, std::function<bool(QEvent*)> handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

private:
    std::function<bool(QEvent*)> handler_;
};

// A caption is being edited in place: its editor stands in the view.
bool IsEditing(QTreeView* view)
{
    // An editor that has been closed may still be a child of the viewport for a while, hidden; it
    // does not count.
    for (QLineEdit* editor : view->viewport()->findChildren<QLineEdit*>())
        if (!editor->isHidden())
            return true;
    return false;
}

void Tap(QWidget* widget, std::function<bool(QEvent*)> handler)
{
    // The tap is a child of the widget it watches, so it goes with the widget and needs no owner
    // of its own.
    widget->installEventFilter(new EventTap(widget, std::move(handler)));
}

// The answers of the overwrite question for one command.
class OverwriteAnswers {
public:
    // 0 skip, 1 replace, 2 stop.
    int Ask(OrvelPrompter& prompter, QWidget* owner, const QString& question)
    {
        // After a "to all" answer the stored choice is given without a question. Make one object
        // for each command: a shared one would carry "Yes to all" over to the next.
        if (!forAll_) {
            switch (prompter.OverwriteQuery(owner, question)) {
            case kResultYes: overwrite_ = true; break;
            case kResultYesToAll: overwrite_ = forAll_ = true; break;
            case kResultNoToAll: overwrite_ = false; forAll_ = true; break;
            case kResultNo: overwrite_ = false; break;
            // Cancel, or a closed question, stops the whole command and not just this item.
            default: return 2;
            }
        }
        return overwrite_ ? 1 : 0;
    }

private:
    bool forAll_ = false;
    bool overwrite_ = false;
};

// Climbs from inner to the root. A folder holds itself, so outer == inner gives true; a null inner
// gives false.
bool Holds(const OrvelISONodeObject* outer, const OrvelISONodeTree* inner)
{
    for (const OrvelISONodeTree* at = inner; at; at = at->Parent)
        if (at == outer)
            return true;
    return false;
}

}  // namespace

// ---- drags out ----------------------------------------------------------

// The rows of a flat list chosen whole, in order, each once, read off the
// selection's ranges: asking the selection model for its rows hashes every
// one, which tens of thousands of chosen rows feel.  Nothing when a range
// covers part of a row (the selection model then says which rows are whole).
static std::optional<std::vector<int>> WholeRowsChosen(const QItemSelectionModel* chosen)
{
    const int lastColumn = chosen->model()->columnCount() - 1;
    std::vector<int> rows;
    for (const QItemSelectionRange& range : chosen->selection()) {
        // A range counts when it lies at the top level and spans column 0 to the last one. A
        // single narrower range makes the function give up, even if several of them together cover
        // a row.
        if (range.parent().isValid() || range.left() != 0 || range.right() != lastColumn)
            return std::nullopt;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    // Ranges come in the order they were chosen and may overlap: 6 to 8 and 5 to 7 become 5, 6, 7,
    // 8.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The nodes of the selected rows of one pane, in row order. The list tries the fast way over whole
// ranges first and falls back to the selection model; the tree uses the selection model directly.
// Deleting uses this too, so it must stay free of side effects.
static std::vector<OrvelISONodeObject*> CollectDragged(TTessarnForm& form, bool fromList)
{
    std::vector<OrvelISONodeObject*> nodes;
    auto* view = form.findChild<QTreeView*>(QLatin1String(fromList ? "ISOListView" : "ISOTreeView"));
    if (fromList) {
        if (std::optional<std::vector<int>> rows = WholeRowsChosen(view->selectionModel())) {
            nodes.reserve(rows->size());
            for (int row : *rows)
                if (OrvelISONodeObject* node = form.ListModel()->NodeAt(row))
                    nodes.push_back(node);
            return nodes;
        }
    }
    QModelIndexList rows = view->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        OrvelISONodeObject* node =
            fromList ? form.ListModel()->NodeAt(row.row()) : OrvelImageTreeModel::FolderAt(row);
        // The root has no parent and is left out, so it can be neither dragged nor deleted. The
        // cast holds because FolderAt gives folders.
        if (node && (fromList || static_cast<OrvelISONodeTree*>(node)->Parent))
            nodes.push_back(node);
    }
    return nodes;
}

// Builds the data for a drag out of a pane. The nodes are noted now, but files are written when
// the closure is called, which happens for a receiver that wants files and not for a drop inside
// the window.
CImpIDataObject* TTessarnForm::MakePaneDragData(bool fromList)
{
    auto* data = new CImpIDataObject(DropSource, [this](const std::string& folder, std::vector<std::string>* names) {
        return ExtractDraggedItems(folder, names);
    });
    KeepDragFolders(data);
    data->FromList = fromList;
    data->DraggedNodes = CollectDragged(*this, fromList);
    if (fromList) {
        data->SourceFolder = CurrentFolder;
    } else {
        auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        // CanDropIntoFolder and MoveDraggedItems need the folder the items lie in, which for a
        // tree item is its parent. It is read from the current item, and DragStartsOnCurrent makes
        // sure that the drag began there.
        OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(tree->currentIndex());
        data->SourceFolder = folder ? folder->Parent : nullptr;
    }
    return data;
}

// Runs a drag of the program's own items from source to its end.
static void RunOwnDrag(TTessarnForm& form, QWidget* source, CImpIDataObject* data, Qt::DropActions actions,
                       Qt::DropAction preferred)
{
    CImpIDropSource* dropSource = form.DropSource;
    dropSource->Dropped = false;
    dropSource->ButtonHeld = LeftButtonHeld;
    // Qt owns the drag and its data from here; a target of another program
    // may still ask for the files after the loop ended.
    QPointer<QDrag> drag = new QDrag(source);
    drag->setMimeData(data);
    // This pointer tells the drop handlers that a drag is the window's own, and StartPaneDrag that
    // one is running. It must be set before exec(), because moves and drops arrive inside that
    // call.
    form.DragData = data;
    // exec() runs an event loop in which the drag and its data may be deleted; the guarded
    // pointers turn null then and the test below sees it.
    QPointer<CImpIDataObject> dragged = data;
    const Qt::DropAction action = drag->exec(actions, preferred);
    dropSource->Dropped = true;
    dropSource->ButtonHeld = nullptr;
    // Another program that took the drop asks for the files only when the
    // window system passes its request on, after this loop: by then the
    // selection may have changed or the items gone.  So they are written
    // now, while the dragged rows are still the selected ones.
    if (action != Qt::IgnoreAction && drag && !drag->target() && dragged)
        dragged->ExtractOnce();
    // Cleared last: ExtractDraggedItems takes its nodes from DragData and would write nothing once
    // it is null.
    form.DragData = nullptr;
}

void TTessarnForm::StartPaneDrag(bool fromList)
{
    // Mouse events still arrive while a drag's loop runs, so a second drag could begin inside the
    // first. GetViewMode gives 0 for Video CD and DVD images too, so their panes can be dragged
    // from.
    if (DragData || GetViewMode() != 0)
        return;
    auto* view = findChild<QTreeView*>(QLatin1String(fromList ? "ISOListView" : "ISOTreeView"));
    if (!view->selectionModel()->hasSelection())
        return;
    if (!fromList) {
        OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(view->currentIndex());
        if (!folder || !folder->Parent)
            return;  // the root is never dragged
    }
    RunOwnDrag(*this, view, MakePaneDragData(fromList), Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

CImpIDataObject* TTessarnForm::MakeSearchDragData(TTessarnSearch* search)
{
    CImpIDataObject* data = search->MakeDragData(DropSource);
    KeepDragFolders(data);
    return data;
}

// Gives the data its two ways back to the window. Folders written for a receiver go on TempFiles
// instead of being removed after the drop, since the other program may read them later.
void TTessarnForm::KeepDragFolders(CImpIDataObject* data)
{
    data->KeepUntilExit = [this](const std::string& folder) { TempFiles.push_back(folder); };
    data->ReportNoWorkFolder = [this] {
        // Not inside the target's request: the message waits for the loop.
        QTimer::singleShot(0, this, [this] {
            Message(QStringLiteral("No work folder could be made in the temporary folder: the items cannot be "
                                   "dragged out."),
                    Lang("2", "ERROR"));
        });
    };
}

void TTessarnForm::StartSearchDrag(TTessarnSearch* search)
{
    // DropSource is null until ConnectDragDrop has run, and RunOwnDrag writes to it without a
    // test.
    if (DragData || !DropSource || !search)
        return;
    // The panes take the hits as image items (copied, or moved with the
    // panes' rule); other programs get files.
    RunOwnDrag(*this, search, MakeSearchDragData(search), Qt::MoveAction | Qt::CopyAction, Qt::CopyAction);
}

// In the tree a drag begins on the current item alone, because the source folder is worked out
// from that item.
bool TTessarnForm::DragStartsOnCurrent(const QPoint& at) const
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    QModelIndex item = tree->indexAt(at);
    return item.isValid() && item == tree->currentIndex();
}

// Writes the dragged items into folder for another program. The result is 0 on every path:
// failures are shown to the user, and a receiver with nothing to take is told by the empty name
// list.
int TTessarnForm::ExtractDraggedItems(const std::string& folder, std::vector<std::string>* names)
{
    names->clear();
    if (!DragData || (DragData->FromList && !CurrentFolder))
        return 0;
    // Only while the drag's data is live (DragData): no edit runs meanwhile,
    // so the nodes taken at its start are still there.
    const std::vector<OrvelISONodeObject*>& nodes = DragData->DraggedNodes;
    if (nodes.empty())
        return 0;
    // The names are listed before the extraction, so after a failure or Cancel they may include
    // items that were not written in full.
    for (OrvelISONodeObject* node : nodes)
        names->push_back(node->Name);
    // A large item takes a while: the progress window keeps the windows
    // alive and offers Cancel.  A receiving program's request for the files
    // that comes meanwhile waits in the data object until they are whole.
    if (int status = ExtractImageNodes(this, nodes, true, folder, &Language))
        ShowErrorStatus(status);
    return 0;
}

// ---- drops ----------------------------------------------------------------

namespace {

// Where the data under the pointer comes from: another program, this window's list or tree, or its
// search window.
enum class DragKind { Outside, Panes, Search };

DragKind KindOf(const TTessarnForm& form, const QMimeData* data)
{
    // Known by the identity of the data object. A drag from a second running copy of the program
    // brings another object and counts as Outside.
    if (!form.DragData || data != form.DragData)
        return DragKind::Outside;
    return form.DragData->FromSearch ? DragKind::Search : DragKind::Panes;
}

Qt::DropAction EffectOf(DragKind kind, const QDropEvent* event)
{
    // Files from outside are copied whatever keys are held. Own items are moved unless Ctrl is
    // down.
    if (kind == DragKind::Outside || (event->modifiers() & Qt::ControlModifier))
        return Qt::CopyAction;
    return Qt::MoveAction;
}

void Answer(QDropEvent* event, bool ok, Qt::DropAction action)
{
    if (ok) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

}  // namespace

// Mind the sense of the result: 0 means that the drop is allowed, 1 that it is refused. Refused
// are the folder the items already lie in, a dragged folder itself, and any folder inside one.
int TTessarnForm::CanDropIntoFolder(OrvelISONodeTree* folder) const
{
    if (!DragData || !DragData->SourceFolder)
        return 0;
    OrvelISONodeTree* source = DragData->SourceFolder;
    if (folder == source)
        return 1;
    // Climbs to the ancestor that lies directly in the source folder. With source A, dragged
    // folder B and target A/B/C the walk stops at B, whose selection decides. If it reaches the
    // root instead, the target is not below the source and nothing speaks against it.
    OrvelISONodeTree* at = folder;
    while (at && at->Parent && at->Parent != source)
        at = at->Parent;
    if (!at || !at->Parent)
        return 0;
    // The selection stands for the dragged items, so it must not change during the drag.
    if (DragData->FromList) {
        auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
        int row = listModel_->RowOf(at);
        return row >= 0 && list->selectionModel()->isRowSelected(row, QModelIndex()) ? 1 : 0;
    }
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    QModelIndex item = treeModel_->IndexOf(at);
    return item.isValid() && tree->selectionModel()->isSelected(item) ? 1 : 0;
}

void TTessarnForm::ISODragEnter(QDragEnterEvent* event)
{
    // Only data that offers file names is taken; own drags offer them too
    // (without extracting anything for this question).
    if (event->mimeData()->hasFormat(kUriListFormat)) {
        // A first answer, whatever the kind of drag; the move event that follows works out the
        // real action for the place under the pointer.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

namespace {

void SetListHover(TTessarnForm& form, OrvelISONodeObject* node)
{
    // Move events come in a stream. Without this test every one of them would repaint the whole
    // list.
    if (form.ListDropTarget->HoverNode == node)
        return;
    form.ListDropTarget->HoverNode = node;
    form.DropHighlight = node;
    OrvelImageListModel* model = form.ListModel();
    // All rows are announced, so the old highlight goes and the new one appears in one step. An
    // empty list has no last row to build an index from.
    if (model->rowCount() > 0)
        emit model->dataChanged(model->index(0, 0), model->index(model->rowCount() - 1, 4), {Qt::BackgroundRole});
}

void SetTreeHover(TTessarnForm& form, OrvelISONodeTree* folder)
{
    OrvelISONodeObject* old = form.TreeDropTarget->HoverNode;
    if (old == folder)
        return;
    form.TreeDropTarget->HoverNode = folder;
    // The old folder loses its highlight and the new one gains it; either may be null when the
    // pointer enters or leaves the rows.
    for (OrvelISONodeObject* node : {old, static_cast<OrvelISONodeObject*>(folder)})
        if (node)
            form.TreeModel()->RefreshIcon(static_cast<OrvelISONodeTree*>(node));
}

}  // namespace

// Shows whether a drop here would be taken, by the same rules as ISOListDrop. The two must be
// changed together, or the pointer promises something that the drop refuses.
void TTessarnForm::ISOListDragOver(QDragMoveEvent* event)
{
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    const DragKind kind = KindOf(*this, event->mimeData());
    QModelIndex at = list->indexAt(event->position().toPoint());
    OrvelISONodeObject* node = at.isValid() ? listModel_->NodeAt(at.row()) : nullptr;
    // Files and search hits may land anywhere in the list, beside the folders they go into the
    // folder on show. Pane items need a folder row, since the folder on show is where the list's
    // items already are.
    bool ok = kind != DragKind::Panes;
    if (node && node->IsFolder()) {
        // Items from the list may not go into a row that is itself being dragged. Items from the
        // tree need the full check along the parents.
        if (kind == DragKind::Panes && DragData->FromList)
            ok = !list->selectionModel()->isRowSelected(at.row(), QModelIndex());
        else if (kind == DragKind::Panes)
            ok = CanDropIntoFolder(static_cast<OrvelISONodeTree*>(node)) == 0;
        SetListHover(*this, node);
    } else {
        SetListHover(*this, nullptr);
    }
    if (at.isValid())
        list->scrollTo(at);
    Answer(event, ok, EffectOf(kind, event));
}

void TTessarnForm::ISOTreeDragOver(QDragMoveEvent* event)
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    const DragKind kind = KindOf(*this, event->mimeData());
    QModelIndex at = tree->indexAt(event->position().toPoint());
    OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(at);
    // Empty space in the tree stands for no folder, unlike in the list, so there is nowhere to
    // drop.
    if (!folder) {
        SetTreeHover(*this, nullptr);
        Answer(event, false, Qt::IgnoreAction);
        return;
    }
    bool ok = kind != DragKind::Panes || CanDropIntoFolder(folder) == 0;
    SetTreeHover(*this, folder);
    // The topmost visible item shows the one above it, so a drag can scroll up.
    QModelIndex above = tree->indexAbove(at);
    if (above.isValid() && tree->visualRect(at).top() <= 0)
        tree->scrollTo(above);
    else
        tree->scrollTo(at);
    Answer(event, ok, EffectOf(kind, event));
}

void TTessarnForm::ISOListDragLeave() { SetListHover(*this, nullptr); }

void TTessarnForm::ISOTreeDragLeave() { SetTreeHover(*this, nullptr); }

void TTessarnForm::ISOListDrop(QDropEvent* event)
{
    // The highlight goes first: the drop may remove the very node that HoverNode points to.
    SetListHover(*this, nullptr);
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    const DragKind kind = KindOf(*this, event->mimeData());
    const Qt::DropAction action = EffectOf(kind, event);
    QModelIndex at = list->indexAt(event->position().toPoint());
    OrvelISONodeObject* node = at.isValid() ? listModel_->NodeAt(at.row()) : nullptr;
    // Stays null when the place does not accept the items, and the drop is then refused as a
    // whole.
    OrvelISONodeTree* target = nullptr;
    if (node && node->IsFolder()) {
        target = static_cast<OrvelISONodeTree*>(node);
        if (kind == DragKind::Panes && !DragData->FromList && CanDropIntoFolder(target) != 0)
            target = nullptr;
        else if (kind == DragKind::Panes && DragData->FromList &&
                 list->selectionModel()->isRowSelected(at.row(), QModelIndex()))
            target = nullptr;
    } else if (kind != DragKind::Panes) {
        // Beside the folders, on a file row or on empty space, outside files and search hits go
        // into the folder on show.
        target = CurrentFolder;
    }
    if (!target) {
        Answer(event, false, Qt::IgnoreAction);
        return;
    }
    // The event is answered before the work starts, because the move and the import can put
    // questions to the user first.
    Answer(event, true, action);
    if (kind == DragKind::Panes)
        MoveDraggedItems(target, action == Qt::MoveAction);
    else if (kind == DragKind::Search && DragData->Search)
        DragData->Search->CopySelectedInto(target, action == Qt::MoveAction);
    else
        ImportDrop(target, event->mimeData());
}

void TTessarnForm::ISOTreeDrop(QDropEvent* event)
{
    SetTreeHover(*this, nullptr);
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    const DragKind kind = KindOf(*this, event->mimeData());
    const Qt::DropAction action = EffectOf(kind, event);
    OrvelISONodeTree* target = OrvelImageTreeModel::FolderAt(tree->indexAt(event->position().toPoint()));
    // The tree takes a drop on a folder item alone, and pane items must also pass the check that
    // ISOTreeDragOver made for the pointer.
    if (!target || (kind == DragKind::Panes && CanDropIntoFolder(target) != 0)) {
        Answer(event, false, Qt::IgnoreAction);
        return;
    }
    Answer(event, true, action);
    if (kind == DragKind::Panes)
        MoveDraggedItems(target, action == Qt::MoveAction);
    else if (kind == DragKind::Search && DragData->Search)
        DragData->Search->CopySelectedInto(target, action == Qt::MoveAction);
    else
        ImportDrop(target, event->mimeData());
}

void TTessarnForm::ImportDrop(OrvelISONodeTree* target, const QMimeData* data)
{
    DroppedFiles dropped = ReadDroppedFiles(data);
    // Another copy's extraction folder is not an item; it is ours to remove
    // only when it is plainly that copy's own folder.
    if (!dropped.HandedOverFolder.isEmpty()) {
        const std::string folder = dropped.HandedOverFolder.toStdString();
        if (orvel::platform::AdoptWorkFolder(folder, dropped.SenderProcess))
            TempFiles.push_back(folder);
    }
    // The handed-over folder has been dealt with; what is imported is the list of paths.
    ImportPaths(target, dropped.Paths);
}

// ---- adding and moving ---------------------------------------------------

// Whether folder is one of chosen or lies inside one.
static bool InsideChosen(const OrvelISONodeTree* folder, const std::unordered_set<const OrvelISONodeObject*>& chosen)
{
    // Climbs the parents with one set lookup at each step, so the cost follows the depth of the
    // folder and not the number of chosen items.
    for (const OrvelISONodeTree* at = folder; at; at = at->Parent)
        if (chosen.count(at))
            return true;
    return false;
}

// Removes nodes of the image with the panes' bookkeeping: the search windows
// forget them, a shown folder that goes (or lies inside one that goes) makes
// way first, and each parent's tree rows and the list are read again once.
void TTessarnForm::RemovePaneNodes(const std::vector<OrvelISONodeObject*>& nodes)
{
    if (nodes.empty())
        return;
    // Announced before the first change to the tree; the move and rename commands do the same
    // before theirs.
    TreeEditGuard.BeforeTreeEdit();
    // Each parent's children go in one batch: a large folder is not walked
    // once per removed row.
    std::vector<std::pair<OrvelISONodeTree*, std::vector<OrvelISONodeObject*>>> groups;
    // Gives each parent its place in groups, so a node finds its batch without a search and the
    // batches keep the order in which the parents first appeared.
    std::unordered_map<OrvelISONodeTree*, size_t> groupOf;
    std::vector<OrvelISONodeTree*> parents;  // of removed folders
    // Only a chosen folder can hold another chosen item.
    std::unordered_set<const OrvelISONodeObject*> chosen;
    for (const OrvelISONodeObject* node : nodes)
        if (node->IsFolder())
            chosen.insert(node);
    for (OrvelISONodeObject* node : nodes) {
        OrvelISONodeTree* parent = node->GetParent();
        // The root has no parent to be taken from, and system objects stay. They are passed over
        // without a message.
        if (!parent || IsSystem(node))
            continue;
        // With both A and A/B chosen, B's parent A is in the set: removing A takes B along, and a
        // removal of its own would touch a freed node.
        if (InsideChosen(parent, chosen)) {
            ForgetNodeInSearches(node);  // goes with a chosen folder
            continue;
        }
        // The folder on show is about to go. The panes move to its parent now, while both folders
        // still exist; otherwise CurrentFolder would point to freed memory.
        if (node->IsFolder() && Holds(node, CurrentFolder)) {
            auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
            tree->setCurrentIndex(treeModel_->IndexOf(parent));
            // Setting the tree's current item may already have switched the list to the parent; if
            // not, it is done directly.
            if (CurrentFolder != parent)
                ShowFolder(parent);
        }
        ForgetNodeInSearches(node);
        // emplace() leaves an existing entry alone, so "at" gives the parent's place in either
        // case, and added tells that a new batch is needed at that place.
        auto [at, added] = groupOf.emplace(parent, groups.size());
        if (added)
            groups.push_back({parent, {}});
        groups[at->second].second.push_back(node);
        // The tree shows folders alone, so a parent that loses nothing but files needs no refresh.
        // Each parent is noted once.
        if (node->IsFolder() && std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
    }
    for (auto& [parent, children] : groups)
        parent->RemoveChildren(children);
    // These pointers are still good: a parent inside a chosen folder was passed over above, so
    // none of them went with a removed node.
    for (OrvelISONodeTree* parent : parents)
        treeModel_->RefreshFolder(parent);
}

// Brings the views in line after the children of target have changed: the tree when folders came
// or went, the list when target is the one on show, and the status text and gauge in any case.
void TTessarnForm::AfterPaneEdit(OrvelISONodeTree* target, bool foldersChanged)
{
    if (foldersChanged)
        treeModel_->RefreshFolder(target);
    if (target == CurrentFolder) {
        // The refresh resets the rows, and the flag is down for just that long so that the list's
        // change handling can hold still. AfterListRowsChanged makes the one update that is
        // needed.
        ListChangeEnabled = false;
        listModel_->Refresh();
        ListChangeEnabled = true;
    }
    AfterListRowsChanged();
}

// The part of AfterPaneEdit that does not read the rows again, for callers whose list is already
// right. Without a folder on show just the capacity is updated.
void TTessarnForm::AfterListRowsChanged()
{
    if (CurrentFolder) {
        SetPanel(2, StatusText(static_cast<int>(CurrentFolder->Children.size()), CurrentFolder->TotalBytes));
        ISOListViewChange();
    }
    UpdateCapacity();
}

// Whether an existing child may be replaced; reports why not.
QString TTessarnForm::OverwriteQuestion(const std::string& name) const
{
    return Lang("82", "'%s' has already been existed. Do you want to overwrite it?")
        .replace(QLatin1String("%s"), Qs(name));
}

// Refuses, with a message, to replace a system object or an item that holds keep, the folder the
// dragged items come from. Replacing that one would free the items in the middle of their own
// move.
bool TTessarnForm::MayReplace(OrvelISONodeObject* existing, const OrvelISONodeTree* keep)
{
    const QString name = Qs(existing->Name);
    if (IsSystem(existing)) {
        Message(QStringLiteral("'%1' is a system object so that it can't be replaced!").arg(name),
                QStringLiteral("ERROR"));
        return false;
    }
    if (keep && Holds(existing, keep)) {
        Message(QStringLiteral("'%1' holds the dragged items so that it can't be replaced!").arg(name),
                QStringLiteral("ERROR"));
        return false;
    }
    return true;
}

void TTessarnForm::ImportPaths(OrvelISONodeTree* target, const QStringList& paths)
{
    if (target && !paths.isEmpty())
        AddFileList(target, paths);
}

// A move is a copy of each item into target followed by one removal of all the originals. Nothing
// leaves the source until every copy has been made, so a stop or a failure cannot lose an item.
void TTessarnForm::MoveDraggedItems(OrvelISONodeTree* target, bool move)
{
    if (!DragData || !target)
        return;
    TreeEditGuard.BeforeTreeEdit();
    // Override cursors stack, so each one needs its restore. The loop below leaves by break and
    // not by return for this reason.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool fromList = DragData->FromList;
    OrvelISONodeTree* source = DragData->SourceFolder;
    auto* view = findChild<QTreeView*>(QLatin1String(fromList ? "ISOListView" : "ISOTreeView"));
    // The list of nodes is a separate copy, so clearing the selection later does not change it.
    std::vector<OrvelISONodeObject*> nodes = CollectDragged(*this, fromList);
    std::vector<OrvelISONodeObject*> moved;
    OverwriteAnswers answers;
    bool folders = false;
    for (OrvelISONodeObject* node : nodes) {
        OrvelISONodeObject* existing = nullptr;
        if (target->HasChildNamed(node->Name.c_str())) {
            int answer = answers.Ask(prompter_, this, OverwriteQuestion(node->Name));
            if (answer == 2) {
                // If the user stops at the third item, the two copies already made stay in target
                // and all three originals stay in the source.
                moved.clear();  // a stopped move removes no source
                break;
            }
            existing = target->FindChild(node->Name.c_str());
            // A kept item stays where it is, also in a move.
            if (answer == 0 || (existing && !MayReplace(existing, source)))
                continue;
        }
        OrvelISONodeObject* copy = nullptr;
        int status = target->AddCopyOf(node, &copy);
        if (status != 0) {
            ShowErrorStatus(status);
            // As with a stop: the copies made so far remain, and no original is removed.
            moved.clear();
            break;
        }
        // Worked out before the old item is removed, as existing must not be read after that. A
        // replaced folder changes the tree even when a file takes its place.
        folders = folders || copy->IsFolder() || (existing && existing->IsFolder());
        // The copy went in first: a failed copy kept the old item.
        if (existing)
            RemoveNode(existing);
        moved.push_back(node);
    }
    AfterPaneEdit(target, folders);
    if (move && !moved.empty()) {
        // The selection lets go of the rows before their nodes are freed.
        view->selectionModel()->clearSelection();
        RemovePaneNodes(moved);
        // The tree rows of the source were refreshed by RemovePaneNodes, so the list, the status
        // text and the gauge are what is left to do.
        if (source)
            AfterPaneEdit(source, false);
    }
    QApplication::restoreOverrideCursor();
}

// ---- delete and rename -----------------------------------------------------

void TTessarnForm::DeleteSelectedListItems()
{
    if (!CurrentFolder)
        return;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Down while the selection is cleared and the rows go, so that the list's change handling can
    // wait for the single update at the end.
    ListChangeEnabled = false;
    std::vector<OrvelISONodeObject*> nodes;
    for (OrvelISONodeObject* node : CollectDragged(*this, true))
        if (!IsSystem(node))
            nodes.push_back(node);
    list->selectionModel()->clearSelection();
    // The rows go before their nodes are freed, and the rows that stay keep
    // their order: one reset, no sort of a large folder.
    listModel_->RemoveNodes(nodes);
    ListChangeEnabled = true;
    OrvelISONodeTree* shown = CurrentFolder;
    RemovePaneNodes(nodes);
    // The rows were taken out by hand above. If their number equals the folder's children, say
    // 9997 after 3 of 10000 went, the list is right and the costly refresh is spared. Any
    // difference, such as a node that was not removed, reads the list again.
    if (shown == CurrentFolder && listModel_->rowCount() == static_cast<int>(shown->Children.size()))
        AfterListRowsChanged();
    else
        AfterPaneEdit(shown, false);
    QApplication::restoreOverrideCursor();
}

void TTessarnForm::DeleteSelectedTreeFolders()
{
    std::vector<OrvelISONodeObject*> nodes;
    for (OrvelISONodeObject* node : CollectDragged(*this, false))
        if (!IsSystem(node))
            nodes.push_back(node);
    // This return stands before the wait cursor is set, so there is nothing to restore.
    if (nodes.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Taken before the removal, which frees the nodes it is read from.
    OrvelISONodeTree* parent = nodes.front()->GetParent();
    RemovePaneNodes(nodes);
    if (parent)
        AfterPaneEdit(parent, false);
    QApplication::restoreOverrideCursor();
}

// Called by the list model with a typed name. True means that the node now has that name; false
// leaves it unchanged, with a message except for system objects and names the hook refuses.
bool TTessarnForm::ISOListViewEdited(OrvelISONodeObject* node, const QString& text)
{
    OrvelISONodeTree* parent = node ? node->GetParent() : nullptr;
    // The second argument tells the hook which pane asks: false for the list, true for the tree.
    if (!parent || IsSystem(node) || (Hooks.RefuseRename && Hooks.RefuseRename(node, false)))
        return false;
    if (text.isEmpty()) {
        Message(Lang("7", "Name can not be empty!"), Lang("2", "ERROR"));
        return false;
    }
    const std::string name = text.toStdString();
    // The node itself counts: a change of letter case alone is refused.
    if (parent->HasChildNamed(name.c_str())) {
        Message(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), text), Lang("2", "ERROR"));
        return false;
    }
    TreeEditGuard.BeforeTreeEdit();
    if (int status = node->SetName(name.c_str())) {
        ShowErrorStatus(status);
        return false;
    }
    // A folder appears in the tree as well, so its item there has to be drawn again with the new
    // name.
    if (node->IsFolder())
        treeModel_->RefreshIcon(static_cast<OrvelISONodeTree*>(node));
    return true;
}

// The tree's counterpart of ISOListViewEdited. It also serves the root, which has no parent and
// therefore no sibling whose name could clash.
bool TTessarnForm::ISOTreeViewEdited(OrvelISONodeTree* node, const QString& text)
{
    if (!node || IsSystem(node) || (Hooks.RefuseRename && Hooks.RefuseRename(node, true)))
        return false;
    QString name = text;
    // Only the root's name is the volume label, which holds 15 characters
    // here; a folder keeps its whole name.
    if (!node->Parent && name.size() > 15)
        name.truncate(15);
    // Tested after the cut. A label such as "HOLIDAY_PICTURES", 16 characters long, has become
    // "HOLIDAY_PICTURE" by now.
    if (name.isEmpty()) {
        Message(Lang("7", "Name can not be empty!"), Lang("2", "ERROR"));
        return false;
    }
    const std::string utf8 = name.toStdString();
    if (node->Parent && node->Parent->HasChildNamed(utf8.c_str())) {
        Message(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), name), Lang("2", "ERROR"));
        return false;
    }
    TreeEditGuard.BeforeTreeEdit();
    if (int status = node->SetName(utf8.c_str())) {
        ShowErrorStatus(status);
        return false;
    }
    // The root's name and the image's volume label are kept in two places and must stay equal.
    if (!node->Parent && ImageControl)
        ImageControl->VolumeLabel = utf8;
    // The renamed folder may also be a row of the list. Only that row is announced, so the list
    // keeps its selection and position.
    if (node->Parent && node->Parent == CurrentFolder) {
        int row = listModel_->RowOf(node);
        if (row >= 0)
            emit listModel_->dataChanged(listModel_->index(row, 0), listModel_->index(row, 4));
    }
    return true;
}

// ---- keys and pop-up commands ----------------------------------------------

bool TTessarnForm::ISOListViewKeyDown(int key, Qt::KeyboardModifiers shift)
{
    // The result goes back through the event tap: true ends the key press here, false passes it on
    // to the view.
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    // While a caption is edited the keys belong to the editor: the view's
    // own handling (Ctrl+A selecting every row) must not run either.
    if (IsEditing(list))
        return key == Qt::Key_Delete || key == Qt::Key_F2 || key == Qt::Key_A;
    if (key == Qt::Key_Delete) {
        DeleteSelectedListItems();
        return true;
    }
    if (key == Qt::Key_F2) {
        RenameListRow();
        return true;
    }
    // The letter A without Ctrl is passed on, so typing can still jump to a name.
    if (key == Qt::Key_A && (shift & Qt::ControlModifier)) {
        SelectAll1Click();
        return true;
    }
    return false;
}

bool TTessarnForm::ISOTreeViewKeyDown(int key, Qt::KeyboardModifiers)
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    // An open editor must keep Delete from removing the folder whose name is being edited.
    if (IsEditing(tree))
        return key == Qt::Key_Delete || key == Qt::Key_F2;
    if (key == Qt::Key_Delete) {
        DeleteSelectedTreeFolders();
        return true;
    }
    if (key == Qt::Key_F2) {
        Rename2Click();
        return true;
    }
    return false;
}

void TTessarnForm::RenameListRow()
{
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QModelIndex at = list->currentIndex();
    // A current row that is not selected is not renamed, as the user sees nothing marked. The
    // editor opens on column 0, whichever column is current.
    if (at.isValid() && list->selectionModel()->isRowSelected(at.row(), QModelIndex()))
        list->edit(listModel_->index(at.row(), 0));
}

void TTessarnForm::Rename2Click()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    // The root can be renamed here too, which changes the volume label. edit() works although
    // ConnectDragDrop switches off the view's own edit triggers.
    if (tree->currentIndex().isValid())
        tree->edit(tree->currentIndex());
}

void TTessarnForm::Delete2Click() { DeleteSelectedTreeFolders(); }

void TTessarnForm::Extract2Click()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    TISOExtractForm options(this, true, false, &Language);
    options.SelRadioButton->setEnabled(true);
    options.SelRadioButton->setChecked(true);
    // The image is tested after the dialog, whose event loop may have run for a long time.
    if (options.exec() != QDialog::Accepted || !ImageControl)
        return;
    const std::string destination = options.SelectedPath().toStdString();
    std::vector<OrvelISONodeObject*> items;
    // "All" takes the root folder and with it the whole image; otherwise it is the current folder
    // of the tree, and without one the list stays empty and nothing is extracted.
    if (options.AllRadioButton->isChecked())
        items.push_back(ImageControl->RootFolder);
    else if (OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(tree->currentIndex()))
        items.push_back(folder);
    if (items.empty() || destination.empty())
        return;
    if (int status = ExtractImageNodes(this, items, options.OWCheckBox->isChecked(), destination, &Language))
        ShowErrorStatus(status);
    if (options.FolderCheckBox->isChecked())
        prompter_.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(destination)).toString());
}

// ---- wiring ----------------------------------------------------------------

namespace {

// Owns the drop source and targets for the life of the window.
class DragDropParts : public QObject {
public:
    // Deleted with the window's children, after the window itself.
    explicit DragDropParts(TTessarnForm* form) : QObject(form)
    {
        // The members below have their initial values before this body runs, so the pointers
        // handed to the form are already valid. The form borrows them and must not delete them.
        form->DropSource = source_.get();
        form->ListDropTarget = list_.get();
        form->TreeDropTarget = tree_.get();
    }

private:
    std::unique_ptr<CImpIDropSource> source_ = std::make_unique<CImpIDropSource>();
    std::unique_ptr<CImpIDropTarget> list_ = std::make_unique<CImpIDropTarget>();
    std::unique_ptr<CImpIDropTarget> tree_ = std::make_unique<CImpIDropTarget>();
};

}  // namespace

void TTessarnForm::ConnectDragDrop()
{
    // DropSource doubles as the sign that the wiring is done. A second run would install every
    // event tap twice, and each key press would be handled twice.
    if (DropSource)
        return;
    // Owned by the form as its child. This must come first: the constructor sets the two drop
    // targets that the lines below fill.
    new DragDropParts(this);
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    ListDropTarget->OnDragEnter = [this](QDragEnterEvent* event) { ISODragEnter(event); };
    ListDropTarget->OnDragOver = [this](QDragMoveEvent* event) { ISOListDragOver(event); };
    ListDropTarget->OnDragLeave = [this](QDragLeaveEvent*) { ISOListDragLeave(); };
    ListDropTarget->OnDrop = [this](QDropEvent* event) { ISOListDrop(event); };
    TreeDropTarget->OnDragEnter = [this](QDragEnterEvent* event) { ISODragEnter(event); };
    TreeDropTarget->OnDragOver = [this](QDragMoveEvent* event) { ISOTreeDragOver(event); };
    TreeDropTarget->OnDragLeave = [this](QDragLeaveEvent*) { ISOTreeDragLeave(); };
    TreeDropTarget->OnDrop = [this](QDropEvent* event) { ISOTreeDrop(event); };
    // The models ask back when an in-place edit ends; the result decides whether the new name is
    // taken.
    listModel_->Rename = [this](OrvelISONodeObject* node, const QString& text) { return ISOListViewEdited(node, text); };
    treeModel_->Rename = [this](OrvelISONodeTree* node, const QString& text) { return ISOTreeViewEdited(node, text); };
    // The tree model asks this when it draws an item, which is why SetTreeHover changes HoverNode
    // before it refreshes the icons.
    treeModel_->IsDropTarget = [this](const OrvelISONodeObject* node) { return node == TreeDropTarget->HoverNode; };
    for (QTreeView* view : {list, tree}) {
        // Editing begins through RenameListRow and Rename2Click alone, so a second click on a name
        // does not open an editor.
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->viewport()->setAcceptDrops(true);
        const bool isList = view == list;
        CImpIDropTarget* target = isList ? ListDropTarget : TreeDropTarget;
        // A press on a row of a selection makes the view select that row
        // alone; when the press turns into a drag, the whole selection goes.
        auto held = std::make_shared<QItemSelection>();
        // Drag and mouse events of an item view arrive at its viewport, so the tap sits there. The
        // press point and the held selection are shared pointers because they have to last from
        // one event to the next.
        Tap(view->viewport(), [this, view, isList, target, held, press = std::make_shared<QPoint>()](QEvent* event) {
            switch (event->type()) {
            // The four drag events end here, so the view's own drop handling does not run beside
            // the targets.
            case QEvent::DragEnter: target->DragEnter(static_cast<QDragEnterEvent*>(event)); return true;
            case QEvent::DragMove: target->DragOver(static_cast<QDragMoveEvent*>(event)); return true;
            case QEvent::DragLeave: target->DragLeave(static_cast<QDragLeaveEvent*>(event)); return true;
            case QEvent::Drop: target->Drop(static_cast<QDropEvent*>(event)); return true;
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                *press = mouse->position().toPoint();
                const QModelIndex row = view->indexAt(*press);
                // With Shift or Ctrl the press changes the selection on purpose, so nothing is
                // held and the view's result stands.
                const bool plain = !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
                *held = plain && row.isValid() && view->selectionModel()->isSelected(row)
                            ? view->selectionModel()->selection()
                            : QItemSelection();
                // The press goes on to the view, which selects as usual. The selection was copied
                // just before that.
                break;
            }
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if ((mouse->buttons() & Qt::LeftButton) &&
                    (mouse->position().toPoint() - *press).manhattanLength() >= QApplication::startDragDistance() &&
                    (isList || DragStartsOnCurrent(*press))) {
                    // If five rows were selected and the press reduced them to one, the five are
                    // selected again here, before StartPaneDrag collects the nodes.
                    if (!held->isEmpty())
                        view->selectionModel()->select(*held, QItemSelectionModel::ClearAndSelect);
                    // Emptied before the drag's event loop starts, so an old selection cannot come
                    // back on a later move.
                    held->clear();
                    StartPaneDrag(isList);
                    return true;
                }
                break;
            }
            default: break;
            }
            return false;
        });
        // Key presses go to the view, which has the focus, and not to its viewport; hence a second
        // tap.
        Tap(view, [this, isList](QEvent* event) {
            if (event->type() != QEvent::KeyPress)
                return false;
            auto* key = static_cast<QKeyEvent*>(event);
            return isList ? ISOListViewKeyDown(key->key(), key->modifiers())
                          : ISOTreeViewKeyDown(key->key(), key->modifiers());
        });
    }
    ConnectCommand("Rename2", this, [this] { Rename2Click(); });
    ConnectCommand("Delete2", this, [this] { Delete2Click(); });
    ConnectCommand("Extract2", this, [this] { Extract2Click(); });
    ExplorerPane = new TExplorerPane(*this);
    for (const char* name : {"ToolButton7", "Delete1"})
        ConnectCommand(name, this, [this] { DeleteSelectedListItems(); });
    for (const char* name : {"ToolButton8", "Rename1"})
        ConnectCommand(name, this, [this] { RenameListRow(); });
}
