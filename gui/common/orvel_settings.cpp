/*
 * Keeps the program's settings in an INI file through one QSettings object, which every read and
 * write here shares. Single values go through ReadText and WriteText or the named getters, and
 * lists are spread over numbered keys of a group. Both writers sync before they report, so their
 * result covers the file and not just the values in memory.
 */
#include "gui/common/orvel_settings.h"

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
    QVariant stored = settings_.value(key);
    // An invalid QVariant means the key is absent, which keeps a stored empty text apart from no
    // value at all.
    if (!stored.isValid())
        return false;
    *value = stored.toString();
    return true;
}

bool OrvelSettings::WriteText(const QString& key, const QString& value)
{
    settings_.setValue(key, value);
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}

QString OrvelSettings::TranslatorsPage() const { return settings_.value(QStringLiteral("TranslatorsPage")).toString(); }

QString OrvelSettings::TutorialsPage() const { return settings_.value(QStringLiteral("TutorialsPage")).toString(); }

QString OrvelSettings::HomePage() const { return settings_.value(QStringLiteral("HomePage")).toString(); }

QString OrvelSettings::ConverterPage() const { return settings_.value(QStringLiteral("ConverterPage")).toString(); }

QString OrvelSettings::SupportAddress() const { return settings_.value(QStringLiteral("SupportAddress")).toString(); }

QString OrvelSettings::CDiFilesFolder() const { return settings_.value(QStringLiteral("CDiFilesFolder")).toString(); }

QStringList OrvelSettings::ReadList(const QString& group, int most) const
{
    QStringList list;
    for (int i = 0; i < most; ++i) {
        QVariant value = settings_.value(group + QLatin1Char('/') + QString::number(i));
        if (!value.isValid())
            break;
        list << value.toString();
    }
    return list;
}

bool OrvelSettings::WriteList(const QString& group, const QStringList& list, int most)
{
    // Old values go first so that a shorter list leaves no tail: saving two items over five with
    // most at 5 clears 0 to 4 and writes 0 and 1, and ReadList then stops at 2.
    for (int i = 0; i < most; ++i)
        settings_.remove(group + QLatin1Char('/') + QString::number(i));
    for (int i = 0; i < list.size() && i < most; ++i)
        settings_.setValue(group + QLatin1Char('/') + QString::number(i), list[i]);
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}
