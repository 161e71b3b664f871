/*
 * Saves an image, disk or audio document on a worker thread behind a modal progress window. exec
 * settles the target path and the texts and starts the worker, whose save call reports back
 * through Filter. Filter passes reports on to Display on the window's thread: progress is merged
 * into one pending call, while other forwarded reports make the worker wait. As its last step the
 * worker queues SaveDone, which joins it, stores the result code and ends the dialog. Each
 * constructor sets one of the three document pointers, and that choice selects both the save call
 * and the result member.
 */
#include "gui/dialogs/iso_save_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include "avdiscs/audio_control.h"
#include "core/status_codes.h"
#include "fat/disk_image.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"
#include "gui/dialogs/uif_form_parts.h"
#include "imagetree/iso_control.h"

namespace {

// "/tmp/a.iso" gives "a.iso". A path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string LastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- worker ---------------------------------------------------------------

TISOSaveThread::TISOSaveThread(TISOSaveForm* form) : Form(form) {}

// Blocks until the save has ended, since a std::thread must not be destroyed while joinable.
TISOSaveThread::~TISOSaveThread() { Wait(); }

void TISOSaveThread::Start()
{
    thread_ = std::thread([this] { Execute(); });
}

void TISOSaveThread::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

// The three static callbacks differ only in their signatures. user is the thread object that
// Execute passes along with them, and the added kind tells Filter which document is reporting.
int TISOSaveThread::ImageFilter(OrvelOuputControl*, void* user, int event, uint64_t value1, uint64_t value2)
{
    return static_cast<TISOSaveThread*>(user)->Filter(kImage, event, value1, value2);
}

int TISOSaveThread::DiskFilter(OrvelDIOuputControl*, void* user, int event, uintptr_t value1, uintptr_t value2)
{
    return static_cast<TISOSaveThread*>(user)->Filter(kDisk, event, value1, value2);
}

int TISOSaveThread::AudioFilter(TOrvelAudioControl*, void* user, int event, uint32_t done, uint32_t total)
{
    return static_cast<TISOSaveThread*>(user)->Filter(kAudio, event, done, total);
}

// Event 1 is progress. Event 2, and event 3 except for audio, are dropped, and image events 10 to
// 12 are answered with 1 without reaching the window. What remains goes to Display and returns 0.
int TISOSaveThread::Filter(Kind kind, int event, uint64_t value1, uint64_t value2)
{
    if (event == 1) {
        // 64-bit: a disk save counts bytes, and 32 bits of bytes times 100
        // wrap above about 43 MB.
        const int64_t percent = value2 == 0 ? 0 : static_cast<int64_t>(value1 * 100 / value2);
        // Only a changed whole percentage goes on: with a total of 1000, amounts 10 to 19 all give
        // 1, so just the first of them is shown.
        if (percent == LastPercent)
            return 0;
        LastPercent = percent;
    } else if ((event == 3 && kind != kAudio) || event == 2) {
        // A failure reported on the way is not told here: the save goes on
        // to its end (or tries again another way) and its result, which
        // the caller tells in one box, is what vrel prints too.
        return 0;
    } else if (event >= 10 && event <= 12 && kind == kImage) {
        return 1;
    }
    Event = event;
    Value1 = value1;
    Value2 = value2;
    TISOSaveForm* form = Form;
    // A blocking queued call to the caller's own thread would wait for itself forever, so here the
    // window is called directly.
    if (QThread::currentThread() == form->thread()) {
        form->Display(kind, event, value1, value2);
        return 0;
    }
    if (event == 1) {
        {
            // The three values are written under one lock so that ShowProgress never pairs the
            // amount of one report with the total of another.
            std::lock_guard<std::mutex> hold(progressLock_);
            progressKind_ = kind;
            progressDone_ = value1;
            progressTotal_ = value2;
        }
        // Posted before any later report and before the save-done call, so
        // it is shown in order and while this object still exists.
        if (!progressQueued_.exchange(true))
            QMetaObject::invokeMethod(form, [this] { ShowProgress(); }, Qt::QueuedConnection);
        return 0;
    }
    // The worker waits until Display has returned. This matters for event 6, whose value is the
    // address of a text that must still be valid when the label reads it.
    QMetaObject::invokeMethod(
        form, [form, kind, event, value1, value2] { form->Display(kind, event, value1, value2); },
        Qt::BlockingQueuedConnection);
    return 0;
}

void TISOSaveThread::ShowProgress()
{
    // Cleared before the values are read. A report that arrives later then queues a new call;
    // clearing the flag afterwards could lose the last report.
    progressQueued_.store(false);
    Kind kind;
    uint64_t done;
    uint64_t total;
    {
        std::lock_guard<std::mutex> hold(progressLock_);
        kind = progressKind_;
        done = progressDone_;
        total = progressTotal_;
    }
    Form->Display(kind, 1, done, total);
}

void TISOSaveThread::Execute()
{
    TISOSaveForm* form = Form;
    // The failure code stands when no save call is made, as for an audio document without a target
    // path.
    int code = kImageFailed;
    if (form->ImageDocument) {
        // A null TargetPath means saving the document over its own file; audio documents have no
        // such branch.
        code = form->TargetPath ? form->ImageDocument->SaveToFile(form->TargetPath, ImageFilter, this)
                                : form->ImageDocument->SaveInPlace(ImageFilter, this);
    } else if (form->AudioDocument) {
        if (form->TargetPath)
            code = form->AudioDocument->SaveBinCue(form->TargetPath, AudioFilter, this);
    } else if (form->DiskDocument) {
        code = form->TargetPath ? form->DiskDocument->SaveAs(form->TargetPath, DiskFilter, this)
                                : form->DiskDocument->Save(DiskFilter, this);
    }
    // Queued and not blocking, because SaveDone joins this thread: if each waited for the other,
    // neither would go on.
    QMetaObject::invokeMethod(form, [form, code] { form->SaveDone(code); }, Qt::QueuedConnection);
}

// ---- window -----------------------------------------------------------------

TISOSaveForm::TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath, OrvelISOControl* document,
                           const OrvelMultiLanguage* language)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ImageResult(1),
      TargetPath(targetPath), ImageDocument(document), prompter_(prompter), language_(language)
{
    BuildComponents();
}

// The result starts at 1, so it reads as not saved until SaveDone stores a code. targetPath is
// kept as a pointer and not copied, so the caller's string must outlive the dialog's use of it.
TISOSaveForm::TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath, OrvelDIControl* document,
                           const OrvelMultiLanguage* language)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), DiskResult(1),
      TargetPath(targetPath), DiskDocument(document), prompter_(prompter), language_(language)
{
    BuildComponents();
}

TISOSaveForm::TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath,
                           TOrvelAudioControl* document, const OrvelMultiLanguage* language)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), AudioResult(1),
      TargetPath(targetPath), AudioDocument(document), prompter_(prompter), language_(language)
{
    BuildComponents();
}

TISOSaveForm::~TISOSaveForm()
{
    // The worker is joined before the window goes; a save always runs to its
    // end.
    thread_.reset();
}

void TISOSaveForm::BuildComponents()
{
    setObjectName(QStringLiteral("ISOSaveForm"));
    setWindowTitle(QStringLiteral("Saving ..."));
    Animate1 = NamedComponent(new QLabel, "Animate1", QStringLiteral("Copying"));
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(32, 32));
    NameLabel = NamedComponent(new QLabel, "NameLabel");
    NameLabel->setTextFormat(Qt::PlainText);
    SaveProgressBar = NamedComponent(new QProgressBar, "SaveProgressBar", QStringLiteral("Progress"));
    SaveProgressBar->setRange(0, 100);
    SaveProgressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1, 0, Qt::AlignHCenter);
    layout->addWidget(NameLabel);
    layout->addWidget(SaveProgressBar);
    resize(346, 135);
    // Centred on the primary screen and not on the owner. The size must be set before, as half of
    // it is subtracted.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (language_)
        language_->ApplyToForm(this);
}

QString TISOSaveForm::Text(const char* key, const char* english) const
{
    return QString::fromStdString(language_ ? language_->GetString(key, english) : std::string(english));
}

int TISOSaveForm::exec()
{
    // When nothing can be saved, the modal loop is still entered and ends through the queued
    // SaveDone, so both cases finish the same way.
    if (!FormCreate())
        EndEarly();
    return QDialog::exec();
}

void TISOSaveForm::EndEarly()
{
    // The result member keeps 1; the modal loop ends as soon as it runs.
    QMetaObject::invokeMethod(this, [this] { SaveDone(1); }, Qt::QueuedConnection);
}

// Returns false when no save was started: for audio without a target, or when the user gives up
// choosing a file.
bool TISOSaveForm::FormCreate()
{
    if (AudioDocument && !TargetPath)
        return false;
    // An image that cannot be written over its source needs another path, so the user is asked for
    // one here, before the worker exists.
    if (ImageDocument && !TargetPath && ImageDocument->SourceFile && ImageDocument->SourceFile->NoSaveInPlace) {
        OrvelFileDialogSettings fallback(nullptr, QStringLiteral("ISOSaveDialog"), QStringLiteral("Save ISO File"),
                                         QStringLiteral("ISO Image(*.iso)|*.iso"), QStringLiteral("iso"));
        // The owner's own dialog settings are preferred if it has a child of that name; the local
        // ones serve when there is none or no owner.
        const OrvelFileDialogSettings* dialog =
            parentWidget() ? parentWidget()->findChild<OrvelFileDialogSettings*>(QStringLiteral("ISOSaveDialog"))
                           : nullptr;
        const QString chosen = prompter_.SaveFile(this, dialog ? *dialog : fallback);
        if (chosen.isEmpty())
            return false;
        // TargetPath only points into this member, so ChosenPath must not change while the path is
        // in use.
        ChosenPath = chosen.toStdString();
        TargetPath = ChosenPath.c_str();
    }
    thread_ = std::make_unique<TISOSaveThread>(this);
    std::string name;
    if (TargetPath)
        name = LastComponent(TargetPath);
    else if (ImageDocument)
        name = LastComponent(ImageDocument->SourcePath);
    else if (DiskDocument)
        name = LastComponent(DiskDocument->ImagePath);
    const QString shown = QString::fromStdString(name);
    setWindowTitle(Text("27", "Saving %s").replace(QLatin1String("%s"), shown));
    NameLabel->setText(Text("28", "Now saving %s ...").replace(QLatin1String("%s"), shown));
    // Started last, since Execute reads TargetPath on the other thread and it must be final by
    // then.
    thread_->Start();
    return true;
}

// Follows the choice Execute makes: the target path, including one chosen in FormCreate, or else
// the document's own path. Audio without a target gives an empty string.
std::string TISOSaveForm::WrittenPath() const
{
    if (TargetPath)
        return TargetPath;
    if (ImageDocument)
        return ImageDocument->SourcePath;
    return DiskDocument ? DiskDocument->ImagePath : std::string();
}

void TISOSaveForm::SaveDone(int code)
{
    // There is no worker when exec ended early. Otherwise this call was its last step, so the join
    // is short.
    if (thread_) {
        thread_->Wait();
        thread_.reset();
    }
    CloseAllowed = true;
    // The member keeps the exact code for the caller, while the dialog's own result tells only OK
    // from Cancel.
    if (ImageDocument)
        ImageResult = code;
    else if (AudioDocument)
        AudioResult = code;
    else
        DiskResult = code;
    done(code == 0 ? kResultOk : kResultCancel);
}

void TISOSaveForm::Display(TISOSaveThread::Kind kind, int event, uint64_t value1, uint64_t value2)
{
    switch (event) {
    // value1 is the amount done and value2 the total; SetGauge takes the total first.
    case 1: orvel::uifforms::SetGauge(SaveProgressBar, value2, value1); break;
    case 5:
        if (kind != TISOSaveThread::kAudio)
            NameLabel->setText(Text("31", "Please wait, Computing CRC now ..."));
        break;
    case 6:
        // For an image, value1 carries the address of a UTF-8 text, with 0 meaning none. The kind
        // is tested first so that a number from another document is not read as an address.
        if (kind == TISOSaveThread::kImage && value1 != 0)
            NameLabel->setText(QString::fromUtf8(reinterpret_cast<const char*>(static_cast<uintptr_t>(value1))));
        break;
    default: break;
    }
}

void TISOSaveForm::closeEvent(QCloseEvent* event)
{
    // Only SaveDone sets the flag, so the window cannot be closed from under a running save.
    if (!CloseAllowed) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
