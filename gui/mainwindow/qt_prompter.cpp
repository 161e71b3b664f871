/*
 * Answers the program's questions by showing a modal window and turning its outcome into the
 * program's own values. Message boxes pass through three small mappings, from the program's
 * buttons and icons to Qt's and from Qt's button back to a result code. File questions go to Qt's
 * file dialogs, and the password, session and overwrite questions go to forms of the program.
 */
#include "gui/mainwindow/qt_prompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <set>

#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/dialogs/iso_ow_query_form.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/window_messages.h"
#include "imagefiles/cue_file.h"

namespace {

QMessageBox::StandardButtons ButtonsOf(OrvelButtons buttons)
{
    switch (buttons) {
    case OrvelButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case OrvelButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case OrvelButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case OrvelButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(OrvelIcon icon)
{
    switch (icon) {
    case OrvelIcon::Information:
        return QMessageBox::Information;
    case OrvelIcon::Warning:
        return QMessageBox::Warning;
    case OrvelIcon::Error:
        return QMessageBox::Critical;
    case OrvelIcon::Question:
        return QMessageBox::Question;
    case OrvelIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Ok, Yes and No keep their meaning and every other code counts as Cancel. Escape in a Yes/No box
// arrives as No, because Qt takes the only button with the No role as the escape button.
int ResultOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return kResultOk;
    case QMessageBox::Yes:
        return kResultYes;
    case QMessageBox::No:
        return kResultNo;
    default:
        return kResultCancel;
    }
}

}  // namespace

int QtPrompter::Message(QWidget* owner, const QString& text, const QString& caption, OrvelButtons buttons,
                        OrvelIcon icon)
{
    QMessageBox box(IconOf(icon), caption, text, ButtonsOf(buttons), owner);
    // Messages quote names from images and disks: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    return ResultOf(box.exec());
}

QStringList QtPrompter::OpenFiles(QWidget* owner, const OrvelFileDialogSettings& dialog, bool several)
{
    QString filter = dialog.QtFilters().join(QStringLiteral(";;"));
    if (several)
        return QFileDialog::getOpenFileNames(owner, dialog.Title, QString(), filter);
    QString one = QFileDialog::getOpenFileName(owner, dialog.Title, QString(), filter);
    // A cancelled dialog gives an empty name, which must become an empty list and not a list of
    // one empty name, so that both modes report Cancel alike.
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QString QtPrompter::SaveFile(QWidget* owner, const OrvelFileDialogSettings& dialog)
{
    // The dialog is built by hand because the static getSaveFileName takes no default suffix.
    QFileDialog box(owner, dialog.Title, QString(), dialog.QtFilters().join(QStringLiteral(";;")));
    box.setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds the suffix only to a name typed without one: with "iso", "disc" becomes "disc.iso".
    box.setDefaultSuffix(dialog.DefaultSuffix);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return QString();
    return box.selectedFiles().first();
}

QString QtPrompter::Folder(QWidget* owner, const QString& title)
{
    return QFileDialog::getExistingDirectory(owner, title);
}

bool QtPrompter::Password(QWidget* owner, const QString& caption, QString* password)
{
    return AskPasswordWithForm(owner, caption, password);
}

bool QtPrompter::OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

bool QtPrompter::ChooseImageSession(QWidget* owner, OrvelFile* image, int* session)
{
    return ChooseConversionSession(owner, image, session, *this);
}

int QtPrompter::OverwriteQuery(QWidget* owner, const QString& text)
{
    // The language is looked up at each question because the prompter is made before the main
    // form; without a form the query gets a null language.
    return AskOverwriteWithForm(owner, TessarnForm ? &TessarnForm->Language : nullptr, text);
}

