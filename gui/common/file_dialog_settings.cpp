#include "gui/common/file_dialog_settings.h"

#include <QRegularExpression>

OrvelFileDialogSettings::OrvelFileDialogSettings(QObject* owner, const QString& name, const QString& title,
                                                 const QString& filter, const QString& defaultSuffix)
    : QObject(owner), Title(title), DefaultSuffix(defaultSuffix), Filter(filter)
{
    setObjectName(name);
}

QStringList OrvelFileDialogSettings::QtFilters() const { return ConvertDialogFilter(Filter); }

QStringList ConvertDialogFilter(const QString& filter)
{
    QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts);
        // "*.*" meant every file; for Qt it would need a dot in the name.
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        QString text = parts[i].trimmed();
        // Qt reads the patterns from the last brackets of an entry, so the
        // description's own "(*.iso)" must not stand last.
        out << QStringLiteral("%1 (%2)").arg(text, patterns.join(QLatin1Char(' ')));
    }
    return out;
}
