/*
 * Scans MPEG files or already opened sources on a worker thread while a modal dialog shows the
 * progress. The form's constructor builds the widgets and starts the worker, which walks Paths or
 * Sources and, at each report, posts a redraw to the window's thread and waits for it. When the
 * loop ends, the worker queues ScanThreadTerminate, which joins it and closes the dialog, and the
 * entry function copies out the index and result. Cancelling only sets a flag that the worker
 * polls.
 */
#include "avdiscs/forms/vcd_track_add_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <climits>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_control.h"
#include "gui/common/named_component.h"
#include "gui/common/tree_edit_guard.h"

namespace {

constexpr int kModalOk = 1;

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect place)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    NamedComponent(label, name);
    label->setGeometry(place);
    return label;
}

QProgressBar* MakeGauge(QWidget* parent, const char* name, const char* accessibleName, QRect place)
{
    auto* gauge = new QProgressBar(parent);
    NamedComponent(gauge, name, accessibleName);
    gauge->setGeometry(place);
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setTextVisible(true);
    gauge->setAlignment(Qt::AlignCenter);
    // The fore colour of the gauges (a light blue).
    gauge->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #57A5FB; }"));
    return gauge;
}

// A byte count for a gauge, whose range is an int: large files are shown
// in coarser steps.
int GaugeUnits(int64_t value, int shift) { return static_cast<int>(value >> shift); }

// Finds the smallest shift that makes total fit an int. For 5,000,000,000, one step gives
// 2,500,000,000, still too large, and two give 1,250,000,000, so the answer is 2. The position
// must be shifted by the same amount to keep the proportion.
int GaugeShift(int64_t total)
{
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    return shift;
}

}  // namespace

TVCDScanThread::TVCDScanThread(TVCDTrackAddForm* form) : Form(form) {}

// Abandon comes first, or Join could wait for a worker that is itself waiting on the dialog. Doing
// both again after the form's destructor is harmless.
TVCDScanThread::~TVCDScanThread()
{
    Abandon();
    Join();
}

void TVCDScanThread::Start()
{
    thread_ = std::thread([this] {
        Execute();
        // Queued as the worker's last act, so the join in ScanThreadTerminate is short. Qt drops
        // the call if the form is gone before it is delivered.
        QMetaObject::invokeMethod(Form, [form = Form] { form->ScanThreadTerminate(); }, Qt::QueuedConnection);
    });
}

void TVCDScanThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void TVCDScanThread::Abandon()
{
    // Setting the flag under the mutex keeps the worker from missing the wake-up between its check
    // and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    shown_.notify_all();
}

void TVCDScanThread::Execute()
{
    if (Form->RescanMode)
        RescanTracks();
    else
        ScanFiles();
}

// Stops at the first failure and leaves CurrentIndex on that file; the files before it stay in the
// document. With no paths the loop is skipped and ResultCode stays 0.
void TVCDScanThread::ScanFiles()
{
    for (size_t i = 0; i < Form->Paths.size() && !Form->CancelRequested.load(); ++i) {
        Form->CurrentIndex = static_cast<int>(i);
        ProgressPosition = 0;
        ShowProgress();
        auto* source = new TOrvelMPEGSource;
        int result = source->OpenFile(Form->Paths[i].c_str());
        if (result == 0)
            result = ScanSource(source);
        // The document owns the source once it is added.
        if (result == 0)
            result = Form->Document ? Form->Document->AddSource(source) : kMpegNoSource;
        Form->ResultCode = result;
        // A source that failed to open, scan or be added still belongs to this function and is
        // freed here.
        if (result != 0) {
            delete source;
            return;
        }
    }
}

// Unlike ScanFiles, this never deletes a source, even when its scan fails.
void TVCDScanThread::RescanTracks()
{
    for (size_t i = 0; i < Form->Sources.size() && !Form->CancelRequested.load(); ++i) {
        Form->CurrentIndex = static_cast<int>(i);
        ProgressPosition = 0;
        ShowProgress();
        Form->ResultCode = ScanSource(Form->Sources[i]);
        if (Form->ResultCode != 0)
            return;
    }
}

int TVCDScanThread::ScanSource(TOrvelMPEGSource* source)
{
    source->Callback = SourceProgress;
    source->UserData = this;
    const int result = source->Scan();
    // The source outlives this worker, so it must not keep a pointer to it.
    source->Callback = nullptr;
    source->UserData = nullptr;
    return result;
}

int TVCDScanThread::SourceProgress(TOrvelVCDObject* source, int event, intptr_t total, intptr_t position)
{
    auto* self = static_cast<TVCDScanThread*>(source->UserData);
    if (event == kMpegScanProgress) {
        self->ProgressTotal = total;
        self->ProgressPosition = position;
        self->ShowProgress();
    }
    // The cancel flag is the answer to every event, not only to progress.
    return self->Form->CancelRequested.load();
}

// Shows the progress on the user-interface thread and waits until it is
// shown, or until the dialog lets the worker go.
void TVCDScanThread::ShowProgress()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_)
            return;
        // Set before the redraw is posted, or the redraw could clear it first and the worker would
        // then wait for nothing. The lock is let go first because the redraw takes it too.
        pending_ = true;
    }
    // Queued and waited for by hand: Abandon could not release a worker held in a blocking
    // connection.
    QMetaObject::invokeMethod(
        Form,
        [this] {
            TVCDTrackAddForm* form = Form;
            const int64_t total = ProgressTotal.load();
            const int shift = GaugeShift(total);
            // A total of 0 gives the range 0 to 0, which Qt shows as a busy bar.
            form->TrackScanGauge->setRange(0, GaugeUnits(total, shift));
            form->TrackScanGauge->setValue(GaugeUnits(ProgressPosition.load(), shift));
            const int count = static_cast<int>(form->RescanMode ? form->Sources.size() : form->Paths.size());
            const int index = form->CurrentIndex.load();
            // The index counts finished files: during the second of three this reads 1/3, while
            // the rescan status says track 2.
            form->FilesLabel->setText(QStringLiteral("%1/%2 file(s)").arg(index).arg(count));
            form->FileGauge->setRange(0, count);
            form->FileGauge->setValue(index);
            if (form->RescanMode)
                form->TrackStatusLabel->setText(QStringLiteral("Scanning track %1").arg(index + 1));
            else
                form->TrackStatusLabel->setText(
                    QStringLiteral("Scanning %1").arg(QString::fromStdString(form->Paths[static_cast<size_t>(index)])));
            // Watchers see the progress while the worker still waits for it.
            emit form->ProgressShown();
            // Locked only after the widgets and watchers are done, so no slot runs with the mutex
            // held.
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = false;
            shown_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    // If the redraw has already run, the condition holds and the wait returns at once.
    shown_.wait(lock, [this] { return !pending_ || abandoned_; });
}

TVCDTrackAddForm::TVCDTrackAddForm(QWidget* owner, TOrvelVCDControl* document, const std::vector<std::string>& paths,
                                   OrvelTreeEditGuard* guard)
    : QDialog(owner), Paths(paths), Document(document), scanThread_(this)
{
    BuildComponents();
    if (guard)
        guard->BeforeTreeEdit();
    // Must come last, since the worker reads the members at once. Its first redraw waits until
    // exec runs the event loop.
    FormCreate();
}

// Document stays null here; the rescan path does not use it.
TVCDTrackAddForm::TVCDTrackAddForm(QWidget* owner, const std::vector<TOrvelMPEGSource*>& sources)
    : QDialog(owner), Sources(sources), RescanMode(1), scanThread_(this)
{
    BuildComponents();
    FormCreate();
}

TVCDTrackAddForm::~TVCDTrackAddForm()
{
    // The order matters: ask the scan to stop, release a waiting worker, then join while the
    // members it reads still exist.
    CancelRequested = 1;
    scanThread_.Abandon();
    scanThread_.Join();
}

void TVCDTrackAddForm::BuildComponents()
{
    setObjectName(QStringLiteral("VCDTrackAddForm"));
    setWindowTitle(QStringLiteral("Scanning ..."));
    setFixedSize(488, 171);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    fcLabel2 = MakeLabel(this, "fcLabel2", "Status:", QRect(8, 19, 54, 18));
    TrackLabel = MakeLabel(this, "TrackLabel", "Current:", QRect(8, 48, 54, 23));
    FilesLabel = MakeLabel(this, "FilesLabel", "1/1 File(s)", QRect(6, 85, 56, 23));
    TrackStatusLabel = MakeLabel(this, "TrackStatusLabel", "", QRect(64, 19, 409, 18));
    TrackScanGauge = MakeGauge(this, "TrackScanGauge", "Scan of the current file", QRect(64, 46, 410, 23));
    FileGauge = MakeGauge(this, "FileGauge", "Files scanned", QRect(64, 85, 410, 23));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    NamedComponent(CancelBtn, "CancelBtn");
    CancelBtn->setGeometry(208, 128, 75, 25);
    connect(CancelBtn, &QPushButton::clicked, this, &TVCDTrackAddForm::CancelBtnClick);
}

void TVCDTrackAddForm::FormCreate()
{
    // Blocks the close box and Escape until ScanThreadTerminate sets it again.
    CanClose = 0;
    scanThread_.Start();
}

void TVCDTrackAddForm::CancelBtnClick()
{
    // The dialog stays open until the worker notices the flag and ends.
    CancelRequested = 1;
}

void TVCDTrackAddForm::ScanThreadTerminate()
{
    scanThread_.Join();
    CanClose = 1;
    // The result is 1 after success, failure and cancel alike, so callers must look at ResultCode.
    done(kModalOk);
}

void TVCDTrackAddForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// Escape closes only what the close box may close.
void TVCDTrackAddForm::reject()
{
    if (FormCloseQuery())
        QDialog::reject();
}

void AddVCDTrackFiles(QWidget* owner, TOrvelVCDControl* document, const std::vector<std::string>& paths,
                      OrvelTreeEditGuard* guard, int* currentIndex, int* resultCode)
{
    // If the second of three files fails, the caller gets index 1 and the error code, and the
    // first file is already a track. Both pointers are written without a check and must not be
    // null.
    TVCDTrackAddForm form(owner, document, paths, guard);
    form.exec();
    *currentIndex = form.CurrentIndex;
    *resultCode = form.ResultCode;
}

void RescanVCDTracks(QWidget* owner, const std::vector<TOrvelMPEGSource*>& sources, int* currentIndex,
                     int* resultCode)
{
    TVCDTrackAddForm form(owner, sources);
    form.exec();
    *currentIndex = form.CurrentIndex;
    *resultCode = form.ResultCode;
}
