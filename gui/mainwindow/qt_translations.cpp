#include "gui/mainwindow/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include "gui/mainwindow/language_table.h"

namespace {

// In LanguageTable's order.  Norwegian has a Nynorsk catalog only; Albanian
// has none, so its windows keep Qt's English texts.
const char* const kQtLocales[16][2] = {
    {nullptr, nullptr}, {"zh_CN", nullptr}, {"zh_TW", nullptr}, {"fr", nullptr}, {"de", nullptr},
    {"da", nullptr},    {"pt_PT", "pt_BR"}, {"sv", nullptr},    {"nb", "nn"},    {"nl", nullptr},
    {"es", nullptr},    {"hu", nullptr},    {"ru", nullptr},    {"it", nullptr}, {"sq", nullptr},
    {"ko", nullptr},
};

}  // namespace

QStringList QtLocalesOfLanguage(int row)
{
    QStringList locales;
    if (row < 0 || row >= 16)
        return locales;
    for (const char* locale : kQtLocales[row])
        if (locale)
            locales << QLatin1String(locale);
    return locales;
}

OrvelQtTranslations::OrvelQtTranslations(const QString& folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder)
{
}

OrvelQtTranslations::~OrvelQtTranslations() { Remove(); }

void OrvelQtTranslations::Remove()
{
    for (auto& translator : installed_)
        QCoreApplication::removeTranslator(translator.get());
    installed_.clear();
}

QString OrvelQtTranslations::Use(int row)
{
    Remove();
    // The widgets' texts live in qtbase; where a language has no qtbase
    // catalog, the older all-in-one qt catalog still holds them.
    for (const QString& locale : QtLocalesOfLanguage(row)) {
        for (const char* catalog : {"qtbase_", "qt_"}) {
            const QString name = QLatin1String(catalog) + locale;
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(name, folder_) || translator->isEmpty())
                continue;
            QCoreApplication::installTranslator(translator.get());
            installed_.push_back(std::move(translator));
            return name;
        }
    }
    return QString();
}
