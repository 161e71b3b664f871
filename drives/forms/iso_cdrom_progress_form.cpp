/*
 * Reads a disc into an image file behind a modal progress dialog. MakeImageFromDisc shows the
 * make-image dialog first and then this one, whose constructor copies the choices into settings_
 * and starts the reading job on them. The job reports through ShowProgress, ChooseTrack and
 * Finished, which move their work to the window's thread before a widget is touched. settings_ is
 * shared with the job: Cancel raises a flag there, and the failure text is built from the error
 * code found there. canClose_ turns true only after the thread is joined, and until then the
 * dialog refuses to close.
 */
#include "drives/forms/iso_cdrom_progress_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "drives/forms/form_parts.h"
#include "drives/forms/iso_make_from_cdrom_form.h"
#include "drives/forms/iso_sel_session_form.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"

namespace {

constexpr const char* kMultiSessionNotice = "This is a multi-session disc, please select tract you want to export!";

}  // namespace

TISOCDRomProgressForm::TISOCDRomProgressForm(QWidget* owner, TISOMakeFromCDRomForm* makeForm,
                                             const OrvelMultiLanguage* language)
    : QDialog(owner), MakeForm(makeForm), language_(language)
{
    setObjectName(QStringLiteral("ISOCDRomProgressForm"));
    setWindowTitle(QStringLiteral("Import ISO from CDROM ...."));
    Animate1 = new QLabel(this);
    NamedComponent(Animate1, "Animate1");
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
    ExtractProgressBar = new QProgressBar(this);
    NamedComponent(ExtractProgressBar, "ExtractProgressBar", QStringLiteral("Progress"));
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    CancelBitBtn = new QPushButton(QStringLiteral("Cancel"), this);
    NamedComponent(CancelBitBtn, "CancelBitBtn");
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOCDRomProgressForm::CancelBitBtnClick);

    auto* top = new QHBoxLayout;
    top->addWidget(Animate1);
    top->addWidget(ExtractProgressBar, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CancelBitBtn);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(291, 114);
    if (language_ != nullptr)
        language_->ApplyToForm(this);
    // The job starts last, because its first progress step may arrive as soon as the thread runs
    // and needs the gauge in place.
    if (MakeForm != nullptr)
        FormCreate();
}

TISOCDRomProgressForm::~TISOCDRomProgressForm()
{
    // Without a thread nothing would ever set canClose_, and the loop below would not end.
    if (thread_ == nullptr)
        return;
    // A caller that drops the dialog mid-read: stop the job and let its
    // pending window steps run, then join.
    destroying_ = true;
    settings_.Cancelled = true;
    // canClose_ is set by ThreadTerminate, which Finished queues to this thread, so events must
    // run here. A plain join would block while the job waits for a window step.
    while (!canClose_)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TISOCDRomProgressForm::FormCreate()
{
    const _CDC_CDROM_INFO* drive = MakeForm->SelectedDrive();
    // The handle is borrowed from the make-image dialog's drive list, so that dialog must outlive
    // the job.
    settings_.Drive = drive != nullptr ? drive->handle : nullptr;
    settings_.MaxTransfer = drive != nullptr ? drive->maxTransfer : 23520;
    // The box reports -1 when nothing is chosen, which becomes 0, the first format.
    settings_.FormatIndex = std::max(0, MakeForm->FormatComboBox->currentIndex());
    // The check box keeps its tick when another format disables it, so the tick counts only
    // together with UIF.
    settings_.UsePassword = settings_.FormatIndex == kCdReadUif && MakeForm->PwdCheckBox->isChecked();
    if (settings_.UsePassword)
        settings_.Password = MakeForm->PwdEdit->text().toStdString();
    settings_.OutputPath = MakeForm->ISONameEdit->text().toStdString();
    mode_ = MakeForm->CDImageRadioButton->isChecked() ? 1 : 2;
    thread_ = std::make_unique<TCDReadThread>(settings_, mode_, this);
    thread_->Start();
}

void TISOCDRomProgressForm::CancelBitBtnClick()
{
    if (canClose_) {
        done(2);
        return;
    }
    // This only asks the job to stop. The dialog stays up until the job ends and ThreadTerminate
    // closes it.
    settings_.Cancelled = true;
    CancelBitBtn->setEnabled(false);
}

void TISOCDRomProgressForm::closeEvent(QCloseEvent* event)
{
    // The reading thread still calls into this object, so closing the window is refused while it
    // runs. Unlike Esc, this does not cancel the job.
    if (!canClose_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TISOCDRomProgressForm::ShowProgress(uint32_t minimum, uint32_t maximum, uint32_t position)
{
    // The lambda holds the arguments by reference, which works only because this call waits until
    // it has run.
    RunOnWindowThread(this, [&] {
        // QProgressBar counts in int; a DVD's sector count fits, larger
        // ranges are scaled down together.
        const uint32_t shift = maximum > 0x7FFFFFFF ? 1 : 0;
        // A maximum of 0x80000000 gives a shift of 1 and a range end of 0x40000000; a position of
        // 0x40000000 becomes 0x20000000, still half way.
        ExtractProgressBar->setRange(static_cast<int>(minimum >> shift), static_cast<int>(maximum >> shift));
        ExtractProgressBar->setValue(static_cast<int>(position >> shift));
    });
}

bool TISOCDRomProgressForm::ChooseTrack(const _Array<_CDC_TOC_DESC>& tracks, uint32_t capacity, int32_t* chosen)
{
    bool ok = false;
    RunOnWindowThread(this, [&] {
        // The chooser's list alone does not say why it came up.
        MakeForm->Prompter().Message(this, QString::fromUtf8(kMultiSessionNotice), QStringLiteral("Information"),
                                     OrvelButtons::Ok, OrvelIcon::Information);
        TISOSelSessionForm chooser(this, language_);
        // ShowTracks reads both fields, so they are filled first; capacity serves as the end of
        // the last track.
        chooser.Tracks = tracks;
        chooser.LeadOutStart = capacity;
        chooser.ShowTracks();
        if (chooser.exec() == 1) {
            *chosen = chooser.SelectedTrack;
            ok = true;
        }
    });
    return ok;
}

void TISOCDRomProgressForm::Finished()
{
    // Queued, because ThreadTerminate joins the reading thread and a thread cannot wait for its
    // own end.
    QMetaObject::invokeMethod(this, [this] { ThreadTerminate(); }, Qt::QueuedConnection);
}

void TISOCDRomProgressForm::ThreadTerminate()
{
    // The join comes before canClose_, so that nothing can close or destroy the dialog while the
    // thread still runs.
    thread_->Wait();
    canClose_ = true;
    if (destroying_)
        return;
    // A cancelled read closes like a finished one: the user asked for it.
    done(thread_->ModalResult());
}

QString CdReadFailureText(const CdReadSettings& settings, const OrvelMultiLanguage* language)
{
    static const char* const kKeys[] = {"8", "9", "10", "11", "12", "13", "14"};
    const int32_t code = settings.ErrorCode;
    // The key is picked by code - 1: code 1 takes "8" and code 7 takes "14".
    if (code >= kCdReadNoMedium && code <= kCdReadBadBootVolume)
        return LanguageText(language, kKeys[code - 1], CdReadErrorText(code));
    if (code == kCdReadSectorsLost)
        return QStringLiteral("%1 (%2 sectors)")
            .arg(QString::fromUtf8(CdReadErrorText(code)))
            .arg(static_cast<qulonglong>(settings.LostSectors));
    if (code == kCdReadNoAudioRead || code == kCdReadWriteFailed)
        return QString::fromUtf8(CdReadErrorText(code));
    return LanguageText(language, "15", "Failed to make ISO!");
}

int MakeImageFromDisc(QWidget* owner, OrvelPrompter& prompter, OrvelSettings& settings,
                      const OrvelMultiLanguage* language, const QString& drive)
{
    TISOMakeFromCDRomForm makeForm(owner, prompter, settings, language);
    // A drive that is not there is said so: reading whichever drive comes
    // first could make an image of the wrong disc.
    if (!drive.isEmpty() && !makeForm.SelectDrive(drive)) {
        prompter.Message(owner, NoSuchDriveText(drive), LanguageText(language, "2", "ERROR"), OrvelButtons::Ok,
                         OrvelIcon::Error);
        return 2;
    }
    if (makeForm.exec() != 1)
        return 2;
    // Hidden but kept alive: the progress dialog reads its widgets and uses its drive entry.
    makeForm.hide();
    TISOCDRomProgressForm progress(owner, &makeForm, language);
    const int result = progress.exec();
    if (result == 2)
        prompter.Message(owner, CdReadFailureText(progress.Settings(), language),
                         LanguageText(language, "2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
    return result;
}
