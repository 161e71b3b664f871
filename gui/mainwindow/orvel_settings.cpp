/*
 * Keeps the program's settings in one INI file through a single QSettings object, which reads and
 * writes share.
 */
#include "gui/mainwindow/orvel_settings.h"

#include <QDir>
#include <QStandardPaths>

QString OrvelSettings::DefaultPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QStringLiteral("OrvelISO/OrvelISO.ini"));
}

OrvelSettings::OrvelSettings(const QString& iniPath) : settings_(iniPath, QSettings::IniFormat) {}

bool OrvelSettings::ReadText(const QString& key, QString* value) const
{
    // A missing key leaves *value untouched, while a key stored with an empty text still counts as
    // found.
    QVariant stored = settings_.value(key);
    if (!stored.isValid())
        return false;
    *value = stored.toString();
    return true;
}

bool OrvelSettings::WriteText(const QString& key, const QString& value)
{
    settings_.setValue(key, value);
    // sync() tries the file at once, so the status checked next covers this write too.
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}

QString OrvelSettings::TranslatorsPage() const { return settings_.value(QStringLiteral("TranslatorsPage")).toString(); }

QString OrvelSettings::TutorialsPage() const { return settings_.value(QStringLiteral("TutorialsPage")).toString(); }
