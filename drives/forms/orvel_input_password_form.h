// The password prompt of a protected UIF image.  It keeps nothing of its
// own: the caller reads PwdEdit after an OK result.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class OrvelMultiLanguage;

class TOrvelInputPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TOrvelInputPasswordForm(QWidget* owner, const OrvelMultiLanguage* language = nullptr);

    void PwdEditChange();
    // Esc and the title bar's close answer Cancel (2), as the button does.
    void reject() override { done(2); }

    QLineEdit* PwdEdit;
    QPushButton* OkBitBtn;
    QPushButton* CancelBitBtn;
};

// The prompt's own caption, and the one shown again after a wrong password.
inline constexpr const char* kPasswordCaption = "Please entery password";
inline constexpr const char* kPasswordInvalidCaption = "Password is invalid, Please re-enter password!";

// Shows the prompt modally with the given caption (empty: its own); true
// with the typed text on OK.  The running program's prompter asks through
// this.
bool AskPasswordWithForm(QWidget* owner, const QString& caption, QString* password,
                         const OrvelMultiLanguage* language = nullptr);
