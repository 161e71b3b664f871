// The texts Qt itself puts into our windows (the explorer pane's column
// headers, type names and sizes, the standard buttons) come from Qt's own
// translation catalogs.  They follow the chosen language beside the
// program's language files.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QTranslator;

// The Qt locales a row of LanguageTable stands for, most fitting first
// (empty for English, which is Qt's own).
QStringList QtLocalesOfLanguage(int row);

class OrvelQtTranslations {
public:
    // folder holds the catalogs; empty: where this Qt keeps them.
    explicit OrvelQtTranslations(const QString& folder = QString());
    ~OrvelQtTranslations();

    // Puts Qt's catalog of the row's language in force in place of the one
    // before; English (and a language Qt has no catalog for) leaves Qt's
    // own English texts.  The catalog's file name, empty when none is used.
    QString Use(int row);

private:
    void Remove();

    QString folder_;
    std::vector<std::unique_ptr<QTranslator>> installed_;
};
