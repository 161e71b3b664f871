#include "gui/common/text_view_form.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/common/named_component.h"

namespace {

// The bytes as the program reads all outside text (UTF-8; a byte that is
// none shows as the replacement character).  A NUL would end the text for
// some readers of the window, so it shows as a blank, as in a text editor.
QString AsText(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QChar(u'\0'), QChar(u' '));
    return text;
}

}  // namespace

TTextViewForm::TTextViewForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("TextViewForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    TextViewMemo = NamedComponent(new QPlainTextEdit, "TextViewMemo");
    TextViewMemo->setReadOnly(true);
    TextViewMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextViewMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    TextViewStatus = NamedComponent(new QLabel, "TextViewStatus");
    TextViewStatus->setTextFormat(Qt::PlainText);
    TextViewStatus->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TextViewMemo);
    layout->addWidget(TextViewStatus);
    resize(640, 480);
}

bool TTextViewForm::Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray bytes = file.read(kMostBytes);
    if (file.error() != QFileDevice::NoError)
        return false;
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(name);
    // The file's name says which file the text is, to a screen reader as on
    // the title bar.
    TextViewMemo->setAccessibleName(name);
    TextViewMemo->setPlainText(AsText(bytes));
    if (size > bytes.size()) {
        const QLocale locale;
        TextViewStatus->setText(QStringLiteral("Only the first %1 of %2 bytes are shown.")
                                    .arg(locale.toString(bytes.size()), locale.toString(size)));
        TextViewStatus->show();
    }
    return true;
}

TTextViewForm* ShowFileAsText(QWidget* owner, const QString& path)
{
    auto* window = new TTextViewForm(owner);
    if (!window->Load(path)) {
        delete window;
        return nullptr;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
