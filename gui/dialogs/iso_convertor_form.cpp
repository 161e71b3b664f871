/*
 * Asks for a source and an output path and does no converting itself. Both path fields, whether
 * typed in or filled by the browse buttons, lead to UpdateConvert, which decides if the convert
 * button can be pressed. That button ends the dialog with kResultOk, after which the caller can
 * fetch the paths through SourcePath and TargetPath.
 */
#include "gui/dialogs/iso_convertor_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"

TISOConvertorForm::TISOConvertorForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language)
    : QDialog(owner), prompter_(prompter)
{
    setObjectName(QStringLiteral("ISOConvertorForm"));
    setWindowTitle(tr("Convertor"));
    // Both settings objects are children of the dialog and keep their state between two uses of a
    // browse button.
    SrcOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("SrcOpenDialog"), QString(), QString());
    DstSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("DstSaveDialog"), QString(), QString());

    SrcFileEdit = NamedComponent(new QLineEdit, "SrcFileEdit", tr("Source file"));
    DstFileEdit = NamedComponent(new QComboBox, "DstFileEdit", tr("Output file"));
    DstFileEdit->setEditable(true);
    // The rows are local, but they only point at widgets the dialog owns; the browse buttons are
    // needed here just for the connections below.
    PathRow source = MakePathRow(this, "GroupBox1", tr("Choose source file: "), SrcFileEdit, "SrcBrowseBitBtn");
    PathRow target = MakePathRow(this, "GroupBox2", tr("Choose output file: "), DstFileEdit, "DstBrowseBitBtn");

    ConvertBitBtn = NamedComponent(new QPushButton(tr("Convert")), "ConvertBitBtn");
    ConvertBitBtn->setDefault(true);
    // Both fields start empty, so the button waits for the first change that leaves text in each.
    ConvertBitBtn->setEnabled(false);
    BitBtn2 = NamedComponent(new QPushButton(tr("Cancel")), "BitBtn2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ConvertBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source.Group);
    layout->addWidget(target.Group);
    layout->addLayout(buttons);
    resize(480, sizeHint().height());

    connect(source.Browse, &QPushButton::clicked, this, &TISOConvertorForm::BrowseSource);
    connect(target.Browse, &QPushButton::clicked, this, &TISOConvertorForm::BrowseTarget);
    // Connected to the text itself, so typing, pasting and clearing switch the button as well as
    // browsing does.
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TISOConvertorForm::UpdateConvert);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TISOConvertorForm::UpdateConvert);
    connect(ConvertBitBtn, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    language.ApplyToForm(this);
}

QString TISOConvertorForm::SourcePath() const
{
    return SrcFileEdit->text();
}

QString TISOConvertorForm::TargetPath() const
{
    // The box is editable, so this is the text in its edit field, which need not be an entry of
    // its list.
    return DstFileEdit->currentText();
}

void TISOConvertorForm::BrowseSource()
{
    // The first name is the one used; an empty list leaves the field as it was.
    QStringList chosen = prompter_.OpenFiles(this, *SrcOpenDialog, false);
    if (!chosen.isEmpty())
        SrcFileEdit->setText(chosen.front());
    UpdateConvert();
}

void TISOConvertorForm::BrowseTarget()
{
    QString chosen = prompter_.SaveFile(this, *DstSaveDialog);
    // Changes the edit text alone and adds no entry to the list.
    if (!chosen.isEmpty())
        DstFileEdit->setEditText(chosen);
    UpdateConvert();
}

void TISOConvertorForm::UpdateConvert()
{
    // Only the presence of text is tested here, not whether the paths exist or differ.
    ConvertBitBtn->setEnabled(!SourcePath().isEmpty() && !TargetPath().isEmpty());
}
