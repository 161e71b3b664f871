/*
 * Runs the burn dialog around one refresh, DriverComboBoxChange, which reads the chosen drive and
 * its disc and sets the buttons, speeds and append flag from them. A click on Burn or Erase starts
 * a thread that calls back for its settings, and those callbacks repeat the refresh on the
 * window's thread before they disable the controls. When the thread ends, a queued handler joins
 * it, reports the result and refreshes again. The flag idle_ keeps a second run from starting and
 * the window from closing meanwhile, and cancelled_ carries a cancel request to the thread.
 */
#include "drives/forms/iso_burn_cd_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_recording.h"
#include "drives/forms/form_parts.h"
#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "imagefiles/raw_cd_image_file.h"
#include "imagetree/iso_control.h"

namespace {

// Labels and pattern lists alternate, split by '|', which makes four filters here. An edit has to
// keep the pairs complete, or the labels and patterns after it change places.
const char kImageFilter[] =
    "ISO Files(*.iso;*.uif;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;"
    "*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima)|*.uif;*.iso;*.bin;*.IMG;*.nrg;"
    "*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;"
    "*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima;*.cue|VCD/SVCD image files(*.cue)|*.cue|Audio CD Image(*.cue)|*.cue|"
    "All Files(*.*)|*.*";

// What the label says when the used disc in the writer takes a further
// session of the disc the open image was read from; null: not appendable.
const char* ContinueText(uint16_t profile)
{
    // The codes are the ones DetectDisc compares against. A profile added to one place usually
    // needs a look at the other.
    switch (profile) {
    case 0x09: return "Continue Multisession CD-R";
    case 0x0A: return "Continue Multisession CD-RW";
    case 0x11: return "Continue Multisession DVD-R";
    case 0x13:
    case 0x14: return "Continue Multisession DVD-RW";
    case 0x1B: return "Continue Multisession DVD+R";
    case 0x1A: return "Continue Multisession DVD+RW";
    default: return nullptr;
    }
}

}  // namespace

// Integer division gives the label while the item keeps the exact speed: a descriptor of 2822
// reads "16X" (2822 / 176 = 16) and still carries 2822. Without descriptors, a maximum of 1411
// gives 8 and so 2X, 4X, 6X and 8X, the last carrying 1408. A maximum below 352 leaves the list
// empty.
std::vector<std::pair<QString, int>> BurnSpeedItems(const _CDC_CAPABILITIES& caps,
                                                    const _Array<_CDC_WRITE_SPEED_DESC>& speeds)
{
    std::vector<std::pair<QString, int>> items;
    if (speeds.GetCount() > 0) {
        for (int i = 0; i < speeds.GetCount(); ++i) {
            const int kbs = speeds[i].writeSpeed;
            items.emplace_back(QStringLiteral("%1X").arg(kbs / 176), kbs);
        }
        return items;
    }
    const int most = caps.maxWriteSpeed / 176;
    for (int k = 2; k <= most; k += 2) items.emplace_back(QStringLiteral("%1X").arg(k), k * 176);
    return items;
}

TISOBurnCDForm::TISOBurnCDForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language,
                               const std::string& tempFolder)
    : TISOBurnCDForm(owner, nullptr, prompter, language, tempFolder)
{
}

// A mode other than 1 drops the document, and the dialog then works in image-file mode, since
// OpenImageMode only tests document_ for null.
std::unique_ptr<TISOBurnCDForm> TISOBurnCDForm::CreateForOpenImage(QWidget* owner, int mode,
                                                                   OrvelISOControl* document,
                                                                   OrvelPrompter& prompter,
                                                                   const OrvelMultiLanguage* language,
                                                                   const std::string& tempFolder)
{
    return std::unique_ptr<TISOBurnCDForm>(
        new TISOBurnCDForm(owner, mode == 1 ? document : nullptr, prompter, language, tempFolder));
}

// The order of the three calls matters: LayOut places widgets that BuildComponents made, and
// FormCreate fills them and runs the first refresh. The document is borrowed and is not deleted
// here.
TISOBurnCDForm::TISOBurnCDForm(QWidget* owner, OrvelISOControl* document, OrvelPrompter& prompter,
                               const OrvelMultiLanguage* language, const std::string& tempFolder)
    : QDialog(owner), prompter_(prompter), language_(language), document_(document), tempFolder_(tempFolder)
{
    setObjectName(QStringLiteral("ISOBurnCDForm"));
    setWindowTitle(QStringLiteral("Burn CD!"));
    BuildComponents();
    LayOut();
    FormCreate();
}

TISOBurnCDForm::~TISOBurnCDForm()
{
    if (thread_ != nullptr) {
        // Dropped mid-burn by its owner: stop the routine and let the
        // steps it waits on run, then join.
        cancelled_ = true;
        // The thread's calls block until this thread has run them, so joining straight away would
        // deadlock. Processing events serves those calls and also the queued end handler that sets
        // threadEnded_. After a run that ended earlier, thread_ is still set but the flag is
        // already true, and the loop is skipped.
        while (!threadEnded_)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        thread_->WaitFor();
    }
    // Pairs with CDC_OpenDrives in FormCreate. It comes after the join because the thread works
    // with a handle from the drive list.
    CDC_ReleaseDrives();
}

QString TISOBurnCDForm::Lang(const char* number, const char* english) const
{
    return LanguageText(language_, number, english);
}

void TISOBurnCDForm::BuildComponents()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Destination CD-R/RW Driver"), this);
    NamedComponent(GroupBox1, "GroupBox1");
    Label1 = new QLabel(QStringLiteral("Choose your CD-R/RW"), GroupBox1);
    NamedComponent(Label1, "Label1");
    DriverComboBox = new QComboBox(GroupBox1);
    NamedComponent(DriverComboBox, "DriverComboBox");
    Label1->setBuddy(DriverComboBox);
    GroupBox2 = new QGroupBox(QStringLiteral("CD Image File"), this);
    NamedComponent(GroupBox2, "GroupBox2");
    ISONameEdit = new QLineEdit(GroupBox2);
    NamedComponent(ISONameEdit, "ISONameEdit", QStringLiteral("Image file"));
    BrowserBtn = new QToolButton(GroupBox2);
    NamedComponent(BrowserBtn, "BrowserBtn", QStringLiteral("Browse"));
    BrowserBtn->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    BrowserBtn->setAutoRaise(true);
    GroupBox3 = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"), this);
    NamedComponent(GroupBox3, "GroupBox3");
    SpeedComboBox = new QComboBox(GroupBox3);
    NamedComponent(SpeedComboBox, "SpeedComboBox", QStringLiteral("Write speed"));
    GroupBox4 = new QGroupBox(QStringLiteral("Format "), this);
    NamedComponent(GroupBox4, "GroupBox4");
    Mode1Btn = new QRadioButton(QStringLiteral("Mode 1"), GroupBox4);
    NamedComponent(Mode1Btn, "Mode1Btn");
    Mode1Btn->setChecked(true);
    Mode2Btn = new QRadioButton(QStringLiteral("Mode 2 / XA"), GroupBox4);
    NamedComponent(Mode2Btn, "Mode2Btn");
    TestWriteCheckBox = new QCheckBox(QStringLiteral("Test writing"), this);
    NamedComponent(TestWriteCheckBox, "TestWriteCheckBox");
    ProofCheckBox = new QCheckBox(QStringLiteral("Burn Proof"), this);
    NamedComponent(ProofCheckBox, "ProofCheckBox");
    FCDCheckBox = new QCheckBox(QStringLiteral("Finalize CD"), this);
    NamedComponent(FCDCheckBox, "FCDCheckBox");
    FCDCheckBox->setToolTip(QStringLiteral("No further writing possible!"));
    discLabel = new QLabel(this);
    NamedComponent(discLabel, "discLabel");
    discLabel->setAlignment(Qt::AlignCenter);
    EraseBitBtn = new QPushButton(QStringLiteral("Erase"), this);
    NamedComponent(EraseBitBtn, "EraseBitBtn");
    BurnBitBtn = new QPushButton(QStringLiteral("Burn it !"), this);
    NamedComponent(BurnBitBtn, "BurnBitBtn");
    BurnBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton(QStringLiteral("&Close"), this);
    NamedComponent(CloseBitBtn, "CloseBitBtn");
    // Both stay off until a refresh finds a writer with a usable disc.
    EraseBitBtn->setEnabled(false);
    BurnBitBtn->setEnabled(false);
    StatusLabel = new QLabel(this);
    NamedComponent(StatusLabel, "StatusLabel");
    ExtractProgressBar = new QProgressBar(this);
    NamedComponent(ExtractProgressBar, "ExtractProgressBar", QStringLiteral("Progress"));
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    ISOOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("ISOOpenDialog"), QString(),
                                                QString::fromUtf8(kImageFilter), QStringLiteral("iso"));
    EraseTimer = new QTimer(this);
    EraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    // EraseTimerTimer adds one step per tick, so the 0 to 100 gauge fills in about 50 seconds.
    EraseTimer->setInterval(500);

    // The signal activated fires only on a choice by the user. Refilling a list or setting its
    // index in code therefore does not start a refresh, and such code calls DriverComboBoxChange
    // itself where it needs one.
    connect(DriverComboBox, &QComboBox::activated, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(SpeedComboBox, &QComboBox::activated, this, &TISOBurnCDForm::DriverComboBoxChange);
    // Unlike activated, textChanged also fires on setText, so a name put in by BrowserBtnClick
    // refreshes the buttons without a further call.
    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(BrowserBtn, &QToolButton::clicked, this, &TISOBurnCDForm::BrowserBtnClick);
    connect(BurnBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::BurnBitBtnClick);
    connect(EraseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::EraseBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::CloseBitBtnClick);
    connect(EraseTimer, &QTimer::timeout, this, &TISOBurnCDForm::EraseTimerTimer);
}

void TISOBurnCDForm::LayOut()
{
    auto* destination = new QHBoxLayout(GroupBox1);
    destination->addWidget(Label1);
    destination->addWidget(DriverComboBox, 1);
    auto* image = new QHBoxLayout(GroupBox2);
    image->addWidget(ISONameEdit, 1);
    image->addWidget(BrowserBtn);
    auto* speed = new QVBoxLayout(GroupBox3);
    speed->addWidget(SpeedComboBox);
    auto* format = new QVBoxLayout(GroupBox4);
    format->addWidget(Mode1Btn);
    format->addWidget(Mode2Btn);
    auto* middle = new QHBoxLayout;
    middle->addWidget(GroupBox3, 3);
    middle->addWidget(GroupBox4, 2);
    auto* options = new QHBoxLayout;
    options->addWidget(TestWriteCheckBox);
    options->addWidget(ProofCheckBox);
    options->addWidget(FCDCheckBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(EraseBitBtn);
    buttons->addWidget(BurnBitBtn);
    buttons->addWidget(CloseBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addLayout(middle);
    layout->addLayout(options);
    layout->addWidget(discLabel);
    layout->addLayout(buttons);
    layout->addWidget(StatusLabel);
    layout->addWidget(ExtractProgressBar);
    // The window follows its size hint, so it grows and shrinks when SetExpanded shows or hides
    // the status line and progress bar.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(340);
}

void TISOBurnCDForm::FormCreate()
{
    if (language_ != nullptr)
        language_->ApplyToForm(this);
    SetExpanded(false);
    // One reference on the drive list while the dialog lives: the thread's
    // drive handle stays valid.
    CDC_OpenDrives();
    if (OpenImageMode()) {
        // This setText already triggers a refresh, before the drive list is filled.
        // GetSelectedDrive returns null at that point, and the refresh after the list is filled
        // sets the real state.
        ISONameEdit->setText(QStringLiteral("The current opening CD/DVD image."));
        ISONameEdit->setEnabled(false);
        BrowserBtn->setEnabled(false);
    }
    FillDriveList();
    // Preselects the writer that holds the open disc, if it is in the list, so that the first
    // state shown is for the disc a session could be appended to.
    if (_CDC_HANDLE1* source = OpenImageDrive()) {
        for (int item = 0; item < DriverComboBox->count(); ++item)
            if (Drives[DriverComboBox->itemData(item).toInt()].handle == source) {
                DriverComboBox->setCurrentIndex(item);
                break;
            }
    }
    // Needed because setCurrentIndex above does not emit activated. Without it the disc label and
    // speeds would still describe the first writer.
    DriverComboBoxChange();
}

void TISOBurnCDForm::SetExpanded(bool expanded)
{
    StatusLabel->setVisible(expanded);
    ExtractProgressBar->setVisible(expanded);
}

// Tests isHidden rather than isVisible, because isVisible is also false for a shown child while
// the dialog itself is not on screen.
bool TISOBurnCDForm::Expanded() const { return !ExtractProgressBar->isHidden(); }

_CDC_HANDLE1* TISOBurnCDForm::OpenImageDrive() const
{
    if (document_ == nullptr)
        return nullptr;
    // The cast gives null both for a missing source and for one of another type, so an image that
    // is not read from a drive ends up as "no drive".
    auto* disc = dynamic_cast<OrvelRawCDImageFile*>(document_->SourceFile);
    if (disc == nullptr || disc->DriveFile() == nullptr)
        return nullptr;
    return disc->DriveFile()->Drive();
}

// Drives that cannot be queried or that write neither CD-R nor CD-RW are left out, so item
// positions and Drives positions differ. Each item stores its Drives index: if only Drives[2] is a
// writer, item 0 carries 2. Code that needs the drive has to go through itemData.
void TISOBurnCDForm::FillDriveList()
{
    DriverComboBox->clear();
    CDC_GetDriveList(Drives);
    for (int i = 0; i < Drives.GetCount(); ++i) {
        _CDC_CAPABILITIES caps{};
        if (!CDC_ReadCapabilities(Drives[i].handle, &caps) || (!caps.writeCdR && !caps.writeCdRw))
            continue;
        DriverComboBox->addItem(QString::fromUtf8(Drives[i].name), i);
    }
    DriverComboBox->setCurrentIndex(DriverComboBox->count() > 0 ? 0 : -1);
    DriverComboBoxChange();
    if (DriverComboBox->count() == 0)
        prompter_.Message(this, Lang("34", "Not found CD-R/RW Driver!"), Lang("35", "Information"), OrvelButtons::Ok,
                          OrvelIcon::Information);
}

// Returns null for no selection, an empty drive list or a stored index outside it. The refresh
// treats null like a drive without a disc.
_CDC_HANDLE1* TISOBurnCDForm::GetSelectedDrive() const
{
    const int item = DriverComboBox->currentIndex();
    if (item < 0 || Drives.GetCount() == 0)
        return nullptr;
    const int index = DriverComboBox->itemData(item).toInt();
    return index >= 0 && index < Drives.GetCount() ? Drives[index].handle : nullptr;
}

void TISOBurnCDForm::ShowDisc(const QString& text, bool blue)
{
    discLabel->setText(text);
    discLabel->setStyleSheet(blue ? QStringLiteral("color: blue;") : QStringLiteral("color: red;"));
}

void TISOBurnCDForm::EnableDriveControls(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, FCDCheckBox,
                                                     ProofCheckBox, SpeedComboBox})
        w->setEnabled(enabled);
}

void TISOBurnCDForm::FillSpeeds(const _CDC_CAPABILITIES& caps, const _Array<_CDC_WRITE_SPEED_DESC>& speeds)
{
    // Read before clear(), which resets the index to -1.
    const int remembered = SpeedComboBox->currentIndex();
    SpeedComboBox->clear();
    for (const auto& [text, kbs] : BurnSpeedItems(caps, speeds)) SpeedComboBox->addItem(text, kbs);
    // The user picks a speed once; after that a refresh keeps the choice by
    // place, or takes the last one when the new list is shorter.
    int choice = -1;
    if (SpeedComboBox->count() > 0 && remembered >= 0)
        choice = remembered < SpeedComboBox->count() ? remembered : SpeedComboBox->count() - 1;
    // Also undoes Qt's own selection, since adding the first item to an empty combo box makes it
    // current. Until the user has picked a speed the index goes back to -1. With place 5
    // remembered and only four speeds now, the choice becomes 3.
    SpeedComboBox->setCurrentIndex(choice);
    if (choice < 0)
        BurnBitBtn->setEnabled(false);
}

// Works from general to specific: all drive controls go on, then capabilities, speeds and disc
// each adjust them, and the image name is checked last. Moving a step changes the outcome, because
// later steps override earlier ones.
void TISOBurnCDForm::DriverComboBoxChange()
{
    _CDC_HANDLE1* drive = GetSelectedDrive();
    // Cleared first so that a flag from an earlier disc cannot survive the early return. Only
    // DetectDisc sets it again.
    appendSession_ = false;
    _CDC_CAPABILITIES caps{};
    _Array<_CDC_WRITE_SPEED_DESC> speeds(8);
    if (drive == nullptr || !CDC_GetWriteSpeeds(drive, &caps, speeds) || (!caps.writeCdR && !caps.writeCdRw)) {
        EnableDriveControls(false);
        ShowDisc(Lang("36", "No CD-R/RW disc in"), false);
        return;
    }
    EnableDriveControls(true);
    EraseBitBtn->setEnabled(caps.writeCdRw != 0);
    TestWriteCheckBox->setEnabled(caps.testWrite != 0);
    FillSpeeds(caps, speeds);
    DetectDisc(drive);
    // Comes after DetectDisc, which can switch Burn on, so that an empty name still keeps it off.
    // With an open image there is no name to wait for.
    if (!OpenImageMode() && ISONameEdit->text().isEmpty())
        BurnBitBtn->setEnabled(false);
}

// Sets the disc label, and narrows or widens what the refresh has enabled. Erase stays on only for
// an erasable disc; Burn stays as it was for a blank one and is decided anew for the rest.
void TISOBurnCDForm::DetectDisc(_CDC_HANDLE1* drive)
{
    _CDC_DISC_INFO info{};
    uint8_t ready = 0;
    if (!CDC_TestUnitReady(drive, &ready) || !ready || !CDC_ReadDiscInformation(drive, &info)) {
        EraseBitBtn->setEnabled(false);
        BurnBitBtn->setEnabled(false);
        ShowDisc(Lang("36", "No CD-R/RW disc in"), false);
        return;
    }
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t profile = 0;
    // With profile 0 no DVD test matches, so the label falls back to the plain CD-R or CD-RW text
    // and no append is offered.
    if (!CDC_GetProfiles(drive, profiles, &profile))
        profile = 0;
    QString text;
    if (info.erasable) {
        text = Lang("38", "CD-RW disc in");
        if (profile == 0x13 || profile == 0x14) text = QStringLiteral("DVD-RW disc in");
        if (profile == 0x1A) text = QStringLiteral("DVD+RW disc in");
    } else {
        EraseBitBtn->setEnabled(false);
        text = Lang("37", "CD-R disc in");
        if (profile == 0x1B) text = QStringLiteral("DVD+R disc in");
        if (profile == 0x11) text = QStringLiteral("DVD-R disc in");
    }
    ShowDisc(text, true);
    // Both values zero means a blank disc here. The label is already right, and Burn keeps the
    // state the speed list gave it.
    if (info.discStatus == 0 && info.lastSessionState == 0)
        return;
    // Appending needs two things: the open image comes from a disc in a drive, and the profile is
    // one ContinueText knows. In image-file mode there is no open document, so a used disc goes on
    // to the tests below.
    const char* more = OpenImageDrive() != nullptr ? ContinueText(profile) : nullptr;
    if (more != nullptr) {
        ShowDisc(QString::fromUtf8(more), true);
        BurnBitBtn->setEnabled(true);
        appendSession_ = true;
        return;
    }
    // A used disc that is not appended to blocks burning. An erasable one keeps its Erase button,
    // so the user can blank it first; only DVD+RW turns Burn back on.
    BurnBitBtn->setEnabled(false);
    if (!info.erasable) {
        ShowDisc(Lang("39", "The disc is not blank"), false);
    } else if (profile == 0x13 || profile == 0x14) {
        ShowDisc(QStringLiteral("DVD-RW disc in, but not blank"), false);
    } else if (profile == 0x1A) {
        // A DVD+RW is written over in place.
        ShowDisc(QStringLiteral("DVD+RW disc in"), true);
        BurnBitBtn->setEnabled(true);
    } else {
        ShowDisc(Lang("40", "CD-RW disc in, but not blank"), false);
    }
}

// An empty list leaves the current name alone.
void TISOBurnCDForm::BrowserBtnClick()
{
    const QStringList chosen = prompter_.OpenFiles(this, *ISOOpenDialog, false);
    if (!chosen.isEmpty())
        ISONameEdit->setText(chosen.first());
}

// The flags are reset before the thread exists, since it may poll Cancelled as soon as it starts.
// Replacing thread_ drops the previous thread object, which BurnThreadTerminate has joined by
// then. The append choice is fixed here and an erase never carries it.
void TISOBurnCDForm::StartThread(bool erase)
{
    idle_ = false;
    cancelled_ = false;
    threadEnded_ = false;
    thread_ = std::make_unique<TBurnThread>(this, erase, !erase && appendSession_);
    // The thread ends on its own thread: the end handler is queued to ours,
    // which joins first.
    thread_->OnTerminate = [this](TBurnThread&) {
        // Queued and not blocking: the handler joins the thread, and a thread waiting for its own
        // join would hang. It also means threadEnded_ is touched on the window's thread only, so
        // it needs no atomic.
        QMetaObject::invokeMethod(
            this,
            [this] {
                threadEnded_ = true;
                BurnThreadTerminate();
            },
            Qt::QueuedConnection);
    };
    thread_->Start();
}

void TISOBurnCDForm::BurnBitBtnClick()
{
    if (!idle_)
        return;
    // The disc may have been changed since the last refresh, so the state is read again and the
    // button checked before a thread starts.
    DriverComboBoxChange();
    if (BurnBitBtn->isEnabled())
        StartThread(false);
}

// Starts without a refresh of its own. TakeEraseSettings does that on the thread's request and
// reports in EraseEnabled whether the disc can still be erased.
void TISOBurnCDForm::EraseBitBtnClick()
{
    if (!idle_)
        return;
    setWindowTitle(Lang("42", "Burn CD!"));
    StatusLabel->setText(Lang("44", "Erasing now ..."));
    EraseTimer->start();
    ExtractProgressBar->setValue(0);
    StartThread(true);
}

void TISOBurnCDForm::EraseTimerTimer()
{
    // An erase reports no progress: the gauge shows time passing.
    if (ExtractProgressBar->value() < ExtractProgressBar->maximum())
        ExtractProgressBar->setValue(ExtractProgressBar->value() + 1);
}

// While a burn runs this button only asks for a stop. The dialog stays open, and the button stays
// disabled until BurnThreadTerminate enables it again, so the request is made once.
void TISOBurnCDForm::CloseBitBtnClick()
{
    if (idle_) {
        done(1);
        return;
    }
    cancelled_ = true;
    CloseBitBtn->setEnabled(false);
}

// Does nothing during a run, so Esc cannot close the dialog under a working thread.
void TISOBurnCDForm::reject()
{
    if (idle_)
        done(1);
}

void TISOBurnCDForm::closeEvent(QCloseEvent* event)
{
    if (!idle_) {
        event->ignore();
        return;
    }
    // QDialog's handler calls reject() for a visible dialog, so the title bar ends with the same
    // result 1 as the Close button.
    QDialog::closeEvent(event);
}

void TISOBurnCDForm::DisableForAction(bool erase)
{
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, FCDCheckBox,
                                                     ProofCheckBox, ISONameEdit, BrowserBtn, DriverComboBox,
                                                     SpeedComboBox, Mode1Btn, Mode2Btn})
        w->setEnabled(false);
    CloseBitBtn->setEnabled(!erase);  // an erase cannot be cancelled
}

// The lambda fills a local by reference, which works because RunOnWindowThread returns only after
// the step has run.
BurnFormSettings TISOBurnCDForm::TakeBurnSettings()
{
    BurnFormSettings s;
    RunOnWindowThread(this, [&] {
        s.Drive = GetSelectedDrive();
        DriverComboBoxChange();
        // Has to be read after the refresh and before DisableForAction, which switches the button
        // off and would make this 0 each time.
        s.BurnEnabled = BurnBitBtn->isEnabled() ? 1 : 0;
        DisableForAction(false);
        CloseBitBtn->setText(Lang("41", "&Cancel"));
        setWindowTitle(Lang("42", "Burn CD!"));
        s.ImagePath = ISONameEdit->text().toStdString();
        s.TestWrite = TestWriteCheckBox->isChecked() ? 1 : 0;
        s.Finalize = FCDCheckBox->isChecked() ? 1 : 0;
        s.BurnProof = ProofCheckBox->isChecked() ? 1 : 0;
        s.Mode1 = Mode1Btn->isChecked() ? 1 : 0;
        const int speed = SpeedComboBox->currentIndex();
        // Passes the stored speed, not the label: an item made as 16 * 176 gives 2816. Without a
        // chosen speed the value is 0xFFFF.
        s.WriteSpeed = speed < 0 ? 0xFFFF : static_cast<uint16_t>(SpeedComboBox->itemData(speed).toInt());
        const int item = DriverComboBox->currentIndex();
        if (item >= 0)
            s.MaxTransfer = Drives[DriverComboBox->itemData(item).toInt()].maxTransfer;
    });
    return s;
}

// Same order as for a burn: refresh, read the button, then disable. The dialog expands here so
// that the timer-driven gauge can be seen.
EraseFormSettings TISOBurnCDForm::TakeEraseSettings()
{
    EraseFormSettings s;
    RunOnWindowThread(this, [&] {
        s.Drive = GetSelectedDrive();
        DriverComboBoxChange();
        s.EraseEnabled = EraseBitBtn->isEnabled() ? 1 : 0;
        DisableForAction(true);
        SetExpanded(true);
    });
    return s;
}

void TISOBurnCDForm::SetRange(int32_t minimum, int32_t maximum, int32_t position)
{
    RunOnWindowThread(this, [&] {
        // The range goes first, because QProgressBar ignores a value outside its current range.
        ExtractProgressBar->setRange(minimum, maximum);
        ExtractProgressBar->setValue(position);
        SetExpanded(true);
    });
}

void TISOBurnCDForm::SetStatus(const std::string& text, int32_t position)
{
    RunOnWindowThread(this, [&] {
        ExtractProgressBar->setValue(position);
        StatusLabel->setText(QString::fromStdString(text));
    });
}

// A cancelled prompt returns an empty string, which the caller cannot tell from an empty password.
// Any attempt other than 0 shows the invalid-password caption.
std::string TISOBurnCDForm::AskPassword(int attempt)
{
    std::string typed;
    RunOnWindowThread(this, [&] {
        const QString caption = attempt != 0 ? QString::fromUtf8(kPasswordInvalidCaption)
                                             : QStringLiteral("Please entery password");
        QString password;
        if (prompter_.Password(this, caption, &password))
            typed = password.toStdString();
    });
    return typed;
}

// Runs directly on the calling thread, as it looks up a text and touches no widget.
std::string TISOBurnCDForm::Text(const char* number, const char* english)
{
    return Lang(number, english).toStdString();
}

bool TISOBurnCDForm::ConfirmNewDVDSession()
{
    bool go = false;
    RunOnWindowThread(this, [&] {
        const QString text = QStringLiteral(
            "As you are about to create an new session onto multisession write once DVD disc, Session no .2 and "
            "above will not be readable with some DVD-ROM drivers and operating systems prior to Windows XP.\n"
            "Click Ok to burn it anyway, or click Cancel.");
        go = prompter_.Message(this, text, QStringLiteral("Warning"), OrvelButtons::OkCancel, OrvelIcon::Warning) ==
             kResultOk;
        // Recording the refusal as a cancel lets BurnThreadTerminate show the cancel title in
        // place of an error message when the thread returns a nonzero result.
        if (!go)
            cancelled_ = true;
    });
    return go;
}

// Runs on the window's thread from the queued handler. The join comes first, so that the result is
// final and no callback from the thread can follow.
void TISOBurnCDForm::BurnThreadTerminate()
{
    const int result = thread_->WaitFor();
    const bool erase = thread_->EraseOnly != 0;
    idle_ = true;
    const auto showFailure = [&] {
        const std::string text = language_ != nullptr ? GetTranslatedErrorText(*language_, result)
                                                      : GetTranslatedErrorText(result);
        prompter_.Message(this, QString::fromStdString(text), Lang("2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
        setWindowTitle(Lang("45", "Burn CD! (Failure)"));
    };
    if (erase) {
        cancelled_ = false;
        EraseTimer->stop();
        // A failed erase says so; the disc was not blanked.
        if (result != 0)
            showFailure();
    } else {
        // Success is tested before the cancel flag, so a cancel that came too late to stop the
        // burn still shows as a success. A cancelled burn changes the title without an error box.
        if (result == 0)
            setWindowTitle(Lang("47", "Burn CD! (Success)"));
        else if (cancelled_)
            setWindowTitle(Lang("46", "Burn CD! (Cancel)"));
        else
            showFailure();
        cancelled_ = false;
        // Only a burn turned this button into Cancel, so only this branch restores the text.
        CloseBitBtn->setText(Lang("48", "&Close"));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{Mode1Btn, Mode2Btn, ISONameEdit, BrowserBtn, DriverComboBox,
                                                     CloseBitBtn})
        w->setEnabled(true);
    // The loop above leaves out the buttons and options that depend on the disc. The refresh sets
    // those from what is in the drive after the run.
    DriverComboBoxChange();
    SetExpanded(false);
    // The loop enabled the name field and Browse for both modes; with an open image they have to
    // go off again, as in FormCreate.
    if (OpenImageMode()) {
        ISONameEdit->setEnabled(false);
        BrowserBtn->setEnabled(false);
    }
    // SetRange may have left the limits of the last burn, and the erase gauge counts on 0 to 100.
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
}
