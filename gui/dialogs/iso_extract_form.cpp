/*
 * Asks where and how to extract, and copies image nodes, disk-image objects or audio tracks to a
 * folder while a progress window stays responsive. The window's exec clears the document's cancel
 * flag, starts the worker and runs the modal loop; the worker leaves its progress in fields
 * guarded by reportLock_ and posts ShowProgress to the window thread. Cancel only sets the flag,
 * and the window stays until the worker ends. The worker's last act is to post ThreadTerminate,
 * which joins it and ends the dialog, so the results are read after the join. TISOExtractForm
 * separately collects the options.
 */
#include "gui/dialogs/iso_extract_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_track.h"
#include "fat/disk_image.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"
#include "gui/dialogs/first_folder.h"
#include "gui/dialogs/uif_form_parts.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/tree_extract.h"

namespace {

void CenterOnScreen(QWidget* window)
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void ImageProgress(void* user, OrvelISONodeObject* node, const ExtractTotals& totals)
{
    // Files are written several at a time: the gauge shows the bytes of the
    // whole extraction (the files when they hold none) and the label the
    // latest file begun.
    auto* thread = static_cast<TISOExtractThread*>(user);
    // Three empty files give Bytes 0, so the gauge then runs over the files, out of 3, instead of
    // over bytes.
    if (totals.Bytes != 0)
        thread->Report(node, totals.BytesDone, totals.Bytes);
    else
        thread->Report(node, totals.FilesDone, totals.Files);
}

void DiskProgress(void* user, OrvelDIObject* node, uint64_t done)
{
    // No total is passed here or for audio: ShowProgress takes it from the node or the track.
    static_cast<TISOExtractThread*>(user)->Report(node, done);
}

void AudioProgress(void* user, TOrvelAudioTrack* track, uint32_t done)
{
    static_cast<TISOExtractThread*>(user)->Report(track, done);
}

}  // namespace

// ---- worker ---------------------------------------------------------------

TISOExtractThread::TISOExtractThread(TISOExtractNotifyForm* form) : Form(form) {}

// A std::thread destroyed while still joinable ends the program, so the join comes first.
TISOExtractThread::~TISOExtractThread() { Wait(); }

void TISOExtractThread::Start()
{
    thread_ = std::thread([this] { Execute(); });
}

// May be called more than once: after the first join the thread is no longer joinable and the call
// does nothing. ThreadTerminate and the destructor rely on that.
void TISOExtractThread::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

// Runs on the extracting threads. The lock keeps item, done and total of one report together, and
// the serial rises with each report, so the window can tell a new one from one it has shown even
// when the values are equal.
void TISOExtractThread::Report(const void* item, uint64_t done, uint64_t total)
{
    TISOExtractNotifyForm* form = Form;
    {
        std::lock_guard<std::mutex> hold(form->reportLock_);
        form->reportItem_ = item;
        form->reportDone_ = done;
        form->reportTotal_ = total;
        ++form->reportSerial_;
    }
    // One showing queued at a time: a folder of many small files must not
    // wait on the window for each of them.
    if (!form->showQueued_.exchange(true))
        QMetaObject::invokeMethod(form, [form] { form->ShowProgress(); }, Qt::QueuedConnection);
}

// Runs on the worker thread and touches no widget. The constructor used decides which document is
// set, and that picks the branch. In the two loops the result field ends up with the first
// failure, since a non-zero code stops the walk.
void TISOExtractThread::Execute()
{
    TISOExtractNotifyForm* form = Form;
    const char* folder = form->DestFolder.c_str();
    if (form->ImageDocument) {
        ExtractRequest request;
        request.Overwrite = form->Overwrite;
        request.Progress = ImageProgress;
        request.User = this;
        form->ImageResult = ExtractNodeList(form->ImageItems, form->DestFolder, request);
    } else if (form->AudioDocument) {
        for (TOrvelAudioTrack* track : form->AudioTracks) {
            form->AudioResult = form->UseMp3 ? track->ExtractToMp3(folder, form->Overwrite, AudioProgress, this)
                                             : track->ExtractToWave(folder, form->Overwrite, AudioProgress, this);
            // Checked after each track, so a cancel keeps the next one from starting even when
            // this one returned 0.
            if (form->AudioResult != 0 || form->CancelSet())
                break;
        }
    } else if (form->DiskDocument) {
        for (OrvelDIObject* node : form->DiskItems) {
            form->DiskResult = node->ExtractTo(folder, form->Overwrite, DiskProgress, this);
            if (form->DiskResult != 0 || form->CancelSet())
                break;
        }
    }
    // Posted after success, failure and cancel alike; without it the modal loop would not end. It
    // must stay the last step, as the window joins this thread on receiving it.
    QMetaObject::invokeMethod(form, [form] { form->ThreadTerminate(); }, Qt::QueuedConnection);
}

// ---- progress dialog --------------------------------------------------------

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, const std::vector<OrvelISONodeObject*>& items,
                                             bool overwrite, const std::string& destination,
                                             const OrvelMultiLanguage* language)
    : QDialog(owner), DestFolder(destination), Overwrite(overwrite), ImageItems(items)
{
    // The first node's document stands for the whole list, and its cancel flag is the one used. An
    // empty list leaves the pointer null, which exec takes as nothing to do.
    ImageDocument = items.empty() ? nullptr : items.front()->Control;
    BuildComponents(language);
}

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, const std::vector<OrvelDIObject*>& items,
                                             bool overwrite, const std::string& destination,
                                             const OrvelMultiLanguage* language)
    : QDialog(owner), DestFolder(destination), Overwrite(overwrite), DiskItems(items)
{
    DiskDocument = items.empty() ? nullptr : items.front()->Owner;
    BuildComponents(language);
}

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, bool useMp3, const std::vector<TOrvelAudioTrack*>& tracks,
                                             bool overwrite, const std::string& destination,
                                             const OrvelMultiLanguage* language)
    : QDialog(owner), DestFolder(destination), Overwrite(overwrite), AudioTracks(tracks), UseMp3(useMp3)
{
    AudioDocument = tracks.empty() ? nullptr : tracks.front()->Document;
    BuildComponents(language);
}

TISOExtractNotifyForm::~TISOExtractNotifyForm()
{
    // A window that goes while its worker runs stops the worker first.
    if (Thread) {
        // The join below does not lock up, because the worker posts to the window but never waits
        // for it.
        RequestCancel();
        Thread->Wait();
        Thread.reset();
    }
    // The flag lives in the document, so a cancel left set would outlast this window.
    ClearCancel();
}

void TISOExtractNotifyForm::BuildComponents(const OrvelMultiLanguage* language)
{
    setObjectName(QStringLiteral("ISOExtractNotifyForm"));
    setWindowTitle(QStringLiteral("Extracting ..."));
    Animate1 = NamedComponent(new QLabel, "Animate1", QStringLiteral("Copying"));
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    NameLabel = NamedComponent(new QLabel, "NameLabel");
    NameLabel->setTextFormat(Qt::PlainText);
    ExtractProgressBar = NamedComponent(new QProgressBar, "ExtractProgressBar", QStringLiteral("Progress"));
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    CancelBitBtn = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "CancelBitBtn");
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOExtractNotifyForm::CancelBitBtnClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1, 0, Qt::AlignHCenter);
    layout->addWidget(NameLabel);
    layout->addWidget(ExtractProgressBar);
    layout->addWidget(CancelBitBtn, 0, Qt::AlignRight);
    resize(304, 133);
    CenterOnScreen(this);
    if (language)
        language->ApplyToForm(this);
}

int TISOExtractNotifyForm::exec()
{
    if (!ImageDocument && !DiskDocument && !AudioDocument) {
        setResult(kResultOk);
        return kResultOk;
    }
    // Cleared before the start: a flag left set would stop the worker, and clearing later could
    // wipe out a fresh cancel.
    ClearCancel();
    Thread = std::make_unique<TISOExtractThread>(this);
    // The worker may finish before the modal loop begins; its queued ThreadTerminate then waits
    // until the loop runs.
    Thread->Start();
    return QDialog::exec();
}

// Asked by the worker between items and by ThreadTerminate at the end. The branches must match
// those in RequestCancel and ClearCancel, or Cancel would set one flag while another is read.
bool TISOExtractNotifyForm::CancelSet() const
{
    if (ImageDocument)
        return ImageDocument->CancelExtract.load() != 0;
    if (AudioDocument)
        return AudioDocument->CancelRequested.load() != 0;
    return DiskDocument && DiskDocument->CancelRequested;
}

void TISOExtractNotifyForm::RequestCancel()
{
    if (ImageDocument)
        ImageDocument->CancelExtract.store(1);
    else if (AudioDocument)
        AudioDocument->CancelRequested.store(1);
    else if (DiskDocument)
        DiskDocument->CancelRequested = true;
}

void TISOExtractNotifyForm::ClearCancel()
{
    if (ImageDocument)
        ImageDocument->CancelExtract.store(0);
    else if (AudioDocument)
        AudioDocument->CancelRequested.store(0);
    else if (DiskDocument)
        DiskDocument->CancelRequested = false;
}

// The window stays open until the worker has stopped, since the worker still writes into this
// object.
void TISOExtractNotifyForm::CancelBitBtnClick() { RequestCancel(); }

void TISOExtractNotifyForm::closeEvent(QCloseEvent* event)
{
    // While the worker runs, closing counts as Cancel and the event is refused; ThreadTerminate
    // ends the dialog later.
    if (Thread) {
        RequestCancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TISOExtractNotifyForm::ThreadTerminate()
{
    if (!Thread)
        return;
    Thread->Wait();
    // Dropped before done, so Running is false and closeEvent no longer refuses by the time the
    // dialog ends.
    Thread.reset();
    // The last report may wait for its showing.
    if (shownSerial_ != reportSerial_)
        ShowProgress();
    // A cancel that comes after the last item was written still counts as one, as only the flag is
    // asked.
    if (CancelSet()) {
        // A cancelled extraction is no error: what was written stays.
        ImageResult = DiskResult = AudioResult = 0;
        done(kResultCancel);
        return;
    }
    done(kResultOk);
}

// Showing every report keeps the window thread painting all the time while
// thousands of small files go by, and takes processor time from the
// workers: a report is shown at most every 50 ms.  showQueued_ stays set
// meanwhile, so the worker posts nothing.
void TISOExtractNotifyForm::ShowingPaused()
{
    // The flag goes down before the serials are compared. The other way round, a report landing
    // between the two steps would find the flag set, post nothing and stay unseen.
    showQueued_.store(false);
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        if (shownSerial_ == reportSerial_)
            return;
    }
    // A report came while paused; unless the worker has posted its own
    // showing since the flag went down, it is shown now.
    if (!showQueued_.exchange(true))
        ShowProgress();
}

void TISOExtractNotifyForm::ShowProgress()
{
    // Starts the pause that ends in ShowingPaused. With reports at 0, 10 and 30 ms, the first is
    // shown at once, the second is replaced unseen, and the third is shown at about 50 ms. The
    // timer is tied to this window, so it does not fire once the window is gone.
    QTimer::singleShot(50, this, [this] { ShowingPaused(); });
    const void* item;
    uint64_t done;
    uint64_t total;
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        item = reportItem_;
        done = reportDone_;
        total = reportTotal_;
        // Taken under the same lock as the values, so it names exactly the report copied here.
        shownSerial_ = reportSerial_;
    }
    if (!item)
        return;
    uint64_t size = 0;
    QString name;
    if (ImageDocument) {
        // The node's size is not read here: a worker may still set it.
        name = QString::fromStdString(static_cast<const OrvelISONodeObject*>(item)->Name);
        size = total;
    } else if (AudioDocument) {
        auto* track = static_cast<const TOrvelAudioTrack*>(item);
        name = QString::fromStdString(track->Name);
        // The gauge covers the track without its pregap: Length 1000 and Pregap 150 give 850. A
        // pregap as long as the track or longer gives 0 instead of wrapping round in unsigned
        // arithmetic.
        size = track->Length > static_cast<uint32_t>(track->Pregap) ? track->Length - track->Pregap : 0;
    } else {
        auto* node = static_cast<const OrvelDIObject*>(item);
        name = QString::fromStdString(node->Name);
        size = node->Size;
    }
    if (item != shownItem_) {
        shownItem_ = item;
        NameLabel->setText(name);
    }
    // The gauge counts in int: sizes past 2 GiB are scaled into its range.
    orvel::uifforms::SetGauge(ExtractProgressBar, size, std::min(done, size));
}

int ExtractImageNodes(QWidget* owner, const std::vector<OrvelISONodeObject*>& nodes, bool overwrite,
                      const std::string& destination, const OrvelMultiLanguage* language, bool* cancelled)
{
    TISOExtractNotifyForm form(owner, nodes, overwrite, destination, language);
    const int shown = form.exec();
    if (cancelled)
        *cancelled = shown == kResultCancel;
    return form.ImageResult;
}

// ---- options dialog ---------------------------------------------------------

QString TISOExtractForm::LastFolder;

TISOExtractForm::TISOExtractForm(QWidget* owner, bool hasSelection, bool audio, const OrvelMultiLanguage* language)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("ISOExtractForm"));
    setWindowTitle(QStringLiteral("Extract to ..."));
    Label1 = NamedComponent(new QLabel(QStringLiteral("Extract to :")), "Label1");
    PathLabel = NamedComponent(new QLabel, "PathLabel");
    PathLabel->setTextFormat(Qt::PlainText);
    SpeedButton1 = NamedComponent(new QToolButton, "SpeedButton1", QStringLiteral("New folder"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    SpeedButton1->setToolTip(QStringLiteral("New folder"));
    SpeedButton1->setAutoRaise(true);
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Creating and renaming folders through the model needs it writable.
    model_->setReadOnly(false);
    model_->setRootPath(QDir::rootPath());
    ExtractShellTree = NamedComponent(new QTreeView, "ExtractShellTree", QStringLiteral("Folders"));
    ExtractShellTree->setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column)
        ExtractShellTree->hideColumn(column);
    ExtractShellTree->header()->hide();
    ExtractShellTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    GroupBox1 = NamedComponent(new QGroupBox(QStringLiteral("Files")), "GroupBox1");
    SelRadioButton = NamedComponent(new QRadioButton(QStringLiteral("&Selected files")), "SelRadioButton");
    AllRadioButton = NamedComponent(new QRadioButton(QStringLiteral("&All files")), "AllRadioButton");
    auto* files = new QHBoxLayout(GroupBox1);
    files->addWidget(SelRadioButton);
    files->addWidget(AllRadioButton);
    // Without a selection the first choice is disabled and the other is checked below, so one of
    // the two is on from the start.
    SelRadioButton->setEnabled(hasSelection);
    (hasSelection ? SelRadioButton : AllRadioButton)->setChecked(true);
    FolderCheckBox = NamedComponent(new QCheckBox(QStringLiteral("&Open the folder after extract")), "FolderCheckBox");
    FolderCheckBox->setChecked(true);
    OWCheckBox = NamedComponent(new QCheckBox(QStringLiteral("Overwrite &exist files")), "OWCheckBox");
    // Stays null when audio is false, so it has to be tested before use.
    if (audio)
        Mp3CheckBox = NamedComponent(new QCheckBox(QStringLiteral("Using MP3 encoder")), "Mp3CheckBox");
    OkBitBtn = NamedComponent(new QPushButton(QStringLiteral("OK")), "OkBitBtn");
    OkBitBtn->setEnabled(false);
    OkBitBtn->setDefault(true);
    BitBtn2 = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "BitBtn2");

    auto* top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(PathLabel, 1);
    top->addWidget(SpeedButton1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ExtractShellTree, 1);
    layout->addWidget(GroupBox1);
    layout->addWidget(FolderCheckBox);
    layout->addWidget(OWCheckBox);
    if (Mp3CheckBox)
        layout->addWidget(Mp3CheckBox);
    layout->addLayout(buttons);
    // Connected after setModel, which gives the view a new selection model; a connection to the
    // old one would get no changes.
    connect(ExtractShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TISOExtractForm::ExtractShellTreeChange);
    connect(SpeedButton1, &QToolButton::clicked, this, &TISOExtractForm::SpeedButton1Click);
    connect(OkBitBtn, &QPushButton::clicked, this, [this] {
        // Stored on OK only, so a cancelled dialog does not move the next one's starting folder.
        LastFolder = SelectedPath();
        done(kResultOk);
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    // The folder tree opens with a folder chosen and in sight, so OK works
    // at once.
    orvel::dialogs::ShowFolderInTree(ExtractShellTree, model_, orvel::dialogs::FirstFolder(LastFolder));
    resize(349, 305 + (Mp3CheckBox ? 24 : 0));
    CenterOnScreen(this);
    if (language)
        language->ApplyToForm(this);
}

QString TISOExtractForm::SelectedPath() const
{
    const QModelIndex at = ExtractShellTree->currentIndex();
    return at.isValid() ? model_->filePath(at) : QString();
}

void TISOExtractForm::SelectFolder(const QString& path)
{
    orvel::dialogs::ShowFolderInTree(ExtractShellTree, model_, path);
}

void TISOExtractForm::ExtractShellTreeChange()
{
    const QString path = SelectedPath();
    PathLabel->setText(path);
    PathLabel->setToolTip(path);
    OkBitBtn->setEnabled(!path.isEmpty());
}

void TISOExtractForm::SpeedButton1Click()
{
    const QModelIndex parent = ExtractShellTree->currentIndex();
    if (!parent.isValid())
        return;
    QDir folder(model_->filePath(parent));
    QString name = QStringLiteral("New Folder");
    // Finds a free name: with "New Folder" and "New Folder (2)" present it stops at "New Folder
    // (3)". After "New Folder (9999)" it gives up, and mkdir then fails on the taken name.
    for (int number = 2; folder.exists(name) && number < 10000; ++number)
        name = QStringLiteral("New Folder (%1)").arg(number);
    const QModelIndex made = model_->mkdir(parent, name);
    if (!made.isValid())
        return;
    ExtractShellTree->expand(parent);
    // The new folder becomes the current one, so ExtractShellTreeChange shows its path; the editor
    // then opens for the user to type a name.
    ExtractShellTree->setCurrentIndex(made);
    ExtractShellTree->edit(made);
}
