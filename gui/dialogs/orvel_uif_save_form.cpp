/*
 * Runs a UIF save on a worker thread behind a modal progress window. RunUIFSave fills in the form,
 * starts the worker and enters the event loop. The worker copies the form's inputs into a request,
 * calls SaveDocumentAsUIF and posts progress back as queued calls. Its last queued call joins the
 * thread and closes the window, leaving the status in ResultCode.
 */
#include "gui/dialogs/orvel_uif_save_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "generation/uif_save.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_image_file.h"
#include "gui/dialogs/uif_form_parts.h"

using orvel::uifforms::SetGauge;

TOrvelUIFSaveThread::TOrvelUIFSaveThread(TOrvelUIFSaveForm* form) : form_(form) {}

TOrvelUIFSaveThread::~TOrvelUIFSaveThread() { Wait(); }

void TOrvelUIFSaveThread::Start()
{
    thread_ = std::thread([this] { Execute(); });
}

// The joinable test allows repeated calls: SaveThreadTerminate waits here, then the destructor
// does so again. Destroying a std::thread that is still joinable would end the program.
void TOrvelUIFSaveThread::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

// Posts an update only when the whole percent changes, so frequent callbacks do not flood the
// event queue. Position 512 of 2048 gives 25; position 520 gives 25 again and posts nothing. The
// zero test guards the division.
int TOrvelUIFSaveThread::GenerateProgress(OrvelOuputControl*, void* user, int event, uint64_t position,
                                          uint64_t total)
{
    auto* self = static_cast<TOrvelUIFSaveThread*>(user);
    if (event != 1 || total == 0)
        return 0;
    const uint32_t percent = uint32_t(position * 100 / total);
    if (percent == self->lastPercent_)
        return 0;
    self->lastPercent_ = percent;
    TOrvelUIFSaveForm* form = self->form_;
    // Widgets belong to the GUI thread, so the call is queued there with its numbers captured by
    // value.
    QMetaObject::invokeMethod(
        form, [form, position, total] { SetGauge(form->SaveProgressBar, total, position); }, Qt::QueuedConnection);
    return 0;
}

// Shares lastPercent_ with GenerateProgress, so a different percent here moves the gauge, even
// backwards. A total of 1048576 with 262144 done becomes 512 and 128 units, or 25 percent.
void TOrvelUIFSaveThread::WriteProgress(uint64_t total, uint64_t done, int32_t phase)
{
    TOrvelUIFSaveForm* form = form_;
    const uint64_t totalUnits = total / 2048, doneUnits = done / 2048;
    const uint32_t percent = totalUnits == 0 ? 0 : uint32_t(doneUnits * 100 / totalUnits);
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        QMetaObject::invokeMethod(
            form, [form, totalUnits, doneUnits] { SetGauge(form->SaveProgressBar, totalUnits, doneUnits); },
            Qt::QueuedConnection);
    }
    // Starting from -1, lastPhase_ lets the first call with phase 0 set the label.
    if (phase != lastPhase_) {
        lastPhase_ = phase;
        const QString text = phase == 0 ? QStringLiteral("Compressing image ...")
                                        : QStringLiteral("Generating MD5 checksum ...");
        QMetaObject::invokeMethod(form, [form, text] { form->NameLabel->setText(text); }, Qt::QueuedConnection);
    }
}

// Runs on the worker and reads the form's inputs without a lock, so they must not change after
// Start.
void TOrvelUIFSaveThread::Execute()
{
    UIFSaveRequest request;
    request.TargetPath = form_->TargetPath.toStdString();
    request.UsePassword = form_->UsePassword;
    request.Password = form_->Password.toStdString();
    request.KeepProtection = form_->KeepProtection;
    request.CompressionLevel = form_->CompressionLevel;
    request.TempFolder = form_->TempFolder.toStdString();
    request.GenerateProgress = &TOrvelUIFSaveThread::GenerateProgress;
    request.GenerateUser = this;
    request.WriteProgress = [this](uint64_t total, uint64_t done, int32_t phase) {
        WriteProgress(total, done, phase);
    };
    lastPhase_ = -1;
    form_->ResultCode = SaveDocumentAsUIF(form_->Document, request);
    TOrvelUIFSaveForm* form = form_;
    // Posted after ResultCode is stored, and run on the GUI thread because a thread cannot join
    // itself.
    QMetaObject::invokeMethod(form, [form] { form->SaveThreadTerminate(); }, Qt::QueuedConnection);
}

TOrvelUIFSaveForm::TOrvelUIFSaveForm(QWidget* owner, const QString& targetPath, OrvelISOControl* document)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), TargetPath(targetPath),
      Document(document)
{
    setObjectName(QStringLiteral("OrvelUIFSaveForm"));
    setWindowTitle(QStringLiteral("Saving ..."));
    Animate1 = new QProgressBar(this);
    NamedComponent(Animate1, "Animate1", QStringLiteral("Working"));
    Animate1->setRange(0, 0);  // a busy indicator: it runs while the save does
    Animate1->setTextVisible(false);
    NameLabel = new QLabel(this);
    NamedComponent(NameLabel, "NameLabel");
    SaveProgressBar = new QProgressBar(this);
    NamedComponent(SaveProgressBar, "SaveProgressBar", QStringLiteral("Progress"));
    SaveProgressBar->setRange(0, 100);
    SaveProgressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1);
    layout->addWidget(NameLabel);
    layout->addWidget(SaveProgressBar);
    resize(380, 130);
    // Centres on the primary screen, not on the owner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TOrvelUIFSaveForm::~TOrvelUIFSaveForm()
{
    // The worker's queued steps name this window; it is joined before the
    // window goes, and what it queued is dropped with the window.
    thread_.reset();
}

void TOrvelUIFSaveForm::StartSaveThread()
{
    // A second start would replace thread_, whose destructor blocks until the first save ends.
    if (running_)
        return;
    running_ = true;
    thread_ = std::make_unique<TOrvelUIFSaveThread>(this);
    thread_->Start();
}

void TOrvelUIFSaveForm::SaveThreadTerminate()
{
    if (thread_)
        thread_->Wait();
    thread_.reset();
    running_ = false;
    // Code 0 closes with 1, any other with 2; ResultCode keeps the exact status. running_ is
    // cleared first so closeEvent no longer refuses.
    done(ResultCode == 0 ? 1 : 2);
}

void TOrvelUIFSaveForm::closeEvent(QCloseEvent* event)
{
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// A null SourceFile gives false, as dynamic_cast of null yields null.
bool IsUIFSource(const OrvelISOControl& document)
{
    return dynamic_cast<OrvelUIFFile*>(document.SourceFile) != nullptr ||
           dynamic_cast<OrvelUIFImageFile*>(document.SourceFile) != nullptr;
}

int RunUIFSave(QWidget* owner, OrvelISOControl* document, const QString& targetPath, bool usePassword,
               const QString& password, bool keepProtection, int32_t compressionLevel, const QString& tempFolder)
{
    TOrvelUIFSaveForm form(owner, targetPath, document);
    form.UsePassword = usePassword;
    form.Password = password;
    form.KeepProtection = keepProtection;
    form.CompressionLevel = compressionLevel;
    form.TempFolder = tempFolder;
    // Even a save that ends at once cannot close the window early: its queued call waits for the
    // event loop in exec.
    form.StartSaveThread();
    form.exec();
    return form.ResultCode;
}
