/*
 * Builds the dialog that collects a source path, an output format and a target path for a
 * conversion, and does not convert anything itself. Each change to one of the three inputs leads
 * to UpdateConvert, which allows the Convert button only when all are filled in. The buttons end
 * the dialog with a result code, and the inputs stay readable for as long as the form exists,
 * which is how the progress window takes its job from them.
 */
#include "gui/dialogs/orvel_conversion_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"

TOrvelConversionForm::TOrvelConversionForm(QWidget* owner, OrvelPrompter& prompter)
    : QDialog(owner), prompter_(prompter)
{
    setObjectName(QStringLiteral("OrvelConversionForm"));
    setWindowTitle(QStringLiteral("CD/DVD Image Conversion"));
    SrcOpenDialog = new OrvelFileDialogSettings(this, QStringLiteral("SrcOpenDialog"), QString(),
                                                QStringLiteral("All Files(*.*)|*.*"));
    DstSaveDialog = new OrvelFileDialogSettings(this, QStringLiteral("DstSaveDialog"), QString(), QString());

    SrcFileEdit = NamedComponent(new QLineEdit, "SrcFileEdit", QStringLiteral("Source file"));
    PathRow source = MakePathRow(this, "GroupBox1", QStringLiteral("Choose source file: "), SrcFileEdit,
                                 "SrcBrowseBitBtn");
    OutputFormatComboBox = NamedComponent(new QComboBox, "OutputFormatComboBox", QStringLiteral("Output format"));
    // The position in this list is the format number: the progress window passes currentIndex on
    // to the conversion as it is. Reordering or inserting entries changes what is written.
    OutputFormatComboBox->addItems({QStringLiteral("Standard ISO image file(.ISO)"),
                                    QStringLiteral("BIN image file(.BIN/.CUE)"),
                                    QStringLiteral("Nero image file(.NRG)")});
    // Adding items to an empty combo box selects the first one. Clearing that selection makes the
    // user choose a format, as UpdateConvert wants an index of 0 or more.
    OutputFormatComboBox->setCurrentIndex(-1);
    auto* format = NamedComponent(new QGroupBox(QStringLiteral("Choose output format: ")), "GroupBox3");
    (new QHBoxLayout(format))->addWidget(OutputFormatComboBox);
    DstFileEdit = NamedComponent(new QComboBox, "DstFileEdit", QStringLiteral("Output file"));
    DstFileEdit->setEditable(true);
    PathRow target = MakePathRow(this, "GroupBox2", QStringLiteral("Choose output file: "), DstFileEdit,
                                 "DstBrowseBitBtn");

    ConvertBitBtn = NamedComponent(new QPushButton(QStringLiteral("Convert")), "ConvertBitBtn");
    ConvertBitBtn->setDefault(true);
    ConvertBitBtn->setEnabled(false);
    BitBtn2 = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "BitBtn2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ConvertBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    // The format box and the buttons were created without a parent; this layout makes them
    // children of the dialog, which then deletes them.
    layout->addWidget(source.Group);
    layout->addWidget(format);
    layout->addWidget(target.Group);
    layout->addLayout(buttons);
    resize(480, sizeHint().height());

    connect(source.Browse, &QPushButton::clicked, this, [this] {
        QStringList chosen = prompter_.OpenFiles(this, *SrcOpenDialog, false);
        // An empty list means nothing was chosen, and the path entered before is kept.
        if (!chosen.isEmpty())
            SrcFileEdit->setText(chosen.front());
        UpdateConvert();
    });
    connect(target.Browse, &QPushButton::clicked, this, [this] {
        QString chosen = prompter_.SaveFile(this, *DstSaveDialog);
        if (!chosen.isEmpty())
            DstFileEdit->setEditText(chosen);
        UpdateConvert();
    });
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TOrvelConversionForm::UpdateConvert);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TOrvelConversionForm::UpdateConvert);
    connect(OutputFormatComboBox, &QComboBox::currentIndexChanged, this, &TOrvelConversionForm::UpdateConvert);
    connect(ConvertBitBtn, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultCancel); });
}

void TOrvelConversionForm::UpdateConvert()
{
    // Only presence is checked here. Whether the source exists or the target can be written is not
    // known until the conversion runs.
    ConvertBitBtn->setEnabled(!SrcFileEdit->text().isEmpty() && OutputFormatComboBox->currentIndex() >= 0 &&
                              !DstFileEdit->currentText().isEmpty());
}
