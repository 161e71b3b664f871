/*
 * Shows a menu's text screen in a dialog of fixed size, 80 by 25 character cells, white on black.
 * The constructor picks the font through TextScreenFont, sizes the window from that font's metrics
 * and ends with FormCreate, which applies the language and empties the screen. SetText then
 * replaces the whole content. The context is held by reference, so it must stay alive for as long
 * as FormCreate may run.
 */
#include "boot/forms/iso_preview_form.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "boot/forms/boot_form_context.h"
#include "gui/common/multi_language.h"

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenLines = 25;

}  // namespace

QFont TextScreenFont(const QFont& preferred)
{
    // The system's fixed font is only what fontconfig's "monospace" resolves
    // to; on some desktops that is a face not flagged fixed-pitch, and the
    // menu's columns would not line up.
    if (QFontInfo(preferred).fixedPitch())
        return preferred;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family))
            continue;
        QFont font = preferred;
        font.setFamilies({family});
        font.setStyleHint(QFont::Monospace);
        // The family's flag alone does not settle it: QFontInfo tells which face the finished font
        // really resolves to.
        if (QFontInfo(font).fixedPitch())
            return font;
    }
    return preferred;
}

TISOPreviewForm::TISOPreviewForm(const BootFormContext& context, QWidget* owner) : QDialog(owner), context_(context)
{
    setObjectName(QStringLiteral("ISOPreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    PrevMemo = NamedComponent(new QPlainTextEdit(this), "PrevMemo");
    PrevMemo->setAccessibleName(QStringLiteral("Menu screen"));
    PrevMemo->setReadOnly(true);
    PrevMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    PrevMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PrevMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    system.setStyleHint(QFont::Monospace);
    const QFont font = TextScreenFont(system);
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
    // Frame and margin count on both sides: a frame of 1 and a margin of 4 give 2 * (1 + 4) = 10,
    // so cells of 8 x 16 pixels make a window of 652 x 412.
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
    // A final line break would give the editor one more empty row, the 26th of a full screen. With
    // CR LF already reduced to LF, one chop removes it whole.
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    PrevMemo->setPlainText(lines);
}
