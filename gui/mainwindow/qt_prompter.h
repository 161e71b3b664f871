// The prompter of the running program: Qt's message boxes and file dialogs,
// and the program's own forms for passwords, overwrite questions and
// sessions.  It stands above the dialogs it shows, so it lives with the main
// window; every other window knows only OrvelPrompter.
#pragma once

#include "gui/common/prompter.h"

class QtPrompter : public OrvelPrompter {
public:
    int Message(QWidget* owner, const QString& text, const QString& caption, OrvelButtons buttons,
                OrvelIcon icon) override;
    QStringList OpenFiles(QWidget* owner, const OrvelFileDialogSettings& dialog, bool several) override;
    QString SaveFile(QWidget* owner, const OrvelFileDialogSettings& dialog) override;
    QString Folder(QWidget* owner, const QString& title) override;
    bool Password(QWidget* owner, const QString& caption, QString* password) override;
    int OverwriteQuery(QWidget* owner, const QString& text) override;
    bool OpenUrl(const QString& url) override;
    bool ChooseImageSession(QWidget* owner, OrvelFile* image, int* session) override;
};
