// Small pieces the drive windows share: naming a component so that language
// files and screen readers find it, and running a step on the window's
// thread from a worker.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <string>

class QWidget;
class OrvelMultiLanguage;

// Sets the component name as objectName and as accessible description; a
// non-empty accessible name says what an unlabelled input is.
void NameComponent(QWidget* widget, const char* name, const QString& accessibleName = QString());

// A numbered text of the language in force, with its English default.
QString LanguageText(const OrvelMultiLanguage* language, const char* number, const char* english);

// Runs step on the thread of target and returns when it ran (a blocking-
// queued call); on target's own thread it runs at once.
void RunOnWindowThread(QObject* target, const std::function<void()>& step);
