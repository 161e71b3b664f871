/*
 * Asks a question with five possible answers and returns the code of the one chosen. Each button
 * ends the dialog through done with its own result code, so no handler methods are needed.
 * AskOverwriteWithForm builds the form, puts in the caller's text, runs it and turns a closed
 * window into the cancel code.
 */
#include "gui/dialogs/iso_ow_query_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"

namespace {

// The code is captured by value, because the connection outlives this call. The form is the
// context object, so the connection ends with it.
QPushButton* AnswerButton(TISOOWQueryForm* form, QHBoxLayout* row, const QString& caption, const char* name,
                          int result)
{
    auto* button = NamedComponent(new QPushButton(caption), name);
    row->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
    return button;
}

}  // namespace

TISOOWQueryForm::TISOOWQueryForm(QWidget* owner, const OrvelMultiLanguage* language) : QDialog(owner)
{
    setObjectName(QStringLiteral("ISOOWQueryForm"));
    setWindowTitle(QStringLiteral("Query for overwriting"));
    Image1 = NamedComponent(new QLabel, "Image1", QStringLiteral("Question"));
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    MessageLabel = NamedComponent(
        new QLabel(QStringLiteral("%s has already been existed. Do you want to overwrite it?")), "MessageLabel");
    // The question quotes the item's name, which comes from an image or a
    // disk: shown as it stands, never as markup.
    MessageLabel->setTextFormat(Qt::PlainText);
    MessageLabel->setWordWrap(true);
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = MessageLabel->font();
    font.setPixelSize(13);
    MessageLabel->setFont(font);

    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignVCenter);
    top->addSpacing(8);
    top->addWidget(MessageLabel, 1);
    auto* row = new QHBoxLayout;
    YesBtn = AnswerButton(this, row, QStringLiteral("&Yes"), "YesBtn", kResultYes);
    NoBtn = AnswerButton(this, row, QStringLiteral("&No"), "NoBtn", kResultNo);
    AllYesBtn = AnswerButton(this, row, QStringLiteral("Yes To &All"), "AllYesBtn", kResultYesToAll);
    AllNoBtn = AnswerButton(this, row, QStringLiteral("No To A&ll"), "AllNoBtn", kResultNoToAll);
    BitBtn5 = AnswerButton(this, row, QStringLiteral("Cancel"), "BitBtn5", kResultCancel);
    // Enter therefore answers Yes for this one item.
    YesBtn->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(row);
    resize(478, 140);
    // Applied last, when the labels and buttons already exist and carry their names.
    if (language)
        language->ApplyToForm(this);
}

// The text is shown as passed: a "%s" in it is not filled in here, so the caller must have put the
// item's name in already. It is set after the constructor and so replaces the design text,
// translated or not.
int AskOverwriteWithForm(QWidget* owner, const OrvelMultiLanguage* language, const QString& text)
{
    TISOOWQueryForm form(owner, language);
    form.MessageLabel->setText(text);
    int result = form.exec();
    // Closing the window is no answer: the command stops.
    return result == QDialog::Rejected ? kResultCancel : result;
}
