/*
 * Runs the file explorer: a folder tree, a list with four view styles, a path combo, clipboard
 * commands and drops. Navigation ends in the list's SetFolder, whose FolderChanged signal updates
 * the combo and the tree; the tree's own change leads back to SetFolder unless that folder is
 * already on show, which ends the loop. Pasted files and drops from other programs go through
 * CopyInto, CopyOne and PutInPlace, which stage each item beside its target. Items dragged from
 * the image are extracted instead. The main window's functions at the end add chosen files to the
 * open document or open them.
 */
#include "gui/mainwindow/explorer_pane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "gui/common/image_drag_data.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace fs = std::filesystem;

namespace {

// The file managers' marker of a cut (and of a copy) on the clipboard.
const QString kCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// An event filter that runs a stored function. When the function returns true the event stops
// there; on false the watched widget handles it as usual.
class EventTap : public QObject {
public:
    EventTap(QObject* parent, std::function<bool(QEvent*)> handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

private:
    std::function<bool(QEvent*)> handler_;
};

void Tap(QWidget* widget, std::function<bool(QEvent*)> handler)
{
    // The widget owns its tap, so the filter lives exactly as long as what it watches unless
    // someone deletes it sooner.
    widget->installEventFilter(new EventTap(widget, std::move(handler)));
}

// Moves path into the desktop's trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) with its information file, so the file manager can
// put it back.  False when it could not be moved (it then stays).
bool MoveToTrash(const QString& path)
{
    QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString trash = data + QStringLiteral("/Trash");
    // mkpath also succeeds when the folder is already there, so only a real failure ends here,
    // before anything is touched.
    if (!QDir().mkpath(trash + "/files") || !QDir().mkpath(trash + "/info"))
        return false;
    const QFileInfo source(path);
    QString name = source.fileName();
    // The name must be free in both folders, because the item and its information file are paired
    // by name. If taken, "a.tar.gz" becomes "a.tar.2.gz" and "notes" becomes "notes.2", then the
    // number rises.
    for (int n = 2; QFileInfo::exists(trash + "/files/" + name) || QFileInfo::exists(trash + "/info/" + name + ".trashinfo"); ++n)
        name = source.completeBaseName() + QStringLiteral(".%1").arg(n) +
               (source.suffix().isEmpty() ? QString() : "." + source.suffix());
    QFile info(trash + "/info/" + name + ".trashinfo");
    // NewOnly makes the open fail if another program took the name since the check, so its entry
    // is not overwritten.
    if (!info.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The path is percent-encoded with its slashes kept: "/home/a b" is written as "/home/a%20b".
    info.write("[Trash Info]\nPath=" + QUrl::toPercentEncoding(source.absoluteFilePath(), "/") + "\nDeletionDate=" +
               QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n");
    info.close();
    const fs::path target((trash + "/files/" + name).toStdString());
    std::error_code error;
    fs::rename(source.absoluteFilePath().toStdString(), target, error);
    if (error) {
        // Another device: copy, then remove the original.
        error.clear();
        // copy_symlinks copies a link as a link; following it would pull its target's contents
        // into the trash.
        fs::copy(source.absoluteFilePath().toStdString(), target,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        // The original is removed only after the copy has succeeded as a whole.
        if (!error)
            fs::remove_all(source.absoluteFilePath().toStdString(), error);
    }
    if (error)
        info.remove();
    return !error;
}

// The column is the style number given to SetViewStyle, 0 to 3. Row 0 is ticked by
// ExplorePopupMenuPopup and row 1 by ExpPopupMenuPopup, so a new style needs an entry in both
// rows.
const char* const kViewItems[2][4] = {{"LargeIcons1", "SmallIcons1", "List1", "Detail1"},
                                      {"LargeIcons2", "SmallIcons2", "List2", "Detail2"}};

}  // namespace

// ---- the list ---------------------------------------------------------------

TPTOrvelISOShellList::TPTOrvelISOShellList(QFileSystemModel* model, QWidget* parent)
    : QStackedWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("ExploreShellList"));
    setAccessibleDescription(QStringLiteral("ExploreShellList"));
    setAccessibleName(QStringLiteral("Files of the chosen folder"));
    Icons = new QListView(this);
    Icons->setObjectName(QStringLiteral("ExploreShellIcons"));
    Details = new QTreeView(this);
    Details->setObjectName(QStringLiteral("ExploreShellDetails"));
    Details->setRootIsDecorated(false);
    Details->setItemsExpandable(false);
    Details->setSortingEnabled(true);
    Details->header()->resizeSection(0, 200);
    Icons->setModel(model);
    Details->setModel(model);
    // One selection serves both views, so it survives a change of style and SelectedPaths can read
    // it from Details. This must come after both setModel calls, since setModel gives a view a new
    // selection model of its own.
    Icons->setSelectionModel(Details->selectionModel());
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(Icons), static_cast<QAbstractItemView*>(Details)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Editing a name renames the file through the model, which BuildViews makes writable for
        // this list.
        view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        // Files go out of every view style; drops are the pane's own.
        view->setDragEnabled(true);
        view->setDefaultDropAction(Qt::CopyAction);
        connect(view, &QAbstractItemView::activated, this,
                [this](const QModelIndex& index) { emit ItemActivated(model_->filePath(index)); });
        addWidget(view);
    }
    Icons->setResizeMode(QListView::Adjust);
    SetViewStyle(3);
}

void TPTOrvelISOShellList::SetViewStyle(int style)
{
    // An unknown style is ignored and the present one stays.
    if (style < 0 || style > 3)
        return;
    style_ = style;
    if (style == 3) {
        setCurrentWidget(Details);
        return;
    }
    Icons->setViewMode(style == 2 ? QListView::ListMode : QListView::IconMode);
    // Icons are arranged, never placed by hand; a view mode turns dragging
    // off in the list style, so it is turned on again.
    Icons->setMovement(QListView::Static);
    Icons->setDragEnabled(true);
    Icons->setFlow(style == 2 ? QListView::TopToBottom : QListView::LeftToRight);
    Icons->setWrapping(true);
    Icons->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
    // An empty size turns the grid off, so small icons and the list style are laid out by item
    // size. Large icons get fixed cells of 90 by 64.
    Icons->setGridSize(style == 0 ? QSize(90, 64) : QSize());
    setCurrentWidget(Icons);
}

void TPTOrvelISOShellList::SetFolder(const QString& path)
{
    QFileInfo info(path);
    // A path that is no folder keeps the old folder on show and sends no signal.
    if (!info.isDir())
        return;
    folder_ = info.absoluteFilePath();
    QModelIndex root = model_->setRootPath(folder_);
    Icons->setRootIndex(root);
    Details->setRootIndex(root);
    // Without this, items chosen in the previous folder could still be reported by SelectedPaths
    // and then be copied or deleted.
    Details->selectionModel()->clearSelection();
    // Sent last, when folder_ and both views already hold the new folder. The slots compare
    // against the folder on show, and a stale value would send them round again.
    emit FolderChanged(folder_);
}

void TPTOrvelISOShellList::GoUp()
{
    QDir dir(folder_);
    // cdUp fails at the root, where the list then stays.
    if (dir.cdUp())
        SetFolder(dir.absolutePath());
}

void TPTOrvelISOShellList::SetSortColumn(int column)
{
    // The menu's columns count from 1 and the model's from 0: 2, by size, sorts the model's column
    // 1.
    if (column >= 1 && column <= 4)
        Details->sortByColumn(column - 1, Qt::AscendingOrder);
}

QAbstractItemView* TPTOrvelISOShellList::Current() const
{
    return style_ == 3 ? static_cast<QAbstractItemView*>(Details) : static_cast<QAbstractItemView*>(Icons);
}

QStringList TPTOrvelISOShellList::SelectedPaths() const
{
    QModelIndexList rows = Details->selectionModel()->selectedRows();
    // The selection model gives rows in no promised order, so they are sorted into the order seen
    // on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& row : rows)
        paths.append(model_->filePath(row));
    return paths;
}

QString TPTOrvelISOShellList::PathAt(const QPoint& at) const
{
    QAbstractItemView* view = Current();
    // The point comes in this widget's coordinates, but indexAt expects those of the viewport.
    // Blank space gives an empty path.
    QModelIndex index = view->indexAt(view->viewport()->mapFrom(this, at));
    return index.isValid() ? model_->filePath(index) : QString();
}

QString TPTOrvelISOShellList::NewFolder()
{
    QDir dir(folder_);
    QString name = QStringLiteral("New Folder");
    // Tries "New Folder", "New Folder (2)" and so on up to "New Folder (9999)". If even that
    // exists, the loop stops, mkdir fails on the taken name and the result is empty.
    for (int n = 2; dir.exists(name) && n < 10000; ++n)
        name = QStringLiteral("New Folder (%1)").arg(n);
    if (!dir.mkdir(name))
        return {};
    const QString path = dir.filePath(name);
    QModelIndex index = model_->index(path);
    // The name editor opens only if the model can give an index for the folder; the path is
    // returned either way.
    if (index.isValid()) {
        Current()->setCurrentIndex(index);
        Current()->edit(index);
    }
    return path;
}

// ---- the pane -----------------------------------------------------------------

TExplorerPane::TExplorerPane(TTessarnForm& form) : QObject(&form), form_(form)
{
    // CopyOne and PutInPlace make their copies and renames through these two members, so a
    // replacement affects both. Failures come back in error. No overwrite option is set, so
    // copying onto an existing file is an error.
    CopyItem = [](const std::string& from, const std::string& to, std::error_code& error) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    };
    RenameItem = [](const std::string& from, const std::string& to, std::error_code& error) {
        fs::rename(from, to, error);
    };
    // The order matters: BuildViews finds and makes the widgets that the commands use, and Go
    // needs the list, the combo and their connections to be in place.
    BuildViews();
    ConnectCommands();
    Go(QDir::homePath());
}

void TExplorerPane::BuildViews()
{
    tree_ = form_.findChild<QTreeView*>(QStringLiteral("ExploreShellTree"));
    combo_ = form_.findChild<QComboBox*>(QStringLiteral("ExploreShellCombo"));
    bar_ = form_.findChild<QToolBar*>(QStringLiteral("ExploreToolBar"));
    treeModel_ = new QFileSystemModel(this);
    // Folders only, hidden ones included. This model keeps Qt's read-only default, so names cannot
    // be changed in the tree.
    treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    treeModel_->setRootPath(QStringLiteral("/"));
    tree_->setModel(treeModel_);
    for (int column = 1; column < treeModel_->columnCount(); ++column)
        tree_->hideColumn(column);
    tree_->setIndentation(19);
    tree_->setDragEnabled(true);
    tree_->setDefaultDropAction(Qt::CopyAction);
    listModel_ = new QFileSystemModel(this);
    listModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    listModel_->setReadOnly(false);
    // The design's placeholder list makes way for the list of four styles.
    auto* old = form_.findChild<QTreeView*>(QStringLiteral("ExploreShellList"));
    auto* split = qobject_cast<QSplitter*>(old->parentWidget());
    list_ = new TPTOrvelISOShellList(listModel_, nullptr);
    // The splitter takes over the new list at the old one's place and leaves the old one without a
    // parent, so it has to be deleted by hand.
    split->replaceWidget(split->indexOf(old), list_);
    delete old;
    list_->Details->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->Icons->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_->Details),
                                    static_cast<QAbstractItemView*>(list_->Icons)})
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            // The ticks are set before the menu opens, because the style may have been changed
            // from the other menu.
            ExpPopupMenuPopup();
            form_.findChild<QMenu*>(QStringLiteral("ExpPopupMenu"))->popup(view->viewport()->mapToGlobal(at));
        });
    // Connected after setModel, which creates the selection model used here. The comparison breaks
    // the circle: SetFolder leads to ShowInTree, which changes the current row and arrives here
    // again with the folder already on show.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid() && treeModel_->filePath(current) != list_->FolderPath())
            list_->SetFolder(treeModel_->filePath(current));
    });
    connect(list_, &TPTOrvelISOShellList::FolderChanged, this, [this](const QString& path) {
        combo_->setEditText(path);
        ShowInTree(path);
    });
    // The model reads folders on its own thread: rows that arrive above the
    // folder on show push it down, so it is brought into view again.
    connect(treeModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        const QString shown = list_->FolderPath();
        // The slash keeps names that merely begin alike apart: "/home/ab" is not inside "/home/a".
        // The root already ends in a slash and gets no second one.
        if (shown == loaded || shown.startsWith(loaded.endsWith('/') ? loaded : loaded + '/'))
            ShowInTree(shown);
    });
    connect(list_, &TPTOrvelISOShellList::ItemActivated, this, [this](const QString& path) {
        if (QFileInfo(path).isDir())
            Go(path);
        else
            form_.ExploreShellList_oldDblClickOpen(path);
    });
    combo_->setEnabled(true);
    combo_->setEditable(true);
    // The combo must not add typed text by itself; Go adds a path once it has proved to be a
    // folder.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    connect(combo_->lineEdit(), &QLineEdit::returnPressed, this, [this] { Go(combo_->currentText()); });
    connect(combo_, &QComboBox::activated, this, [this](int index) { Go(combo_->itemText(index)); });
    Tap(bar_, [this](QEvent* event) {
        if (event->type() == QEvent::Resize)
            ExploreToolBarResize();
        // False lets the tool bar carry out its own resize as well.
        return false;
    });
    // Drag events of a scrolling view arrive at its viewport, so that is what gets tapped. The
    // flag tells the list's rules for a drop from the tree's.
    TapDrops(tree_->viewport(), false);
    TapDrops(list_->Details->viewport(), true);
    TapDrops(list_->Icons->viewport(), true);
}

void TExplorerPane::ShowInTree(const QString& path)
{
    QModelIndex at = treeModel_->index(path);
    if (!at.isValid())
        return;
    // The folders above are opened first, since a row under a closed folder has no place to scroll
    // to.
    for (QModelIndex up = at.parent(); up.isValid(); up = up.parent())
        tree_->expand(up);
    if (tree_->currentIndex() != at)
        tree_->setCurrentIndex(at);
    tree_->scrollTo(at);
}

void TExplorerPane::Go(const QString& path)
{
    // Typed text may carry blanks at its ends: " /tmp " goes to /tmp. Text that names no folder is
    // ignored.
    QFileInfo info(path.trimmed());
    if (!info.isDir())
        return;
    list_->SetFolder(info.absoluteFilePath());
    // Each folder enters the combo once. Folders reached by the up button or the tree bypass Go
    // and are not added.
    if (combo_->findText(info.absoluteFilePath()) < 0)
        combo_->addItem(info.absoluteFilePath());
}

void TExplorerPane::ConnectCommands()
{
    auto connectCommand = [this](const char* name, std::function<void()> handler) {
        form_.ConnectCommand(name, this, std::move(handler));
    };
    for (int style = 0; style < 4; ++style)
        for (int menu = 0; menu < 2; ++menu) {
            // Both menus' items for one style run the same handler, with the style captured by
            // value from the loop.
            connectCommand(kViewItems[menu][style], [this, style] { ViewStyleClick(style); });
            if (QAction* item = form_.findChild<QAction*>(QLatin1String(kViewItems[menu][style])))
                item->setCheckable(true);
        }
    connectCommand("ExplorerUpToolButton", [this] { ExplorerUpToolButtonClick(); });
    connectCommand("ToolButton13", [this] { ToolButton13Click(); });
    connectCommand("Refresh1", [this] { ToolButton13Click(); });
    connectCommand("ExploreNewFoldToolButton", [this] { ExploreNewFoldToolButtonClick(); });
    connectCommand("NewFolder2", [this] { ExploreNewFoldToolButtonClick(); });
    connectCommand("ExploreDeleteToolButton", [this] { ExploreDeleteToolButtonClick(); });
    connectCommand("ToolButton18", [this] { ToolButton18Click(); });
    connectCommand("ToolButton20", [this] { ToolButton20Click(); });
    connectCommand("ToolButton21", [this] { ToolButton21Click(); });
    connectCommand("Paste1", [this] { ToolButton21Click(); });
    connectCommand("Properties1", [this] { Properties1Click(); });
    connectCommand("ByName1", [this] { SortClick(1); });
    connectCommand("BySize1", [this] { SortClick(2); });
    connectCommand("ByType1", [this] { SortClick(3); });
    connectCommand("ByDate1", [this] { SortClick(4); });
    connectCommand("ToolButton24", [this] { form_.ToolButton24Click(); });
    auto* views = form_.findChild<QMenu*>(QStringLiteral("ExplorePopupMenu"));
    connect(views, &QMenu::aboutToShow, this, [this] { ExplorePopupMenuPopup(); });
    if (QAction* view = form_.findChild<QAction*>(QStringLiteral("ExploreViewToolButton"))) {
        // The action both carries the menu and opens it at the mouse pointer when it is triggered
        // itself.
        connectCommand("ExploreViewToolButton", [views] { views->popup(QCursor::pos()); });
        view->setMenu(views);
    }
}

void TExplorerPane::ViewStyleClick(int style) { list_->SetViewStyle(style); }

void TExplorerPane::ExplorePopupMenuPopup()
{
    for (int style = 0; style < 4; ++style)
        if (QAction* item = form_.findChild<QAction*>(QLatin1String(kViewItems[0][style])))
            item->setChecked(style == list_->ViewStyle());
}

void TExplorerPane::ExpPopupMenuPopup()
{
    for (int style = 0; style < 4; ++style)
        if (QAction* item = form_.findChild<QAction*>(QLatin1String(kViewItems[1][style])))
            item->setChecked(style == list_->ViewStyle());
}

void TExplorerPane::ExplorerUpToolButtonClick() { list_->GoUp(); }

void TExplorerPane::ToolButton13Click()
{
    // The file system models watch their folders; a refresh reads the folder
    // on show again from scratch.
    const QString folder = list_->FolderPath();
    // setRootPath does nothing for the path it already has, so the root is emptied first.
    // SetFolder then also clears the selection and brings the combo and tree into line.
    listModel_->setRootPath(QString());
    list_->SetFolder(folder);
}

void TExplorerPane::ExploreNewFoldToolButtonClick() { list_->NewFolder(); }

void TExplorerPane::ExploreDeleteToolButtonClick()
{
    // Each item is handled by itself: a failure is reported and the rest still go.
    for (const QString& path : list_->SelectedPaths())
        if (!MoveToTrash(path))
            form_.Prompter().Message(&form_, QStringLiteral("'%1' could not be moved to the trash.").arg(path),
                                     QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
}

void TExplorerPane::SetClipboard(bool cut)
{
    QStringList paths = list_->SelectedPaths();
    // With nothing chosen, the clipboard keeps what it had.
    if (paths.isEmpty())
        return;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray marker = cut ? "cut" : "copy";
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        marker += "\n" + QUrl::fromLocalFile(path).toEncoded();
    }
    data->setUrls(urls);
    data->setData(kCopiedFiles, marker);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
}

void TExplorerPane::ToolButton18Click() { SetClipboard(true); }

void TExplorerPane::ToolButton20Click() { SetClipboard(false); }

void TExplorerPane::ToolButton21Click()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return;
    // Without the marker the data is empty and the paste is a copy, which leaves the originals
    // alone.
    const bool cut = data->data(kCopiedFiles).startsWith("cut");
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    // A cut stays on the clipboard while an item of it is still where it was.
    if (CopyInto(paths, list_->FolderPath(), cut) && cut)
        QApplication::clipboard()->clear();
}

void TExplorerPane::Properties1Click()
{
    // The folder on show, whatever is chosen in it.
    const QString path = list_->FolderPath();
    QFileInfo info(path);
    // Both values go in with one arg call, so a "%2" inside the path is not replaced by the date.
    const QString text = QStringLiteral("Location: %1\nType: Folder\nModified: %2")
                             .arg(info.absolutePath(), info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    // The root has no file name, so its path serves as the title.
    form_.Prompter().Message(&form_, text, info.fileName().isEmpty() ? path : info.fileName(), OrvelButtons::Ok,
                             OrvelIcon::Information);
}

void TExplorerPane::SortClick(int column) { list_->SetSortColumn(column); }

// A tool bar narrower than its buttons leaves the combo no room, never less.
void TExplorerPane::ExploreToolBarResize() { combo_->setFixedWidth(std::clamp(bar_->width() - 252, 0, 320)); }

// ---- drops --------------------------------------------------------------------

void TExplorerPane::TapDrops(QWidget* viewport, bool isList)
{
    viewport->setAcceptDrops(true);
    // Drag and drop events are consumed here, so the view never runs its own drop into the model
    // beside the pane's.
    Tap(viewport, [this, viewport, isList](QEvent* event) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Qt derives the enter event from the move event, so one cast serves both.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (drag->mimeData()->hasUrls() || drag->mimeData() == form_.DragData) {
                // Items dragged from the image can only be copied out; files from elsewhere keep
                // the action their source proposes.
                drag->setDropAction(drag->mimeData() == form_.DragData ? Qt::CopyAction : drag->proposedAction());
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const bool move = drop->dropAction() == Qt::MoveAction && drop->mimeData() != form_.DragData;
            bool taken = false;
            if (isList) {
                // The drop point is in the viewport's coordinates, while PathAt expects the
                // list's.
                taken = ExploreShellListOleDrop(drop->mimeData(), viewport->mapTo(list_, drop->position().toPoint()),
                                                move);
            } else {
                QModelIndex at = tree_->indexAt(drop->position().toPoint());
                // A drop on the blank part of the tree names no folder and is not taken.
                taken = at.isValid() && ExploreShellTreeOleDrop(drop->mimeData(), treeModel_->filePath(at), move);
            }
            // The action tells the drag's source what became of its items, so a drop that was not
            // taken is reported as IgnoreAction, not as a copy or move.
            drop->setDropAction(taken ? (move ? Qt::MoveAction : Qt::CopyAction) : Qt::IgnoreAction);
            drop->accept();
            return true;
        }
        default: return false;
        }
    });
}

bool TExplorerPane::ExploreShellListOleDrop(const QMimeData* data, const QPoint& at, bool move)
{
    QString folder = list_->FolderPath();
    const QString item = list_->PathAt(at);
    // Dropped on a folder in the list, the items go into it; dropped on a file or blank space,
    // they go into the folder on show.
    if (!item.isEmpty() && QFileInfo(item).isDir())
        folder = item;
    return DropInto(data, folder, move);
}

bool TExplorerPane::ExploreShellTreeOleDrop(const QMimeData* data, const QString& folder, bool move)
{
    if (!QFileInfo(folder).isDir())
        return false;
    return DropInto(data, folder, move);
}

bool TExplorerPane::DropInto(const QMimeData* data, const QString& folder, bool move)
{
    // Our own drag: the items go straight into the folder, without a
    // temporary copy, and the data object is never asked for files.
    const bool own = data == form_.DragData || DragSenderProcess(data) == static_cast<int64_t>(::getpid());
    if (!own) {
        QStringList paths;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        CopyInto(paths, folder, move);
        return !paths.isEmpty();
    }
    const std::string destination = folder.toStdString();
    const int mode = form_.GetViewMode();
    // View mode 4 gives nothing out by dragging, so the drop is refused.
    if (mode == 4)
        return false;
    std::vector<std::string> names;
    if (mode == 1) {
        if (form_.Hooks.ExtractDiskItemsTo)
            form_.Hooks.ExtractDiskItemsTo(destination, &names);
        return true;
    }
    form_.ExtractDraggedInto(destination);
    return true;
}

namespace {

// A name in folder that nothing holds, for an item on its way in or out.
// Hidden and without the item's name, which may already be as long as a
// name can be.  Empty when none was found.
std::string FreeName(const std::string& folder, const char* what)
{
    // The counter keeps names apart within the program, also across threads, and the process
    // number keeps two running programs apart. A name looks like ".orvel-new-4321-7".
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 1000; ++tries) {
        const fs::path candidate = fs::path(folder) / (std::string(".orvel-") + what + "-" + std::to_string(::getpid()) +
                                                       "-" + std::to_string(++counter));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate.string();
    }
    return {};
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing. Following it would make a taken name look free.
    return fs::exists(fs::symlink_status(path, error));
}

// Whether folder is the folder source or lies inside it: a copy of source
// into it would copy its own copy again, without end, until the disk fills.
bool WithinFolder(const fs::path& source, const fs::path& folder)
{
    std::error_code error;
    // A link to a folder is no folder here: it is copied as a link, so nothing can repeat without
    // end.
    if (!fs::is_directory(fs::symlink_status(source, error)))
        return false;
    // Both paths are resolved to their real places, so a link or ".." cannot hide that one lies
    // within the other.
    const fs::path outer = fs::canonical(source, error);
    if (error)
        return false;
    const fs::path inner = fs::canonical(folder, error);
    if (error)
        return false;
    // Compares whole path components and asks whether source is used up first. "/a/b" contains
    // "/a/b/c" and itself, but not "/a/bc".
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

bool TExplorerPane::CopyInto(const QStringList& paths, const QString& folder, bool move)
{
    // Stays 0 until an answer is given for all. If the first of three clashes is answered with No
    // to all, the other two are skipped without a question.
    int forAll = 0;
    bool allDone = true;
    for (const QString& path : paths) {
        const fs::path source(path.toStdString());
        const fs::path target = fs::path(folder.toStdString()) / source.filename();
        std::error_code error;
        // Two cases: an item dropped into the folder it is already in, and a folder dropped on
        // itself. If the target does not exist yet, the first test is simply false.
        if (fs::equivalent(source, target, error) || fs::equivalent(source, folder.toStdString(), error))
            continue;  // onto itself
        // Checked before the overwrite question, so the user is not asked about a copy that cannot
        // be made.
        if (WithinFolder(source, folder.toStdString())) {
            ReportFailure(QStringLiteral("'%1' cannot be copied into a folder inside itself")
                              .arg(QString::fromStdString(source.filename().string())),
                          {});
            allDone = false;
            continue;
        }
        if (Exists(target.string())) {
            int answer = forAll;
            if (answer == 0) {
                answer = form_.Prompter().OverwriteQuery(&form_, form_.OverwriteQuestion(source.filename().string()));
            }
            if (answer == kResultYesToAll || answer == kResultNoToAll)
                forAll = answer;
            // Cancel ends the whole run. Items already copied stay, and the false result tells the
            // caller that the run was not finished.
            if (answer == kResultCancel)
                return false;
            if (answer != kResultYes && answer != kResultYesToAll)
                continue;
        }
        // CopyOne stands first, so it still runs after an earlier item has failed; the other way
        // round, && would skip it.
        allDone = CopyOne(source.string(), target.string(), move) && allDone;
    }
    return allDone;
}

// The item is made under a free name beside the target and takes the
// target's place only once it is whole: a copy that fails half-way leaves
// the user's old item as it was, never a part of the new one.
bool TExplorerPane::CopyOne(const std::string& source, const std::string& target, bool move)
{
    const QString name = QString::fromStdString(fs::path(target).filename().string());
    // The name is made in the target's own folder, so that the last rename stays within one file
    // system.
    const std::string staged = FreeName(fs::path(target).parent_path().string(), "new");
    std::error_code error;
    if (staged.empty()) {
        // error holds no failure here, so the message gets no system text added.
        ReportFailure(QStringLiteral("'%1' could not be copied: no free temporary name in the folder.").arg(name),
                      error);
        return false;
    }
    bool renamed = false;
    if (move) {
        RenameItem(source, staged, error);  // the same file system: nothing to copy
        renamed = !error;
        // A failed rename is no failure of the move: it falls back to a copy, as needed between
        // file systems.
        error.clear();
    }
    if (!renamed) {
        CopyItem(source, staged, error);
        if (error) {
            std::error_code ignored;
            // Clears away whatever part of the copy was made, before the message is shown.
            fs::remove_all(staged, ignored);
            ReportFailure(QStringLiteral("'%1' could not be copied").arg(name), error);
            return false;
        }
    }
    // PutInPlace has already told the user about its failure, so there is no second message here.
    if (!PutInPlace(staged, target)) {
        std::error_code ignored;
        // After a rename the staged item is the only one there is, so it goes back to its old
        // place. After a copy the original still exists and the staged copy is deleted.
        if (renamed)
            RenameItem(staged, source, ignored);
        else
            fs::remove_all(staged, ignored);
        return false;
    }
    // A move done by copying removes the original last, once the new item stands at the target. On
    // failure both remain, and the result is false.
    if (move && !renamed) {
        fs::remove_all(source, error);
        if (error) {
            ReportFailure(QStringLiteral("'%1' was copied, but the original could not be removed").arg(name), error);
            return false;
        }
    }
    return true;
}

// Renames staged to target.  A folder is not renamed over another item (nor
// a file over a folder): the old item then steps aside first and goes only
// once the new one is in; on failure it is put back.
bool TExplorerPane::PutInPlace(const std::string& staged, const std::string& target)
{
    const QString name = QString::fromStdString(fs::path(target).filename().string());
    std::error_code error;
    // This is enough for a free target and for a file over a file, which the rename replaces in
    // one step with no moment in which neither exists.
    RenameItem(staged, target, error);
    if (!error)
        return true;
    // Nothing stands in the way, so moving an old item aside would not help; the first error is
    // the one to report.
    if (!Exists(target)) {
        ReportFailure(QStringLiteral("'%1' could not be renamed into place").arg(name), error);
        return false;
    }
    const std::string aside = FreeName(fs::path(target).parent_path().string(), "old");
    std::error_code moved;
    // Having no free name is treated as a failed step, so it skips the second rename and ends in
    // the common failure branch.
    if (aside.empty())
        moved = std::make_error_code(std::errc::file_exists);
    else
        RenameItem(target, aside, moved);
    // Tried only when the old item has really stepped aside.
    if (!moved)
        RenameItem(staged, target, moved);
    if (moved) {
        std::error_code ignored;
        // If the old item never moved, the target still exists and nothing is put back. If the
        // second rename failed, the place is empty and the old item returns to it.
        if (!aside.empty() && !Exists(target))
            RenameItem(aside, target, ignored);
        ReportFailure(QStringLiteral("'%1' could not be replaced").arg(name), moved);
        return false;
    }
    fs::remove_all(aside, error);
    if (error) {
        ReportFailure(QStringLiteral("'%1' was replaced, but the old item could not be removed: it is kept as '%2'")
                          .arg(name, QString::fromStdString(fs::path(aside).filename().string())),
                      error);
        // The new item is in place all the same. CopyOne's clean-up then finds nothing under the
        // staged name, and the original of a move made by copying is kept.
        return false;
    }
    return true;
}

void TExplorerPane::ReportFailure(const QString& text, const std::error_code& error)
{
    QString message = text;
    // The system's reason follows a colon: "'a' could not be copied" becomes "'a' could not be
    // copied: Permission denied." A text that already ends in a full stop gets no second one.
    if (error)
        message += QStringLiteral(": ") + QString::fromStdString(error.message());
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    form_.Prompter().Message(&form_, message, QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
}

// ---- the main window's side -----------------------------------------------------

void TTessarnForm::ToolButton24Click()
{
    if (!ExplorerPane)
        return;
    QStringList paths = ExplorerPane->List()->SelectedPaths();
    // Empty paths are dropped, so none reaches the image or the hooks.
    paths.removeAll(QString());
    if (paths.isEmpty())
        return;
    std::vector<std::string> list;
    for (const QString& path : paths)
        list.push_back(path.toStdString());
    // The view mode decides who gets the files: 0 adds them to the image folder on show, 1 to the
    // disk image and 4 to the audio tracks. In other modes, or with the hook not set, nothing
    // happens.
    switch (GetViewMode()) {
    case 0:
        if (CurrentFolder)
            AddFileList(CurrentFolder, paths);
        break;
    case 1:
        if (Hooks.AddPathsToDisk)
            Hooks.AddPathsToDisk(list);
        break;
    case 4:
        if (Hooks.AddPathsToAudio)
            Hooks.AddPathsToAudio(list);
        break;
    default: break;
    }
}

bool TTessarnForm::ExploreShellList_oldDblClickOpen(const QString& path)
{
    static const QStringList kImages = {"iso", "nrg", "cue", "uif", "bin", "mds", "mdf", "ccd",
                                        "img", "cif", "dmg", "ima", "bif", "flp"};
    // Only the last extension counts, in lower case, so "DISC.ISO" is taken as an image.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!kImages.contains(extension)) {
        prompter_.OpenUrl(QUrl::fromLocalFile(path).toString());
        return false;
    }
    // OpenImage asks the save question first: changes are never dropped
    // without it.
    OpenImage(path.toStdString());
    // True means that the file was handled as an image, not that it opened: OpenImage's result is
    // not passed on.
    return true;
}

void TTessarnForm::ExtractDraggedInto(const std::string& folder)
{
    if (!DragData)
        return;
    // A search window's hits come out as the window's own extraction does,
    // with its progress window over it.
    TTessarnSearch* search = DragData->FromSearch ? DragData->Search : nullptr;
    // A drag from a search window that is no longer known gives nothing; falling back to
    // DraggedNodes would use the wrong source.
    if (DragData->FromSearch && !search)
        return;
    const std::vector<OrvelISONodeObject*> dragged = search ? search->RowNodes(true) : DragData->DraggedNodes;
    // Every item that would replace one on disk is asked about first, as a
    // drop of files into the image asks.
    std::vector<OrvelISONodeObject*> nodes;
    int forAll = 0;
    for (OrvelISONodeObject* node : dragged) {
        // Empty entries and nodes without a parent are left out.
        if (!node || !node->GetParent())
            continue;
        // The test uses the name in its SafeComponent form, while the question shows the node's
        // own name.
        const std::string target = folder + "/" + SafeComponent(node->Name);
        std::error_code error;
        if (fs::exists(fs::symlink_status(target, error))) {
            int answer = forAll;
            // Works as in CopyInto: an answer for all is kept in forAll and used for the later
            // clashes.
            if (answer == 0)
                answer = prompter_.OverwriteQuery(this, OverwriteQuestion(node->Name));
            if (answer == kResultYesToAll || answer == kResultNoToAll)
                forAll = answer;
            // Nothing has been written yet, since the extraction starts after the loop, so Cancel
            // leaves the folder untouched.
            if (answer == kResultCancel)
                return;
            if (answer != kResultYes && answer != kResultYesToAll)
                continue;
        }
        nodes.push_back(node);
    }
    if (nodes.empty())
        return;
    // The extraction reads the image, which a search's walk reads too.
    TreeEditGuard.BeforeTreeEdit();
    QWidget* owner = search ? static_cast<QWidget*>(search) : this;
    // Status 0 is success; any other value is shown to the user.
    if (int status = ExtractImageNodes(owner, nodes, true, folder, &Language))
        ShowErrorStatus(status);
}
