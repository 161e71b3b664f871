// Small pieces the drive windows share: language texts and running a step
// on the window's thread from a worker.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <string>

#include "gui/common/named_component.h"

class QWidget;
class OrvelMultiLanguage;

// A numbered text of the language in force, with its English default.
QString LanguageText(const OrvelMultiLanguage* language, const char* number, const char* english);

// Runs step on the thread of target and returns when it ran (a blocking-
// queued call); on target's own thread it runs at once.
void RunOnWindowThread(QObject* target, const std::function<void()>& step);
