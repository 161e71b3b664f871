/*
 * Asks for a password in a small modal dialog and hands it back to the caller. AskPasswordWithForm
 * builds the form, runs it and copies the text out only after OK. OK is disabled while the field
 * is empty, so an accepted password has at least one character.
 */
#include "drives/forms/orvel_input_password_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "drives/forms/form_parts.h"
#include "gui/common/multi_language.h"

TOrvelInputPasswordForm::TOrvelInputPasswordForm(QWidget* owner, const OrvelMultiLanguage* language)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("OrvelInputPasswordForm"));
    setWindowTitle(QString::fromUtf8(kPasswordCaption));
    auto* label = new QLabel(QStringLiteral("Password:"), this);
    NamedComponent(label, "Label1");
    PwdEdit = new QLineEdit(this);
    NamedComponent(PwdEdit, "PwdEdit");
    // QLineEdit cuts longer input, typed or pasted, at this length.
    PwdEdit->setMaxLength(128);
    PwdEdit->setEchoMode(QLineEdit::Password);
    label->setBuddy(PwdEdit);
    OkBitBtn = new QPushButton(QStringLiteral("OK"), this);
    NamedComponent(OkBitBtn, "OkBitBtn");
    OkBitBtn->setDefault(true);
    // PwdEditChange runs only when the text changes, so the state for the empty field is set here.
    OkBitBtn->setEnabled(false);
    CancelBitBtn = new QPushButton(QStringLiteral("Cancel"), this);
    NamedComponent(CancelBitBtn, "CancelBitBtn");

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(PwdEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    setMinimumWidth(300);

    connect(PwdEdit, &QLineEdit::textChanged, this, &TOrvelInputPasswordForm::PwdEditChange);
    connect(OkBitBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBitBtn, &QPushButton::clicked, this, [this] { done(2); });
    if (language != nullptr)
        language->ApplyToForm(this);
}

void TOrvelInputPasswordForm::PwdEditChange() { OkBitBtn->setEnabled(!PwdEdit->text().isEmpty()); }

bool AskPasswordWithForm(QWidget* owner, const QString& caption, QString* password, const OrvelMultiLanguage* language)
{
    TOrvelInputPasswordForm form(owner, language);
    // Set after the constructor has applied the language, so the caller's caption replaces the
    // form's own title.
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    // On any result but 1, *password keeps its old value.
    if (form.exec() != 1)
        return false;
    *password = form.PwdEdit->text();
    return true;
}
