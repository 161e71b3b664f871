/*
 * Reads which viewer is configured and shows a file with it, or in the program's own text window
 * when none is set; either failure ends in one error box.
 */
#include "gui/common/text_viewer.h"

#include <QProcess>

#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/text_view_form.h"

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
        // The whole setting is taken as the program's name and path as one argument, so blanks in
        // either split nothing. True means only that the program started.
        if (QProcess::startDetached(viewer, {path}))
            return true;
        prompter.Message(owner, QStringLiteral("The text viewer '%1' could not be started.").arg(viewer), errorCaption,
                         OrvelButtons::Ok, OrvelIcon::Error);
        return false;
    }
    if (ShowFileAsText(owner, path))
        return true;
    prompter.Message(owner, QStringLiteral("%1 could not be read.").arg(path), errorCaption, OrvelButtons::Ok,
                     OrvelIcon::Error);
    return false;
}
