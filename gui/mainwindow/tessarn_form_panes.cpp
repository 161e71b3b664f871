// The image panes of the main window: the folder tree, the list of the
// folder on show with its totals, sorting and double click, and the pop-up
// menus' enabling.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "core/format_thousands.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/pane_icons.h"
#include "gui/common/prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Widths in pixels for list columns 0 to 4. The loops in BuildPaneModels run to a literal 5, so a
// further column means changing them along with this table.
const int kListWidths[] = {145, 115, 135, 150, 80};

// A fresh folder below the work folder, so that viewing never meets what an
// earlier view left there; empty when none can be made.
std::string FreshSubfolder(const std::string& parent)
{
    // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
    // the real path: "/tmp/w" gives something like "/tmp/w/view_a1B2c3".
    std::string pattern = parent + "/view_XXXXXX";
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace

// Runs before anything that uses treeModel_ or listModel_, since the other pane methods
// dereference them unchecked. The list must already carry a model with its header texts when this
// is called.
void TTessarnForm::BuildPaneModels()
{
    icons_ = std::make_unique<OrvelPaneIcons>();
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    treeModel_ = new OrvelImageTreeModel(*icons_, this);
    listModel_ = new OrvelImageListModel(*icons_, this);
    // The lambda reads DropHighlight at the time of the call, so moving the highlight needs no new
    // callback, but the rows concerned must still be repainted.
    listModel_->IsDropTarget = [this](const OrvelISONodeObject* node) { return node == DropHighlight; };
    QAbstractItemModel* design = list->model();
    // The column titles are taken over from the list's previous model, which therefore has to live
    // until this loop is done.
    for (int i = 0; i < 5; ++i)
        listModel_->setHeaderData(i, Qt::Horizontal, design->headerData(i, Qt::Horizontal));
    tree->setModel(treeModel_);
    list->setModel(listModel_);
    // setModel does not delete the model it replaces. Deleting it is possible once the view has
    // let go of it, so this stays after setModel.
    delete design;
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(true);
    for (int i = 0; i < 5; ++i)
        list->header()->resizeSection(i, kListWidths[i]);
    connect(list->header(), &QHeaderView::sectionClicked, this, &TTessarnForm::ISOListViewColumnClick);
    // setModel gives a view a new selection model, so the selection connections must come after
    // it. This one makes the tree's current folder drive the list: whoever moves the current index
    // also gets ShowFolder.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { ShowFolder(OrvelImageTreeModel::FolderAt(current)); });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TTessarnForm::ISOListViewChange);
    connect(list, &QAbstractItemView::doubleClicked, this, &TTessarnForm::ISOListViewDblClick);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates, hence the mapping through the viewport and not
    // the tree. The actions are enabled or disabled before the menu appears.
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
        ISOTreePopupMenuPopup();
        findChild<QMenu*>(QStringLiteral("ISOTreePopupMenu"))->popup(tree->viewport()->mapToGlobal(at));
    });
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        ISOViewPopupMenuPopup();
        findChild<QMenu*>(QStringLiteral("ISOViewPopupMenu"))->popup(list->viewport()->mapToGlobal(at));
    });
}

// Connects both panes to the root of the present image, or empties them when there is none.
// CurrentFolder and the list let go of their old nodes before the tree model changes its root, so
// nothing here reads a node of the former tree in between.
void TTessarnForm::RebuildImageTree()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    OrvelISONodeTree* root = ImageControl ? ImageControl->RootFolder : nullptr;
    CurrentFolder = nullptr;
    listModel_->ShowFolder(nullptr);
    treeModel_->SetRoot(root);
    if (!root)
        return;
    QModelIndex top = treeModel_->IndexOf(root);
    tree->setCurrentIndex(top);
    tree->expand(top);
    // setCurrentIndex normally has shown the root already, through the currentChanged connection.
    // This covers the case where no signal came, without filling the list twice.
    if (CurrentFolder != root)
        ShowFolder(root);
}

void TTessarnForm::AddFolderNodes(OrvelISONodeTree* folder)
{
    treeModel_->RefreshFolder(folder);
}

// Puts a folder on show, or nothing when it is null. CurrentFolder is set first because
// ISOListViewChange, called at the end, reads it.
void TTessarnForm::ShowFolder(OrvelISONodeTree* folder)
{
    CurrentFolder = folder;
    if (folder)
        SetPanel(2, StatusText(static_cast<int>(folder->Children.size()), folder->TotalBytes));
    else
        SetPanel(2, QString());
    // Changing the model's content can alter the selection. With the flag down ISOListViewChange
    // returns at once, and the single call below brings the selection panel up to date when the
    // new rows are in place.
    ListChangeEnabled = false;
    listModel_->DirectoryText = Lang("5", "Directory");
    listModel_->ShowFolder(folder);
    ListChangeEnabled = true;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    // This moves the arrow without emitting sectionClicked, so ISOListViewColumnClick does not run
    // and the model's order is left alone.
    list->header()->setSortIndicator(0, Qt::AscendingOrder);
    ISOListViewChange();
}

// The model decides the sort column and direction. The header flips its own arrow on a click, so
// it is set again from the model's state, which keeps the two from drifting apart.
void TTessarnForm::ISOListViewColumnClick(int column)
{
    listModel_->ColumnClick(column);
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    list->header()->setSortIndicator(listModel_->SortColumn(),
                                     listModel_->Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Totals the selected rows for panel 1. A folder counts as one item with its own Size, so a folder
// of 300 and a file of 200 give a count of 2 and 500 bytes. An empty selection clears the panel.
void TTessarnForm::ISOListViewChange()
{
    if (!ListChangeEnabled)
        return;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QModelIndexList rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty() || !CurrentFolder) {
        SetPanel(1, QString());
        return;
    }
    uint64_t bytes = 0;
    int count = 0;
    for (const QModelIndex& row : rows) {
        if (OrvelISONodeObject* node = listModel_->NodeAt(row.row())) {
            bytes += node->Size;
            ++count;
        }
    }
    SetPanel(1, StatusText(count, bytes));
}

// The placeholders are replaced as text, not by printf, so a translation may put them in either
// order or leave one out. With the default text, 3 and 512 give "3 files  512 bytes".
QString TTessarnForm::StatusText(int files, uint64_t bytes) const
{
    QString text = Lang("4", "%d files  %s bytes");
    text.replace(QLatin1String("%d"), Qs(FormatThousands(files)));
    text.replace(QLatin1String("%s"), Qs(FormatThousands(static_cast<int64_t>(bytes))));
    return text;
}

// The number becomes part of the label's object name: 2 finds ISOStatusPanel2. Panel 1 holds the
// selection's totals, panel 2 those of the folder on show. A label that does not exist is passed
// over.
void TTessarnForm::SetPanel(int panel, const QString& text)
{
    if (auto* label = findChild<QLabel*>(QStringLiteral("ISOStatusPanel%1").arg(panel)))
        label->setText(text);
}

// Tells the user itself when there is no work folder, so a caller just returns on false.
bool TTessarnForm::NeedsWorkFolder()
{
    if (!TempFolder.empty())
        return true;
    Message(QStringLiteral("No work folder could be made in the temporary folder: this command cannot run."),
            Lang("2", "ERROR"));
    return false;
}

// Acts on the list's current row: a folder is opened in both panes, a file is extracted to a fresh
// subfolder and handed to the desktop.
void TTessarnForm::ISOListViewDblClick()
{
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    OrvelISONodeObject* node = CurrentFolder ? listModel_->NodeAt(list->currentIndex().row()) : nullptr;
    if (!node)
        return;
    if (node->IsFolder()) {
        auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        QModelIndex at = treeModel_->IndexOf(static_cast<OrvelISONodeTree*>(node));
        // Expanding the parent makes the folder's row visible in the tree. Setting the current
        // index then fills the list through currentChanged, so ShowFolder is not called here.
        tree->expand(at.parent());
        tree->setCurrentIndex(at);
        return;
    }
    if (!NeedsWorkFolder())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string folder = FreshSubfolder(TempFolder);
    // Zero means success. A subfolder that could not be made counts as status 1, which skips both
    // the extraction and the opening.
    int status = folder.empty() ? 1 : node->Extract(folder, 1, nullptr, nullptr);
    QApplication::restoreOverrideCursor();
    // The path is rebuilt from the node's name, so SafeComponent must yield the same file name
    // that Extract wrote.
    if (status == 0)
        prompter_.OpenUrl(QUrl::fromLocalFile(Qs(folder + "/" + SafeComponent(node->Name))).toString());
}

// The icon index is reset before the models are told, so a repaint they cause sees the new value.
// A node may be absent from the list, such as the folder on show itself; RowOf is then negative
// and no row is refreshed.
void TTessarnForm::UpdateISOFolderIcons(const std::vector<OrvelISONodeObject*>& nodes)
{
    for (OrvelISONodeObject* node : nodes) {
        node->IconIndex = 0;
        if (node->IsFolder())
            treeModel_->RefreshIcon(static_cast<OrvelISONodeTree*>(node));
        int row = listModel_->RowOf(node);
        if (row >= 0)
            emit listModel_->dataChanged(listModel_->index(row, 0), listModel_->index(row, 4));
    }
}

void TTessarnForm::ISOTreePopupMenuPopup()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(tree->currentIndex());
    if (!folder)
        return;
    const bool system = (folder->Flags & kNodeSystemObject) != 0;
    // The root can be renamed but not deleted. ImageControl is set whenever a folder is current,
    // because RebuildImageTree takes the root from it.
    findChild<QAction*>(QStringLiteral("Delete2"))->setEnabled(!system && folder != ImageControl->RootFolder);
    findChild<QAction*>(QStringLiteral("Rename2"))->setEnabled(!system);
}

void TTessarnForm::ISOViewPopupMenuPopup()
{
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QAction* view = findChild<QAction*>(QStringLiteral("View3"));
    QAction* notepad = findChild<QAction*>(QStringLiteral("ViewwithNotepadexe1"));
    QAction* rename = findChild<QAction*>(QStringLiteral("Rename1"));
    QAction* remove = findChild<QAction*>(QStringLiteral("Delete1"));
    QAction* search = findChild<QAction*>(QStringLiteral("Search2"));
    for (QAction* action : {view, notepad, rename, remove, search})
        action->setEnabled(false);
    QModelIndexList rows = list->selectionModel()->selectedRows();
    // With nothing selected, Search stays available because Search2Click then starts from the
    // folder on show.
    if (rows.isEmpty() || !CurrentFolder) {
        search->setEnabled(true);
        return;
    }
    // With several rows selected, the current one decides which commands are enabled.
    OrvelISONodeObject* node = listModel_->NodeAt(list->currentIndex().row());
    if (!node)
        return;
    search->setEnabled(node->IsFolder());
    notepad->setEnabled(node->IsFile());
    view->setEnabled(true);
    const bool system = (node->Flags & kNodeSystemObject) != 0;
    rename->setEnabled(!system);
    remove->setEnabled(!system);
}

void TTessarnForm::Property1Click()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(tree->currentIndex());
    if (!folder || !Hooks.ItemProperties)
        return;
    std::vector<OrvelISONodeObject*> nodes{folder};
    // The hook returns true when the nodes need refreshing; on false the panes stay as they are.
    if (Hooks.ItemProperties(nodes))
        UpdateISOFolderIcons(nodes);
}

void TTessarnForm::Properties3Click()
{
    if (!CurrentFolder || !Hooks.ItemProperties)
        return;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ListChangeEnabled = false;
    QModelIndexList rows = list->selectionModel()->selectedRows();
    // selectedRows promises no order, so rows 7, 2, 5 are sorted to 2, 5, 7 and the dialog gets
    // the nodes as the list shows them.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<OrvelISONodeObject*> nodes;
    nodes.reserve(static_cast<size_t>(rows.size()));
    for (const QModelIndex& row : rows)
        if (OrvelISONodeObject* node = listModel_->NodeAt(row.row()))
            nodes.push_back(node);
    ListChangeEnabled = true;
    QApplication::restoreOverrideCursor();
    // With no row selected the command applies to the folder on show, so the hook never gets an
    // empty list.
    if (nodes.empty())
        nodes.push_back(CurrentFolder);
    // The dialog may hide or show the nodes: no search walks them meanwhile.
    TreeEditGuard.BeforeTreeEdit();
    if (!Hooks.ItemProperties(nodes))
        return;
    UpdateISOFolderIcons(nodes);
    UpdateCapacity();
}

void TTessarnForm::Search1Click()
{
    auto* tree = findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(tree->currentIndex());
    if (folder && Hooks.OpenSearchWindow)
        Hooks.OpenSearchWindow(folder);
}

void TTessarnForm::Search2Click()
{
    if (!CurrentFolder || !Hooks.OpenSearchWindow)
        return;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    OrvelISONodeTree* root = CurrentFolder;
    // The selection is tested, not the current index, which can remain on a row after it was
    // deselected. A selected file starts no search, matching the menu's enabling.
    if (!list->selectionModel()->selectedRows().isEmpty()) {
        OrvelISONodeObject* node = listModel_->NodeAt(list->currentIndex().row());
        if (!node || !node->IsFolder())
            return;
        root = static_cast<OrvelISONodeTree*>(node);
    }
    Hooks.OpenSearchWindow(root);
}

void TTessarnForm::ForgetNodeInSearches(const OrvelISONodeObject* node) { TreeEditGuard.ForgetNode(node); }

void TTessarnForm::CloseSearchWindows()
{
    // Stopping waits for each walk without taking user input, so no command
    // of this window runs in between.
    TreeEditGuard.BeforeTreeEdit();
    TreeEditGuard.CloseAll();
}
