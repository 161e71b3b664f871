/*
 * Gives the drive windows their language lookup and a blocking hop from a worker to a widget's
 * thread.
 */
#include "drives/forms/form_parts.h"

#include <QMetaObject>
#include <QWidget>

#include "gui/common/multi_language.h"

QString LanguageText(const OrvelMultiLanguage* language, const char* number, const char* english)
{
    if (language == nullptr)
        return QString::fromUtf8(english);
    return QString::fromStdString(language->GetString(number, english));
}

void RunOnWindowThread(QObject* target, const std::function<void()>& step)
{
    // Qt deadlocks on a blocking queued call to the caller's own thread, so step runs directly.
    if (QThread::currentThread() == target->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(target, step, Qt::BlockingQueuedConnection);
}
