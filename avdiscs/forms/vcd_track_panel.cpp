/*
 * Builds and serves the Video CD track panel in the main window: a splitter below the image panes
 * with the track list, plus a burn button on the tool bar. The commands read the current document
 * through Document(), act on the selected row, and end in RefreshVCDTrackList when tracks may have
 * changed. Row numbers equal indices into the document's Tracks, so the list must be refilled
 * after each such change. Before tree nodes go away or a worker touches them, the image panes are
 * made to let go of the folder, and the refresh shows it again. The widget pointers are null while
 * no panel exists, and the methods test them.
 */
#include "avdiscs/forms/vcd_track_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "avdiscs/forms/disc_burn_form.h"
#include "avdiscs/forms/track_panel_pictures.h"
#include "avdiscs/forms/vcd_track_add_form.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_control.h"
#include "core/status_codes.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/multi_language.h"
#include "gui/common/normal_image_list.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/iso_extract_form.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Panes of less than this many pixels in all leave the track panel too
// little room: the window grows first.
constexpr int kLeastPaneHeight = 486;

// Captions and widths in pixels, in the order in which RefreshVCDTrackList fills the cells of a
// row. The loop in CreateVCDTrackPanel that sets the widths counts to five, so a new column needs
// a change in all three places.
const std::pair<const char*, int> kColumns[] = {
    {"Track", 75}, {"Title", 225}, {"Duration", 100}, {"Pause", 100}, {"Size", 100}};

// The panel of the main window on show; the Video CD document's node hook
// is a plain function and finds it here.
TVCDTrackPanel* g_panel = nullptr;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// A track's title: its file name, whichever separator the path uses.
QString TitleOf(const std::string& path)
{
    // The last separator of either kind counts: "a/b\c.mpg" gives "c.mpg". A path without one is
    // its own title.
    const size_t cut = path.find_last_of("/\\");
    return Qs(cut == std::string::npos ? path : path.substr(cut + 1));
}

// The pregap as minutes, seconds and frames (75 frames a second).
QString PauseText(int sectors)
{
    // A minute is 60 * 75 = 4500 sectors. 150 sectors give 150 / 4500 = 0 minutes, 150 / 75 % 60 =
    // 2 seconds and 150 % 75 = 0 frames, shown as "00:02.00".
    return QString::asprintf("%02d:%02d.%02d", sectors / 4500, sectors / 75 % 60, sectors % 75);
}

// The path with each "%s" of a fixed English message replaced; the path is
// never used as a format.
QString Fill(const char* message, const QString& path)
{
    return QString::fromLatin1(message).replace(QLatin1String("%s"), path);
}

// Forwards the document's hook to the panel on show; with no panel it does nothing.
void NodeRemoved(OrvelISONodeObject* node)
{
    if (g_panel)
        g_panel->NodeRemovedHandler(node);
}

}  // namespace

// The panel is a child of the window, which therefore deletes it and lets VCDLoadCallback find it
// with findChild. The base class reads context.Window before the context is moved from; window_
// and prompter_ read the member copy, so context_ must stay declared ahead of them.
TVCDTrackPanel::TVCDTrackPanel(TrackPanelContext context)
    : QObject(context.Window), context_(std::move(context)), window_(context_.Window), prompter_(*context_.Prompter)
{
    setObjectName(QStringLiteral("VCDTrackPanel"));
    // The panel made last receives the node-removed calls.
    g_panel = this;
    NodeRemovedHook = NodeRemoved;
}

// Unhooks only if this panel is still the registered one, so that a panel made later keeps its
// hook.
TVCDTrackPanel::~TVCDTrackPanel()
{
    if (g_panel == this) {
        g_panel = nullptr;
        NodeRemovedHook = nullptr;
    }
}

// Looked up afresh on every call, because ImageControl points to the window's own document
// pointer, which changes when another image is shown. The cast gives null for any other kind of
// image.
TOrvelVCDControl* TVCDTrackPanel::Document() const { return dynamic_cast<TOrvelVCDControl*>(*context_.ImageControl); }

// ---- the panel ----------------------------------------------------------

void TVCDTrackPanel::CreateVCDTrackPanel()
{
    // A second call replaces the panel instead of stacking another one. It also puts the image
    // panes back into the viewer's layout, where indexOf(pages) below has to find them.
    DestroyVCDTrackPanel();
    auto* viewer = window_->findChild<QWidget*>(QStringLiteral("ISOViewerGroup"));
    auto* pages = window_->findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
    auto* explorer = window_->findChild<QWidget*>(QStringLiteral("WEViewerGroup"));
    auto* box = qobject_cast<QBoxLayout*>(viewer->layout());
    // Measured before the panel takes its share of the image panes.
    const int before = pages->height() + explorer->height();

    VCDTrackSplitter = new QSplitter(Qt::Vertical, viewer);
    VCDTrackSplitter->setObjectName(QStringLiteral("VCDTrackSplitter"));
    VCDTrackSplitter->setAccessibleDescription(QStringLiteral("VCDTrackSplitter"));
    VCDTrackSplitter->setChildrenCollapsible(false);
    // The splitter takes the layout slot of the image panes, so their index must be read while
    // they are still in that layout. Only then do they move into the splitter.
    box->insertWidget(box->indexOf(pages), VCDTrackSplitter);
    VCDTrackSplitter->addWidget(pages);
    // A change of parent can hide a widget, so the panes are shown explicitly.
    pages->show();

    VCDTrackGroup = new QWidget(VCDTrackSplitter);
    VCDTrackGroup->setObjectName(QStringLiteral("VCDTrackGroup"));
    VCDTrackGroup->setAccessibleDescription(QStringLiteral("VCDTrackGroup"));
    auto* layout = new QVBoxLayout(VCDTrackGroup);
    layout->setContentsMargins(0, 0, 0, 0);
    // The group becomes the second widget of the splitter; the stretch factors and SetHeights
    // count on the image panes being 0 and the panel 1.
    VCDTrackSplitter->addWidget(VCDTrackGroup);
    // The panel keeps its height when the window is resized; the image panes
    // take the change.
    VCDTrackSplitter->setStretchFactor(0, 1);
    VCDTrackSplitter->setStretchFactor(1, 0);

    VCDTrackListView = new QTreeWidget(VCDTrackGroup);
    VCDTrackListView->setObjectName(QStringLiteral("VCDTrackListView"));
    VCDTrackListView->setAccessibleDescription(QStringLiteral("VCDTrackListView"));
    VCDTrackListView->setAccessibleName(QStringLiteral("Tracks of the Video CD"));
    layout->addWidget(VCDTrackListView);
    VCDTrackListView->setRootIsDecorated(false);
    // SelectedRow reads just the first selected item, which is enough as long as one row at most
    // can be selected.
    VCDTrackListView->setSelectionMode(QAbstractItemView::SingleSelection);
    VCDTrackListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    VCDTrackListView->setAllColumnsShowFocus(true);
    VCDTrackListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VCDTrackListView->setIconSize(QSize(16, 16));
    // The panel's share of small panes is small: the list's own least height
    // must not overrule it.
    VCDTrackListView->setMinimumHeight(40);
    QStringList captions;
    for (const auto& column : kColumns)
        captions << QLatin1String(column.first);
    VCDTrackListView->setHeaderLabels(captions);
    for (int i = 0; i < 5; ++i)
        VCDTrackListView->header()->resizeSection(i, kColumns[i].second);
    // The menu belongs to the window and is found by name. Its commands are enabled or disabled
    // for the current selection before it pops up. The position comes in viewport coordinates,
    // hence the mapping through the viewport.
    VCDTrackListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(VCDTrackListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        VCDPopupMenuPopup();
        if (auto* menu = window_->findChild<QMenu*>(QStringLiteral("VCDPopupMenu")))
            menu->popup(VCDTrackListView->viewport()->mapToGlobal(at));
    });
    connect(VCDTrackListView, &QTreeWidget::itemSelectionChanged, this, &TVCDTrackPanel::VCDTrackListViewChange);
    // Files dropped from the desktop add tracks.
    VCDTrackListView->setAcceptDrops(true);
    // An item view gets its drag and drop events on the viewport, so both the drop setting and the
    // event filter have to be there as well.
    VCDTrackListView->viewport()->setAcceptDrops(true);
    VCDTrackListView->viewport()->installEventFilter(this);

    auto* bar = window_->findChild<QToolBar*>(QStringLiteral("ToolBar2"));
    const QString hint = QStringLiteral("Burn the current VCD/SVCD image on the fly ...");
    VCDBurnButton = new QAction(OrvelNormalImageList::Of(*window_).Icon(kBurnPicture), hint, window_);
    VCDBurnButton->setObjectName(QStringLiteral("VCDBurnButton"));
    VCDBurnButton->setToolTip(hint);
    VCDBurnButton->setStatusTip(hint);
    // Disabled until VCDTrackListViewChange finds at least one row.
    VCDBurnButton->setEnabled(false);
    connect(VCDBurnButton, &QAction::triggered, this, &TVCDTrackPanel::BurnVCDimageonthefly1Click);
    bar->addAction(VCDBurnButton);  // directly behind the search button
    if (QWidget* button = bar->widgetForAction(VCDBurnButton)) {
        button->setAccessibleDescription(QStringLiteral("VCDBurnButton"));
        button->setAccessibleName(hint);
    }
    SetHeights(before);
}

// The panel's share of the panes: with b the image panes and the explorer
// together, the explorer gets 4/10 of b and the panel 2/10.
void TVCDTrackPanel::SetHeights(int before)
{
    // With b = 500 the explorer gets 500 * 4 / 10 = 200 pixels and the panel 500 * 2 / 10 = 100.
    // With b = 400 the window first grows by 486 - 400 = 86 pixels.
    const int b = before;
    if (b < kLeastPaneHeight)
        window_->resize(window_->width(), window_->height() + kLeastPaneHeight - b);
    auto* viewerSplitter = window_->findChild<QSplitter*>(QStringLiteral("ViewerSplitter"));
    // Layout changes normally wait for the event loop. Activating the layout applies the new
    // window height now, so that sizes() does not return the old one.
    window_->layout()->activate();
    QList<int> outer = viewerSplitter->sizes();
    if (outer.size() == 2) {
        const int explorer = b * 4 / 10;
        // The upper pane gets what the explorer leaves, which keeps the total unchanged.
        viewerSplitter->setSizes({outer[0] + outer[1] - explorer, explorer});
    }
    // The viewer's height has just changed through the outer splitter, so its layout must be
    // brought up to date before the inner sizes are read.
    if (QLayout* inner = VCDTrackSplitter->parentWidget()->layout())
        inner->activate();
    QList<int> sizes = VCDTrackSplitter->sizes();
    if (sizes.size() == 2) {
        const int panel = b * 2 / 10;
        // The image panes get the rest, or 0 when the panel's share exceeds the whole height.
        VCDTrackSplitter->setSizes({std::max(0, sizes[0] + sizes[1] - panel), panel});
    }
}

void TVCDTrackPanel::DestroyVCDTrackPanel()
{
    // May be called with no panel present: every step tests its pointer, deleting null does
    // nothing, and the height stays 0.
    if (VCDTrackListView) {
        VCDTrackListView->viewport()->removeEventFilter(this);
        VCDTrackListView->viewport()->setAcceptDrops(false);
    }
    // Adds up what the panel occupied, group and splitter handle, while the widgets still exist.
    // It is used after they are deleted.
    int height = 0;
    if (VCDTrackGroup)
        height += VCDTrackGroup->height();
    if (VCDTrackSplitter) {
        height += VCDTrackSplitter->handleWidth();
        // The image panes go back where they stood before the panel came.
        auto* viewer = window_->findChild<QWidget*>(QStringLiteral("ISOViewerGroup"));
        auto* pages = window_->findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
        auto* box = qobject_cast<QBoxLayout*>(viewer->layout());
        // Read before the move, because changing the parent can hide the panes; the earlier state
        // is put back afterwards.
        const bool shown = !pages->isHidden();
        // The panes must leave the splitter before it is deleted, or they would be destroyed with
        // it as its children. They take the splitter's own place in the layout.
        box->insertWidget(box->indexOf(VCDTrackSplitter), pages);
        pages->setVisible(shown);
    }
    delete VCDTrackSplitter;  // with the group and the list
    delete VCDBurnButton;
    // Present() and the null tests in the other methods rely on these pointers being cleared.
    VCDTrackSplitter = nullptr;
    VCDTrackGroup = nullptr;
    VCDTrackListView = nullptr;
    VCDBurnButton = nullptr;
    if (height != 0)
        GiveBackHeight(height);
}

// Half of what the panel took goes to the explorer pane.
void TVCDTrackPanel::GiveBackHeight(int height)
{
    auto* viewerSplitter = window_->findChild<QSplitter*>(QStringLiteral("ViewerSplitter"));
    QList<int> sizes = viewerSplitter->sizes();
    if (sizes.size() != 2)
        return;
    // A height of 125 moves 62 pixels from the viewer to the explorer; the viewer's size is not
    // allowed below 0.
    const int half = height / 2;
    viewerSplitter->setSizes({std::max(0, sizes[0] - half), sizes[1] + half});
}

// Refills the list from the document. Even without a list on show it displays the current folder
// again and updates the capacity, which undoes the panes' letting go in StepOffTrackFolder and
// NodeRemovedHandler.
void TVCDTrackPanel::RefreshVCDTrackList()
{
    TOrvelVCDControl* document = Document();
    if (!document)
        return;
    if (VCDTrackListView) {
        VCDTrackListView->clear();
        QList<QTreeWidgetItem*> rows;
        // Rows follow the order of Tracks, so row i stands for Tracks[i]; only the number shown
        // starts at 1. The pause is the document's pregap and therefore the same in every row.
        for (size_t i = 0; i < document->Tracks.size(); ++i) {
            const TOrvelMPEGSource* source = document->Tracks[i];
            auto* row = new QTreeWidgetItem(QStringList{
                QString::number(i + 1), TitleOf(source->Path), Qs(source->FormatDuration()),
                PauseText(document->Pregap), QStringLiteral("%1 x %2").arg(source->Width).arg(source->Height)});
            row->setIcon(0, OrvelNormalImageList::Of(*window_).Icon(kVideoTrackPicture));
            rows.push_back(row);
        }
        VCDTrackListView->addTopLevelItems(rows);
    }
    // The track files of the folder on show may have changed.
    context_.ShowFolder(*context_.CurrentFolder);
    context_.UpdateCapacity();
    // Called directly because filling a list in which nothing was selected sends no selection
    // signal, and the burn button would keep its old state.
    VCDTrackListViewChange();
}

// The index of the selected track, or -1 when there is no list or no selection.
int TVCDTrackPanel::SelectedRow() const
{
    if (!VCDTrackListView)
        return -1;
    const QList<QTreeWidgetItem*> selected = VCDTrackListView->selectedItems();
    return selected.isEmpty() ? -1 : VCDTrackListView->indexOfTopLevelItem(selected.front());
}

// ---- commands -----------------------------------------------------------

void TVCDTrackPanel::VideoCDimagefilebin1Click() { NewVideoCD(kVcdType20, 2); }

// Type and view mode go together: mode 3 for the Super Video CD, mode 2 for the Video CD.
// OfferVideoCDReload uses the same pairs.
void TVCDTrackPanel::SuperVideoCDImage1Click() { NewVideoCD(kVcdTypeSvcd, 3); }

void TVCDTrackPanel::NewVideoCD(uint8_t type, int mode)
{
    // Asked before anything is created, so a cancel leaves the image on show untouched.
    if (context_.QuerySaveChanges() == kResultCancel)
        return;
    auto* document = new TOrvelVCDControl(type);
    context_.ShowImage(document);
    // The view mode is set before the refresh, since changing it brings the panel whose list is
    // then filled.
    context_.SetViewMode(mode);
    RefreshVCDTrackList();
}

void TVCDTrackPanel::AddVideoFile1Click()
{
    if (!Document())
        return;
    auto* dialog = window_->findChild<OrvelFileDialogSettings*>(QStringLiteral("OpenVideoDialog"));
    const QStringList chosen = prompter_.OpenFiles(window_, *dialog, true);
    if (!chosen.isEmpty())
        AddVideoFiles(chosen);
}

void TVCDTrackPanel::AddVideoFiles(const QStringList& paths)
{
    TOrvelVCDControl* document = Document();
    if (!document || paths.isEmpty())
        return;
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(path.toStdString());
    // Must come before AddVCDTrackFiles, whose worker changes the folder while the panes may
    // paint.
    StepOffTrackFolder(document);
    int index = 0;
    int code = 0;
    AddVCDTrackFiles(window_, document, files, context_.Guard, &index, &code);
    ReportAddFailure(paths, index, code);
    // Runs after a failed add too, because the list may have let go of the track folder and has to
    // show it again.
    RefreshVCDTrackList();
}

// The add dialog's worker changes the track folder's children while the
// window paints: the list shows no rows of it until the track list is
// refreshed, and the tree has read the folder's subfolders (it has none)
// beforehand, so neither pane reads the children meanwhile.
void TVCDTrackPanel::StepOffTrackFolder(TOrvelVCDControl* document)
{
    OrvelISONodeTree* folder = document->TrackFolder();
    if (!folder)
        return;
    if (context_.ListModel->Folder() == folder)
        context_.ListModel->ShowFolder(nullptr);
    const QModelIndex at = context_.TreeModel->IndexOf(folder);
    if (at.isValid())
        context_.TreeModel->rowCount(at);
}

void TVCDTrackPanel::ReportAddFailure(const QStringList& paths, int index, int code)
{
    // The index is the position in paths of the file that failed, and a code of 0 means success.
    // An index outside the list names no file, so nothing is reported.
    if (code == 0 || index < 0 || index >= paths.size())
        return;
    const QString path = paths[index];
    QString text;
    if (code == kMpegCannotOpen)
        text = Fill("Can't open '%s' file", path);
    else if (code == kImageVcdTooManyTracks)
        // The file itself is fine: say that the disc is full rather than
        // calling it invalid.
        text = Fill("'%s' was not added: ", path) +
               Qs(GetTranslatedErrorText(*context_.Language, kImageVcdTooManyTracks));
    else
        text = Fill("'%s' is invalid VCD file or this mpeg file was not encoded in VCD format!", path);
    prompter_.Message(window_, text, QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
}

void TVCDTrackPanel::DropFiles(const QStringList& paths)
{
    // A drop arrives here one turn of the event loop later, and the panel may have been removed by
    // then.
    if (VCDTrackListView)
        AddVideoFiles(paths);
}

void TVCDTrackPanel::VCDPopupMenuPopup()
{
    if (!VCDTrackListView)
        return;
    // Delete and extract work on one track and need a selected row; burning takes the whole disc
    // and needs only some row.
    const bool selected = SelectedRow() >= 0;
    window_->findChild<QAction*>(QStringLiteral("Delete3"))->setEnabled(selected);
    window_->findChild<QAction*>(QStringLiteral("Extract4"))->setEnabled(selected);
    window_->findChild<QAction*>(QStringLiteral("BurnVCDimageonthefly1"))
        ->setEnabled(VCDTrackListView->topLevelItemCount() > 0);
}

void TVCDTrackPanel::VCDTrackListViewChange()
{
    if (VCDTrackListView && VCDBurnButton)
        VCDBurnButton->setEnabled(VCDTrackListView->topLevelItemCount() > 0);
}

void TVCDTrackPanel::BurnVCDimageonthefly1Click()
{
    TOrvelVCDControl* document = Document();
    // Tested here as well, since the command can also be reached through a menu action whose state
    // is set only when the pop-up menu opens.
    if (!document || document->Tracks.empty())
        return;
    TVCDBurnForm dialog(window_, document, *context_.TempFolder, prompter_, context_.Language);
    dialog.exec();
}

void TVCDTrackPanel::Delete3Click()
{
    TOrvelVCDControl* document = Document();
    const int row = SelectedRow();
    if (!VCDTrackListView || !document || row < 0)
        return;
    // The guard is told before the tree changes. DeleteTrack hands back the object it took out,
    // which is freed here, and the refresh then makes the row numbers match Tracks again.
    context_.Guard->BeforeTreeEdit();
    delete document->DeleteTrack(row);
    RefreshVCDTrackList();
}

// Finds the track's file node by the identity of its source object, not by name or position, so
// other files in the folder are passed over. Returns null when the row, the folder or the node
// does not exist.
OrvelISONodeObject* TVCDTrackPanel::TrackNode(int row) const
{
    TOrvelVCDControl* document = Document();
    if (!document || row < 0 || static_cast<size_t>(row) >= document->Tracks.size())
        return nullptr;
    // "MPEGAV" (Video CD) or "MPEG2" (Super Video CD) in the root.
    OrvelISONodeTree* folder = document->TrackFolder();
    if (!folder)
        return nullptr;
    // IsFile() has to be tested first, as the cast to a file node is unchecked.
    for (OrvelISONodeObject* child : folder->Children)
        if (child->IsFile() && static_cast<OrvelISONodeFile*>(child)->GetDataContext() == document->Tracks[row])
            return child;
    return nullptr;
}

void TVCDTrackPanel::Extract4Click()
{
    TOrvelVCDControl* document = Document();
    const int row = SelectedRow();
    if (!VCDTrackListView || !document || row < 0 || static_cast<size_t>(row) >= document->Tracks.size())
        return;
    TISOExtractForm options(window_, true, false, context_.Language);
    // Only the selected track can be extracted from here, so that choice is preset and the one for
    // all files is disabled.
    options.SelRadioButton->setEnabled(true);
    options.SelRadioButton->setChecked(true);
    options.AllRadioButton->setEnabled(false);
    if (options.exec() != kResultOk)
        return;
    const QString target = options.SelectedPath();
    const bool overwrite = options.OWCheckBox->isChecked();
    OrvelISONodeObject* node = TrackNode(row);
    if (!node || target.isEmpty())
        return;
    TISOExtractNotifyForm progress(window_, std::vector<OrvelISONodeObject*>{node}, overwrite, target.toStdString(),
                                   context_.Language);
    // ImageResult is read once the dialog has closed; 0 means success.
    progress.exec();
    if (progress.ImageResult != 0)
        prompter_.Message(window_, Qs(GetTranslatedErrorText(*context_.Language, progress.ImageResult)),
                          Qs(context_.Language->GetString("2", "ERROR")), OrvelButtons::Ok, OrvelIcon::Error);
    if (options.FolderCheckBox->isChecked())
        prompter_.OpenUrl(QUrl::fromLocalFile(target).toString());
}

// ---- drops --------------------------------------------------------------

bool TVCDTrackPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Events of other objects, or those arriving while there is no list, take the default path.
    if (!VCDTrackListView || watched != VCDTrackListView->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Drag enter and drag move events both derive from QDropEvent, so one cast serves both.
        // Returning true keeps the event from the list's own handling, which could otherwise
        // change the answer given here.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        // URLs that are not local files are skipped. If none remain, AddVideoFiles returns without
        // doing anything.
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        drop->acceptProposedAction();
        // The drop's source waits for the answer; the add runs after it.
        QTimer::singleShot(0, this, [this, paths] { DropFiles(paths); });
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

// ---- reloading an opened Video CD ----------------------------------------

int TVCDTrackPanel::OfferVideoCDReload(const std::string& path, const std::string& shownPath)
{
    uint8_t type = 0;
    if (!IsVideoCDImage(*context_.ImageControl, &type))
        return -1;
    const QString kind = type == kVcdTypeSvcd ? QStringLiteral("Super Video-CD") : QStringLiteral("Video-CD");
    // Both values go into a single arg call, which replaces the markers in one pass; a "%2" inside
    // the path is then left as it is.
    const QString question = QStringLiteral("OrvelISO has detected '%1' is a %2 image file. \n"
                                            "Do you want to load it as %2 image file? \n"
                                            "Click OK to try to load it as %2 image file. \n"
                                            "Click Cancel to load it as general CD/DVD image file. \n")
                                 .arg(Qs(shownPath), kind);
    if (prompter_.Message(window_, question, QStringLiteral("Query"), OrvelButtons::OkCancel, OrvelIcon::Question) !=
        kResultOk)
        return 0;
    auto* document = new TOrvelVCDControl();
    // The image is loaded into a separate document, and ImageControl is changed only after
    // success, so a failed load keeps the general image. window_ is the callback's user value,
    // from which VCDLoadCallback finds the panel.
    if (document->LoadImage(path.c_str(), false, VCDLoadCallback, window_) != 0) {
        delete document;
        return 0;
    }
    *context_.ImageControl = document;
    context_.RebuildImageTree();
    context_.SetViewMode(type == kVcdTypeSvcd ? 3 : 2);
    RefreshVCDTrackList();
    // Comes last, so that a modified mark set during the rebuild or the refresh does not remain.
    document->SetModified(0);
    return 1;
}

// Being static, it reaches the panel through the window. A rescan request returns 0 whatever its
// outcome, a password request returns the answer of the context's callback, and other events
// return 0.
int TVCDTrackPanel::VCDLoadCallback(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    if (event == kVcdRescanEvent) {
        // The event's argument carries a pointer to the request, which names its own window; the
        // file is not used for this event.
        auto* request = reinterpret_cast<VCDRescanRequest*>(argument);
        auto* window = request ? static_cast<QWidget*>(request->Window) : nullptr;
        auto* panel = window ? window->findChild<TVCDTrackPanel*>() : nullptr;
        if (panel && request->Sources)
            panel->RescanTracks(request);
        return 0;
    }
    if (file && event == kUIFPasswordEvent) {
        auto* window = static_cast<QWidget*>(file->CallbackUser);
        auto* panel = window ? window->findChild<TVCDTrackPanel*>() : nullptr;
        if (panel && panel->context_.ReloadCallback)
            return panel->context_.ReloadCallback(file, event, argument, value);
    }
    return 0;
}

void TVCDTrackPanel::RescanTracks(void* argument)
{
    auto* request = static_cast<VCDRescanRequest*>(argument);
    // VCDLoadCallback has already checked that Sources is not null.
    const std::vector<TOrvelMPEGSource*>& sources = *request->Sources;
    int index = 0;
    int code = 0;
    RescanVCDTracks(window_, sources, &index, &code);
    // The index counts from 0 and the message from 1: index 2 is reported as track 3. An index
    // outside the sources gives no message.
    if (code != 0 && index >= 0 && static_cast<size_t>(index) < sources.size())
        prompter_.Message(window_, QStringLiteral("Track %1 of VCD image file is invalid!").arg(index + 1),
                          QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
}

// ---- nodes leaving the tree ------------------------------------------------

void TVCDTrackPanel::NodeRemovedHandler(OrvelISONodeObject* node)
{
    if (!node)
        return;
    // The add dialog's worker renumbers the track files: the panes and the
    // search windows are the window thread's, so the worker waits while they
    // let go (the window thread serves the dialog's event loop meanwhile).
    if (QThread::currentThread() != thread()) {
        // The call blocks until the window thread has finished, so the node still exists while the
        // lambda uses it. The second run is on the panel's own thread and passes the test above; a
        // blocking call from that same thread would deadlock, which is why the test is needed.
        QMetaObject::invokeMethod(this, [this, node] { NodeRemovedHandler(node); }, Qt::BlockingQueuedConnection);
        return;
    }
    context_.ForgetNodeInSearches(node);
    OrvelISONodeTree* parent = node->GetParent();
    // The list keeps a pointer per row: it lets go of the folder until the
    // track list is refreshed, which shows the folder again.
    if (parent && context_.ListModel->Folder() == parent)
        context_.ListModel->ShowFolder(nullptr);
    // For a file, letting go of the searches and the list is enough. Only folders appear in the
    // tree model.
    if (!node->IsFolder())
        return;
    auto* folder = static_cast<OrvelISONodeTree*>(node);
    if (!context_.TreeModel->IndexOf(folder).isValid())
        return;
    // A folder on show in the tree: the panes let go of the tree and show it
    // again once the change is done.
    context_.TreeModel->SetRoot(nullptr);
    context_.ShowFolder(nullptr);
    // Runs once control is back in the event loop, when the removal is over. The function is
    // copied into the lambda, so it does not depend on the panel, and with window_ as context the
    // call is dropped if the window is gone.
    QTimer::singleShot(0, window_, [rebuild = context_.RebuildImageTree] { rebuild(); });
}
