/*
 * Builds the whole dialog in its constructor. The widgets are made without a parent and pass to
 * the dialog once the nested layouts are added to the outer one. The language pass comes last,
 * when the complete widget tree is in place, and the close button ends the dialog with
 * kResultCancel.
 */
#include "gui/dialogs/about_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"

TAboutForm::TAboutForm(QWidget* owner, const OrvelMultiLanguage& language) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About Orvel Tessarn"));
    setAutoFillBackground(true);
    // A copy of the palette is edited and set back; only the Window role changes, so the other
    // colours stay those of the style.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_DriveCDIcon);
    ProgramIcon = NamedComponent(new QLabel, "ProgramIcon", tr("Program icon"));
    ProgramIcon->setPixmap(icon.pixmap(48, 48));
    TitleLabel = NamedComponent(new QLabel(tr("Orvel Tessarn")), "TitleLabel");
    QFont big = TitleLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    TitleLabel->setFont(big);
    VersionLabel = NamedComponent(new QLabel, "VersionLabel");
    // arg fills only the last piece, so untranslated the label reads "Version: 1.0 (build 1)".
    VersionLabel->setText(tr("Version: ") + QString::fromLatin1(kOrvelProgramVersion) + tr(" (build %1)").arg(kOrvelBuildNumber));
    BitBtn1 = NamedComponent(new QPushButton(tr("&Close")), "BitBtn1");
    BitBtn1->setDefault(true);

    auto* texts = new QVBoxLayout;
    texts->addWidget(TitleLabel);
    texts->addWidget(VersionLabel);
    auto* top = new QHBoxLayout;
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The height comes from the layout, so this has to follow its construction.
    resize(360, sizeHint().height());
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    language.ApplyToForm(this);
}
