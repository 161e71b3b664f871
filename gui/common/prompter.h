// Every message box, question and file or folder choice of the windows goes
// through one prompter, so that tests script the answers.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>
#include <functional>

class QWidget;
class OrvelFile;
class OrvelFileDialogSettings;

// Modal results, numbered as the windows always numbered them.
enum OrvelModalResult { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultYes = 6, kResultNo = 7,
                        kResultNoToAll = 9, kResultYesToAll = 10 };

enum class OrvelButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class OrvelIcon { None, Information, Warning, Error, Question };

class OrvelPrompter {
public:
    virtual ~OrvelPrompter() = default;

    // A message box; the modal result of the button pressed.
    virtual int Message(QWidget* owner, const QString& text, const QString& caption, OrvelButtons buttons,
                        OrvelIcon icon) = 0;
    // File choices with a form's dialog settings; empty when cancelled.
    virtual QStringList OpenFiles(QWidget* owner, const OrvelFileDialogSettings& dialog, bool several) = 0;
    virtual QString SaveFile(QWidget* owner, const OrvelFileDialogSettings& dialog) = 0;
    virtual QString Folder(QWidget* owner, const QString& title) = 0;
    // A password typed without echo; false when cancelled.
    virtual bool Password(QWidget* owner, const QString& caption, QString* password) = 0;
    // The overwrite question of an add, drop or move whose item already
    // exists: text is the formatted question; the answer is 6 (overwrite),
    // 7 (keep), 10 (overwrite all following), 9 (keep all following) or
    // 2 (stop the command).
    virtual int OverwriteQuery(QWidget* owner, const QString& text) = 0;
    // Opens a web address or file with the desktop's program; false when it
    // could not be handed over.
    virtual bool OpenUrl(const QString& url) = 0;
    // Which session of a multi-session image to load: sessions are the
    // session numbers the image holds, *session the preselected one on entry
    // and the chosen one on return; false when cancelled.  Prompters that
    // cannot ask keep the preselection.
    virtual bool ChooseSession(QWidget* owner, const QList<int>& sessions, int* session)
    {
        (void)owner;
        (void)sessions;
        (void)session;
        return true;
    }
    // The same question about an opened multi-session image, for the open
    // callbacks: the running program shows the image's sessions and tracks;
    // by default the image's session numbers go to ChooseSession.
    virtual bool ChooseImageSession(QWidget* owner, OrvelFile* image, int* session);
};

// The save question before a document goes (Yes, No and Cancel): Yes runs
// save, and only a save that went through (0) lets the document go.
// kResultYes or kResultNo when it may go, kResultCancel when it stays.
int AskToSaveFirst(OrvelPrompter& prompter, QWidget* owner, const QString& question, const QString& caption,
                   const std::function<int()>& save);
