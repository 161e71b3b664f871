/*
 * Shows the sessions and tracks of a cue-based image as a tree, lets a session be accepted as the
 * dialog's result, and copies a chosen audio track to a WAV file on a worker thread. FormCreate
 * stores two data values on each tree node, and the selection, OK and extract handlers read them
 * back to tell sessions from tracks. worker_ doubles as the busy state: from its start until
 * ExtractFinished joins it, the selection leaves the buttons alone and closing is refused. The
 * worker reaches the dialog only through queued calls, so widgets are touched on the dialog's own
 * thread.
 */
#include "gui/dialogs/iso_multi_sel_form.h"

#include <QCloseEvent>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/audio_track_wav.h"
#include "gui/dialogs/dialog_texts.h"
#include "imagefiles/cue_file.h"


namespace {

// True on session nodes and false on track nodes. It decides how the value under kValueRole is
// read.
constexpr int kIsSessionRole = Qt::UserRole;
// Holds the session number on a session node, but the zero-based index into Tracks() on a track
// node. The two may be equal, so read kIsSessionRole first.
constexpr int kValueRole = Qt::UserRole + 1;

// Display data for one track line. bytesPerSector serves only the MB figure in the tree, not the
// extraction.
struct TrackKind {
    const char* mode;
    const char* kind;
    uint64_t bytesPerSector;
};

// The label says "ISO 9660" only for a mode 1 or mode 2 track with IsoFound set. Modes without a
// case of their own are shown as Mode 1 with 2048 bytes per sector.
TrackKind KindOf(const _CUE_TRACK_INFO& track)
{
    const char* data = track.IsoFound ? "ISO 9660" : "Data";
    switch (track.Mode) {
    case kCueAudio:
        return {"RAW", "Audio", 2352};
    case kCueMode0:
        return {"Mode 0", "Data", 2352};
    case kCueMode2:
        return {"Mode 2", data, 2048};
    default:
        return {"Mode 1", data, 2048};
    }
}

}  // namespace

// The cast gives null for a null image or one of another class. The dialog still opens then, but
// its tree stays empty and OK and Extract stay off.
TISOMultiSelForm::TISOMultiSelForm(QWidget* owner, OrvelFile* image, OrvelPrompter& prompter)
    : QDialog(owner), ImageFile(dynamic_cast<OrvelCUEFile*>(image)), prompter_(prompter)
{
    if (ImageFile)
        ImagePath = ImageFile->OpenedPath();
    setObjectName(QStringLiteral("ISOMultiSelForm"));
    setWindowTitle(QStringLiteral("Select session from  multiple session image file."));
    BuildComponents();
    FormCreate();
}

TISOMultiSelForm::~TISOMultiSelForm()
{
    // The flag is raised before the join, as the copy was given its address. The join itself is
    // needed because the worker uses members of this object, and destroying a joinable std::thread
    // ends the program.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TISOMultiSelForm::BuildComponents()
{
    auto* layout = new QVBoxLayout(this);
    SessionTreeView = NamedComponent(new QTreeWidget, "SessionTreeView");
    SessionTreeView->setHeaderHidden(true);
    SessionTreeView->setIndentation(27);
    SessionTreeView->setAccessibleName(QStringLiteral("Sessions and tracks"));
    layout->addWidget(SessionTreeView, 1);
    ExtractProgressBar = NamedComponent(new QProgressBar, "ExtractProgressBar");
    ExtractProgressBar->hide();
    layout->addWidget(ExtractProgressBar);
    auto* buttons = new QHBoxLayout;
    ExtractBtn = NamedComponent(new QPushButton(QStringLiteral("Extract Audio")), "ExtractBtn");
    OkBtn = NamedComponent(new QPushButton(QStringLiteral("OK")), "OkBtn");
    CancelBtn = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "CancelBtn");
    // Both buttons start off because nothing is selected yet; SelectionRule turns them on to suit
    // the current node.
    ExtractBtn->setEnabled(false);
    OkBtn->setEnabled(false);
    OkBtn->setDefault(true);
    buttons->addWidget(ExtractBtn);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    AudioSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("AudioSaveDialog"),
                                                  QStringLiteral("Save audio track to wave file"),
                                                  QStringLiteral("Wave file(*.wav)|*.wav|All Files(*.*)|*.*"),
                                                  QStringLiteral("wav"));
    connect(SessionTreeView, &QTreeWidget::currentItemChanged, this, &TISOMultiSelForm::SelectionRule);
    connect(OkBtn, &QPushButton::clicked, this, &TISOMultiSelForm::OkBtnClick);
    connect(ExtractBtn, &QPushButton::clicked, this, &TISOMultiSelForm::ExtractBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TISOMultiSelForm::reject);
    resize(480, 300);
}

void TISOMultiSelForm::FormCreate()
{
    if (!ImageFile)
        return;
    const std::vector<_CUE_TRACK_INFO>& tracks = ImageFile->Tracks();
    const QIcon audio = style()->standardIcon(QStyle::SP_MediaVolume);
    const QIcon data = QFileIconProvider().icon(QFileIconProvider::File);
    const QIcon session = style()->standardIcon(QStyle::SP_DriveCDIcon);
    QTreeWidgetItem* sessionNode = nullptr;
    int previous = -1;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const _CUE_TRACK_INFO& track = tracks[i];
        // A session node is opened whenever the number differs from that of the track before. This
        // relies on the tracks of a session standing together: numbers 1, 2, 1 would give three
        // nodes.
        if (!sessionNode || track.Session != previous) {
            sessionNode = new QTreeWidgetItem(SessionTreeView, {QStringLiteral("Session %1").arg(track.Session)});
            sessionNode->setIcon(0, session);
            sessionNode->setData(0, kIsSessionRole, true);
            sessionNode->setData(0, kValueRole, track.Session);
            previous = track.Session;
        }
        // A track ends where the next one starts, and the last one at the end of the image. A
        // start at or past that end gives 0 sectors instead of wrapping the unsigned difference.
        const uint64_t next = i + 1 < tracks.size() ? tracks[i + 1].Start : ImageFile->SectorCount();
        const uint64_t sectors = next > track.Start ? next - track.Start : 0;
        const TrackKind kind = KindOf(track);
        char text[256];
        // Lengths use 75 sectors per second, so 4500 per minute. An audio track of 20000 sectors
        // shows 04:26:50 and, at 2352 bytes each, 44 MB, since the division rounds down.
        std::snprintf(text, sizeof text, "Track %d: %02d:%02d:%02d %02d:%02d:%02d (%d MB) %s(%s)",
                      static_cast<int>(i + 1), track.StartMinute, track.StartSecond, track.StartFrame,
                      static_cast<int>(sectors / 4500), static_cast<int>(sectors / 75 % 60),
                      static_cast<int>(sectors % 75), static_cast<int>(sectors * kind.bytesPerSector / 1048576),
                      kind.kind, kind.mode);
        auto* node = new QTreeWidgetItem(sessionNode, {QString::fromUtf8(text)});
        node->setIcon(0, track.Mode == kCueAudio ? audio : data);
        node->setData(0, kIsSessionRole, false);
        node->setData(0, kValueRole, static_cast<int>(i));
        sessionNode->setExpanded(true);
    }
}

// A null item gives -1 just as a session node does, so a caller that accepts sessions must test
// the item for null itself.
int TISOMultiSelForm::TrackOf(const QTreeWidgetItem* item) const
{
    if (!item || item->data(0, kIsSessionRole).toBool())
        return -1;
    return item->data(0, kValueRole).toInt();
}

void TISOMultiSelForm::SelectionRule()
{
    if (Extracting())
        return;  // the buttons stay off until the copy ends
    const QTreeWidgetItem* item = SessionTreeView->currentItem();
    if (!item)
        return;
    const int track = TrackOf(item);
    if (track < 0) {
        OkBtn->setEnabled(true);
        return;
    }
    OkBtn->setEnabled(false);
    ExtractBtn->setEnabled(ImageFile && static_cast<size_t>(track) < ImageFile->Tracks().size() &&
                          ImageFile->Tracks()[track].Mode == kCueAudio);
}

void TISOMultiSelForm::OkBtnClick()
{
    const QTreeWidgetItem* item = SessionTreeView->currentItem();
    if (!item || TrackOf(item) >= 0)
        return;  // a track is no session: the dialog stays open
    SelectedSession = item->data(0, kValueRole).toInt();
    done(kResultOk);
}

void TISOMultiSelForm::ExtractBtnClick()
{
    const int track = TrackOf(SessionTreeView->currentItem());
    // The checks of SelectionRule are repeated because this method is public and can be called
    // without the button. The negative index is ruled out before the cast to size_t, which would
    // turn it into a huge number.
    if (Extracting() || !ImageFile || track < 0 || static_cast<size_t>(track) >= ImageFile->Tracks().size() ||
        ImageFile->DataFiles().empty())
        return;
    const QString target = prompter_.SaveFile(this, *AudioSaveDialog);
    if (target.isEmpty())
        return;
    const auto& tracks = ImageFile->Tracks();
    const uint64_t start = tracks[track].Start;
    const uint64_t end =
        static_cast<size_t>(track) + 1 < tracks.size() ? tracks[track + 1].Start : ImageFile->SectorCount();
    if (start >= end)
        return;
    // The bar counts sectors from the start of the track. Its range is an int, hence the cap.
    ExtractProgressBar->setRange(0, static_cast<int>(std::min<uint64_t>(end - start, INT32_MAX)));
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->show();
    for (QPushButton* button : {ExtractBtn, OkBtn, CancelBtn}) button->setEnabled(false);
    cancel_ = false;
    // The copy runs on a worker: the dialog keeps drawing and nothing the
    // user clicks starts inside it (the buttons are off, closing waits).
    worker_ = std::thread([this, start, end, path = target.toStdString(), image = ImageFile, extra = ImagePath] {
        // Called on the worker, so the new value is posted to the bar's thread instead of being
        // set here.
        auto progress = [this](uint64_t done) {
            QMetaObject::invokeMethod(
                ExtractProgressBar, [bar = ExtractProgressBar, done] { bar->setValue(static_cast<int>(done)); },
                Qt::QueuedConnection);
        };
        const int status = WriteAudioTrackWav(image, start, end, path, progress, &cancel_, extra);
        // Posted after the progress calls from the same thread, so the bar is hidden only after
        // its last update.
        QMetaObject::invokeMethod(this, [this, status] { ExtractFinished(status); }, Qt::QueuedConnection);
    });
}

void TISOMultiSelForm::ExtractFinished(int status)
{
    // The join must come first: Extracting() stays true until then, and SelectionRule below would
    // return without turning any button back on.
    if (worker_.joinable())
        worker_.join();
    ExtractProgressBar->hide();
    // SelectionRule handles only OK and Extract, so Cancel is restored here.
    CancelBtn->setEnabled(true);
    SelectionRule();
    if (status != 0)
        prompter_.Message(this, QString::fromStdString(GetTranslatedErrorText(status)), QStringLiteral("ERROR"),
                          OrvelButtons::Ok, OrvelIcon::Error);
}

// The Cancel button and the Escape key both end here. Neither may end the dialog while the worker
// still uses it.
void TISOMultiSelForm::reject()
{
    if (Extracting())
        return;
    QDialog::reject();
}

void TISOMultiSelForm::closeEvent(QCloseEvent* event)
{
    if (Extracting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
