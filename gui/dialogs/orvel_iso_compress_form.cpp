/*
 * Compresses a disc image file to UIF from a modal window while a std::thread does the work.
 * CompressBitBtnClick checks the input and starts a worker, which copies the paths and password,
 * runs CompressImageToUIF and posts captions, gauge values and its end back through the event
 * queue, so widgets are changed on the window's thread. The two threads share two atomics of the
 * form: CancelRequested goes to the worker, ResultCode comes back. A run ends in
 * CompressThreadTerminate, which joins the worker and makes the window ready again, or in the
 * form's destructor.
 */
#include "gui/dialogs/orvel_iso_compress_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/uif_form_parts.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_writer.h"

using orvel::uifforms::SetGauge;

namespace {

// The caller handles 0 as success before it asks for a text, so the default covers the remaining
// failure codes without a text of their own.
const char* CompressFailureText(int code)
{
    switch (code) {
    case kUIFCompressCannotOpenSource: return "Can't open source file!";
    case kUIFCompressCannotCreateTarget: return "Can't create target file!";
    case kUIFErrorSource: return "Occur error when reading source file.";
    case kUIFErrorChecksum: return "Occur error when generating MD5 checksum.";
    default: return "Occur error when compressing file.";
    }
}

}  // namespace

// Made on the window's thread: the inputs are copied here, so the worker
// never waits for the window.
TOrvelISOCompressThread::TOrvelISOCompressThread(TOrvelISOCompressForm* form)
    : form_(form), sourcePath_(form->SrcFileEdit->text().toStdString()),
      targetPath_(form->DstFileEdit->currentText().toStdString()), usePassword_(form->PwdCheckBox->isChecked())
{
    // With the box off, password_ stays empty even if text is still left in the disabled password
    // field.
    if (usePassword_)
        password_ = form->PwdEdit->text().toStdString();
}

// Destroying a std::thread that is still joinable ends the program, so the destructor joins first.
// Resetting the form's thread_ therefore blocks until Execute has returned.
TOrvelISOCompressThread::~TOrvelISOCompressThread() { Wait(); }

void TOrvelISOCompressThread::Start()
{
    // The lambda holds this, so the object must outlive the thread; the join in the destructor
    // sees to that. Start is meant for one call per object, since assigning over a joinable
    // std::thread ends the program.
    thread_ = std::thread([this] { Execute(); });
}

void TOrvelISOCompressThread::Wait()
{
    // joinable() is false before Start and after a join, so Wait can be called again:
    // CompressThreadTerminate calls it, then the destructor does.
    if (thread_.joinable())
        thread_.join();
}

void TOrvelISOCompressThread::Execute()
{
    UIFCompressRequest request;
    request.SourcePath = sourcePath_;
    request.TargetPath = targetPath_;
    request.UsePassword = usePassword_;
    request.Password = password_;
    request.Progress = [this](uint64_t total, uint64_t done, int32_t phase) {
        return WriteProgress(total, done, phase);
    };
    // The code is stored before the end is posted, so CompressThreadTerminate finds the final
    // result.
    form_->ResultCode = CompressImageToUIF(request);
    TOrvelISOCompressForm* form = form_;
    // The call is queued because CompressThreadTerminate joins this very thread and so can't run
    // on it. The lambda takes the form pointer by value and not this, as the worker is deleted
    // while that call runs. If the form is destroyed first, Qt drops the queued call.
    QMetaObject::invokeMethod(form, [form] { form->CompressThreadTerminate(); }, Qt::QueuedConnection);
}

// Works out a whole percentage in units of 2048 and posts an update when the total, the phase or
// the percentage has changed, which keeps the window's event queue short. With total 1048576 (512
// units) and done 262144 (128 units) it gets 128 * 100 / 512 = 25.
bool TOrvelISOCompressThread::WriteProgress(uint64_t total, uint64_t done, int32_t phase)
{
    // lastPhase_ starts at -1, so the first call for phase 0 counts as a new range and is shown
    // even at 0%.
    const bool sameRange = total == lastTotal_ && phase == lastPhase_;
    lastTotal_ = total;
    lastDone_ = done;
    const uint64_t totalUnits = total / 2048;
    // A total below 2048 gives zero units; the test avoids a division by zero and leaves 0%.
    const uint32_t percent = totalUnits == 0 ? 0 : uint32_t(done / 2048 * 100 / totalUnits);
    if (!sameRange || percent != lastPercent_)
        ShowProgress(total, done, phase);
    return !form_->CancelRequested;
}

void TOrvelISOCompressThread::ShowProgress(uint64_t total, uint64_t done, int32_t phase)
{
    const uint64_t totalUnits = total / 2048;
    // lastPercent_ and lastPhase_ are stored here, when an update is really posted, so
    // WriteProgress compares against what was last shown.
    lastPercent_ = totalUnits == 0 ? 0 : uint32_t(done / 2048 * 100 / totalUnits);
    lastPhase_ = phase;
    const QString caption = (phase == 0 ? QStringLiteral("Compressing image ... (%1%)")
                                        : QStringLiteral("Generating MD5 checksum ... (%1%)"))
                                .arg(lastPercent_);
    TOrvelISOCompressForm* form = form_;
    // The caption and numbers are copied into the lambda because it runs later, on the window's
    // thread, when the arguments of this call are gone.
    QMetaObject::invokeMethod(
        form,
        [form, caption, totalUnits, done] {
            SetGauge(form->CompressGauge, totalUnits, done / 2048);
            form->setWindowTitle(caption);
        },
        Qt::QueuedConnection);
}

TOrvelISOCompressForm::TOrvelISOCompressForm(QWidget* owner, OrvelPrompter& prompter)
    : QDialog(owner), prompter_(prompter)
{
    setObjectName(QStringLiteral("OrvelISOCompressForm"));
    setWindowTitle(QStringLiteral("Compress CD/DVD image ..."));
    // The filter text alternates a caption and its patterns, parted by "|"; this one holds two
    // such pairs.
    CompressOpenDialog = new OrvelFileDialogSettings(
        this, QStringLiteral("CompressOpenDialog"), QStringLiteral("Choose ISO image file to compress"),
        QStringLiteral("CD/DVD image file(*.ISO,*.CUE,*.MDS,*.NRG,*.CCD)|*.ISO;*.CUE;*.MDS;*.NRG;*.CCD|"
                       "All Files(*.*)|*.*"),
        QStringLiteral("ISO"));
    DstSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("DstSaveDialog"), QString(),
                                                QStringLiteral("Universal Image Format(*.uif)|*.uif|All files(*.*)|*.*"),
                                                QStringLiteral("UIF"));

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
    auto* dstRow = new QHBoxLayout(DstGroupBox);
    dstRow->addWidget(DstFileEdit, 1);
    dstRow->addWidget(DstBrowseBtn);

    PwdGroupBox = new QGroupBox(this);
    NamedComponent(PwdGroupBox, "PwdGroupBox", QStringLiteral("Password protection"));
    PwdCheckBox = new QCheckBox(QStringLiteral("Enable Password Protection"), PwdGroupBox);
    NamedComponent(PwdCheckBox, "PwdCheckBox");
    PwdLabel = new QLabel(QStringLiteral("Password: (Max 31 characters):"), PwdGroupBox);
    NamedComponent(PwdLabel, "PwdLabel");
    PwdEdit = new QLineEdit(PwdGroupBox);
    NamedComponent(PwdEdit, "PwdEdit", QStringLiteral("Password"));
    CPwdLabel = new QLabel(QStringLiteral("Confirm Password: "), PwdGroupBox);
    NamedComponent(CPwdLabel, "CPwdLabel");
    CPwdEdit = new QLineEdit(PwdGroupBox);
    NamedComponent(CPwdEdit, "CPwdEdit", QStringLiteral("Confirm password"));
    for (QLineEdit* edit : {PwdEdit, CPwdEdit}) {
        // Keeps both fields within the 31 characters that the label names.
        edit->setMaxLength(31);
        edit->setEchoMode(QLineEdit::Password);
    }
    PwdLabel->setBuddy(PwdEdit);
    CPwdLabel->setBuddy(CPwdEdit);
    auto* pwdGrid = new QGridLayout(PwdGroupBox);
    pwdGrid->addWidget(PwdCheckBox, 0, 0, 1, 2);
    pwdGrid->addWidget(PwdLabel, 1, 0);
    pwdGrid->addWidget(PwdEdit, 1, 1);
    pwdGrid->addWidget(CPwdLabel, 2, 0);
    pwdGrid->addWidget(CPwdEdit, 2, 1);

    CompressGauge = new QProgressBar(this);
    NamedComponent(CompressGauge, "CompressGauge", QStringLiteral("Progress"));
    CompressGauge->setVisible(false);
    CompressBitBtn = new QPushButton(QStringLiteral("Compress"), this);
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
    layout->addWidget(PwdGroupBox);
    layout->addWidget(CompressGauge);
    layout->addLayout(buttons);
    resize(480, 330);

    // The signals are connected once all widgets exist, because the slots read several of them:
    // UpdateCompressButton looks at both paths, the check box and both password fields.
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TOrvelISOCompressForm::UpdateCompressButton);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TOrvelISOCompressForm::UpdateCompressButton);
    connect(PwdEdit, &QLineEdit::textChanged, this, &TOrvelISOCompressForm::UpdateCompressButton);
    connect(CPwdEdit, &QLineEdit::textChanged, this, &TOrvelISOCompressForm::UpdateCompressButton);
    connect(PwdCheckBox, &QCheckBox::toggled, this, &TOrvelISOCompressForm::PwdCheckBoxClick);
    connect(SrcBrowseBtn, &QPushButton::clicked, this, &TOrvelISOCompressForm::SrcBrowseBtnClick);
    connect(DstBrowseBtn, &QPushButton::clicked, this, &TOrvelISOCompressForm::DstBrowseBtnClick);
    connect(CompressBitBtn, &QPushButton::clicked, this, &TOrvelISOCompressForm::CompressBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TOrvelISOCompressForm::CloseBitBtnClick);
    // No signal has fired yet, so the first state is set by hand: password fields off, and
    // Compress off because the paths are empty.
    PwdCheckBoxClick();
}

TOrvelISOCompressForm::~TOrvelISOCompressForm()
{
    // The cancel must come before the reset, which joins; otherwise closing would wait for the
    // whole compression. Doing both in the destructor's body keeps the form's atomics alive for as
    // long as the worker uses them.
    CancelRequested = true;
    thread_.reset();
}

// Compress needs both paths, and with the box checked both password fields filled. Whether the
// passwords agree is left to CompressBitBtnClick.
void TOrvelISOCompressForm::UpdateCompressButton()
{
    bool ready = !SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty();
    if (PwdCheckBox->isChecked())
        ready = ready && !PwdEdit->text().isEmpty() && !CPwdEdit->text().isEmpty();
    CompressBitBtn->setEnabled(ready && !running_);
}

void TOrvelISOCompressForm::PwdCheckBoxClick()
{
    // running_ counts too, so SetRunning can call this at both ends of a run and get the fields
    // back in the state the box asks for.
    const bool on = PwdCheckBox->isChecked() && !running_;
    for (QWidget* widget : {static_cast<QWidget*>(PwdLabel), static_cast<QWidget*>(PwdEdit),
                            static_cast<QWidget*>(CPwdLabel), static_cast<QWidget*>(CPwdEdit)})
        widget->setEnabled(on);
    UpdateCompressButton();
}

void TOrvelISOCompressForm::SrcBrowseBtnClick()
{
    const QStringList chosen = prompter_.OpenFiles(this, *CompressOpenDialog, false);
    if (chosen.isEmpty())
        return;
    SrcFileEdit->setText(chosen.first());
    // A target is proposed only into an empty field, so a name already entered is kept.
    if (DstFileEdit->currentText().isEmpty())
        DstFileEdit->setEditText(QString::fromStdString(ProposedUIFTarget(chosen.first().toStdString())));
    UpdateCompressButton();
}

void TOrvelISOCompressForm::DstBrowseBtnClick()
{
    const QString chosen = prompter_.SaveFile(this, *DstSaveDialog);
    if (!chosen.isEmpty())
        DstFileEdit->setEditText(chosen);
    UpdateCompressButton();
}

void TOrvelISOCompressForm::SetRunning(bool running)
{
    // Set first, because PwdCheckBoxClick at the end, and UpdateCompressButton through it, read
    // running_.
    running_ = running;
    CompressGauge->setVisible(running);
    CloseBitBtn->setText(running ? QStringLiteral("Cancel") : QStringLiteral("&Close"));
    // A cancel disables this button; it is enabled again here for the next state.
    CloseBitBtn->setEnabled(true);
    for (QWidget* widget : {static_cast<QWidget*>(SrcGroupBox), static_cast<QWidget*>(DstGroupBox),
                            static_cast<QWidget*>(PwdGroupBox)})
        widget->setEnabled(!running);
    PwdCheckBoxClick();
}

void TOrvelISOCompressForm::CompressBitBtnClick()
{
    if (running_ || !CompressBitBtn->isEnabled())
        return;
    // Compared before any state changes, so after a mismatch the window is still idle with its
    // input intact.
    if (PwdCheckBox->isChecked() && PwdEdit->text() != CPwdEdit->text()) {
        prompter_.Message(this, orvel::uifforms::PasswordMismatchText(), QStringLiteral("Error"), OrvelButtons::Ok,
                          OrvelIcon::Error);
        return;
    }
    // Both atomics are cleared before the worker starts: a cancel left set would make its first
    // progress call answer false.
    ResultCode = 0;
    CancelRequested = false;
    SetRunning(true);
    thread_ = std::make_unique<TOrvelISOCompressThread>(this);
    thread_->Start();
}

void TOrvelISOCompressForm::CloseBitBtnClick()
{
    if (running_) {
        // This only asks for a stop. The worker sees it at its next progress call, and the window
        // stays in its running state until CompressThreadTerminate.
        CancelRequested = true;
        CloseBitBtn->setEnabled(false);
        return;
    }
    done(2);
}

void TOrvelISOCompressForm::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // Closing the window during a run acts as Cancel, and the ignored event keeps it open
        // until the worker has ended.
        CloseBitBtnClick();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TOrvelISOCompressForm::CompressThreadTerminate()
{
    // The worker posts this call as its last step, so the join has little left to wait for.
    if (thread_)
        thread_->Wait();
    thread_.reset();
    SetRunning(false);
    setWindowTitle(QStringLiteral("Compressing image ... "));
    // A cancel is tested before the result, so a stopped run shows no error even when ResultCode
    // isn't 0.
    if (CancelRequested)
        setWindowTitle(QStringLiteral("Compressing image ...(Cancelled by user) "));
    else if (ResultCode != 0)
        prompter_.Message(this, QString::fromLatin1(CompressFailureText(ResultCode)), QStringLiteral("ERROR"),
                          OrvelButtons::Ok, OrvelIcon::Error);
    else
        setWindowTitle(QStringLiteral("Compressing image ...(Success) "));
    ResultCode = 0;
    CancelRequested = false;
}

void ShowCompressImageWindow(QWidget* owner, OrvelPrompter& prompter)
{
    // The form lives on the stack: exec() returns once the dialog is done, and the destructor then
    // cleans up.
    TOrvelISOCompressForm form(owner, prompter);
    form.exec();
}
