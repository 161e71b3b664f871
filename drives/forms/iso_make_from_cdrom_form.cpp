/*
 * Collects the choices for making an image from a disc and checks them before closing with OK. The
 * constructor builds and connects the widgets, opens the drive layer, fills the drive list and
 * then runs two handlers by hand to bring the widgets in line with the preset values. The position
 * in the format box is the index into kFormats, so the extension, the save filter and the password
 * fields follow that box, while the boot-image option puts kBootRow in its place. The output name
 * and the chosen drive together decide whether OK is enabled.
 */
#include "drives/forms/iso_make_from_cdrom_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "drive_commands/drive_list.h"
#include "drives/forms/form_parts.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"

namespace {

const char kUifTips[] =
    "What is Universal Image File(UIF): \n   Universal Image File(UIF) is a powerful CD/DVD image \nformat that "
    "Compresses CD/DVD data, Encrypts CD/DVD \ndata, Makes password protection, Ensures the intergrality \nof data "
    "and so on. \n\nWhat output format do you choose for your CD/DVD: \n   ISO Image - All kind of DVD disc and "
    "Data CD with single\n               track.\n   BIN/CUE - Audio CD, Video CD, Super Video CD and all CD\n"
    "               with single session.\n   NRG image - All kind of CD(including Audio CD,Video CD,\n"
    "               Super CD etc.)\n   Universal Image Format - All kind of CD and DVD\n";

// What the dialog needs to know about one kind of output. extension carries its dot and is used to
// rewrite the typed name; suffix has none and goes to the save dialog. filter is used directly
// when filterKey is null and is otherwise passed along with the key.
struct FormatRow {
    const char* extension;
    const char* filterKey;  // language message, or null
    const char* filter;
    const char* suffix;
};

// The order must match the items added to FormatComboBox, whose index picks the row. The bounds
// checks against 4 and the tests for index 3 (UIF) depend on it as well, so a new format means
// changing all of them.
const FormatRow kFormats[] = {
    {".iso", "32", "ISO Image(*.iso)|*.iso", "iso"},
    {".bin", nullptr, "CUE/BIN image file(Cue/Bin File)|*.BIN", "bin"},
    {".nrg", nullptr, "Nero image file(NRG)|*.NRG", "nrg"},
    {".uif", nullptr, "UIF image file(*.uif)|*.UIF", "uif"},
};
// Kept out of kFormats because the boot image is chosen by a radio button and has no place in the
// format box.
const FormatRow kBootRow = {".bif", "33", "Bootable Image File(*.bif)|*.bif", "bif"};

}  // namespace

QString ReplaceOutputExtension(const QString& path, const char* extension)
{
    if (path.isEmpty())
        return path;
    // Without a '/' lastIndexOf gives -1, so the name part starts at 0.
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Only a dot in the name part counts. "/a.b/disc" has its last dot at 2 and its name at 5, so
    // ".iso" is appended and gives "/a.b/disc.iso", while "disc.v2.iso" with ".uif" becomes
    // "disc.v2.uif". A missing dot is -1 and always lies before the name.
    const QString stem = dot >= nameStart ? path.left(dot) : path;
    return stem + QLatin1String(extension);
}

TISOMakeFromCDRomForm::TISOMakeFromCDRomForm(QWidget* owner, OrvelPrompter& prompter, OrvelSettings& settings,
                                             const OrvelMultiLanguage* language)
    : QDialog(owner), prompter_(prompter), settings_(settings), language_(language)
{
    setObjectName(QStringLiteral("ISOMakeFromCDRomForm"));
    setWindowTitle(QStringLiteral("Make ISO From CDRom"));
    BuildComponents();
    LayOut();
    // The drive layer stays open while the dialog lives, so the drive the
    // progress dialog takes from our list stays valid for the whole read.
    CDC_OpenDrives();
    FillDriveBox();
    // The format was preset before its signal was connected, so its handler has not run yet. With
    // UIF preset, this call enables the password fields.
    FormatComboBoxChange();
    ISONameEditChange();
}

// Pairs with CDC_OpenDrives in the constructor. A drive handle taken from Drives must not be used
// after this.
TISOMakeFromCDRomForm::~TISOMakeFromCDRomForm() { CDC_ReleaseDrives(); }

void TISOMakeFromCDRomForm::BuildComponents()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Source CD/DVD-ROM"), this);
    NamedComponent(GroupBox1, "GroupBox1");
    Label1 = new QLabel(QStringLiteral("CD/DVD-Driver:"), GroupBox1);
    NamedComponent(Label1, "Label1");
    DriverComboBox = new QComboBox(GroupBox1);
    NamedComponent(DriverComboBox, "DriverComboBox");
    Label1->setBuddy(DriverComboBox);
    GroupBox2 = new QGroupBox(QStringLiteral("Output File"), this);
    NamedComponent(GroupBox2, "GroupBox2");
    ISONameEdit = new QLineEdit(GroupBox2);
    NamedComponent(ISONameEdit, "ISONameEdit", QStringLiteral("Output file"));
    SpeedButton1 = new QToolButton(GroupBox2);
    NamedComponent(SpeedButton1, "SpeedButton1", QStringLiteral("Browse"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    SpeedButton1->setAutoRaise(true);
    GroupBox4 = new QGroupBox(QStringLiteral("Output format"), this);
    NamedComponent(GroupBox4, "GroupBox4");
    FormatComboBox = new QComboBox(GroupBox4);
    NamedComponent(FormatComboBox, "FormatComboBox", QStringLiteral("Output format"));
    // These items stand in the order of kFormats, and the progress dialog hands the same index to
    // the job as its format.
    FormatComboBox->addItems({QStringLiteral("Standard ISO image file(.ISO)"),
                              QStringLiteral("BIN image file(.BIN/.CUE)"), QStringLiteral("Nero image file(.NRG)"),
                              QStringLiteral("Universal Image Format(*.UIF)")});
    FormatComboBox->setCurrentIndex(3);
    SpeedButton2 = new QToolButton(GroupBox4);
    NamedComponent(SpeedButton2, "SpeedButton2", QStringLiteral("Tips"));
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    SpeedButton2->setAutoRaise(true);
    RegLabel = new QPushButton(QStringLiteral("Why to create UIF image instead of ISO and ZIP?"), GroupBox4);
    NamedComponent(RegLabel, "RegLabel");
    // Styled as a link but still a button, so it can be reached and pressed from the keyboard.
    RegLabel->setFlat(true);
    RegLabel->setCursor(Qt::PointingHandCursor);
    RegLabel->setStyleSheet(QStringLiteral("color: navy; text-decoration: underline; text-align: left;"));
    GroupBox5 = new QGroupBox(this);
    NamedComponent(GroupBox5, "GroupBox5");
    PwdCheckBox = new QCheckBox(QStringLiteral("Enable Password Protection"), GroupBox5);
    NamedComponent(PwdCheckBox, "PwdCheckBox");
    Label2 = new QLabel(QStringLiteral("Password(Max 31):"), GroupBox5);
    NamedComponent(Label2, "Label2");
    PwdEdit = new QLineEdit(GroupBox5);
    NamedComponent(PwdEdit, "PwdEdit");
    Label3 = new QLabel(QStringLiteral("Confirm Password: "), GroupBox5);
    NamedComponent(Label3, "Label3");
    CPwdEdit = new QLineEdit(GroupBox5);
    NamedComponent(CPwdEdit, "CPwdEdit");
    // Both fields share one limit, so a long pasted password is cut at the same place in each and
    // still compares equal. They stay disabled until FormatComboBoxChange finds UIF chosen.
    for (QLineEdit* edit : {PwdEdit, CPwdEdit}) {
        edit->setMaxLength(31);
        edit->setEchoMode(QLineEdit::Password);
        edit->setEnabled(false);
    }
    Label2->setBuddy(PwdEdit);
    Label3->setBuddy(CPwdEdit);
    GroupBox3 = new QGroupBox(QStringLiteral("Option"), this);
    NamedComponent(GroupBox3, "GroupBox3");
    CDImageRadioButton = new QRadioButton(QStringLiteral("Make CD Image"), GroupBox3);
    NamedComponent(CDImageRadioButton, "CDImageRadioButton");
    CDImageRadioButton->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Export Boot Image"), GroupBox3);
    NamedComponent(RadioButton2, "RadioButton2");
    OKBitBtn = new QPushButton(QStringLiteral("OK"), this);
    NamedComponent(OKBitBtn, "OKBitBtn");
    OKBitBtn->setDefault(true);
    OKBitBtn->setEnabled(false);
    BitBtn3 = new QPushButton(QStringLiteral("Cancel"), this);
    NamedComponent(BitBtn3, "BitBtn3");
    // The filter and suffix given here are only starting values; SpeedButton1Click sets both again
    // each time before the dialog is shown.
    ISOSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("ISOSaveDialog"), QString(),
                                                QString::fromUtf8(kFormats[0].filter), QStringLiteral("iso"));

    // Signals are connected only after all widgets exist. The presets above would otherwise call
    // handlers that use pointers not yet set, such as FormatComboBoxChange reaching for
    // PwdCheckBox.
    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOMakeFromCDRomForm::ISONameEditChange);
    // OK depends on the drive as much as on the name, so both changes go to the same handler.
    connect(DriverComboBox, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::ISONameEditChange);
    connect(SpeedButton1, &QToolButton::clicked, this, &TISOMakeFromCDRomForm::SpeedButton1Click);
    connect(FormatComboBox, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::FormatComboBoxChange);
    connect(SpeedButton2, &QToolButton::clicked, this, &TISOMakeFromCDRomForm::SpeedButton2Click);
    connect(RegLabel, &QPushButton::clicked, this, &TISOMakeFromCDRomForm::RegLabelClick);
    // clicked is sent when the user presses the button, not on setChecked, so code that changes
    // the choice must call the handler itself.
    connect(CDImageRadioButton, &QRadioButton::clicked, this, &TISOMakeFromCDRomForm::CDImageRadioButtonClick);
    connect(RadioButton2, &QRadioButton::clicked, this, &TISOMakeFromCDRomForm::RadioButton2Click);
    connect(OKBitBtn, &QPushButton::clicked, this, &TISOMakeFromCDRomForm::OKBitBtnClick);
    // The same result as reject, so Esc and Cancel look alike to the caller.
    connect(BitBtn3, &QPushButton::clicked, this, [this] { done(2); });
    // Comes after all widgets have been created and named, so that the language is applied to the
    // whole dialog.
    if (language_ != nullptr)
        language_->ApplyToForm(this);
}

void TISOMakeFromCDRomForm::LayOut()
{
    auto* source = new QHBoxLayout(GroupBox1);
    source->addWidget(Label1);
    source->addWidget(DriverComboBox, 1);
    auto* output = new QHBoxLayout(GroupBox2);
    output->addWidget(ISONameEdit, 1);
    output->addWidget(SpeedButton1);
    auto* format = new QGridLayout(GroupBox4);
    format->addWidget(FormatComboBox, 0, 0);
    format->addWidget(SpeedButton2, 0, 1);
    format->addWidget(RegLabel, 1, 0, 1, 2);
    auto* password = new QGridLayout(GroupBox5);
    password->addWidget(PwdCheckBox, 0, 0, 1, 2);
    password->addWidget(Label2, 1, 0);
    password->addWidget(PwdEdit, 1, 1);
    password->addWidget(Label3, 2, 0);
    password->addWidget(CPwdEdit, 2, 1);
    auto* option = new QHBoxLayout(GroupBox3);
    option->addWidget(CDImageRadioButton);
    option->addWidget(RadioButton2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBitBtn);
    buttons->addWidget(BitBtn3);
    auto* layout = new QVBoxLayout(this);
    // The order on screen is not the order of the numbers: GroupBox3 with the option buttons comes
    // last.
    for (QGroupBox* group : {GroupBox1, GroupBox2, GroupBox4, GroupBox5, GroupBox3})
        layout->addWidget(group);
    layout->addLayout(buttons);
    setMinimumWidth(340);
}

void TISOMakeFromCDRomForm::FillDriveBox()
{
    DriverComboBox->clear();
    CDC_GetDriveList(Drives);
    // Each item carries its index in Drives as item data. SelectDrive and SelectedDrive go through
    // that number to find the entry, so Drives must not be refilled without rebuilding the box.
    for (int i = 0; i < Drives.GetCount(); ++i)
        DriverComboBox->addItem(QString::fromUtf8(Drives[i].name), i);
    // With no drives the index is -1, SelectedDrive returns null and OK stays disabled.
    DriverComboBox->setCurrentIndex(Drives.GetCount() > 0 ? 0 : -1);
}

bool TISOMakeFromCDRomForm::SelectDrive(const QString& which)
{
    // A lone letter names a drive the way another system did; it names
    // nothing here.
    if (which.size() < 2 || (which.size() == 2 && which.endsWith(QLatin1Char(':'))))
        return false;
    for (int item = 0; item < DriverComboBox->count(); ++item) {
        const _CDC_CDROM_INFO& entry = Drives[DriverComboBox->itemData(item).toInt()];
        const QString text = QString::fromUtf8(entry.name);
        const qsizetype open = text.lastIndexOf(QLatin1Char('('));
        // For "Disc Drive (sr0)" the last '(' is at 11, the rest is "sr0)", and dropping the
        // closing parenthesis leaves "sr0". A text without '(' gives an empty string, which cannot
        // match because which has at least two characters here.
        const QString inParentheses = open < 0 ? QString() : text.mid(open + 1).chopped(text.endsWith(')') ? 1 : 0);
        // An entry without a handle has no path to compare but can still be found by its name.
        const bool byPath = entry.handle != nullptr && QString::fromStdString(entry.handle->path) == which;
        // Both comparisons are exact, including upper and lower case, and the first match in list
        // order wins.
        if (byPath || inParentheses == which) {
            DriverComboBox->setCurrentIndex(item);
            return true;
        }
    }
    return false;
}

QString NoSuchDriveText(const QString& drive)
{
    return QStringLiteral("There is no CD/DVD drive '%1'. Name it by its device path (such as /dev/sr0) or by the "
                          "name in parentheses in the drive list.")
        .arg(drive);
}

// The pointer leads into Drives, so it is good only until the list is refilled or the dialog is
// destroyed.
const _CDC_CDROM_INFO* TISOMakeFromCDRomForm::SelectedDrive() const
{
    const int item = DriverComboBox->currentIndex();
    if (item < 0)
        return nullptr;
    const int index = DriverComboBox->itemData(item).toInt();
    return index >= 0 && index < Drives.GetCount() ? &Drives[index] : nullptr;
}

void TISOMakeFromCDRomForm::ISONameEditChange()
{
    // Only the presence of a name and a drive is tested; whether the path can be written is not
    // checked here.
    OKBitBtn->setEnabled(!ISONameEdit->text().isEmpty() && SelectedDrive() != nullptr);
}

const char* TISOMakeFromCDRomForm::FormatExtension() const
{
    // The boot option outranks the format box, which keeps its index while disabled.
    if (!CDImageRadioButton->isChecked())
        return kBootRow.extension;
    const int index = FormatComboBox->currentIndex();
    // An index of -1, when nothing is chosen, falls back to the ISO row.
    return index >= 0 && index < 4 ? kFormats[index].extension : kFormats[0].extension;
}

void TISOMakeFromCDRomForm::ReplaceExtension(const char* extension)
{
    const QString replaced = ReplaceOutputExtension(ISONameEdit->text(), extension);
    // setText moves the cursor to the end and drops the undo history, so an unchanged name is left
    // alone.
    if (replaced != ISONameEdit->text())
        ISONameEdit->setText(replaced);
}

void TISOMakeFromCDRomForm::SpeedButton1Click()
{
    const int index = FormatComboBox->currentIndex();
    // The row is chosen by the same rule as in FormatExtension; the two must stay in step, or the
    // save dialog would offer another type than the name gets.
    const FormatRow& row = !CDImageRadioButton->isChecked() ? kBootRow
                           : index >= 0 && index < 4        ? kFormats[index]
                                                            : kFormats[0];
    ISOSaveDialog->Filter = row.filterKey != nullptr ? LanguageText(language_, row.filterKey, row.filter)
                                                     : QString::fromUtf8(row.filter);
    ISOSaveDialog->DefaultSuffix = QLatin1String(row.suffix);
    const QString chosen = prompter_.SaveFile(this, *ISOSaveDialog);
    // An empty result leaves the typed name as it was. A chosen name is taken as it is, without
    // passing through ReplaceExtension.
    if (!chosen.isEmpty())
        ISONameEdit->setText(chosen);
}

void TISOMakeFromCDRomForm::FormatComboBoxChange()
{
    const bool uif = FormatComboBox->currentIndex() == 3;
    // The element type is spelled out because the list mixes widget classes. Disabling does not
    // clear the tick or the typed passwords, so they are back when UIF is chosen again, and code
    // that reads them must test the format too.
    for (QWidget* widget : std::initializer_list<QWidget*>{PwdCheckBox, PwdEdit, CPwdEdit, Label2, Label3})
        widget->setEnabled(uif);
    ReplaceExtension(FormatExtension());
}

void TISOMakeFromCDRomForm::CDImageRadioButtonClick()
{
    // Undoes what RadioButton2Click did: the box is usable again with its earlier format, and with
    // UIF chosen "disc.bif" turns back into "disc.uif".
    FormatComboBox->setEnabled(CDImageRadioButton->isChecked());
    ReplaceExtension(FormatExtension());
}

void TISOMakeFromCDRomForm::RadioButton2Click()
{
    FormatComboBox->setEnabled(false);
    ReplaceExtension(kBootRow.extension);
}

void TISOMakeFromCDRomForm::OKBitBtnClick()
{
    // The tick alone is not enough, since it survives a change to another format; FormCreate of
    // the progress dialog tests the same pair.
    const bool protect = FormatComboBox->currentIndex() == 3 && PwdCheckBox->isChecked();
    // Two empty fields are equal and pass this test, so the empty password needs its own test
    // below. Returning without done keeps the dialog open with its entries.
    if (protect && PwdEdit->text() != CPwdEdit->text()) {
        prompter_.Message(this, QStringLiteral("Can not match \"Password\" and \"Confirm Password\""),
                          QStringLiteral("Error"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    // Protection with an empty password would lock the image with nothing.
    if (protect && PwdEdit->text().isEmpty()) {
        prompter_.Message(this, QStringLiteral("Please enter the password of the protected image."),
                          QStringLiteral("Error"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    // MakeImageFromDisc goes on to the reading only with the result 1.
    done(1);
}

void TISOMakeFromCDRomForm::SpeedButton2Click()
{
    prompter_.Message(this, QString::fromUtf8(kUifTips), QStringLiteral("Tips"), OrvelButtons::Ok,
                      OrvelIcon::Information);
}

void TISOMakeFromCDRomForm::RegLabelClick()
{
    QString page;
    // The tests run left to right: page is filled by ReadText before it is examined, and OpenUrl
    // is tried only for a non-blank address. If any of them fails, the tips are shown instead, so
    // the click always has an answer.
    if (settings_.ReadText(QLatin1String(kUifInfoPageKey), &page) && !page.trimmed().isEmpty() &&
        prompter_.OpenUrl(page.trimmed()))
        return;
    SpeedButton2Click();
}
