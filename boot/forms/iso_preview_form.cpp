#include "boot/forms/iso_preview_form.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "boot/forms/boot_form_context.h"
#include "gui/dialogs/multi_language.h"

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenLines = 25;

}  // namespace

TISOPreviewForm::TISOPreviewForm(const BootFormContext& context, QWidget* owner) : QDialog(owner), context_(context)
{
    setObjectName(QStringLiteral("ISOPreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    PrevMemo = NameBootWidget(new QPlainTextEdit(this), "PrevMemo");
    PrevMemo->setAccessibleName(QStringLiteral("Menu screen"));
    PrevMemo->setReadOnly(true);
    PrevMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    PrevMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PrevMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    PrevMemo->setFont(font);
    QPalette colours = PrevMemo->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    PrevMemo->setPalette(colours);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PrevMemo);
    // The client area holds exactly the menu program's text screen.
    const QFontMetrics metrics(font);
    const int frame = 2 * (PrevMemo->frameWidth() + static_cast<int>(PrevMemo->document()->documentMargin()));
    setFixedSize(kScreenColumns * metrics.horizontalAdvance(QLatin1Char('M')) + frame + 2,
                 kScreenLines * metrics.lineSpacing() + frame + 2);
    FormCreate();
}

void TISOPreviewForm::FormCreate()
{
    if (context_.Language)
        context_.Language->ApplyToForm(this);
    PrevMemo->clear();
}

void TISOPreviewForm::SetText(const QString& text)
{
    QString lines = text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    PrevMemo->setPlainText(lines);
}
