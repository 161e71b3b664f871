/*
 * Runs a modal-style CD burn or erase on a worker thread while the dialog stays responsive. The
 * shared base class keeps the drive, speed and disc controls in step with the hardware, and the
 * two derived classes supply only the burn itself. A click clears Idle_ and starts the worker,
 * which is handed the dialog and reports through BeginBurn, BeginErase and the Set methods; these
 * do their work on the window thread. The worker's result is posted back to BurnThreadTerminate,
 * which joins the thread, sets Idle_ again and re-reads the drive. Cancelling is a request through
 * CancelRequested_, so the dialog has to stay alive until the worker has ended.
 */
#include "avdiscs/forms/disc_burn_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "avdiscs/audio_control.h"
#include "avdiscs/vcd_control.h"
#include "core/status_codes.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drives/forms/form_parts.h"
#include "drives/forms/iso_burn_cd_form.h"
#include "gui/common/prompter.h"

namespace {

// Groups 293 wide with a margin of 8 on either side: 8 + 293 + 8 = 309. The button row ends at the
// same edge, 210 + 91 + 8.
constexpr int kFormWidth = 309;

}  // namespace

// BuildComponents has to come first, since FormCreate resizes, hides and fills the widgets it
// makes. When no writer is found, the message box already appears from within this constructor.
TDiscBurnForm::TDiscBurnForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language,
                             const QString& caption, const QString& busyCaption)
    : QDialog(owner), prompter_(prompter), language_(language), busyCaption_(busyCaption)
{
    setWindowTitle(caption);
    BuildComponents();
    FormCreate();
}

// The drives are released only after the worker has ended, because it works with a handle from the
// drive list. The derived destructors have waited already, so the wait normally returns at once
// here.
TDiscBurnForm::~TDiscBurnForm()
{
    WaitForWorker();
    if (drivesOpen_)
        CDC_ReleaseDrives();
}

void TDiscBurnForm::WaitForWorker()
{
    // The dialog closes only while idle; should it go while a worker runs,
    // let the worker's calls through until it has ended and was joined.
    if (Idle_)
        return;
    CancelRequested_ = 1;
    // Idle_ becomes true only in BurnThreadTerminate, which arrives as a queued event, so events
    // must be processed for this loop to end. A plain join would hang when the worker is itself
    // waiting for the window thread. User input is held back so that no click acts on a dialog
    // that is going away.
    while (!Idle_)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void TDiscBurnForm::BuildComponents()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Destination CD-R/RW Driver"), this);
    NamedComponent(GroupBox1, "GroupBox1");
    GroupBox1->setGeometry(8, 6, 293, 72);
    Label1 = new QLabel(QStringLiteral("Choose your CD-R/RW"), GroupBox1);
    NamedComponent(Label1, "Label1");
    Label1->setGeometry(12, 20, 269, 18);
    DriverComboBox = new QComboBox(GroupBox1);
    NamedComponent(DriverComboBox, "DriverComboBox", QStringLiteral("Destination CD-R/RW drive"));
    DriverComboBox->setGeometry(12, 40, 269, 24);
    connect(DriverComboBox, &QComboBox::activated, this, &TDiscBurnForm::DriverComboBoxChange);

    GroupBox3 = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"), this);
    NamedComponent(GroupBox3, "GroupBox3");
    GroupBox3->setGeometry(8, 84, 293, 56);
    SpeedComboBox = new QComboBox(GroupBox3);
    NamedComponent(SpeedComboBox, "SpeedComboBox", QStringLiteral("Write speed"));
    SpeedComboBox->setGeometry(12, 22, 90, 24);
    // The activated signal comes only from a choice by the user. FillSpeeds clears and refills
    // this box on each pass, and a signal that also fired for changes made by code would lead
    // straight back into it.
    connect(SpeedComboBox, &QComboBox::activated, this, &TDiscBurnForm::SpeedComboBoxChange);
    Label2 = new QLabel(QStringLiteral("1x Speed  equal to  150KB"), GroupBox3);
    NamedComponent(Label2, "Label2");
    Label2->setGeometry(112, 22, 170, 24);

    TestWriteCheckBox = new QCheckBox(QStringLiteral("Test writing"), this);
    NamedComponent(TestWriteCheckBox, "TestWriteCheckBox");
    TestWriteCheckBox->setGeometry(16, 148, 130, 22);
    ProofCheckBox = new QCheckBox(QStringLiteral("Burn Proof"), this);
    NamedComponent(ProofCheckBox, "ProofCheckBox");
    ProofCheckBox->setGeometry(160, 148, 130, 22);

    discLabel = new QLabel(QStringLiteral("No CD-R/RW disc in"), this);
    NamedComponent(discLabel, "discLabel");
    discLabel->setAlignment(Qt::AlignCenter);
    discLabel->setGeometry(8, 180, 293, 22);
    ShowDisc(discLabel->text(), false);

    EraseBitBtn = new QPushButton(QStringLiteral("Erase"), this);
    NamedComponent(EraseBitBtn, "EraseBitBtn");
    EraseBitBtn->setGeometry(8, 218, 91, 32);
    EraseBitBtn->setEnabled(false);
    connect(EraseBitBtn, &QPushButton::clicked, this, &TDiscBurnForm::EraseBitBtnClick);
    BurnBitBtn = new QPushButton(QStringLiteral("Burn it !"), this);
    NamedComponent(BurnBitBtn, "BurnBitBtn");
    BurnBitBtn->setGeometry(109, 218, 91, 32);
    BurnBitBtn->setEnabled(false);
    BurnBitBtn->setDefault(true);
    connect(BurnBitBtn, &QPushButton::clicked, this, &TDiscBurnForm::BurnBitBtnClick);
    CloseBitBtn = new QPushButton(QStringLiteral("&Close"), this);
    NamedComponent(CloseBitBtn, "CloseBitBtn");
    CloseBitBtn->setGeometry(210, 218, 91, 32);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TDiscBurnForm::CloseBitBtnClick);

    // Below the buttons: shown only while a worker runs (the dialog grows).
    StatusLabel = new QLabel(this);
    NamedComponent(StatusLabel, "StatusLabel");
    StatusLabel->setGeometry(8, 268, 293, 20);
    StatusLabel->hide();
    ExtractProgressBar = new QProgressBar(this);
    NamedComponent(ExtractProgressBar, "ExtractProgressBar", QStringLiteral("Burn progress"));
    ExtractProgressBar->setGeometry(8, 296, 293, 22);
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    ExtractProgressBar->hide();

    EraseTimer = new QTimer(this);
    EraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    // One step every half second, see EraseTimerTimer.
    EraseTimer->setInterval(500);
    connect(EraseTimer, &QTimer::timeout, this, &TDiscBurnForm::EraseTimerTimer);
}

void TDiscBurnForm::FormCreate()
{
    SetBusy(false);
    CDC_OpenDrives();
    drivesOpen_ = true;
    FillDriveList();
}

// The size is fixed, so the user cannot drag the dialog open to the hidden status row; growing and
// showing the row belong together.
void TDiscBurnForm::SetBusy(bool busy)
{
    setFixedSize(kFormWidth, busy ? kBusyHeight : kIdleHeight);
    StatusLabel->setVisible(busy);
    ExtractProgressBar->setVisible(busy);
}

void TDiscBurnForm::ShowDisc(const QString& text, bool good)
{
    discLabel->setText(text);
    discLabel->setStyleSheet(good ? QStringLiteral("color: blue") : QStringLiteral("color: red"));
}

// Lists the drives that can write CD-R or CD-RW; one whose capabilities cannot be read is left out
// too.
void TDiscBurnForm::FillDriveList()
{
    Drives.Clear();
    DriverComboBox->clear();
    CDC_GetDriveList(Drives);
    for (int i = 0; i < Drives.GetCount(); ++i) {
        _CDC_CAPABILITIES caps{};
        if (!CDC_ReadCapabilities(Drives[i].handle, &caps) || (!caps.writeCdR && !caps.writeCdRw))
            continue;
        // The item carries the index into Drives, since skipped drives shift the rows: with a
        // reader at 0 and a writer at 1, row 0 of the box holds 1.
        DriverComboBox->addItem(QString::fromUtf8(Drives[i].name), i);
    }
    if (DriverComboBox->count() > 0)
        DriverComboBox->setCurrentIndex(0);
    // Called for an empty list as well: it then finds no drive and turns the controls off before
    // the message is shown.
    DriverComboBoxChange();
    if (DriverComboBox->count() == 0)
        prompter_.Message(this, QStringLiteral("Not found CD-R/RW Driver!"), QStringLiteral("Information"),
                          OrvelButtons::Ok, OrvelIcon::Information);
}

// Null when no row is selected or the stored index no longer fits Drives; callers have to test for
// it.
_CDC_HANDLE1* TDiscBurnForm::GetSelectedDrive() const
{
    if (DriverComboBox->currentIndex() < 0 || Drives.GetCount() == 0)
        return nullptr;
    const int index = DriverComboBox->currentData().toInt();
    return index >= 0 && index < Drives.GetCount() ? Drives[index].handle : nullptr;
}

void TDiscBurnForm::FillSpeeds(const _CDC_CAPABILITIES& caps, const _Array<_CDC_WRITE_SPEED_DESC>& speeds)
{
    // Must be read before the clear, which resets the current row to -1. What is kept is the row,
    // not the speed: row 5 remembered against a new list of 4 rows becomes row 3, the last one.
    const int remembered = SpeedComboBox->currentIndex();
    SpeedComboBox->clear();
    for (const auto& [text, speed] : BurnSpeedItems(caps, speeds))
        SpeedComboBox->addItem(text, speed);
    // The user picks a speed before the first burn; the choice is kept.
    if (SpeedComboBox->count() == 0 || remembered < 0)
        SpeedComboBox->setCurrentIndex(-1);
    else
        SpeedComboBox->setCurrentIndex(std::min(remembered, SpeedComboBox->count() - 1));
}

// Only takes permissions away and never enables a button, so the caller has to enable them first
// and then call this last.
void TDiscBurnForm::CheckDisc(_CDC_HANDLE1* drive)
{
    uint8_t ready = 0;
    _CDC_DISC_INFO info{};
    if (!CDC_TestUnitReady(drive, &ready) || !ready || !CDC_ReadDiscInformation(drive, &info)) {
        EraseBitBtn->setEnabled(false);
        BurnBitBtn->setEnabled(false);
        ShowDisc(QStringLiteral("No CD-R/RW disc in"), false);
        return;
    }
    if (!info.erasable)
        EraseBitBtn->setEnabled(false);
    ShowDisc(info.erasable ? QStringLiteral("CD-RW disc in") : QStringLiteral("CD-R disc in"), true);
    // Blank means both states are 0. A used CD-RW loses only the burn button: erase stays as the
    // caller left it, so the disc can be blanked.
    if (info.discStatus != 0 || info.lastSessionState != 0) {
        BurnBitBtn->setEnabled(false);
        ShowDisc(info.erasable ? QStringLiteral("CD-RW disc in, but not blank") : QStringLiteral("The disc is not blank"),
                 false);
    }
}

// Works out the state of the controls afresh: everything is enabled, then the drive's abilities, a
// missing speed and the disc each switch off what they rule out. It also serves as the re-read
// before and after a worker's job.
void TDiscBurnForm::DriverComboBoxChange()
{
    _CDC_HANDLE1* drive = GetSelectedDrive();
    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds(28);
    QWidget* const controls[] = {EraseBitBtn, BurnBitBtn, TestWriteCheckBox, ProofCheckBox, SpeedComboBox};
    if (drive == nullptr || !CDC_GetWriteSpeeds(drive, &caps, speeds) || (!caps.writeCdR && !caps.writeCdRw)) {
        for (QWidget* control : controls)
            control->setEnabled(false);
        ShowDisc(QStringLiteral("No CD-R/RW disc in"), false);
        return;
    }
    for (QWidget* control : controls)
        control->setEnabled(true);
    if (!caps.writeCdRw)
        EraseBitBtn->setEnabled(false);
    if (!caps.testWrite)
        TestWriteCheckBox->setEnabled(false);
    FillSpeeds(caps, speeds);
    // Has to follow FillSpeeds, which decides whether a row is selected; until the user has picked
    // a speed, burning stays off.
    if (SpeedComboBox->currentIndex() < 0)
        BurnBitBtn->setEnabled(false);
    CheckDisc(drive);
}

// Picking a speed alone does not allow a burn. The full pass also checks the disc again, and
// FillSpeeds keeps the row just picked.
void TDiscBurnForm::SpeedComboBoxChange()
{
    DriverComboBoxChange();
}

// During a burn the close button is left on, as it then serves to cancel.
void TDiscBurnForm::DisableControls(bool alsoClose)
{
    QWidget* const controls[] = {EraseBitBtn,   BurnBitBtn,     TestWriteCheckBox,
                                 ProofCheckBox, DriverComboBox, SpeedComboBox};
    for (QWidget* control : controls)
        control->setEnabled(false);
    if (alsoClose)
        CloseBitBtn->setEnabled(false);
}

// Allowed tells the worker whether its button was still enabled after the last check of the drive.
// It reads the widgets, so it belongs on the window thread.
DiscBurnSettings TDiscBurnForm::Settings(bool allowed) const
{
    DiscBurnSettings settings;
    settings.Drive = GetSelectedDrive();
    settings.Allowed = allowed ? 1 : 0;
    settings.TestWrite = TestWriteCheckBox->isChecked() ? 1 : 0;
    settings.BurnProof = ProofCheckBox->isChecked() ? 1 : 0;
    // 0xFFFF is passed when no speed row is selected.
    settings.WriteSpeed =
        SpeedComboBox->currentIndex() < 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>(SpeedComboBox->currentData().toInt());
    const int index = DriverComboBox->currentIndex() < 0 ? -1 : DriverComboBox->currentData().toInt();
    if (index >= 0 && index < Drives.GetCount())
        settings.MaxTransfer = Drives[index].maxTransfer;
    return settings;
}

// Called by the worker before it burns. The disc may have been changed since the click, so the
// drive is read again and the outcome travels in Allowed. The lambda fills a local by reference,
// so it must have finished before RunOnWindowThread returns.
DiscBurnSettings TDiscBurnForm::BeginBurn()
{
    DiscBurnSettings settings;
    RunOnWindowThread(this, [this, &settings] {
        DriverComboBoxChange();
        // Must precede DisableControls, which turns the burn button off and would make Allowed 0
        // every time.
        settings = Settings(BurnBitBtn->isEnabled());
        DisableControls(false);
        CloseBitBtn->setText(QStringLiteral("&Cancel"));
        setWindowTitle(busyCaption_);
    });
    return settings;
}

// Same order as BeginBurn, but judged by the erase button. The dialog grows here, whereas for a
// burn it grows with the first SetRange or SetProgress.
DiscBurnSettings TDiscBurnForm::BeginErase()
{
    DiscBurnSettings settings;
    RunOnWindowThread(this, [this, &settings] {
        DriverComboBoxChange();
        settings = Settings(EraseBitBtn->isEnabled());
        // An erase cannot be cancelled.
        DisableControls(true);
        SetBusy(true);
    });
    return settings;
}

void TDiscBurnForm::SetRange(int32_t minimum, int32_t maximum)
{
    RunOnWindowThread(this, [=, this] {
        // A maximum below the minimum gives an empty range: 10 and 5 become 10 to 10.
        ExtractProgressBar->setRange(minimum, std::max(minimum, maximum));
        ExtractProgressBar->setValue(minimum);
        SetBusy(true);
    });
}

void TDiscBurnForm::SetStatus(const std::string& text, int32_t position)
{
    const QString shown = QString::fromStdString(text);
    RunOnWindowThread(this, [=, this] {
        // QProgressBar ignores a value outside its range, so the position is clamped: 120 on a
        // range of 0 to 100 shows as a full bar instead of leaving the old value.
        ExtractProgressBar->setValue(std::clamp(position, ExtractProgressBar->minimum(), ExtractProgressBar->maximum()));
        StatusLabel->setText(shown);
    });
}

void TDiscBurnForm::SetProgress(int32_t maximum, int32_t position)
{
    RunOnWindowThread(this, [=, this] {
        // A maximum of 0 or less gives the range 0 to 0, which Qt draws as a moving busy bar.
        ExtractProgressBar->setRange(0, std::max(0, maximum));
        ExtractProgressBar->setValue(std::clamp(position, 0, std::max(0, maximum)));
        SetBusy(true);
    });
}

void TDiscBurnForm::SetStatusText(const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    RunOnWindowThread(this, [=, this] { StatusLabel->setText(shown); });
}

std::string TDiscBurnForm::Text(const char* number, const char* english)
{
    return LanguageText(language_, number, english).toStdString();
}

void TDiscBurnForm::StartWorker(bool erase)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first.
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([this, erase] {
        const int result = erase ? EraseCdDisc(*this) : Burn();
        // Queued, so that it runs on the window thread: BurnThreadTerminate joins the worker, and
        // a thread cannot join itself.
        QMetaObject::invokeMethod(this, [this, erase, result] { BurnThreadTerminate(erase, result); },
                                  Qt::QueuedConnection);
    });
}

void TDiscBurnForm::BurnBitBtnClick()
{
    if (!Idle_)
        return;
    Idle_ = false;
    // Cleared before the worker starts, so that neither an old request stops the new burn nor a
    // new one is wiped out.
    CancelRequested_ = 0;
    StartWorker(false);
}

// Title, text and timer are set here at once, as the bar of an erase is driven by the timer.
void TDiscBurnForm::EraseBitBtnClick()
{
    if (!Idle_)
        return;
    setWindowTitle(busyCaption_);
    StatusLabel->setText(QStringLiteral("Erasing now ..."));
    EraseTimer->start();
    ExtractProgressBar->setValue(0);
    CancelRequested_ = 0;
    Idle_ = false;
    StartWorker(true);
}

// Shows elapsed time, not the drive's progress. On the range 0 to 100 the bar fills in 100 steps
// of 500 ms, about 50 seconds, and then stays full until the worker ends.
void TDiscBurnForm::EraseTimerTimer()
{
    if (ExtractProgressBar->value() < ExtractProgressBar->maximum())
        ExtractProgressBar->setValue(ExtractProgressBar->value() + 1);
}

void TDiscBurnForm::CloseBitBtnClick()
{
    if (Idle_) {
        done(kResultOk);
        return;
    }
    // Only asks the worker to stop; the dialog stays open. The button goes off so that the request
    // is made once, and BurnThreadTerminate turns it on again.
    CancelRequested_ = 1;
    CloseBitBtn->setEnabled(false);
}

void TDiscBurnForm::reject()
{
    // Esc and the close box close only an idle dialog.
    if (Idle_)
        QDialog::reject();
}

// The close box arrives here and Esc in reject, so both need the idle test.
void TDiscBurnForm::closeEvent(QCloseEvent* event)
{
    if (Idle_)
        event->accept();
    else
        event->ignore();
}

// Runs on the window thread as the worker's last message. Result 0 counts as success even when a
// cancel was requested too late; any other result after a request is shown as a cancel, without an
// error box.
void TDiscBurnForm::BurnThreadTerminate(bool erase, int result)
{
    if (worker_.joinable())
        worker_.join();
    // Set only after the join, because WaitForWorker takes it as the sign that the thread is gone.
    Idle_ = true;
    if (erase) {
        CancelRequested_ = 0;
        EraseTimer->stop();
        // A refused or failed blank says so; the disc is read again below.
        if (result != 0)
            prompter_.Message(this, QString::fromUtf8(ErrorText(result)), QStringLiteral("ERROR"), OrvelButtons::Ok,
                              OrvelIcon::Error);
    } else if (result == 0) {
        setWindowTitle(busyCaption_ + QStringLiteral(" (Success)"));
    } else if (CancelRequested_) {
        setWindowTitle(busyCaption_ + QStringLiteral(" (Cancel)"));
    } else {
        prompter_.Message(this, QString::fromUtf8(ErrorText(result)), QStringLiteral("ERROR"), OrvelButtons::Ok,
                          OrvelIcon::Error);
        setWindowTitle(busyCaption_ + QStringLiteral(" (Failure)"));
    }
    CancelRequested_ = 0;
    // DriverComboBoxChange does not touch this box, so it has to be enabled by hand.
    DriverComboBox->setEnabled(true);
    CloseBitBtn->setEnabled(true);
    CloseBitBtn->setText(QStringLiteral("&Close"));
    // Reads the disc again, so a disc that is no longer blank switches the burn button off.
    DriverComboBoxChange();
    SetBusy(false);
    // A burn may have left another range; the erase timer counts on 0 to 100.
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
}

TVCDBurnForm::TVCDBurnForm(QWidget* owner, TOrvelVCDControl* document, const std::string& tempFolder,
                           OrvelPrompter& prompter, const OrvelMultiLanguage* language)
    : TDiscBurnForm(owner, prompter, language, QStringLiteral("Burn VCD/SVCD"), QStringLiteral("Burn VCD!")),
      document_(document), tempFolder_(tempFolder)
{
    setObjectName(QStringLiteral("VCDBurnForm"));
}

// The worker calls Burn() of this class: it has to end before this part of
// the dialog goes.
TVCDBurnForm::~TVCDBurnForm()
{
    WaitForWorker();
}

// Runs on the worker thread. 0 means success; other values are turned into a message with
// ErrorText.
int TVCDBurnForm::Burn()
{
    return BurnVideoCdDisc(document_, tempFolder_, *this);
}

TAudioBurnForm::TAudioBurnForm(QWidget* owner, TOrvelAudioControl* document, OrvelPrompter& prompter,
                               const OrvelMultiLanguage* language)
    : TDiscBurnForm(owner, prompter, language, QStringLiteral("Burn Audio CD"), QStringLiteral("Burn Audio CD!")),
      document_(document)
{
    setObjectName(QStringLiteral("AudioBurnForm"));
}

// Waits here for the same reason as TVCDBurnForm: in the base destructor Burn() and document_ of
// this class would already be gone.
TAudioBurnForm::~TAudioBurnForm()
{
    WaitForWorker();
}

// Runs on the worker thread, with the same meaning of the result as in TVCDBurnForm.
int TAudioBurnForm::Burn()
{
    return BurnAudioDisc(document_, *this);
}
