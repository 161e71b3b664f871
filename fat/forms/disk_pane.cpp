/*
 * Ties the tree and list views of the main window to one open disk document and keeps them in
 * step. Control runs through the tree's current node: ShowDiskImage takes a document,
 * RefreshDiskTree makes its root current, and that change leads to ShowDiskFolder, which fills and
 * sorts the list and updates the status panels. The models, DiskCurrentFolder and the drop
 * highlights hold bare pointers to nodes of the document, so they are cleared before it goes.
 * DiskListChangeEnabled mutes the selection handler; Busy holds off folder changes and sorting.
 */
#include "fat/forms/disk_pane.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <algorithm>
#include <utility>

#include "core/format_thousands.h"

#include "fat/disk_image.h"
#include "fat/fat_control.h"
#include "fat/forms/disk_drag_data.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/pane_icons.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "imagetree/iso_control.h"

namespace {

// The size is passed on, so the text does not end at an embedded zero byte.
QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsFolder(const OrvelDIObject* node) { return node && node->Kind == OrvelDIObject::KindFolder; }

// An editor of the view has the focus: keys belong to it.
bool Editing(QAbstractItemView* view)
{
    // The viewport is a child of the view as well, so it has to be ruled out by name; what remains
    // below the view is an editor or one of its parts.
    QWidget* focus = QApplication::focusWidget();
    return focus && focus != view && focus != view->viewport() && view->isAncestorOf(focus);
}

// The column widths of the list.
constexpr int kListWidths[4] = {145, 115, 135, 150};

}  // namespace

// The base class reads context.Window before context is moved from; the later members read
// context_, which is declared ahead of them. Prompter must not be null, since it is bound to a
// reference here. BuildModels has to run before ConnectComponents, because setModel gives each
// view a new selection model and the connections must be made to that one.
TTessarnFormDiskPane::TTessarnFormDiskPane(DiskPaneContext context)
    : QObject(context.Window), context_(std::move(context)), window_(context_.Window), prompter_(*context_.Prompter),
      settings_(context_.Settings)
{
    setObjectName(QStringLiteral("DiskPane"));
    // Both views must already exist in the window under these names: BuildModels uses them at
    // once.
    tree_ = window_->findChild<QTreeView*>(QStringLiteral("DITreeView"));
    list_ = window_->findChild<QTreeView*>(QStringLiteral("DIListView"));
    BuildModels();
    ConnectComponents();
}

TTessarnFormDiskPane::~TTessarnFormDiskPane()
{
    // The views let go of the nodes before the document goes.
    listModel_->ShowFolder(nullptr);
    treeModel_->SetRoot(nullptr);
    DiskCurrentFolder = nullptr;
    // The pane owns the document on show. The models are children of the pane and are still alive
    // here, so they could be emptied first.
    delete DiskControl;
    DiskControl = nullptr;
}

void TTessarnFormDiskPane::BuildModels()
{
    icons_ = std::make_unique<OrvelPaneIcons>();
    treeModel_ = new OrvelDiskTreeModel(*icons_, this);
    listModel_ = new OrvelDiskListModel(*icons_, this);
    treeModel_->Edited = [this](OrvelDIObject* folder, const QString& text) { return DITreeViewEdited(folder, text); };
    listModel_->Edited = [this](OrvelDIObject* node, const QString& text) { return DIListViewEdited(node, text); };
    // The models ask on each call which node is the drop target, so changing HoverNode or
    // TreeDropTarget needs only a repaint, not a change in the model.
    listModel_->IsDropTarget = [this](const OrvelDIObject* node) { return node == HoverNode; };
    treeModel_->IsDropTarget = [this](const OrvelDIObject* node) { return node == TreeDropTarget; };
    // The model the list came with carries the four column titles. They are copied into the pane's
    // model before the old one is replaced.
    QAbstractItemModel* design = list_->model();
    for (int i = 0; i < 4; ++i)
        listModel_->setHeaderData(i, Qt::Horizontal, design->headerData(i, Qt::Horizontal));
    listModel_->DirectoryText = Lang("5", "Directory");
    tree_->setModel(treeModel_);
    list_->setModel(listModel_);
    // setModel does not delete the model it replaces. This must come after list_->setModel, or the
    // view would still be using the deleted model.
    delete design;
    // No click or key of the view opens an editor by itself; F2 reaches the rename commands
    // through the key handlers below.
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Delete, Properties and drags take every selected folder.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    // Without clickable sections the header emits no sectionClicked, and DIListViewColumnClick
    // would not run.
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(true);
    for (int i = 0; i < 4; ++i)
        list_->header()->resizeSection(i, kListWidths[i]);
    // Set before the event filter is installed, as eventFilter compares against both pointers to
    // tell the list's side from the tree's.
    listViewport_ = list_->viewport();
    treeViewport_ = tree_->viewport();
    for (QTreeView* view : {tree_, list_}) {
        // Keys arrive at the view but mouse and drag events at its viewport, so the filter has to
        // sit on both.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->viewport()->setAcceptDrops(true);
        // This policy makes the view emit customContextMenuRequested, which opens the pop-up menus
        // in ConnectComponents.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
    }
}

void TTessarnFormDiskPane::ConnectComponents()
{
    // Passing the pane as receiver ties each connection to its lifetime. A tool button and its
    // menu item are given the same handler, so a change to one handler affects both.
    auto on = [this](const char* name, void (TTessarnFormDiskPane::*handler)()) {
        context_.ConnectCommand(name, this, [this, handler] { (this->*handler)(); });
    };
    connect(list_->header(), &QHeaderView::sectionClicked, this, &TTessarnFormDiskPane::DIListViewColumnClick);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TTessarnFormDiskPane::DITreeViewChange);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TTessarnFormDiskPane::DIListViewChange);
    connect(list_, &QAbstractItemView::doubleClicked, this, &TTessarnFormDiskPane::DIListViewDblClick);
    // The menu's items are enabled or disabled before it opens. For a scroll area the signal's
    // position is in viewport coordinates, hence the mapping from the viewport rather than from
    // the view.
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        DITreePopupMenuPopup();
        window_->findChild<QMenu*>(QStringLiteral("DITreePopupMenu"))->popup(tree_->viewport()->mapToGlobal(at));
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        DIViewPopupMenuPopup();
        window_->findChild<QMenu*>(QStringLiteral("DIViewPopupMenu"))->popup(list_->viewport()->mapToGlobal(at));
    });
    on("DIUpBtn", &TTessarnFormDiskPane::DIUpBtnClick);
    on("AddDIFileBtn", &TTessarnFormDiskPane::AddDIFileBtnClick);
    on("AddDIFilesItem", &TTessarnFormDiskPane::AddDIFileBtnClick);
    on("AddDIFolderBtn", &TTessarnFormDiskPane::AddDIFolderBtnClick);
    on("AddDIFolderItem", &TTessarnFormDiskPane::AddDIFolderBtnClick);
    on("NewDIFolderBtn", &TTessarnFormDiskPane::NewDIFolderBtnClick);
    on("DINewFolderItem", &TTessarnFormDiskPane::NewDIFolderBtnClick);
    on("DelDIFileBtn", &TTessarnFormDiskPane::DeleteSelectedDiskItems);
    on("DIDeleteItem", &TTessarnFormDiskPane::DeleteSelectedDiskItems);
    on("RenameDIBtn", &TTessarnFormDiskPane::RenameDIBtnClick);
    on("DIRenameItem", &TTessarnFormDiskPane::RenameDIBtnClick);
    on("DIExtractBtn", &TTessarnFormDiskPane::DIExtractBtnClick);
    on("ExtractDIItem", &TTessarnFormDiskPane::DIExtractBtnClick);
    on("DIViewItem", &TTessarnFormDiskPane::DIListViewDblClick);
    on("DIViewAsNotepadItem", &TTessarnFormDiskPane::DIViewAsNotepadItemClick);
    on("DISelAllItem", &TTessarnFormDiskPane::DISelAllItemClick);
    on("DIPropItem", &TTessarnFormDiskPane::DIPropItemClick);
    on("DITreePropItem", &TTessarnFormDiskPane::DITreePropItemClick);
    on("ToolButton39", &TTessarnFormDiskPane::ToolButton39Click);
    on("ToolButton40", &TTessarnFormDiskPane::DeleteSelectedDiskFolders);
    on("DITreeDeleteItem", &TTessarnFormDiskPane::DeleteSelectedDiskFolders);
    on("ToolButton42", &TTessarnFormDiskPane::DITreeRenameItemClick);
    on("DITreeRenameItem", &TTessarnFormDiskPane::DITreeRenameItemClick);
    on("DITreeExtractItem", &TTessarnFormDiskPane::DITreeExtractItemClick);
    const std::pair<const char*, int> floppies[] = {{"N144MB1", 0}, {"N288MB1", 1}, {"N12MB1", 2},
                                                    {"N760KB1", 3}, {"N31", 4}};
    // The init-capture copies kind into the handler: the binding ends with the loop pass, and C++
    // before C++20 does not let a lambda capture a structured binding directly.
    for (const auto& [name, kind] : floppies)
        context_.ConnectCommand(name, this, [this, kind = kind] { NewFloppy(kind); });
}

// ---- texts and the window's parts -----------------------------------------

QString TTessarnFormDiskPane::Lang(const char* key, const char* english) const
{
    return Qs(context_.Language->GetString(key, english));
}

void TTessarnFormDiskPane::Error(const QString& text)
{
    prompter_.Message(window_, text, Lang("2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
}

void TTessarnFormDiskPane::ErrorStatus(int status)
{
    // status must be an ImageError value carried as an int.
    Error(Qs(GetTranslatedErrorText(*context_.Language, static_cast<ImageError>(status))));
}

void TTessarnFormDiskPane::StatusPanel(int panel, const QString& text)
{
    // The panel number is part of the label's object name: panel 2 is ISOStatusPanel2. A window
    // without that label is left alone.
    if (auto* label = window_->findChild<QLabel*>(QStringLiteral("ISOStatusPanel%1").arg(panel)))
        label->setText(text);
}

void TTessarnFormDiskPane::SetCaption(const QString& caption)
{
    context_.SetCaption(caption);
}

void TTessarnFormDiskPane::UpdateCapacity() { context_.UpdateCapacity(); }

bool TTessarnFormDiskPane::ShowEditRefusal()
{
    // With no document, or one that is not an OrvelFATControl, the cast gives null, the refusal
    // counts as 0 and the edit may go on.
    auto* fat = dynamic_cast<OrvelFATControl*>(DiskControl);
    const int refusal = fat ? fat->CheckEditable() : 0;
    if (refusal)
        ErrorStatus(refusal);
    return refusal != 0;
}

void TTessarnFormDiskPane::ListCountChanged()
{
    // The selection goes before the rows change, so that no selected row can end up standing for
    // another item. Clearing it also runs DIListViewChange, if anything was selected, and blanks
    // panel 1.
    list_->selectionModel()->clearSelection();
    listModel_->Refill();
    ShowTotal();
}

// Kept up to date after every change of the folder on show, so that the
// count never disagrees with the rows.
void TTessarnFormDiskPane::ShowTotal()
{
    // Counts the direct children only, subfolders included; with no folder on show the total is 0.
    const size_t count = DiskCurrentFolder ? DiskCurrentFolder->Children.size() : 0;
    StatusPanel(2, QStringLiteral("Total %1 files").arg(count));
}

// Also shows the folder in the list: a change of the current index runs DITreeViewChange. A folder
// the tree model has no index for is ignored.
void TTessarnFormDiskPane::SelectFolder(OrvelDIObject* folder)
{
    const QModelIndex at = treeModel_->IndexOf(folder);
    if (!at.isValid())
        return;
    tree_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(at);
}

// ---- documents -------------------------------------------------------------

OrvelDIControl* TTessarnFormDiskPane::OpenDiskImage(const std::string& path)
{
    // The new document is not put on show and DiskControl stays as it is; the caller owns the
    // result. The status of a failed Open is dropped, so the caller learns only that it failed.
    auto* control = new OrvelFATControl();
    if (control->Open(path.c_str()) != 0) {
        delete control;
        return nullptr;
    }
    return control;
}

// Takes over the document and makes it the one on show; null changes nothing. The previous
// document is kept in a local until both models have let go of its nodes.
void TTessarnFormDiskPane::ShowDiskImage(OrvelDIControl* document)
{
    if (!document)
        return;
    context_.SetViewMode(1);
    context_.CloseSearchWindows();
    OrvelDIControl* previous = DiskControl;
    // The views let go of the old tree before it goes.
    listModel_->ShowFolder(nullptr);
    treeModel_->SetRoot(nullptr);
    DiskCurrentFolder = nullptr;
    HoverNode = TreeDropTarget = nullptr;
    DiskControl = document;
    if (document->IsNew())
        SetCaption(Lang("1", "Orvel Tessarn - New Disk image file"));
    else
        SetCaption(QStringLiteral("Orvel Tessarn - %1").arg(Qs(document->ImagePath)));
    RefreshDiskTree();
    // Showing the document that is already on show must not delete it, hence the comparison.
    if (previous && previous != document)
        DeleteDiskControlInBackground(previous);
    UpdateCapacity();
}

void TTessarnFormDiskPane::RefreshDiskTree()
{
    listModel_->ShowFolder(nullptr);
    // Must be null before the root is selected: the test at the end uses it to see whether the
    // selection has already shown the root. If the root were still noted from before, that test
    // would skip filling the emptied list.
    DiskCurrentFolder = nullptr;
    treeModel_->SetRoot(DiskControl ? DiskControl->Root : nullptr);
    if (!treeModel_->Root())
        return;
    const QModelIndex top = treeModel_->IndexOf(treeModel_->Root());
    tree_->selectionModel()->setCurrentIndex(top, QItemSelectionModel::ClearAndSelect);
    tree_->expand(top);
    // Normally the change of the current index has shown the root by now. It has not when Busy
    // made DITreeViewChange ignore it, or when the index was already current and no signal came.
    if (DiskCurrentFolder != treeModel_->Root())
        ShowDiskFolder(treeModel_->Root());
}

void TTessarnFormDiskPane::DITreeViewChange()
{
    // The current index can be invalid, for instance after the tree was emptied; the list then
    // stays as it is.
    OrvelDIObject* folder = OrvelDiskTreeModel::FolderAt(tree_->currentIndex());
    if (folder && !Busy)
        ShowDiskFolder(folder);
}

void TTessarnFormDiskPane::ShowDiskFolder(OrvelDIObject* folder)
{
    // Set first, since ShowTotal and the selection handler both read it.
    DiskCurrentFolder = folder;
    ShowTotal();
    listModel_->ShowFolder(folder);
    // Each folder opens sorted by the first column, ascending, whatever order the last one had.
    // The fields, the header's arrow and the sort itself must be set together.
    sortColumn_ = 0;
    ascending_ = true;
    list_->header()->setSortIndicator(0, Qt::AscendingOrder);
    listModel_->SortChildren(0, true);
    // A model reset can drop a selection without selectionChanged, so panel 1 is brought up to
    // date by hand.
    DIListViewChange();
}

void TTessarnFormDiskPane::DIListViewColumnClick(int column)
{
    if (!DiskCurrentFolder || Busy)
        return;
    // Example: a new folder starts at column 0, ascending. A click on column 2 sorts it ascending,
    // a second click there turns it to descending, and a click on column 0 starts ascending again.
    // A first click on column 0 itself goes straight to descending.
    if (column == sortColumn_) {
        ascending_ = !ascending_;
    } else {
        sortColumn_ = column;
        ascending_ = true;
    }
    list_->header()->setSortIndicator(column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    listModel_->SortChildren(column, ascending_);
}

std::vector<OrvelDIObject*> TTessarnFormDiskPane::SelectedListItems() const
{
    std::vector<OrvelDIObject*> items;
    if (!DiskCurrentFolder)
        return items;
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    // Selected rows come in no promised order. Sorting by row makes front() the topmost item,
    // which DIViewPopupMenuPopup relies on.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        if (OrvelDIObject* node = listModel_->NodeAt(row.row()))
            items.push_back(node);
    return items;
}

std::vector<OrvelDIObject*> TTessarnFormDiskPane::SelectedTreeFolders() const
{
    // The selection model keeps its ranges in the order they were selected.
    std::vector<OrvelDIObject*> folders;
    for (const QModelIndex& at : tree_->selectionModel()->selectedIndexes())
        if (OrvelDIObject* folder = OrvelDiskTreeModel::FolderAt(at))
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
    return folders;
}

std::vector<OrvelDIObject*> TTessarnFormDiskPane::OutermostTreeFolders() const
{
    const std::vector<OrvelDIObject*> selected = SelectedTreeFolders();
    std::vector<OrvelDIObject*> outermost;
    for (OrvelDIObject* folder : selected) {
        bool nested = false;
        // Walks up from the parent, so a folder never counts as nested in itself, and gaps do not
        // matter. With A, A/B/C and D selected, C finds B unselected but then A selected, which
        // leaves A and D.
        for (const OrvelDIObject* above = folder->Parent; above && !nested; above = above->Parent)
            nested = std::find(selected.begin(), selected.end(), above) != selected.end();
        if (!nested)
            outermost.push_back(folder);
    }
    return outermost;
}

void TTessarnFormDiskPane::DIListViewChange()
{
    if (!DiskListChangeEnabled)
        return;
    // Keeps the handler from entering itself while it reads the selection.
    DiskListChangeEnabled = false;
    const std::vector<OrvelDIObject*> items = SelectedListItems();
    uint64_t bytes = 0;
    for (const OrvelDIObject* node : items)
        bytes += node->Size;
    DiskListChangeEnabled = true;
    if (items.empty() || !DiskCurrentFolder) {
        StatusPanel(1, QString());
        return;
    }
    // The marks are replaced by text instead of being passed to a printf-style call, so a
    // translation may put them in either order. Two items of 200 and 400 bytes give "2 files  600
    // bytes" with the English text.
    QString text = Lang("4", "%d files  %s bytes");
    text.replace(QLatin1String("%d"), QString::number(items.size()));
    text.replace(QLatin1String("%s"), Qs(FormatThousands(static_cast<int64_t>(bytes))));
    StatusPanel(1, text);
}

void TTessarnFormDiskPane::DIUpBtnClick()
{
    // Goes through the tree, so that its current node and the list change together. The root has
    // no parent, and there the command does nothing.
    if (DiskCurrentFolder && DiskCurrentFolder->Parent)
        SelectFolder(DiskCurrentFolder->Parent);
}

void TTessarnFormDiskPane::DISelAllItemClick()
{
    if (!DiskCurrentFolder || listModel_->rowCount() == 0)
        return;
    // The signal from selectAll is muted and the handler run once afterwards. The flag must be
    // true again before that call, or DIListViewChange would return at once.
    DiskListChangeEnabled = false;
    list_->selectAll();
    DiskListChangeEnabled = true;
    DIListViewChange();
}

void TTessarnFormDiskPane::DIViewPopupMenuPopup()
{
    const std::vector<OrvelDIObject*> items = SelectedListItems();
    const bool selected = !items.empty();
    for (const char* name : {"DIViewItem", "DIRenameItem", "DIDeleteItem"})
        if (QAction* action = window_->findChild<QAction*>(QLatin1String(name)))
            action->setEnabled(selected);
    // Only the topmost selected item decides: a folder in row 0 with a file in row 3 leaves the
    // command disabled. The test of selected comes first because front() needs a non-empty list.
    if (QAction* notepad = window_->findChild<QAction*>(QStringLiteral("DIViewAsNotepadItem")))
        notepad->setEnabled(selected && !IsFolder(items.front()));
}

void TTessarnFormDiskPane::DITreePopupMenuPopup()
{
    // The root is never deleted; any other selected folder is.
    const std::vector<OrvelDIObject*> folders = SelectedTreeFolders();
    // An empty selection gives false; the root together with one subfolder gives true.
    const bool deletable =
        std::any_of(folders.begin(), folders.end(), [](const OrvelDIObject* folder) { return folder->Parent; });
    if (QAction* remove = window_->findChild<QAction*>(QStringLiteral("DITreeDeleteItem")))
        remove->setEnabled(deletable);
}

bool TTessarnFormDiskPane::DIListViewKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // A key that an editor leaves unhandled can travel up to the view, where Delete would
    // otherwise remove items during a rename.
    if (Editing(list_))
        return false;
    if (key == Qt::Key_Delete) {
        DeleteSelectedDiskItems();
        return true;
    }
    if (key == Qt::Key_F2) {
        RenameDIBtnClick();
        return true;
    }
    if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
        DISelAllItemClick();
        return true;
    }
    // False lets the view handle the key itself, as with the arrow keys; true stops the event in
    // the filter.
    return false;
}

bool TTessarnFormDiskPane::DITreeViewKeyDown(int key)
{
    if (Editing(tree_))
        return false;
    if (key == Qt::Key_Delete) {
        DeleteSelectedDiskFolders();
        return true;
    }
    if (key == Qt::Key_F2) {
        DITreeRenameItemClick();
        return true;
    }
    return false;
}

void TTessarnFormDiskPane::UpdateDiskFolderIcons(const std::vector<OrvelDIObject*>& objects)
{
    for (OrvelDIObject* object : objects) {
        object->IconIndex = 0;
        // Only folders with a node in the tree need a refresh there; files appear in the list
        // alone.
        if (IsFolder(object) && object->TreeNode)
            treeModel_->RefreshFolder(object);
    }
    // Repaints all rows and the four columns instead of looking up each object. An empty list is
    // skipped, as its last row would be -1.
    if (listModel_->rowCount() > 0)
        emit listModel_->dataChanged(listModel_->index(0, 0), listModel_->index(listModel_->rowCount() - 1, 3));
}

// ---- new floppies ------------------------------------------------------------

bool TTessarnFormDiskPane::NewFloppy(int kind)
{
    // Asked before anything is made, so Cancel leaves the documents on show untouched.
    if (context_.QuerySaveChanges() == kResultCancel)
        return false;
    // Read when the command runs, because the folder does not exist yet when the pane is
    // connected; an empty path is not passed on.
    if (!context_.TempFolder->empty())
        SetDiskImageTempFolder(context_.TempFolder->c_str());
    auto* control = new OrvelFATControl();
    if (control->CreateNew(kind) != 0) {
        delete control;
        return false;
    }
    // The image panes get a blank image in place of the document they held. ShowDiskImage follows,
    // so its view mode and caption are the ones that stay.
    auto* empty = new OrvelISOControl();
    empty->NewImage();
    context_.ShowImage(empty);
    ShowDiskImage(control);
    return true;
}

// ---- events -----------------------------------------------------------------

bool TTessarnFormDiskPane::eventFilter(QObject* watched, QEvent* event)
{
    const bool listSide = watched == list_ || watched == listViewport_;
    const bool treeSide = watched == tree_ || watched == treeViewport_;
    if (!listSide && !treeSide)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys count only when sent to the view itself; one seen at a viewport goes on to the base
        // class.
        if (watched == list_)
            return DIListViewKeyDown(key->key(), key->modifiers());
        if (watched == tree_)
            return DITreeViewKeyDown(key->key());
        break;
    }
    default:
        // Gets each event other than a key press, paint and resize among them, so DragEvent must
        // return false for whatever it does not take, or the view would never see it.
        return DragEvent(watched, event, listSide);
    }
    return QObject::eventFilter(watched, event);
}
