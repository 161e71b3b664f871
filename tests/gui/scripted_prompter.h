// A prompter whose answers the test gives in advance and which records every
// message it was shown.  A question nobody scripted fails the test.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <vector>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"

struct ShownMessage {
    QString Text;
    QString Caption;
};

class ScriptedPrompter : public OrvelPrompter {
public:
    std::vector<ShownMessage> Messages;
    std::vector<QString> OpenedUrls;
    std::deque<int> Answers;  // modal results of questions in order
    // Passwords in order; an empty deque answers Cancel.  The captions asked
    // with are recorded.
    std::deque<QString> Passwords;
    std::vector<QString> PasswordCaptions;
    // Files the next file choices give, in order.
    std::deque<QStringList> Files;
    // Names the next save choices give and folders the next folder choices
    // give, in order (an empty text cancels); the titles asked with are
    // recorded.
    std::deque<QString> SaveFiles;
    std::deque<QString> Folders;
    std::vector<QString> AskedChoices;
    // Sessions chosen in order (0 cancels); the sessions offered are recorded.
    std::deque<int> Sessions;
    std::vector<QList<int>> OfferedSessions;

    int Message(QWidget*, const QString& text, const QString& caption, OrvelButtons buttons, OrvelIcon) override
    {
        Messages.push_back({text, caption});
        if (buttons == OrvelButtons::Ok)
            return kResultOk;
        if (Answers.empty()) {
            ADD_FAILURE() << "unscripted question: " << text.toStdString();
            return kResultCancel;
        }
        int answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings& dialog, bool) override
    {
        if (!Files.empty()) {
            QStringList files = Files.front();
            Files.pop_front();
            return files;
        }
        ADD_FAILURE() << "unscripted file choice: " << dialog.objectName().toStdString();
        return {};
    }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings& dialog) override
    {
        AskedChoices.push_back(dialog.Title);
        if (!SaveFiles.empty()) {
            QString file = SaveFiles.front();
            SaveFiles.pop_front();
            return file;
        }
        ADD_FAILURE() << "unscripted file choice: " << dialog.objectName().toStdString();
        return {};
    }
    QString Folder(QWidget*, const QString& title) override
    {
        AskedChoices.push_back(title);
        if (!Folders.empty()) {
            QString folder = Folders.front();
            Folders.pop_front();
            return folder;
        }
        ADD_FAILURE() << "unscripted folder choice: " << title.toStdString();
        return {};
    }
    bool Password(QWidget*, const QString& caption, QString* password) override
    {
        PasswordCaptions.push_back(caption);
        if (Passwords.empty())
            return false;
        *password = Passwords.front();
        Passwords.pop_front();
        return true;
    }
    // The overwrite question is recorded with the caption of its window and
    // answered from Answers like any other question.
    int OverwriteQuery(QWidget*, const QString& text) override
    {
        Messages.push_back({text, QStringLiteral("Query for overwriting")});
        if (Answers.empty()) {
            ADD_FAILURE() << "unscripted overwrite question: " << text.toStdString();
            return kResultCancel;
        }
        int answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    bool ChooseSession(QWidget*, const QList<int>& sessions, int* session) override
    {
        OfferedSessions.push_back(sessions);
        if (Sessions.empty()) {
            ADD_FAILURE() << "unscripted session choice";
            return false;
        }
        int answer = Sessions.front();
        Sessions.pop_front();
        if (answer == 0)
            return false;
        *session = answer;
        return true;
    }
    bool OpenUrl(const QString& url) override
    {
        OpenedUrls.push_back(url);
        return true;
    }
};
