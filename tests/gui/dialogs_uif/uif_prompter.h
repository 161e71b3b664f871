// A scripted prompter for the UIF windows: file choices and password answers
// given in advance, and a hook that runs while a password prompt is up (the
// worker waits then, so the window can be poked mid-run).
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <deque>
#include <functional>

#include "tests/gui/scripted_prompter.h"

class UifPrompter : public ScriptedPrompter {
public:
    std::deque<QString> Files;
    std::deque<QString> Passwords;  // an empty one cancels
    std::vector<QString> PasswordCaptions;
    std::function<void()> DuringPassword;

    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings&, bool) override { return {Next(Files)}; }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return Next(Files); }
    bool Password(QWidget*, const QString& caption, QString* password) override
    {
        PasswordCaptions.push_back(caption);
        if (DuringPassword)
            DuringPassword();
        *password = Next(Passwords);
        return !password->isEmpty();
    }

private:
    static QString Next(std::deque<QString>& queue)
    {
        if (queue.empty()) {
            ADD_FAILURE() << "unscripted answer";
            return {};
        }
        QString value = queue.front();
        queue.pop_front();
        return value;
    }
};

// Runs the window's events until done() says so; the worker's queued steps
// are the events waited for.
inline void WaitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
