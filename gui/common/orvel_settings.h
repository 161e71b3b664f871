// The program's settings: one INI file in the user's configuration folder,
// with the key names the program always used.  Tests point it at a file of
// their own.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

class OrvelSettings {
public:
    // The file the program uses: OrvelISO/OrvelISO.ini under the XDG
    // configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    static QString DefaultPath();

    explicit OrvelSettings(const QString& iniPath = DefaultPath());

    QString Path() const { return settings_.fileName(); }

    // A text value; false when it is not stored (value then unchanged).
    bool ReadText(const QString& key, QString* value) const;
    // Writes and flushes; false when the file cannot be written.
    bool WriteText(const QString& key, const QString& value);

    // The two web addresses of the Language and About menus; empty when unset.
    QString TranslatorsPage() const;
    QString TutorialsPage() const;
    // The web addresses and the support e-mail address of the About menu;
    // empty when unset.
    QString HomePage() const;
    QString ConverterPage() const;
    QString SupportAddress() const;
    // The folder holding the CD-i player's program files that Video CDs
    // carry; empty when unset.
    QString CDiFilesFolder() const;

    // A list stored as the values "0", "1", ... of a group, read up to the
    // first missing number.
    QStringList ReadList(const QString& group, int most) const;
    // Replaces the group's values "0" to most - 1 with the list; false when
    // the file cannot be written.
    bool WriteList(const QString& group, const QStringList& list, int most);

private:
    QSettings settings_;
};
