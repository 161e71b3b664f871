#include "gui/common/text_viewer.h"

#include <QProcess>
#include <QUrl>

#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"

QString TextViewerSetting(const OrvelSettings& settings)
{
    QString viewer;
    settings.ReadText(QStringLiteral("TextViewer"), &viewer);
    return viewer.trimmed();
}

bool OpenWithTextViewer(QWidget* owner, OrvelPrompter& prompter, const QString& viewer, const QString& path,
                        const QString& errorCaption)
{
    if (!viewer.isEmpty()) {
        if (QProcess::startDetached(viewer, {path}))
            return true;
        prompter.Message(owner, QStringLiteral("The text viewer '%1' could not be started.").arg(viewer), errorCaption,
                         OrvelButtons::Ok, OrvelIcon::Error);
        return false;
    }
    if (prompter.OpenUrl(QUrl::fromLocalFile(path).toString()))
        return true;
    prompter.Message(owner, QStringLiteral("No program could be started to show %1").arg(path), errorCaption,
                     OrvelButtons::Ok, OrvelIcon::Error);
    return false;
}
