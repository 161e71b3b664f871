/*
 * Decompresses a UIF image from a modal window while a std::thread does the work.
 * CompressBitBtnClick starts a worker that runs DecompressUIFImage with two hooks: one posts
 * progress to the window without waiting, the other stops the worker until the user has answered a
 * password question on the window's thread. Because the worker can wait for the window, the form's
 * destructor keeps handling events until the worker reports itself finished, and only then joins.
 * In a normal run, DecompressThreadTerminate joins it and makes the window ready again.
 * CancelRequested and ResultCode are shared atomics.
 */
#include "gui/dialogs/orvel_iso_decompress_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/uif_form_parts.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/uif_decompress.h"

using orvel::uifforms::RunBlocking;
using orvel::uifforms::SetGauge;

namespace {

// A failed open and a missing password share one text, so a password question that the user
// dismisses can end in the same message as a wrong password.
const char* DecompressFailureText(int code)
{
    switch (code) {
    case kUIFDecompressNotUIF: return "The source file is not invalidate UIF image!";
    case kUIFDecompressVerifyFailed: return "Fail to verify UIF image, The UIF image may be corrupt!";
    case kUIFDecompressOpenFailed:
    case kUIFDecompressNoPassword: return "Fail to open UIF image, You may enter the wrong password!";
    case kUIFDecompressCannotCreate: return "Can't create target file";
    default: return "Occur error when Decompressing file.";
    }
}

}  // namespace

// Made on the window's thread: the paths are copied here.
TOrvelISODecompressThread::TOrvelISODecompressThread(TOrvelISODecompressForm* form)
    : form_(form), sourcePath_(form->SrcFileEdit->text().toStdString()),
      targetPath_(form->DstFileEdit->currentText().toStdString())
{
}

// Joins before the std::thread member goes, since destroying a joinable one ends the program.
TOrvelISODecompressThread::~TOrvelISODecompressThread() { Wait(); }

void TOrvelISODecompressThread::Start()
{
    thread_ = std::thread([this] { Execute(); });
}

void TOrvelISODecompressThread::Wait()
{
    // False before Start and after a join, so the second Wait, from the destructor, does nothing.
    if (thread_.joinable())
        thread_.join();
}

void TOrvelISODecompressThread::Execute()
{
    // Both hooks capture this and run while DecompressUIFImage is at work, so the worker object
    // must stay alive until that call returns.
    UIFDecompressHooks hooks;
    hooks.Progress = [this](int phase, uint64_t done, uint64_t total) { return SetProgress(phase, done, total); };
    hooks.AskPassword = [this](int attempt, std::string* password) { return AskPassword(attempt, password); };
    form_->ResultCode = DecompressUIFImage(sourcePath_, targetPath_, hooks);
    // The pointer is copied because the queued lambda must not reach through the worker, which
    // DecompressThreadTerminate deletes.
    TOrvelISODecompressForm* form = form_;
    // Set after the last use of the hooks, so no password question can follow and the form's
    // destructor may stop handling events. Its join still waits for the post below, which needs
    // the form alive.
    finished_ = true;
    QMetaObject::invokeMethod(form, [form] { form->DecompressThreadTerminate(); }, Qt::QueuedConnection);
}

bool TOrvelISODecompressThread::AskPassword(int attempt, std::string* password)
{
    // After a cancel the user isn't asked any more; false ends the request.
    if (form_->CancelRequested)
        return false;
    QString text;
    bool ok = false;
    // The lambda writes text and ok by reference and both are read right after, so this relies on
    // RunBlocking returning only when the lambda has run.
    RunBlocking(form_, [&] {
        // While the form is being destroyed no dialog is opened: ok stays false and the request
        // counts as refused. destroying_ can be a plain bool because it is set and read on the
        // window's thread.
        if (form_->destroying_)
            return;
        const QString caption =
            attempt == 0 ? QString::fromUtf8(kPasswordCaption) : QString::fromUtf8(kPasswordInvalidCaption);
        ok = form_->prompter_.Password(form_, caption, &text);
    });
    *password = ok ? text.toStdString() : std::string();
    // An accepted but empty password counts as no answer.
    return ok && !password->empty();
}

bool TOrvelISODecompressThread::SetProgress(int phase, uint64_t done, uint64_t total)
{
    // Whole percentage in units of 2048: total 10240 (5 units) and done 4096 (2 units) give 2 *
    // 100 / 5 = 40. A total below 2048 has no full unit and would divide by zero, so it gives 0.
    const uint32_t percent = total < 2048 ? 0 : uint32_t(done / 2048 * 100 / (total / 2048));
    // phase_ and lastPercent_ start at 0, so shown_ is needed to let a first call with phase 0 at
    // 0% through. Later calls that change neither value post nothing.
    if (phase != phase_ || percent != lastPercent_ || !shown_) {
        phase_ = phase;
        lastPercent_ = percent;
        shown_ = true;
        ShowProgress(phase, done, total, percent);
    }
    return !form_->CancelRequested;
}

void TOrvelISODecompressThread::ShowProgress(int phase, uint64_t done, uint64_t total, uint32_t percent)
{
    const QString caption = (phase == kUIFDecompressPhaseVerify ? QStringLiteral("Verifying UIF image ... (%1%)")
                                                                : QStringLiteral("Decompress UIF image ... (%1%)"))
                                .arg(percent);
    TOrvelISODecompressForm* form = form_;
    QMetaObject::invokeMethod(
        form,
        [form, caption, done, total] {
            // SetGauge takes the total before the done value, the reverse of the order used by the
            // methods here.
            SetGauge(form->CompressGauge, total / 2048, done / 2048);
            form->setWindowTitle(caption);
        },
        Qt::QueuedConnection);
}

TOrvelISODecompressForm::TOrvelISODecompressForm(QWidget* owner, OrvelPrompter& prompter)
    : QDialog(owner), prompter_(prompter)
{
    setObjectName(QStringLiteral("OrvelISODecompressForm"));
    setWindowTitle(QStringLiteral("Decompress UIF Image ..."));
    DecompressOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("DecompressOpenDialog"), QString(),
                                                       QStringLiteral("Universal Image Format(*.uif)|*.UIF|All Files(*.*)|*.*"),
                                                       QStringLiteral("UIF"));
    DstSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("DstSaveDialog"), QString(),
                                                QStringLiteral("All files(*.*)|*.*"), QStringLiteral("ISO"));

    SrcGroupBox = new QGroupBox(QStringLiteral("Choose source file: "), this);
    NamedComponent(SrcGroupBox, "SrcGroupBox");
    SrcFileEdit = new QLineEdit(SrcGroupBox);
    NamedComponent(SrcFileEdit, "SrcFileEdit", QStringLiteral("Source file"));
    SrcBrowseBtn = new QPushButton(QStringLiteral("..."), SrcGroupBox);
    NamedComponent(SrcBrowseBtn, "SrcBrowseBtn", QStringLiteral("Browse for the source file"));
    auto* srcRow = new QHBoxLayout(SrcGroupBox);
    srcRow->addWidget(SrcFileEdit, 1);
    srcRow->addWidget(SrcBrowseBtn);

    DstGroupBox = new QGroupBox(QStringLiteral("Choose output file: "), this);
    NamedComponent(DstGroupBox, "DstGroupBox");
    DstFileEdit = new QComboBox(DstGroupBox);
    DstFileEdit->setEditable(true);
    NamedComponent(DstFileEdit, "DstFileEdit", QStringLiteral("Output file"));
    DstBrowseBtn = new QPushButton(QStringLiteral("..."), DstGroupBox);
    NamedComponent(DstBrowseBtn, "DstBrowseBtn", QStringLiteral("Browse for the output file"));
    NoteLabel = new QLabel(QStringLiteral("Warning: Please ignore the file extension, OrvelDisc will automatically "
                                          "append the extension to the output filename."),
                           DstGroupBox);
    NamedComponent(NoteLabel, "NoteLabel");
    NoteLabel->setWordWrap(true);
    auto* dstColumn = new QVBoxLayout(DstGroupBox);
    auto* dstRow = new QHBoxLayout;
    dstRow->addWidget(DstFileEdit, 1);
    dstRow->addWidget(DstBrowseBtn);
    dstColumn->addLayout(dstRow);
    dstColumn->addWidget(NoteLabel);

    CompressGauge = new QProgressBar(this);
    NamedComponent(CompressGauge, "CompressGauge", QStringLiteral("Progress"));
    CompressGauge->setVisible(false);
    CompressBitBtn = new QPushButton(QStringLiteral("Decompress"), this);
    NamedComponent(CompressBitBtn, "CompressBitBtn");
    CloseBitBtn = new QPushButton(QStringLiteral("&Close"), this);
    NamedComponent(CloseBitBtn, "CloseBitBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CompressBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SrcGroupBox);
    layout->addWidget(DstGroupBox);
    layout->addWidget(CompressGauge);
    layout->addLayout(buttons);
    resize(480, 260);

    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TOrvelISODecompressForm::UpdateDecompressButton);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TOrvelISODecompressForm::UpdateDecompressButton);
    connect(SrcBrowseBtn, &QPushButton::clicked, this, &TOrvelISODecompressForm::SrcBrowseBtnClick);
    connect(DstBrowseBtn, &QPushButton::clicked, this, &TOrvelISODecompressForm::DstBrowseBtnClick);
    connect(CompressBitBtn, &QPushButton::clicked, this, &TOrvelISODecompressForm::CompressBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TOrvelISODecompressForm::CloseBitBtnClick);
    // Both paths are still empty, so this starts the window with Decompress disabled.
    UpdateDecompressButton();
}

TOrvelISODecompressForm::~TOrvelISODecompressForm()
{
    // A finished run has already reset thread_, so there is nothing to stop.
    if (!thread_)
        return;
    // A window dropped mid-run: stop the worker and let a password request
    // it may be waiting on come back (unanswered) before joining.
    destroying_ = true;
    CancelRequested = true;
    // Joining at once could leave both threads waiting for each other: the worker for its password
    // answer, this one for the worker. Handling events lets the pending request run and return
    // false.
    while (!thread_->Finished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    thread_.reset();
}

void TOrvelISODecompressForm::UpdateDecompressButton()
{
    CompressBitBtn->setEnabled(!running_ && !SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty());
}

void TOrvelISODecompressForm::SrcBrowseBtnClick()
{
    const QStringList chosen = prompter_.OpenFiles(this, *DecompressOpenDialog, false);
    if (chosen.isEmpty())
        return;
    SrcFileEdit->setText(chosen.first());
    // Only an empty output field gets a proposal, so a name already entered is kept.
    if (DstFileEdit->currentText().isEmpty())
        DstFileEdit->setEditText(QString::fromStdString(ReplaceFileExtension(chosen.first().toStdString(), ".iso")));
    UpdateDecompressButton();
}

void TOrvelISODecompressForm::DstBrowseBtnClick()
{
    const QString chosen = prompter_.SaveFile(this, *DstSaveDialog);
    if (!chosen.isEmpty())
        DstFileEdit->setEditText(chosen);
    UpdateDecompressButton();
}

void TOrvelISODecompressForm::SetRunning(bool running)
{
    // Set first, because UpdateDecompressButton reads it at the end.
    running_ = running;
    CompressGauge->setVisible(running);
    CloseBitBtn->setText(running ? QStringLiteral("Cancel") : QStringLiteral("&Close"));
    // CloseBitBtnClick disables the button on a cancel; each change of state makes it usable
    // again.
    CloseBitBtn->setEnabled(true);
    SrcGroupBox->setEnabled(!running);
    DstGroupBox->setEnabled(!running);
    UpdateDecompressButton();
}

void TOrvelISODecompressForm::CompressBitBtnClick()
{
    if (running_ || !CompressBitBtn->isEnabled())
        return;
    // The result and cancel of an earlier run are cleared before the worker can read them.
    ResultCode = 0;
    CancelRequested = false;
    SetRunning(true);
    thread_ = std::make_unique<TOrvelISODecompressThread>(this);
    thread_->Start();
}

void TOrvelISODecompressForm::CloseBitBtnClick()
{
    if (running_) {
        // Only a request: the worker notices it at its next progress call or password question,
        // and the window stays busy until DecompressThreadTerminate.
        CancelRequested = true;
        CloseBitBtn->setEnabled(false);
        return;
    }
    done(2);
}

void TOrvelISODecompressForm::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // Closing during a run acts as Cancel; the window stays open until the worker has ended.
        CloseBitBtnClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TOrvelISODecompressForm::DecompressThreadTerminate()
{
    // The event loop in the destructor can deliver this queued call. Returning here keeps thread_
    // in place for that loop, which still asks it whether it has finished.
    if (destroying_)
        return;
    if (thread_)
        thread_->Wait();
    thread_.reset();
    SetRunning(false);
    setWindowTitle(QStringLiteral("Decompressing UIF image ... "));
    // A cancelled run shows no failure text, whatever code came back.
    if (!CancelRequested && ResultCode != 0)
        prompter_.Message(this, QString::fromLatin1(DecompressFailureText(ResultCode)), QStringLiteral("ERROR"),
                          OrvelButtons::Ok, OrvelIcon::Error);
    // Cleared last, since the test and the message above still read them.
    ResultCode = 0;
    CancelRequested = false;
}

void ShowDecompressImageWindow(QWidget* owner, OrvelPrompter& prompter)
{
    // exec() returns once the dialog is done; the form on the stack is then destroyed.
    TOrvelISODecompressForm form(owner, prompter);
    form.exec();
}
