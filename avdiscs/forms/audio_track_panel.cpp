/*
 * Runs the audio CD view: a toolbar and a track list inside the window's viewer, both working on
 * one audio document. The panel owns that document, AudioControl, and row i of the list stands for
 * its Tracks[i]. Commands that add, delete or move tracks change the document first and then
 * rebuild the list through RefreshAudioTrackList, which also sets the buttons. The preview keeps
 * plain pointers to the document's tracks and reads them on the player's thread, so it has to be
 * stopped before a track is deleted, saved, burned or extracted. Files arrive from the open
 * dialog, from a play list or by drag and drop.
 */
#include "avdiscs/forms/audio_track_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_track.h"
#include "avdiscs/forms/audio_preview.h"
#include "avdiscs/forms/disc_burn_form.h"
#include "avdiscs/forms/track_panel_pictures.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/normal_image_list.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "imagetree/iso_control.h"

namespace {

// CD audio runs at 75 sectors a second: 75 x 2,352 bytes are the 176,400 bytes that one second of
// 44.1 kHz 16-bit stereo takes.
constexpr int kFramesPerSecond = 75;
// Refuse puts the path in place of %s by text replacement, so these are not printf formats. The
// first text serves files chosen in the dialog, the second play list lines and dropped files.
const char* const kRefusedFile = "Can't recognise '%s' file.or The samples rate of the music file isn't 44.1KH";
const char* const kRefusedLine = "Can't recognise '%s' file. or The samples rate of the music file isn't 44.1KH";

QString Qs(const std::string& text) { return QString::fromStdString(text); }
// toStdString gives UTF-8, so the document code receives its paths in UTF-8 whatever the system's
// locale.
std::string Local(const QString& path) { return path.toStdString(); }

// A line of a play list with everything up to and including the blank
// trimmed off both ends.
QByteArray TrimmedLine(const QByteArray& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Without the cast, the bytes above 0x7F in a UTF-8 name would be negative where char is
    // signed and would be trimmed as blanks. The test also takes the line end that readLine leaves
    // on, CR included; a blank line comes out empty.
    while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ')
        --end;
    return line.mid(begin, end - begin);
}

}  // namespace

// Minutes, seconds and left-over sectors: 13,510 sectors are 180 full seconds and 10 sectors,
// shown as 03:00.10. The minutes keep their low eight bits, so they start again at 00 after 255.
QString FormatAudioTime(uint32_t sectors)
{
    const uint32_t seconds = sectors / kFramesPerSecond;
    return QString::asprintf("%02d:%02d.%02d", int((seconds / 60) & 0xFF), int(seconds % 60),
                             int(sectors % kFramesPerSecond));
}

QString FormatAudioSize(uint32_t sectors)
{
    // The product is taken in 64 bits because the byte count can pass 32 bits long before the
    // sector count does. The division rounds down: at 2,352 bytes a sector, 20,000 sectors are
    // 47,040,000 bytes and show as 44MB.
    return QString::asprintf("%dMB", int(uint64_t(sectors) * kAudioSectorSize / 1048576));
}

// ---- the track list ----

TAudioTrackList::TAudioTrackList(QWidget* parent) : QTreeWidget(parent)
{
    // A scroll area gets its drag events through the viewport, so that has to accept drops too.
    // DropOnly keeps the rows themselves from being dragged.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void TAudioTrackList::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base class would judge the move by the item under the mouse and the formats its model takes,
// so files accepted on entering could be refused here. Both handlers therefore use the same test.
void TAudioTrackList::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Takes over the whole drop without calling the base class, which would try to insert the data as
// rows. URLs that are not local files are left out, so the list handed on may be empty.
void TAudioTrackList::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    // DestroyAudioTrackPanel clears this handler, hence the test.
    if (FilesDropped)
        FilesDropped(paths);
}

// ---- the panel ----

TAudioTrackPanel::TAudioTrackPanel(TrackPanelContext context)
    : QObject(context.Window), context_(std::move(context)), window_(context_.Window), prompter_(*context_.Prompter)
{
    setObjectName(QStringLiteral("AudioTrackPanel"));
}

TAudioTrackPanel::~TAudioTrackPanel()
{
    // The preview has to end before the document goes, since its queue points at the document's
    // tracks.
    DestroyAudioTrackPanel();
    delete AudioControl;
}

QIcon TAudioTrackPanel::Picture(int index) const { return OrvelNormalImageList::Of(*window_).Icon(index); }

// The action belongs to the toolbar and is deleted with it. Buttons appear in the order of the
// calls, and the returned pointer is kept for those whose enabled state changes later.
QAction* TAudioTrackPanel::AddButton(const char* name, const char* hint, const QIcon& icon, bool enabled,
                                     void (TAudioTrackPanel::*click)())
{
    auto* action = new QAction(icon, QLatin1String(hint), AudioToolBar);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(QLatin1String(hint));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, click);
    AudioToolBar->addAction(action);
    return action;
}

// Delete, Burn, Stop and Play start disabled until AudioListViewChange finds a selection, tracks
// or a running preview. Extract and the two move buttons start enabled, because their handlers
// cope with an empty selection themselves.
void TAudioTrackPanel::BuildToolBar()
{
    AudioToolBar = new QToolBar(AudioTrackGroup);
    AudioToolBar->setObjectName(QStringLiteral("AudioToolBar"));
    AudioToolBar->setAccessibleName(QStringLiteral("Audio track commands"));
    AudioToolBar->setIconSize(QSize(16, 16));
    AudioToolBar->setFixedHeight(25);
    // Extract and Delete share the pictures of the image panes' commands.
    AddButton("AudioAddButton", "Add Audio Files ...", Picture(kAddAudioPicture), true,
              &TAudioTrackPanel::AddAudioFile1Click);
    AudioExtractButton = AddButton("AudioExtractButton", "Extract Audio Files ...",
                                   window_->style()->standardIcon(QStyle::SP_DialogSaveButton), true,
                                   &TAudioTrackPanel::Extract3Click);
    AudioDeleteButton =
        AddButton("AudioDeleteButton", "Delete", window_->style()->standardIcon(QStyle::SP_TrashIcon), false,
                  &TAudioTrackPanel::Delete4Click);
    AudioToolBar->addSeparator();
    AudioMoveUpButton =
        AddButton("AudioMoveUpButton", "Move Up", Picture(kMoveUpPicture), true, &TAudioTrackPanel::MoveUpClick);
    AudioMoveDownButton =
        AddButton("AudioMoveDownButton", "Move Down", Picture(kMoveDownPicture), true,
                  &TAudioTrackPanel::MoveDownClick);
    AudioToolBar->addSeparator();
    auto* picture = new QLabel(AudioToolBar);
    picture->setObjectName(QStringLiteral("AudioPicture"));
    picture->setAccessibleName(QStringLiteral("Audio CD"));
    picture->setAccessibleDescription(picture->objectName());
    picture->setFixedWidth(81);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(window_->style()->standardIcon(QStyle::SP_MediaVolume).pixmap(20, 20));
    AudioToolBar->addWidget(picture);
    AudioToolBar->addSeparator();
    AudioBurnButton = AddButton("AudioBurnButton", "Burn the current audio image on the fly ...",
                                Picture(kBurnPicture), false, &TAudioTrackPanel::Burnonthefly1Click);
    AudioToolBar->addSeparator();
    AudioStopButton = AddButton("AudioStopButton", "Stop playing ...", Picture(kStopPicture), false,
                                &TAudioTrackPanel::AudioStopBtnClick);
    AudioPlayButton = AddButton("AudioPlayButton", "Play the selected audio track ...", Picture(kPlayPicture), false,
                                &TAudioTrackPanel::AudioPlayBtnClick);
}

// Call this once the window has built ISOViewerGroup and given it a layout, as both are used
// directly. The stop callback needs the panel's event loop to reach the buttons.
void TAudioTrackPanel::CreateAudioTrackPanel()
{
    QWidget* viewer = window_->findChild<QWidget*>(QStringLiteral("ISOViewerGroup"));
    AudioTrackGroup = new QWidget(viewer);
    AudioTrackGroup->setObjectName(QStringLiteral("AudioTrackGroup"));
    AudioTrackGroup->setAccessibleName(QStringLiteral("Audio CD tracks"));
    auto* layout = new QVBoxLayout(AudioTrackGroup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolBar();
    layout->addWidget(AudioToolBar);
    AudioTrackListView = new TAudioTrackList(AudioTrackGroup);
    AudioTrackListView->setObjectName(QStringLiteral("AudioTrackListView"));
    AudioTrackListView->setAccessibleName(QStringLiteral("Audio tracks"));
    AudioTrackListView->setRootIsDecorated(false);
    AudioTrackListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected at once; delete, move, extract and play work on the whole
    // selection.
    AudioTrackListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AudioTrackListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AudioTrackListView->setContextMenuPolicy(Qt::CustomContextMenu);
    AudioTrackListView->setHeaderLabels({"Track", "Title", "Duration", "Pause", "Size"});
    const int widths[] = {75, 225, 100, 100, 100};
    for (int column = 0; column < 5; ++column)
        AudioTrackListView->setColumnWidth(column, widths[column]);
    layout->addWidget(AudioTrackListView);
    connect(AudioTrackListView, &QTreeWidget::itemSelectionChanged, this, &TAudioTrackPanel::AudioListViewChange);
    // The menu belongs to the window and is looked up by name each time it opens. Its items are
    // enabled first, so they match the selection at that moment. The position comes in viewport
    // coordinates, so the viewport has to map it.
    connect(AudioTrackListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (auto* menu = window_->findChild<QMenu*>(QStringLiteral("AudioPopupMenu"))) {
            AudioPopupMenuPopup();
            menu->popup(AudioTrackListView->viewport()->mapToGlobal(at));
        }
    });
    AudioTrackListView->FilesDropped = [this](const QStringList& paths) { AddDroppedFiles(paths); };
    for (QWidget* widget : std::initializer_list<QWidget*>{AudioTrackGroup, AudioToolBar, AudioTrackListView})
        widget->setAccessibleDescription(widget->objectName());
    viewer->layout()->addWidget(AudioTrackGroup);
    // A direct call would touch widgets from the player's thread, and one that waited for its
    // answer would deadlock with Stop, where this thread waits for the player's to end.
    Preview = std::make_unique<TAudioPreview>([this] {
        // Posted from the player's thread; dropped if the panel goes first.
        QMetaObject::invokeMethod(this, [this] { UpdateAudioPlayButtons(); }, Qt::QueuedConnection);
    });
}

void TAudioTrackPanel::DestroyAudioTrackPanel()
{
    if (Preview) {
        // The reset below stops the player in any case, through the preview's destructor; this
        // stop also brings the buttons up to date while they still exist.
        if (Preview->Playing() && Ready())
            AudioStopBtnClick();
        Preview.reset();
    }
    // Makes a second call harmless, such as the destructor's after the panel was already taken
    // down.
    if (!AudioTrackGroup)
        return;
    AudioTrackListView->FilesDropped = nullptr;
    // Deletes the toolbar, its actions and the list as children of the group, so the pointers
    // below are just cleared.
    delete AudioTrackGroup;
    AudioTrackGroup = nullptr;
    AudioTrackListView = nullptr;
    AudioToolBar = nullptr;
    AudioDeleteButton = AudioBurnButton = AudioExtractButton = nullptr;
    AudioMoveUpButton = AudioMoveDownButton = AudioStopButton = AudioPlayButton = nullptr;
}

// Builds the rows anew from the document, which drops the selection. A caller that wants to keep
// one has to set it again afterwards, as MoveTracks does.
void TAudioTrackPanel::RefreshAudioTrackList()
{
    if (!Ready())
        return;
    AudioTrackListView->setUpdatesEnabled(false);
    AudioTrackListView->clear();
    const QIcon icon = Picture(kAudioTrackPicture);
    int number = 0;
    for (TOrvelAudioTrack* track : AudioControl->Tracks) {
        auto* row = new QTreeWidgetItem(AudioTrackListView);
        row->setIcon(0, icon);
        row->setText(0, QString::number(++number));
        row->setText(1, Qs(track->Name));
        row->setText(2, FormatAudioTime(track->Length));
        // Pregap is signed: a negative one shows as 00:00.00, where a plain cast would turn it
        // into a huge time.
        row->setText(3, FormatAudioTime(uint32_t(std::max(track->Pregap, 0))));
        row->setText(4, FormatAudioSize(track->Length));
    }
    AudioTrackListView->setUpdatesEnabled(true);
    if (auto* panel = window_->findChild<QLabel*>(QStringLiteral("ISOStatusPanel2")))
        panel->setText(QStringLiteral("Total %1 Audio Tracks").arg(AudioControl->Tracks.size()));
    // Adding rows changes no selection, so no signal would update the Burn button, which depends
    // on the number of tracks.
    AudioListViewChange();
}

// At most one of Stop and Play is enabled. Playing() stays true while the player sounds out its
// last buffers, so Play comes back when the callback posted at the thread's end calls this again.
void TAudioTrackPanel::UpdateAudioPlayButtons()
{
    if (!Ready())
        return;
    if (!Preview) {
        AudioStopButton->setEnabled(false);
        AudioPlayButton->setEnabled(false);
    } else if (Preview->Playing()) {
        AudioStopButton->setEnabled(true);
        AudioPlayButton->setEnabled(false);
    } else {
        AudioStopButton->setEnabled(false);
        AudioPlayButton->setEnabled(!AudioTrackListView->selectedItems().isEmpty());
    }
}

// Walks the list from top to bottom, so the rows come out in ascending order whatever order they
// were clicked in. Delete4Click and MoveTracks depend on that.
std::vector<int> TAudioTrackPanel::SelectedRows() const
{
    std::vector<int> rows;
    for (int row = 0; row < AudioTrackListView->topLevelItemCount(); ++row)
        if (AudioTrackListView->topLevelItem(row)->isSelected())
            rows.push_back(row);
    return rows;
}

// ---- documents ----

TOrvelAudioControl* TAudioTrackPanel::OpenAudioImage(const std::string& path, ImageFileCallback callback,
                                                     void* owner)
{
    // Files that are no audio cue image are turned away before a document is made. Null stands for
    // this case and for a failed load alike; otherwise the caller owns the new document.
    if (!IsAudioCueImage(path.c_str(), callback, owner))
        return nullptr;
    auto* document = new TOrvelAudioControl();
    if (document->LoadCueImage(path.c_str(), callback, owner) != 0) {
        delete document;
        return nullptr;
    }
    return document;
}

void TAudioTrackPanel::ShowAudioImage(TOrvelAudioControl* document)
{
    if (!document)
        return;
    // The mode change stops the preview before the old document goes.
    context_.SetViewMode(4);
    // The panel takes ownership of the document it is given. When that is the one already on show,
    // it must not be deleted, just shown again.
    if (AudioControl != document)
        delete AudioControl;
    AudioControl = document;
    context_.SetCaption(QStringLiteral("Orvel Tessarn - Audio Image File"));
    RefreshAudioTrackList();
}

void TAudioTrackPanel::AudioCDImage1Click()
{
    // The document on show goes, like with every other New kind: a changed
    // one is asked about first, and the image pane's document makes way for
    // an empty one so that nothing changed stays behind the audio view,
    // where neither Save nor the question reaches it.
    if (context_.QuerySaveChanges() == kResultCancel)
        return;
    context_.ShowEmptyImage();
    auto* document = new TOrvelAudioControl();
    document->Close();
    ShowAudioImage(document);
}

int TAudioTrackPanel::QuerySaveAudioImage()
{
    // With nothing changed there is no question, and the answer is kResultYes at once.
    if (!Ready() || !AudioControl->Modified)
        return kResultYes;
    // An audio CD is always written to a new BIN/CUE, so it is asked about
    // as a new image.
    return AskToSaveFirst(prompter_, window_,
                          Qs(context_.Language->GetString("22", "Do you want to save new image file?")),
                          Qs(context_.Language->GetString("23", "Query")), [this] { return SaveAudioImage(); });
}

void TAudioTrackPanel::ShowStatus(int status)
{
    prompter_.Message(window_, Qs(GetTranslatedErrorText(*context_.Language, status)),
                      Qs(context_.Language->GetString("2", "ERROR")), OrvelButtons::Ok, OrvelIcon::Error);
}

// Returns kResultCancel when no file was chosen, the form's status when saving failed, and 0 when
// the image was written.
int TAudioTrackPanel::SaveAudioImage()
{
    if (!Ready())
        return kResultCancel;
    auto* dialog = window_->findChild<OrvelFileDialogSettings*>(QStringLiteral("AudioSaveDialog"));
    const QString path = dialog ? prompter_.SaveFile(window_, *dialog) : QString();
    if (path.isEmpty())
        return kResultCancel;
    // The form works on the same track objects the player's thread opens and reads, so the preview
    // has to end first.
    AudioStopBtnClick();
    const std::string target = Local(path);
    int status;
    {
        // The form holds a pointer to AudioControl. The block ends its life before ShowAudioImage
        // below deletes that document.
        TISOSaveForm save(window_, prompter_, target.c_str(), AudioControl, context_.Language);
        save.exec();
        status = save.AudioResult;
    }
    if (status != 0) {
        ShowStatus(status);
        return status;
    }
    // The written image is loaded back and replaces the document on show. If it does not load, the
    // old document stays and the result is still 0.
    if (TOrvelAudioControl* reloaded = OpenAudioImage(target, nullptr, nullptr)) {
        context_.AddRecentFile(target);
        ShowAudioImage(reloaded);
    }
    return 0;
}

// ---- adding tracks ----

void TAudioTrackPanel::Refuse(const QString& format, const QString& path)
{
    // QString::replace changes its string in place, hence the copy. The path goes in as plain
    // text, so a percent sign in a file name has no effect.
    QString text = format;
    prompter_.Message(window_, text.replace(QLatin1String("%s"), path), QStringLiteral("ERROR"), OrvelButtons::Ok,
                      OrvelIcon::Error);
}

void TAudioTrackPanel::AddAudioFile1Click()
{
    if (!Ready())
        return;
    auto* dialog = window_->findChild<OrvelFileDialogSettings*>(QStringLiteral("OpenMp3Dialog"));
    const QStringList chosen = dialog ? prompter_.OpenFiles(window_, *dialog, true) : QStringList();
    if (chosen.isEmpty())
        return;
    // The dialog does not say which filter was in force: a play list is
    // known by its extension.
    if (chosen.size() == 1 && chosen.front().endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive))
        AddM3UList(chosen.front());
    else
        AddFiles(chosen);
    RefreshAudioTrackList();
}

void TAudioTrackPanel::AddFiles(const QStringList& paths)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A refused file is reported and the next one tried, unlike in AddDroppedFiles. The caller
    // rebuilds the list.
    for (const QString& path : paths)
        if (AudioControl->AppendFile(Local(path).c_str()) != 0)
            Refuse(QLatin1String(kRefusedFile), path);
    // Qt stacks override cursors, so each set needs exactly one restore.
    QApplication::restoreOverrideCursor();
}

void TAudioTrackPanel::AddM3UList(const QString& listPath)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        Refuse(QStringLiteral("Can't open %s file!"), listPath);
        return;
    }
    // Play lists name their files in UTF-8, relative ones from the list's
    // own folder.
    const QString folder = QFileInfo(listPath).absolutePath();
    bool first = true;
    while (!list.atEnd()) {
        QByteArray line = list.readLine();
        // A byte order mark can stand at the start of the first line. Left in, it would hide a
        // leading '#', and the header line would be tried as a file name.
        if (first && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        first = false;
        line = TrimmedLine(line);
        // Lines starting with '#' are comments or extended play list data, not files. The trimming
        // comes first so that an indented one is recognised too.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString entry = QString::fromUtf8(line);
        // For a list in /music, the line cd1/a.wav becomes /music/cd1/a.wav, while an absolute
        // path is taken as it is. A refusal shows the entry as the list wrote it.
        const QString path = QFileInfo(entry).isRelative() ? folder + QLatin1Char('/') + entry : entry;
        if (AudioControl->AppendFile(Local(path).c_str()) != 0)
            Refuse(QLatin1String(kRefusedLine), entry);
    }
}

void TAudioTrackPanel::AddDroppedFiles(const QStringList& paths)
{
    if (!Ready())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QString& path : paths) {
        if (AudioControl->AppendFile(Local(path).c_str()) != 0) {
            Refuse(QLatin1String(kRefusedLine), path);
            // Ends the whole drop at the first refused file. Files added before it stay, so the
            // cursor and the list are still put right below.
            break;
        }
    }
    QApplication::restoreOverrideCursor();
    RefreshAudioTrackList();
}

// ---- list commands ----

void TAudioTrackPanel::AudioPopupMenuPopup()
{
    if (!Ready())
        return;
    // These menu items belong to the window and are found by name; one that is not there is
    // skipped.
    if (auto* item = window_->findChild<QAction*>(QStringLiteral("Delete4")))
        item->setEnabled(!AudioTrackListView->selectedItems().isEmpty());
    if (auto* item = window_->findChild<QAction*>(QStringLiteral("Burnonthefly1")))
        item->setEnabled(!AudioControl->Tracks.empty());
    for (const char* name : {"AddAudioFile1", "Extract3"})
        if (auto* item = window_->findChild<QAction*>(QLatin1String(name)))
            item->setEnabled(true);
}

void TAudioTrackPanel::AudioListViewChange()
{
    if (!Ready())
        return;
    AudioDeleteButton->setEnabled(!AudioTrackListView->selectedItems().isEmpty());
    UpdateAudioPlayButtons();
    AudioBurnButton->setEnabled(!AudioControl->Tracks.empty());
}

void TAudioTrackPanel::Delete4Click()
{
    if (!Ready())
        return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // List rows and tracks go together, so their indexes stay the same.
    int removed = 0;
    for (int row : rows) {
        // Every removal moves the later rows up by one. Rows 1, 3 and 4 are therefore removed at
        // indexes 1, 2 and 2, which works because the rows are in ascending order.
        const int index = row - removed++;
        // Must come before DeleteTrack: the player's thread may be reading this very track through
        // the queue's pointer.
        StopIfQueued(index);
        AudioControl->DeleteTrack(index);
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete AudioTrackListView->takeTopLevelItem(index);
    }
    // The rows left still carry their old track numbers until the list is rebuilt.
    RefreshAudioTrackList();
}

void TAudioTrackPanel::Burnonthefly1Click()
{
    if (!Ready())
        return;
    // The burn form gets the same document, and preview and burn must not read its tracks at the
    // same time.
    AudioStopBtnClick();
    TAudioBurnForm burn(window_, AudioControl, prompter_, context_.Language);
    burn.exec();
}

void TAudioTrackPanel::Extract3Click()
{
    if (!Ready())
        return;
    const std::vector<int> rows = SelectedRows();
    TISOExtractForm options(window_, !rows.empty(), true, context_.Language);
    if (options.exec() != kResultOk)
        return;
    const QString destination = options.SelectedPath();
    const bool overwrite = options.OWCheckBox->isChecked();
    // The options form may have no MP3 box, which counts as not ticked.
    const bool mp3 = options.Mp3CheckBox != nullptr && options.Mp3CheckBox->isChecked();
    std::vector<TOrvelAudioTrack*> tracks;
    // Copies the pointers, not the tracks. A selection keeps the order of the list.
    if (options.AllRadioButton->isChecked())
        tracks = AudioControl->Tracks;
    else
        for (int row : rows)
            tracks.push_back(AudioControl->Tracks[size_t(row)]);
    if (tracks.empty())
        return;
    AudioStopBtnClick();
    if (int status = RunExtraction(tracks, Local(destination), overwrite, mp3))
        ShowStatus(status);
    // The folder is opened when the user asked for it, also after a failed extraction.
    if (options.FolderCheckBox->isChecked())
        prompter_.OpenUrl(QUrl::fromLocalFile(destination).toString());
}

int TAudioTrackPanel::RunExtraction(const std::vector<TOrvelAudioTrack*>& tracks, const std::string& folder,
                                    bool overwrite, bool mp3)
{
    TISOExtractNotifyForm progress(window_, mp3, tracks, overwrite, folder, context_.Language);
    progress.exec();
    return progress.AudioResult;
}

// Extracts without asking for options: existing files are overwritten and MP3 is off. Returns -1
// when there is nothing to extract, else the extraction's status, which is left to the caller to
// report.
int TAudioTrackPanel::ExtractAllTracks(const QString& destination)
{
    if (!Ready() || AudioControl->Tracks.empty())
        return -1;
    AudioStopBtnClick();
    return RunExtraction(AudioControl->Tracks, Local(destination), true, false);
}

void TAudioTrackPanel::MoveUpClick() { MoveTracks(true); }
void TAudioTrackPanel::MoveDownClick() { MoveTracks(false); }

void TAudioTrackPanel::MoveTracks(bool up)
{
    if (!Ready())
        return;
    std::vector<int> rows = SelectedRows();
    auto& tracks = AudioControl->Tracks;
    // A block of selected rows at the very top (bottom) cannot move.
    if (up) {
        // Selected rows 0, 1 and 3: the first two fill the top and stay, and just row 3 moves.
        // What is left starts at row 1 or later, so the index row - 1 below is valid.
        size_t fixed = 0;
        while (fixed < rows.size() && rows[fixed] == int(fixed))
            ++fixed;
        rows.erase(rows.begin(), rows.begin() + long(fixed));
    } else {
        // The same from the bottom: with five tracks and rows 1, 3 and 4 selected, 4 and 3 stay
        // and row 1 moves.
        int last = int(tracks.size()) - 1;
        while (!rows.empty() && rows.back() == last) {
            rows.pop_back();
            --last;
        }
    }
    if (rows.empty())
        return;
    if (up) {
        // Top row first, so that neighbours move as a block: with rows 2 and 3 of A B C D E, the
        // swaps give A C B D E and then A C D B E. The other order would tear C and D apart. Each
        // row number follows its track for the selection below.
        for (int& row : rows) {
            std::swap(tracks[size_t(row) - 1], tracks[size_t(row)]);
            --row;
        }
    } else {
        // Moving down needs the mirrored order, bottom row first, for the same reason.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            std::swap(tracks[size_t(*row) + 1], tracks[size_t(*row)]);
            ++*row;
        }
    }
    RefreshAudioTrackList();
    // The rebuilt list has no selection, so the moved tracks are selected at their new rows and
    // the button can be pressed again to move them further.
    for (int row : rows)
        AudioTrackListView->topLevelItem(row)->setSelected(true);
    QTreeWidgetItem* focus = AudioTrackListView->topLevelItem(up ? rows.front() : rows.back());
    // NoUpdate moves the keyboard focus alone; the default would replace the selection just made
    // with this one row.
    AudioTrackListView->setCurrentItem(focus, 0, QItemSelectionModel::NoUpdate);
    AudioTrackListView->scrollToItem(focus);
    // The swaps work on the track vector directly, so the change has to be marked here for
    // QuerySaveAudioImage to ask about it.
    AudioControl->Modified = 1;
}

// ---- the preview ----

void TAudioTrackPanel::AudioPlayBtnClick()
{
    if (!Ready() || !Preview)
        return;
    AudioStopBtnClick();
    std::vector<TOrvelAudioTrack*> queue;
    // The queue follows the order of the list, not the order of the clicks.
    for (int row : SelectedRows())
        queue.push_back(AudioControl->Tracks[size_t(row)]);
    Preview->Play(queue);
    UpdateAudioPlayButtons();
}

// The common way to silence the preview before tracks are touched. It returns after the player's
// thread has ended and the open source is closed, and does no harm when nothing plays.
void TAudioTrackPanel::AudioStopBtnClick()
{
    if (!Ready())
        return;
    if (Preview)
        Preview->Stop();
    UpdateAudioPlayButtons();
}

void TAudioTrackPanel::StopIfQueued(int index)
{
    if (!Ready() || !Preview || index < 0 || size_t(index) >= AudioControl->Tracks.size())
        return;
    // Stops the whole preview, not just this track. A track the feeder has already dropped needs
    // no stop: its last sound is in the player's buffers and its source is closed.
    if (Preview->IsQueued(AudioControl->Tracks[size_t(index)]))
        AudioStopBtnClick();
}
