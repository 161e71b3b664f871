// The menu preview: the screen text as given, white on black in a
// fixed-pitch font, read-only and unwrapped, with room for 80 x 25.
#include <QFontInfo>
#include <QPlainTextEdit>

#include "boot/forms/iso_preview_form.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

class TISOPreviewFormTest : public BootFormTest {};

TEST_F(TISOPreviewFormTest, ShowsTheScreenTextAsATextScreen)
{
    TISOPreviewForm preview(Context);
    EXPECT_TRUE(preview.PrevMemo->toPlainText().isEmpty());
    const QString line(100, QLatin1Char('x'));
    preview.SetText(QStringLiteral("first\r\n\r\n") + line + QStringLiteral("\r\n"));
    EXPECT_EQ(preview.PrevMemo->toPlainText(), QStringLiteral("first\n\n") + line);
    EXPECT_EQ(preview.PrevMemo->document()->blockCount(), 3) << "a long line is not wrapped";
    EXPECT_TRUE(preview.PrevMemo->isReadOnly());
    EXPECT_EQ(preview.PrevMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(QFontInfo(preview.PrevMemo->font()).fixedPitch());
    EXPECT_EQ(preview.PrevMemo->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(preview.PrevMemo->palette().color(QPalette::Text), QColor(Qt::white));
    preview.show();
    const QFontMetrics metrics(preview.PrevMemo->font());
    EXPECT_GE(preview.PrevMemo->viewport()->width(), 80 * metrics.horizontalAdvance(QLatin1Char('M')));
    EXPECT_GE(preview.PrevMemo->viewport()->height(), 25 * metrics.lineSpacing());
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview"));
}

}  // namespace
